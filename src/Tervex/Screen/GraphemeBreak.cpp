/*
 * Builds a process-wide table giving every Unicode code point one byte of grapheme properties, and
 * tests whether a text is a single cluster. The constructor fills a flat array from ICU, one
 * property after another, then cuts it into blocks and stores equal blocks once; a lookup
 * therefore goes through index_ to a block in blocks_. The order of the passes matters: the first
 * writes whole bytes, and the later ones add to what it left.
 */
#include <Tervex/Screen/GraphemeBreak.h>

#include <unicode/uchar.h>
#include <unicode/ucpmap.h>
#include <unicode/uscript.h>
#include <unicode/uset.h>

#include <array>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tervex {

namespace {

// One past the last code point, U+10FFFF.
constexpr char32_t scalarLimit = 0x110000;
constexpr std::uint8_t classMask = GraphemeBreakEntry::classMask;
constexpr std::uint8_t combiningBit = GraphemeBreakEntry::combiningBit;
constexpr std::uint8_t pictographic = static_cast<std::uint8_t>(GraphemeBreakClass::extendedPictographic);

// Keeps the table's class values independent of ICU's numbering; a value not listed counts as
// `other`.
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
    // The map belongs to ICU and must not be closed. If it can't be had, `each` is never called
    // and the bytes stay as they were.
    const UCPMap* map = u_getIntPropertyMap(property, &status);
    if (U_FAILURE(status) || !map)
        return;
    UChar32 start = 0;
    std::uint32_t value = 0;
    while (start < UChar32(scalarLimit)) {
        // The end ICU answers is inclusive, and negative when `start` is out of range. `each` gets
        // a half-open range, so a lone U+000D arrives as 0x0D, 0x0E.
        UChar32 end = ucpmap_getRange(map, start, UCPMAP_RANGE_NORMAL, 0, nullptr, nullptr, &value);
        if (end < start)
            break;
        each(char32_t(start), char32_t(end) + 1, value);
        start = end + 1;
    }
}

// ICU keeps the consonant clusters of six Indic scripts together: a consonant, a virama and a
// consonant, with marks between, are one character. Their consonants and viramas all lie
// between Devanagari and Malayalam.
void markConjunctParts(std::vector<std::uint8_t>& flat)
{
    for (UChar32 c = 0x0900; c < 0x0D80; ++c) {
        // The `break` of a listed script leads on to the category test below, while `continue`
        // moves to the next code point.
        switch (u_getIntPropertyValue(c, UCHAR_SCRIPT)) {
        case USCRIPT_BENGALI:
        case USCRIPT_DEVANAGARI:
        case USCRIPT_GUJARATI:
        case USCRIPT_MALAYALAM:
        case USCRIPT_ORIYA:
        case USCRIPT_TELUGU:
            break;
        default:
            continue;
        }
        const auto category = u_getIntPropertyValue(c, UCHAR_INDIC_SYLLABIC_CATEGORY);
        // The bits are added with |=, so the break class and combining bit already in the byte
        // survive.
        if (category == U_INSC_CONSONANT)
            flat[std::size_t(c)] |= GraphemeBreakEntry::linkingConsonantBit;
        else if (category == U_INSC_VIRAMA)
            flat[std::size_t(c)] |= GraphemeBreakEntry::viramaBit;
    }
}

} // namespace

const GraphemeBreakTable& GraphemeBreakTable::shared()
{
    // Built on the first call, which C++ makes safe across threads; callers then share it as
    // const.
    static const GraphemeBreakTable built;
    return built;
}

GraphemeBreakTable::GraphemeBreakTable()
{
    // One byte per code point, over a megabyte, needed only while the constructor runs.
    std::vector<std::uint8_t> flat(scalarLimit, 0);
    forEachRange(UCHAR_GRAPHEME_CLUSTER_BREAK, [&](char32_t start, char32_t end, std::uint32_t value) {
        // Overwrites whole bytes, so this pass must come before those that set single bits.
        std::memset(flat.data() + start, static_cast<int>(fromIcu(value)), end - start);
    });
    UErrorCode status = U_ZERO_ERROR;
    if (const USet* set = u_getBinaryPropertySet(UCHAR_EXTENDED_PICTOGRAPHIC, &status); U_SUCCESS(status) && set) {
        for (std::int32_t i = 0, n = uset_getRangeCount(set); i < n; ++i) {
            UChar32 start = 0;
            UChar32 end = 0;
            uset_getItem(set, i, &start, &end, nullptr, 0, &status);
            // `end` is inclusive here as well.
            for (UChar32 c = start; c <= end && c < UChar32(scalarLimit); ++c)
                if ((flat[std::size_t(c)] & classMask) == 0)
                    flat[std::size_t(c)] = pictographic;
        }
    }
    // Adds a flag beside the class: U+0301, with combining class 230, stays `extend` and gains the
    // combining bit.
    forEachRange(UCHAR_CANONICAL_COMBINING_CLASS, [&](char32_t start, char32_t end, std::uint32_t value) {
        if (value != 0)
            for (char32_t c = start; c < end; ++c)
                flat[c] |= combiningBit;
    });
    markConjunctParts(flat);

    // Equal blocks stored once, found by a hash of their bytes, without a copy of each.
    std::unordered_map<std::string_view, std::uint16_t> known;
    // The map's keys are views into `flat`, so from here on it must be neither changed nor
    // resized.
    const std::string_view all(reinterpret_cast<const char*>(flat.data()), flat.size());
    for (std::size_t first = 0; first < scalarLimit; first += blockSize) {
        const std::string_view block = all.substr(first, blockSize);
        // The number offered is the count of blocks stored so far, which is where a new block will
        // go. A known block keeps its earlier number: contents A, A, B get 0, 0, 1.
        auto [found, added] = known.try_emplace(block, static_cast<std::uint16_t>(blocks_.size() / blockSize));
        if (added)
            blocks_.insert(blocks_.end(), block.begin(), block.end());
        index_[first / blockSize] = found->second;
    }
}

// True for "e" followed by U+0301, false for "ab" and for empty text.
bool isSingleGraphemeCluster(std::u32string_view scalars)
{
    if (scalars.empty())
        return false;
    GraphemeBreaker breaker;
    // Called only to feed the breaker its first scalar; the answer is dropped, as a break before
    // the start splits nothing.
    breaker.breaksBefore(scalars[0]);
    for (std::size_t i = 1; i < scalars.size(); ++i)
        if (breaker.breaksBefore(scalars[i]))
            return false;
    return true;
}

} // namespace tervex
