#include <Tervex/Screen/ScalarProperties.h>
#include <Tervex/Screen/UnicodeUtil.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tervex {

namespace {

constexpr char32_t zeroWidthJoiner = 0x200D;

template <typename Each>
void forEachScalar(std::span<const LH> table, Each each)
{
    for (const LH& range : table)
        for (char32_t c = range.lo; c <= range.hi && c < ScalarPropertyTable::scalarLimit; ++c)
            each(c);
}

void paint(std::vector<std::int8_t>& widths, std::span<const LH> table, std::int8_t width)
{
    forEachScalar(table, [&](char32_t c) { widths[c] = width; });
}

void paint(std::vector<std::int8_t>& widths, char32_t first, char32_t last, std::int8_t width)
{
    std::fill(widths.begin() + std::ptrdiff_t(first), widths.begin() + std::ptrdiff_t(last) + 1, width);
}

// The widths of UnicodeUtil::computeColumnWidth for every scalar, painted range by range from the
// rule that decides least to the one that decides first, instead of asked scalar by scalar.
std::vector<std::int8_t> paintedWidths()
{
    std::vector<std::int8_t> widths(ScalarPropertyTable::scalarLimit, 1);
    paint(widths, UnicodeWidthData::eastAsianWide(), 2);
    paint(widths, 0x1F1E6, 0x1F1FF, 2);
    paint(widths, 0x1160, 0x11FF, 0);
    paint(widths, 0xD7B0, 0xD7FF, 0);
    paint(widths, UnicodeWidthData::formatCharacters(), 0);
    widths[0xAD] = 1;
    paint(widths, UnicodeWidthData::paragraphSeparators(), 0);
    forEachScalar(UnicodeWidthData::modifierSymbols(), [&](char32_t c) {
        if (UnicodeUtil::isEmojiModifier(c))
            widths[c] = 0;
        else if (c == 0xFF3E || c == 0xFF40 || c == 0xFFE3)
            widths[c] = 2;
    });
    paint(widths, UnicodeWidthData::combiningMarks(), 0);
    paint(widths, 0x20, 0x7E, 1);
    paint(widths, 0x01, 0x1F, -1);
    paint(widths, 0x7F, 0x9F, -1);
    widths[0] = 0;
    return widths;
}

// Sets `bits` and clears `cleared` in the entries of the scalars of each range.
void mark(std::u16string& entries, std::span<const LH> table, std::uint16_t bits, std::uint16_t cleared = 0)
{
    forEachScalar(table, [&](char32_t c) { entries[c] = char16_t((entries[c] | bits) & ~cleared); });
}

} // namespace

const ScalarPropertyTable& ScalarPropertyTable::shared()
{
    static const ScalarPropertyTable built;
    return built;
}

ScalarPropertyTable::ScalarPropertyTable()
{
    using P = ScalarProperties;
    const std::vector<std::int8_t> widths = paintedWidths();
    const GraphemeBreakTable& breaks = GraphemeBreakTable::shared();
    std::u16string entries(scalarLimit, u'\0');
    for (char32_t c = 0; c < scalarLimit; ++c) {
        const std::uint16_t breakBits = breaks.entry(c).bits & P::breakMask;
        const int width = widths[c];
        std::uint16_t bits = breakBits | std::uint16_t((width + 1) << P::widthShift);
        if (width == 0 || (width > 0 && c >= 0x300 && (breakBits & GraphemeBreakEntry::combiningBit)))
            bits |= P::joinsAnyClusterBit;
        else if (width >= 1)
            bits |= P::beginsClusterBit;
        entries[c] = char16_t(bits);
    }
    // U+200D and the scalars of UnicodeUtil::isVariationSelector and isEmojiModifier.
    const LH joiners[] = {{zeroWidthJoiner, zeroWidthJoiner}, {0x180B, 0x180D}, {0x180F, 0x180F}, {0xFE00, 0xFE0F},
        {0x1F3FB, 0x1F3FF}, {0xE0100, 0xE01EF}};
    mark(entries, joiners, P::joinsAnyClusterBit, P::beginsClusterBit);
    mark(entries, UnicodeWidthData::emojiVs16Base(), P::emojiVs16BaseBit);
    const LH regionalIndicators[] = {{0x1F1E6, 0x1F1FF}};
    mark(entries, regionalIndicators, P::regionalIndicatorBit);

    std::unordered_map<std::u16string_view, std::uint16_t> known;
    const std::u16string_view all(entries);
    for (std::size_t first = 0; first < scalarLimit; first += blockSize) {
        const std::u16string_view block = all.substr(first, blockSize);
        auto [found, added] = known.try_emplace(block, static_cast<std::uint16_t>(blocks_.size() / blockSize));
        if (added)
            blocks_.insert(blocks_.end(), block.begin(), block.end());
        index_[first / blockSize] = found->second;
    }
}

} // namespace tervex
