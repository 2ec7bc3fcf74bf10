#pragma once

#include <Tervex/Screen/UnicodeWidthData.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tervex {

// The engine's width rules and the character classes the print path needs around them.
// Stateless; tables are built once and then only read, from any thread.
struct UnicodeUtil {
    using LH = tervex::LH;

    // -1 (not printed), 0, 1 or 2 columns.
    static int columnWidth(char32_t rune);
    // The same rules, asked of the range tables one by one.
    static int computeColumnWidth(char32_t rune);
    // 1 to 4 for a lead byte, -1 for a byte that cannot start a UTF-8 sequence.
    static int expectedSizeFromFirstByte(std::uint8_t byte);

    static constexpr bool isRegionalIndicator(char32_t rune) { return rune >= 0x1F1E6 && rune <= 0x1F1FF; }
    static constexpr bool isVariationSelector(std::uint32_t cp)
    {
        return (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0x180B && cp <= 0x180D) || cp == 0x180F
            || (cp >= 0xE0100 && cp <= 0xE01EF);
    }
    static constexpr bool isEmojiModifier(std::uint32_t cp) { return cp >= 0x1F3FB && cp <= 0x1F3FF; }
    static bool isEmojiVs16Base(char32_t rune);

    // One character (a grapheme cluster, UTF-8): an emoji of a single scalar above U+00FF that
    // defaults to text style.
    static bool prefersTextPresentation(std::string_view character);
    // The character with U+FE0E appended when it prefers text presentation.
    static std::string textPresentationAdjusted(std::string_view character);

    // 1 when the rune lies in a range at positions 0 to `max` of the sorted table, else 0.
    static int bisearch(std::uint32_t rune, std::span<const LH> table, std::int64_t max);
};

} // namespace tervex
