#include <Tervex/Screen/ScalarProperties.h>
#include <Tervex/Screen/UnicodeUtil.h>

#include <algorithm>
#include <cstring>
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

void paint(std::vector<std::int8_t>& widths, char32_t first, char32_t last, std::int8_t width)
{
    std::fill(widths.begin() + std::ptrdiff_t(first), widths.begin() + std::ptrdiff_t(last) + 1, width);
}

void paint(std::vector<std::int8_t>& widths, std::span<const LH> table, std::int8_t width)
{
    for (const LH& range : table)
        if (range.lo < ScalarPropertyTable::scalarLimit)
            paint(widths, range.lo, std::min<char32_t>(range.hi, ScalarPropertyTable::scalarLimit - 1), width);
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

// The entry of a scalar of width `width` with the break entry `breakBits`; `combiningCounts` is
// false below U+0300, where a combining class does not make a scalar join.
std::uint16_t entryOf(int width, std::uint16_t breakBits, bool combiningCounts)
{
    using P = ScalarProperties;
    std::uint16_t bits = breakBits | std::uint16_t((width + 1) << P::widthShift);
    if (width == 0 || (width > 0 && combiningCounts && (breakBits & GraphemeBreakEntry::combiningBit)))
        bits |= P::joinsAnyClusterBit;
    else if (width >= 1)
        bits |= P::beginsClusterBit;
    return bits;
}

// Whether the `n` values from `values` are all alike.
template <typename Value>
bool uniform(const Value* values, std::size_t n)
{
    return std::memcmp(values, values + 1, (n - 1) * sizeof(Value)) == 0;
}

} // namespace

ScalarPropertyTable::ScalarPropertyTable()
{
    using P = ScalarProperties;
    static_assert(blockSize == GraphemeBreakTable::blockSize && 0x300 % blockSize == 0);
    const std::vector<std::int8_t> widths = paintedWidths();
    const GraphemeBreakTable& breaks = GraphemeBreakTable::shared();
    std::u16string entries(scalarLimit, u'\0');
    // Most blocks (unassigned planes, ideographs, private use) hold one width and one break
    // entry throughout: one entry is worked out for the whole block.
    for (char32_t first = 0; first < scalarLimit; first += blockSize) {
        const std::int8_t* blockWidths = widths.data() + first;
        const std::uint8_t* blockBreaks = breaks.block(first);
        const bool combiningCounts = first >= 0x300;
        char16_t* out = entries.data() + first;
        if (uniform(blockWidths, blockSize) && uniform(blockBreaks, blockSize)) {
            std::fill(out, out + blockSize, char16_t(entryOf(blockWidths[0], blockBreaks[0] & P::breakMask, combiningCounts)));
            continue;
        }
        for (std::size_t i = 0; i < blockSize; ++i)
            out[i] = char16_t(entryOf(blockWidths[i], blockBreaks[i] & P::breakMask, combiningCounts));
    }
    // U+200D and the scalars of UnicodeUtil::isVariationSelector and isEmojiModifier.
    const LH joiners[] = {{zeroWidthJoiner, zeroWidthJoiner}, {0x180B, 0x180D}, {0x180F, 0x180F}, {0xFE00, 0xFE0F},
        {0x1F3FB, 0x1F3FF}, {0xE0100, 0xE01EF}};
    mark(entries, joiners, P::joinsAnyClusterBit, P::beginsClusterBit);
    mark(entries, UnicodeWidthData::emojiVs16Base(), P::emojiVs16BaseBit);
    const LH regionalIndicators[] = {{0x1F1E6, 0x1F1FF}};
    mark(entries, regionalIndicators, P::regionalIndicatorBit);

    // Equal blocks stored once; a block of one entry is found by that entry, without hashing it.
    std::unordered_map<std::u16string_view, std::uint16_t> known;
    std::unordered_map<char16_t, std::uint16_t> knownUniform;
    const std::u16string_view all(entries);
    for (std::size_t first = 0; first < scalarLimit; first += blockSize) {
        const std::u16string_view block = all.substr(first, blockSize);
        const auto storedAt = [&](auto& stored, const auto& key) {
            auto [found, added] = stored.try_emplace(key, static_cast<std::uint16_t>(blocks_.size() / blockSize));
            if (added)
                blocks_.insert(blocks_.end(), block.begin(), block.end());
            return found->second;
        };
        index_[first / blockSize] = uniform(block.data(), blockSize) ? storedAt(knownUniform, block[0]) : storedAt(known, block);
    }
}

} // namespace tervex
