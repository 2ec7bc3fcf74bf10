/*
 * Tells how many terminal cells a code point takes and how long a UTF-8 sequence is from its lead
 * byte, asking ICU for properties beyond ASCII; the functions are static and keep no state.
 */
#pragma once
// Stand-in for the screen model's width tables (from ICU), which replace it when they land.
#include <unicode/uchar.h>
#include <cstdint>
namespace tervex {
struct UnicodeUtil {
    static int columnWidth(char32_t c)
    {
        if (c == 0) return 0;
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return -1;
        if (c < 0x7F) return 1;
        auto gc = u_charType(static_cast<UChar32>(c));
        if (gc == U_NON_SPACING_MARK || gc == U_ENCLOSING_MARK || gc == U_COMBINING_SPACING_MARK) return 0;
        // Emoji modifiers are East Asian wide, so they have to leave with 0 before the width
        // lookup below would give 2.
        if (c >= 0x1F3FB && c <= 0x1F3FF) return 0;
        if (gc == U_FORMAT_CHAR) return c == 0xAD ? 1 : 0;
        if (c >= 0x1160 && c <= 0x11FF) return 0;
        if (isRegionalIndicator(c)) return 2;
        auto eaw = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_EAST_ASIAN_WIDTH);
        return eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH ? 2 : 1;
    }
    static int expectedSizeFromFirstByte(std::uint8_t b)
    {
        // Continuation bytes, C0, C1 and bytes above F4 cannot start valid UTF-8, so they fall
        // through to -1.
        if (b < 0x80) return 1;
        if (b >= 0xC2 && b <= 0xDF) return 2;
        if (b >= 0xE0 && b <= 0xEF) return 3;
        if (b >= 0xF0 && b <= 0xF4) return 4;
        return -1;
    }
    static bool isRegionalIndicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }
    static bool isVariationSelector(char32_t c) { return (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0x180B && c <= 0x180D) || c == 0x180F || (c >= 0xE0100 && c <= 0xE01EF); }
    static bool isEmojiModifier(char32_t c) { return c >= 0x1F3FB && c <= 0x1F3FF; }
    static bool isEmojiVs16Base(char32_t c) { return c == 0x2764 || c == 0x231A || c == 0x23; }
};
}
