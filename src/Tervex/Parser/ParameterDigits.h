#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tervex {

// One decimal parameter read from the bytes of a sequence: its value and the byte after its digits.
struct ParameterDigits {
    std::int32_t value;
    const std::uint8_t* end;
};

// The digits at `at` where fewer than four begin the four bytes there (none read as 0), found and
// combined a word at a time without a branch per digit; false where all four are digits. Only
// for a little-endian word.
[[gnu::always_inline]] inline bool readDigitsInWord(const std::uint8_t* at, ParameterDigits& into)
{
    std::uint32_t word;
    std::memcpy(&word, at, sizeof word);
    const std::uint32_t digits = word - 0x30303030u;
    // The high bit of each byte that is no digit: below '0' the subtraction wraps it, above
    // '9' the addition carries into it. Only bytes after the first such byte can be wrong.
    const std::uint32_t others = (digits | (digits + 0x76767676u)) & 0x80808080u;
    if (others == 0)
        return false;
    // The first such byte's high bit is bit 8 * count + 7.
    const unsigned highBit = unsigned(std::countr_zero(others));
    // The digits moved into the top bytes and the rest shifted out (in two shifts, as a shift by
    // 32 is undefined), then combined in pairs and the pairs combined. For the high bits there
    // (7, 15, 23, 31), ~highBit & 31 is 31 - highBit in one step.
    std::uint32_t v = (digits << (~highBit & 31)) << 8;
    v = (v * 10 + (v >> 8)) & 0x00FF00FFu;
    v = (v * 100 + (v >> 16)) & 0xFFFFu;
    into = {std::int32_t(v), at + (highBit >> 3)};
    return true;
}

// Reads the digits at `at` (none read as 0), saturating at `maximum` (at least 999) as
// digit-by-digit accumulation does. Nothing at or past `readable` is read. Parameters of up to
// three digits, where four bytes can be read, are read a word at a time.
[[gnu::always_inline]] inline ParameterDigits readParameterDigits(const std::uint8_t* at, const std::uint8_t* readable,
    std::int32_t maximum)
{
    if constexpr (std::endian::native == std::endian::little) {
        ParameterDigits digits;
        if (readable - at >= 4 && readDigitsInWord(at, digits))
            return digits;
    }
    std::int32_t value = 0;
    unsigned digit;
    while (at < readable && (digit = unsigned(*at) - '0') < 10u) {
        value = std::min(value * 10 + std::int32_t(digit), maximum);
        ++at;
    }
    return {value, at};
}

// How far the reads of the common sequences after ESC [ may go (`readPlainParameters` and the
// colours of `applyExtendedColorText`): the longest, a direct colour of three-digit channels,
// and the word its last number is read in.
inline constexpr std::ptrdiff_t plainSequenceReach = 20;

// Up to three digits at `at` into `value` (none read as 0), `at` moved past them; false at a fourth.
[[gnu::always_inline]] inline bool readShortParameter(const std::uint8_t*& at, std::int32_t& value)
{
    if constexpr (std::endian::native == std::endian::little) {
        ParameterDigits digits;
        if (!readDigitsInWord(at, digits))
            return false;
        value = digits.value;
        at = digits.end;
        return true;
    }
    std::int32_t sum = 0;
    const std::uint8_t* const last = at + 3;
    for (unsigned digit; (digit = unsigned(*at) - '0') < 10u; ++at) {
        if (at == last)
            return false;
        sum = sum * 10 + std::int32_t(digit);
    }
    value = sum;
    return true;
}

// One or two parameters at `at` (an empty text is one parameter 0, as the parser keeps them), of
// a move or a style, into `first` and `second`, and the byte after them: null where one has
// more than three digits or more follow. Reads no further than eight bytes.
[[gnu::always_inline]] inline const std::uint8_t* readPlainParameters(const std::uint8_t* at, std::int32_t& first, std::int32_t& second,
    int& count)
{
    if (!readShortParameter(at, first))
        return nullptr;
    count = 1;
    if (*at == ';') {
        ++at;
        if (!readShortParameter(at, second) || *at == ';')
            return nullptr;
        count = 2;
    }
    return at;
}

} // namespace tervex
