#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace tervex {

// One decimal parameter read from the bytes of a sequence: its value and the byte after its digits.
struct ParameterDigits {
    std::int32_t value;
    const std::uint8_t* end;
};

// Reads the digits at `at` (none read as 0), saturating at `maximum` (at least 999) as
// digit-by-digit accumulation does. Nothing at or past `readable` is read. Parameters of up to
// three digits, where four bytes can be read, are found and combined a word at a time, without a
// branch per digit.
[[gnu::always_inline]] inline ParameterDigits readParameterDigits(const std::uint8_t* at, const std::uint8_t* readable,
    std::int32_t maximum)
{
    if constexpr (std::endian::native == std::endian::little) {
        if (readable - at >= 4) {
            std::uint32_t word;
            std::memcpy(&word, at, sizeof word);
            const std::uint32_t digits = word - 0x30303030u;
            // The high bit of each byte that is no digit: below '0' the subtraction wraps it, above
            // '9' the addition carries into it. Only bytes after the first such byte can be wrong.
            const std::uint32_t others = (digits | (digits + 0x76767676u)) & 0x80808080u;
            if (others != 0) {
                // The first such byte's high bit is bit 8 * count + 7.
                const unsigned highBit = unsigned(std::countr_zero(others));
                // The digits moved into the top bytes and the rest shifted out (in two shifts, as
                // a shift by 32 is undefined), then combined in pairs and the pairs combined.
                std::uint32_t v = (digits << (31 - highBit)) << 8;
                v = (v * 10 + (v >> 8)) & 0x00FF00FFu;
                v = (v * 100 + (v >> 16)) & 0xFFFFu;
                return {std::int32_t(v), at + (highBit >> 3)};
            }
        }
    }
    std::int32_t value = 0;
    unsigned digit;
    while (at < readable && (digit = unsigned(*at) - '0') < 10u) {
        value = std::min(value * 10 + std::int32_t(digit), maximum);
        ++at;
    }
    return {value, at};
}

// A cursor move of the short form `row ; col H`, each number of at most four digits: both
// numbers 0-based (0 and 1 both the first row or column), and the final byte; `final` is null
// for any other text, which the general reading takes.
struct ShortMove {
    std::int32_t row;
    std::int32_t col;
    const std::uint8_t* final;
};

// Reads the parameter text at `at` (after ESC [) as a short move where its final byte is among
// its first eight, which one word holds: the scan for the final byte and the digits of both
// numbers in one pass. Nothing at or past `readable` is read.
[[gnu::always_inline]] inline ShortMove readShortMove(const std::uint8_t* at, const std::uint8_t* readable)
{
    if constexpr (std::endian::native == std::endian::little) {
        if (readable - at >= 8) {
            std::uint64_t word;
            std::memcpy(&word, at, sizeof word);
            const std::uint64_t digits = word - 0x3030303030303030u;
            // As in readParameterDigits: the high bit of each byte that is no digit, right up to
            // and including the first byte below '0' or above 0xB9 (which may carry into the next).
            // ';' and 'H' are neither, so the bytes up to the second such byte are told right.
            const std::uint64_t others = (digits | (digits + 0x7676767676767676u)) & 0x8080808080808080u;
            // The bits after the separator's; none, and no final byte, when it has the last one.
            const std::uint64_t afterSemicolon = others & (others - 1);
            if (afterSemicolon == 0)
                return {0, 0, nullptr};
            // Neither word is zero, so the counts need no check for it.
            const unsigned rowDigits = unsigned(__builtin_ctzll(others)) >> 3;
            const unsigned finalAt = unsigned(__builtin_ctzll(afterSemicolon)) >> 3;
            const unsigned colDigits = finalAt - rowDigits - 1;
            if (rowDigits <= 4 && colDigits <= 4 && at[rowDigits] == ';' && at[finalAt] == 'H') {
                // Each number's digits moved into the top bytes of its half (the row's in the low
                // half, the column's in the high), then both combined in pairs and the pairs
                // combined at once: no lane carries into the next.
                const std::uint64_t row = std::uint32_t(digits << (32 - 8 * rowDigits));
                const std::uint64_t col = std::uint32_t((digits >> (8 * rowDigits + 8)) << (32 - 8 * colDigits));
                std::uint64_t v = col << 32 | row;
                v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFu;
                v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFu;
                const auto rowValue = std::int32_t(v & 0xFFFF);
                const auto colValue = std::int32_t(v >> 32);
                return {rowValue - (rowValue != 0), colValue - (colValue != 0), at + finalAt};
            }
        }
    }
    return {0, 0, nullptr};
}

} // namespace tervex
