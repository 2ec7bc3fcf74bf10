#include <Tervex/Screen/GraphemeBreak.h>

#include <unicode/uchar.h>
#include <unicode/ucpmap.h>
#include <unicode/uscript.h>
#include <unicode/uset.h>

#include <array>
#include <cstring>
#include <map>
#include <vector>

namespace tervex {

namespace {

constexpr char32_t scalarLimit = 0x110000;
constexpr std::uint8_t classMask = 0x0F;
constexpr std::uint8_t combiningBit = 0x10;
constexpr std::uint8_t linkingConsonantBit = 0x20;
constexpr std::uint8_t viramaBit = 0x40;
constexpr std::uint8_t pictographic = static_cast<std::uint8_t>(GraphemeBreakClass::extendedPictographic);

GraphemeBreakClass fromIcu(std::uint32_t value)
{
    switch (value) {
    case U_GCB_CR:
        return GraphemeBreakClass::cr;
    case U_GCB_LF:
        return GraphemeBreakClass::lf;
    case U_GCB_CONTROL:
        return GraphemeBreakClass::control;
    case U_GCB_EXTEND:
        return GraphemeBreakClass::extend;
    case U_GCB_ZWJ:
        return GraphemeBreakClass::zwj;
    case U_GCB_REGIONAL_INDICATOR:
        return GraphemeBreakClass::regionalIndicator;
    case U_GCB_PREPEND:
        return GraphemeBreakClass::prepend;
    case U_GCB_SPACING_MARK:
        return GraphemeBreakClass::spacingMark;
    case U_GCB_L:
        return GraphemeBreakClass::l;
    case U_GCB_V:
        return GraphemeBreakClass::v;
    case U_GCB_T:
        return GraphemeBreakClass::t;
    case U_GCB_LV:
        return GraphemeBreakClass::lv;
    case U_GCB_LVT:
        return GraphemeBreakClass::lvt;
    default:
        return GraphemeBreakClass::other;
    }
}

// Calls `each(start, end, value)` for every range of one value of an integer property.
template <typename Each>
void forEachRange(UProperty property, Each each)
{
    UErrorCode status = U_ZERO_ERROR;
    const UCPMap* map = u_getIntPropertyMap(property, &status);
    if (U_FAILURE(status) || !map)
        return;
    UChar32 start = 0;
    std::uint32_t value = 0;
    while (start < UChar32(scalarLimit)) {
        UChar32 end = ucpmap_getRange(map, start, UCPMAP_RANGE_NORMAL, 0, nullptr, nullptr, &value);
        if (end < start)
            break;
        each(char32_t(start), char32_t(end) + 1, value);
        start = end + 1;
    }
}

// Blocks of 256 scalars; equal blocks are stored once.
class Table {
public:
    Table()
    {
        std::vector<std::uint8_t> flat(scalarLimit, 0);
        forEachRange(UCHAR_GRAPHEME_CLUSTER_BREAK, [&](char32_t start, char32_t end, std::uint32_t value) {
            std::memset(flat.data() + start, static_cast<int>(fromIcu(value)), end - start);
        });
        UErrorCode status = U_ZERO_ERROR;
        if (const USet* set = u_getBinaryPropertySet(UCHAR_EXTENDED_PICTOGRAPHIC, &status); U_SUCCESS(status) && set) {
            for (std::int32_t i = 0, n = uset_getRangeCount(set); i < n; ++i) {
                UChar32 start = 0;
                UChar32 end = 0;
                uset_getItem(set, i, &start, &end, nullptr, 0, &status);
                for (UChar32 c = start; c <= end && c < UChar32(scalarLimit); ++c)
                    if ((flat[std::size_t(c)] & classMask) == 0)
                        flat[std::size_t(c)] = pictographic;
            }
        }
        forEachRange(UCHAR_CANONICAL_COMBINING_CLASS, [&](char32_t start, char32_t end, std::uint32_t value) {
            if (value != 0)
                for (char32_t c = start; c < end; ++c)
                    flat[c] |= combiningBit;
        });

        markConjunctParts(flat);

        std::map<Block, std::uint16_t> known;
        for (std::size_t first = 0; first < scalarLimit; first += blockSize) {
            Block block;
            std::memcpy(block.data(), flat.data() + first, blockSize);
            auto [found, added] = known.try_emplace(block, static_cast<std::uint16_t>(blocks_.size()));
            if (added)
                blocks_.push_back(block);
            index_[first / blockSize] = found->second;
        }
    }

    std::uint8_t operator[](char32_t scalar) const
    {
        if (scalar >= scalarLimit)
            return 0;
        return blocks_[index_[scalar / blockSize]][scalar % blockSize];
    }

private:
    static constexpr std::size_t blockSize = 256;

