#include <Tervex/Screen/ScalarProperties.h>
#include <Tervex/Screen/UnicodeUtil.h>
#include <Tervex/Support/UTF8.h>

#include <array>
#include <optional>
#include <utility>

namespace tervex {

namespace {

bool inTable(std::uint32_t cp, std::span<const LH> table)
{
    return !table.empty() && UnicodeUtil::bisearch(cp, table, std::int64_t(table.size()) - 1) == 1;
}

bool isEastAsianWide(std::uint32_t cp)
{
    return inTable(cp, UnicodeWidthData::eastAsianWide());
}

bool isFullwidthModifierSymbol(std::uint32_t cp)
{
    return cp == 0xFF3E || cp == 0xFF40 || cp == 0xFFE3;
}

} // namespace

int UnicodeUtil::computeColumnWidth(char32_t rune)
{
    const std::uint32_t cp = rune;
    if (cp == 0)
        return 0;
    if ((cp >= 0x01 && cp <= 0x1F) || (cp >= 0x7F && cp <= 0x9F))
        return -1;
    if (cp >= 0x20 && cp <= 0x7E)
        return 1;
    if (inTable(cp, UnicodeWidthData::combiningMarks()))
        return 0;
    if (inTable(cp, UnicodeWidthData::modifierSymbols())) {
        if (isEmojiModifier(cp))
            return 0;
        if (isFullwidthModifierSymbol(cp))
            return 2;
    } else if (inTable(cp, UnicodeWidthData::paragraphSeparators())) {
        return 0;
    } else if (inTable(cp, UnicodeWidthData::formatCharacters())) {
        return cp == 0xAD ? 1 : 0;
    }
    if ((cp >= 0x1160 && cp <= 0x11FF) || (cp >= 0xD7B0 && cp <= 0xD7FF))
        return 0;
    if (isRegionalIndicator(rune))
        return 2;
    if (isEastAsianWide(cp))
        return 2;
    return 1;
}

int UnicodeUtil::columnWidth(char32_t rune)
{
    // One read of the table built from these rules, instead of several range searches.
    return ScalarPropertyTable::shared().of(rune).width();
}

int UnicodeUtil::expectedSizeFromFirstByte(std::uint8_t byte)
{
    enum : std::uint8_t { a1 = 0xF0,
        xx = 0xF1,
        s1 = 0x02,
        s2 = 0x13,
        s3 = 0x03,
        s4 = 0x23,
        s5 = 0x34,
        s6 = 0x04,
        s7 = 0x44 };
    static const auto first = [] {
        std::array<std::uint8_t, 256> table{};
        for (int b = 0; b < 256; ++b) {
            if (b <= 0x7F)
                table[b] = a1;
            else if (b <= 0xC1)
                table[b] = xx;
            else if (b <= 0xDF)
                table[b] = s1;
            else if (b == 0xE0)
                table[b] = s2;
            else if (b == 0xED)
                table[b] = s4;
            else if (b <= 0xEF)
                table[b] = s3;
            else if (b == 0xF0)
                table[b] = s5;
            else if (b <= 0xF3)
                table[b] = s6;
            else if (b == 0xF4)
                table[b] = s7;
            else
                table[b] = xx;
        }
        return table;
    }();
    const std::uint8_t cls = first[byte];
    if (cls == xx)
        return -1;
    if (cls == a1)
        return 1;
    return cls & 0x0F;
}

bool UnicodeUtil::isEmojiVs16Base(char32_t rune)
{
    return inTable(rune, UnicodeWidthData::emojiVs16Base());
}

bool UnicodeUtil::prefersTextPresentation(std::string_view character)
{
    const auto decoded = utf8::decodeFirst(character);
    if (!decoded || decoded->second != character.size())
        return false;
    const std::uint32_t cp = decoded->first;
    return cp > 0xFF && inTable(cp, UnicodeWidthData::emoji()) && !inTable(cp, UnicodeWidthData::emojiPresentation());
}

std::string UnicodeUtil::textPresentationAdjusted(std::string_view character)
{
    std::string out(character);
    if (prefersTextPresentation(character))
        out += "\xEF\xB8\x8E";
    return out;
}

int UnicodeUtil::bisearch(std::uint32_t rune, std::span<const LH> table, std::int64_t max)
{
    if (table.empty() || max < 0 || rune < table[0].lo || rune > table[std::size_t(max)].hi)
        return 0;
    std::int64_t low = 0;
    std::int64_t high = max;
    while (high >= low) {
        const std::int64_t mid = (low + high) / 2;
        if (rune > table[std::size_t(mid)].hi)
            low = mid + 1;
        else if (rune >= table[std::size_t(mid)].lo)
            return 1;
        else
            high = mid - 1;
    }
    return 0;
}

} // namespace tervex
