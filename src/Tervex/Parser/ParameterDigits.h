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

} // namespace tervex