    // ICU keeps the consonant clusters of six Indic scripts together: a consonant, a virama and
    // a consonant, with marks between, are one character.
    static void markConjunctParts(std::vector<std::uint8_t>& flat)
    {
        std::vector<bool> inScript(scalarLimit, false);
        forEachRange(UCHAR_SCRIPT, [&](char32_t start, char32_t end, std::uint32_t value) {
            switch (value) {
            case USCRIPT_BENGALI:
            case USCRIPT_DEVANAGARI:
            case USCRIPT_GUJARATI:
            case USCRIPT_MALAYALAM:
            case USCRIPT_ORIYA:
            case USCRIPT_TELUGU:
                std::fill(inScript.begin() + start, inScript.begin() + end, true);
                break;
            default:
                break;
            }
        });
        forEachRange(UCHAR_INDIC_SYLLABIC_CATEGORY, [&](char32_t start, char32_t end, std::uint32_t value) {
            const std::uint8_t bit = value == U_INSC_CONSONANT ? linkingConsonantBit : value == U_INSC_VIRAMA ? viramaBit
                                                                                                              : 0;
            if (bit != 0)
                for (char32_t c = start; c < end; ++c)
                    if (inScript[c])
                        flat[c] |= bit;
        });
    }
    using Block = std::array<std::uint8_t, blockSize>;

    std::array<std::uint16_t, scalarLimit / blockSize> index_{};
    std::vector<Block> blocks_;
};

const Table& table()
{
    static const Table built;
    return built;
}

} // namespace

GraphemeBreakClass GraphemeBreakTable::classOf(char32_t scalar)
{
    return static_cast<GraphemeBreakClass>(table()[scalar] & classMask);
}

bool GraphemeBreakTable::hasCombiningClass(char32_t scalar)
{
    return (table()[scalar] & combiningBit) != 0;
}

bool GraphemeBreaker::breaksBefore(char32_t next)
{
    const std::uint8_t entry = table()[next];
    const auto nextClass = static_cast<GraphemeBreakClass>(entry & classMask);
    const bool linked = conjunct_ == Conjunct::linked;
    if (entry & linkingConsonantBit)
        conjunct_ = Conjunct::consonant;
    else if (entry & viramaBit && conjunct_ != Conjunct::none)
        conjunct_ = Conjunct::linked;
    else if (!((nextClass == GraphemeBreakClass::extend && entry & combiningBit) || nextClass == GraphemeBreakClass::zwj))
        conjunct_ = Conjunct::none;
    const bool breaks = breaksBefore(nextClass);
    return breaks && !(linked && entry & linkingConsonantBit);
}

bool GraphemeBreaker::breaksBefore(GraphemeBreakClass next)
{
    using C = GraphemeBreakClass;
    const C previous = previous_;
    const bool first = !started_;
    const bool joinedPictographic = pictographic_ == Pictographic::joined;
    const bool oddRegionalIndicators = oddRegionalIndicators_;

    started_ = true;
    previous_ = next;
    if (next == C::extendedPictographic)
        pictographic_ = Pictographic::seen;
    else if (pictographic_ == Pictographic::seen && next == C::zwj)
        pictographic_ = Pictographic::joined;
    else if (pictographic_ != Pictographic::seen || next != C::extend)
        pictographic_ = Pictographic::none;
    oddRegionalIndicators_ = next == C::regionalIndicator && !oddRegionalIndicators;

    if (first)
        return true;
    if (previous == C::cr && next == C::lf)
        return false;
    if (previous == C::cr || previous == C::lf || previous == C::control || next == C::cr || next == C::lf || next == C::control)
        return true;
    switch (previous) {
    case C::l:
        if (next == C::l || next == C::v || next == C::lv || next == C::lvt)
            return false;
        break;
    case C::lv:
    case C::v:
        if (next == C::v || next == C::t)
            return false;
        break;
    case C::lvt:
    case C::t:
        if (next == C::t)
            return false;
        break;
    default:
        break;
    }
    if (next == C::extend || next == C::zwj || next == C::spacingMark || previous == C::prepend)
        return false;
    if (joinedPictographic && next == C::extendedPictographic)
        return false;
    if (previous == C::regionalIndicator && next == C::regionalIndicator && oddRegionalIndicators)
        return false;
    return true;
}

bool isSingleGraphemeCluster(std::u32string_view scalars)
{
    if (scalars.empty())
        return false;
    GraphemeBreaker breaker;
    breaker.breaksBefore(scalars[0]);
    for (std::size_t i = 1; i < scalars.size(); ++i)
        if (breaker.breaksBefore(scalars[i]))
            return false;
    return true;
}

} // namespace tervex
