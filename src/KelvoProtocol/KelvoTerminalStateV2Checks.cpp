/*
 * Checks the parts that state and history page validation have in common and throws at the first
 * broken rule. A caller first turns the style and hyperlink lists into ID sets, then passes those
 * sets with each row's cells, so that a cell can refer only to a listed entry. Cell text goes
 * through a cheap code point test and reaches ICU's break iterator only when that test cannot
 * decide. The iterator is the only state an instance keeps; the running cell count belongs to the
 * caller.
 */
#include <KelvoProtocol/KelvoTerminalStateV2Checks.h>

#include <KelvoProtocol/KelvoTerminalStateV2Limits.h>
#include <KelvoProtocol/KelvoTerminalStateV2ValidationError.h>

#include <algorithm>
#include <iterator>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace kelvo {

namespace v2 = terminal::v2;
namespace limits = KelvoTerminalStateV2Limits;

// A character break iterator over UTF-8 text, reused for every cell of one validation.
class KelvoTerminalStateV2Checks::Segmenter {
public:
    Segmenter()
    {
        UErrorCode status = U_ZERO_ERROR;
        // The root locale keeps the answer independent of the host's settings. A failure here is
        // not the message's fault, so it is a plain std::runtime_error.
        iterator_.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !iterator_) {
            throw std::runtime_error("grapheme segmentation is unavailable");
        }
    }

    ~Segmenter() { utext_close(&text_); }

    // Looks for the second boundary only, so a long text is not segmented to its end.
    bool isOneCluster(const std::string& text)
    {
        UErrorCode status = U_ZERO_ERROR;
        // One status serves both calls: ICU functions do nothing when handed a failed status, so
        // the single check below covers both. The UText refers to the caller's bytes without
        // copying them.
        utext_openUTF8(&text_, text.data(), static_cast<std::int64_t>(text.size()), &status);
        iterator_->setText(&text_, status);
        if (U_FAILURE(status)) {
            throw std::runtime_error("grapheme segmentation is unavailable");
        }
        // For UTF-8 text the boundaries are byte offsets, so one cluster means that the boundary
        // after 0 is the byte length. An e with U+0301 is 3 bytes and next() gives 3; "ab" is 2
        // bytes and next() gives 1.
        iterator_->first();
        return std::int64_t{iterator_->next()} == std::ssize(text);
    }

private:
    std::unique_ptr<icu::BreakIterator> iterator_;
    UText text_ = UTEXT_INITIALIZER;
};

// Defined here, where Segmenter is complete, because unique_ptr needs the full type to delete it.
KelvoTerminalStateV2Checks::KelvoTerminalStateV2Checks() = default;
KelvoTerminalStateV2Checks::~KelvoTerminalStateV2Checks() = default;

void KelvoTerminalStateV2Checks::fail(std::string_view message)
{
    throw KelvoTerminalStateV2ValidationError::invalid(std::string(message));
}

KelvoTerminalStateV2Checks::Tables KelvoTerminalStateV2Checks::validatedTables(
    const Styles& styles, const Hyperlinks& hyperlinks)
{
    Tables tables;
    require(styles.size() <= limits::maxStyles, "too many terminal styles");
    tables.styleIDs.reserve(styles.size());
    for (const v2::Style& style : styles) {
        // insert().second is false for an ID already present, which rejects duplicates. Zero is
        // kept out because a cell with style ID 0 refers to no table entry.
        require(style.id() != 0 && tables.styleIDs.insert(style.id()).second, "style IDs must be unique and nonzero");
        validateStyle(style);
    }

    require(hyperlinks.size() <= limits::maxHyperlinks, "too many terminal hyperlinks");
    tables.hyperlinkIDs.reserve(hyperlinks.size());
    for (const v2::Hyperlink& hyperlink : hyperlinks) {
        require(hyperlink.id() != 0 && tables.hyperlinkIDs.insert(hyperlink.id()).second,
            "hyperlink IDs must be unique and nonzero");
        require(!hyperlink.uri().empty(), "terminal hyperlink URI is empty");
        require(std::ssize(hyperlink.uri()) <= limits::maxHyperlinkURIBytes, "terminal hyperlink URI is too large");
        require(std::ssize(hyperlink.explicit_id()) <= limits::maxHyperlinkExplicitIDBytes,
            "terminal hyperlink explicit ID is too large");
    }
    return tables;
}

void KelvoTerminalStateV2Checks::validateStyle(const v2::Style& style)
{
    // Presence is tested first because an unset colour reads as an empty default message, which
    // validateColor would reject with a less exact text.
    require(style.has_foreground(), "style foreground is missing");
    require(style.has_background(), "style background is missing");
    require(style.has_underline_color(), "style underline color is missing");
    validateColor(style.foreground());
    validateColor(style.background());
    validateColor(style.underline_color());
    require(v2::Intensity_IsValid(style.intensity()), "unknown intensity enum");
    require(v2::Underline_IsValid(style.underline()), "unknown underline enum");
    require(v2::Blink_IsValid(style.blink()), "unknown blink enum");
    require(v2::SemanticType_IsValid(style.semantic_type()), "unknown semantic type enum");
    require(v2::VerticalAlign_IsValid(style.vertical_align()), "unknown vertical align enum");
}

void KelvoTerminalStateV2Checks::validateColor(const v2::Color& color)
{
    switch (color.value_case()) {
    case v2::Color::VALUE_NOT_SET:
        // fail() does not return, so this case cannot run on into the next.
        fail("style color is missing a value");
    case v2::Color::kDefaultColor:
        return;
    case v2::Color::kPaletteIndex:
        require(color.palette_index() < 256, "style palette index is out of range");
        return;
    case v2::Color::kRgb:
        require(color.rgb() <= 0xFFFFFF, "style RGB is out of range");
        return;
    }
}

void KelvoTerminalStateV2Checks::validateCells(const Cells& cells, std::uint32_t cols, const StyleIDs& styleIDs,
    const HyperlinkIDs& hyperlinkIDs, std::int64_t& cellCount)
{
    cellCount += cells.size();
    require(cellCount <= limits::maxCells, "too many terminal cells");

    // 64-bit sums, so a column near the top of the 32-bit range cannot wrap around.
    std::uint64_t previousEnd = 0;
    for (const v2::Cell& cell : cells) {
        const std::string& grapheme = cell.grapheme();
        // Must come before isOneGrapheme: U8_NEXT reads a byte without testing the length, so the
        // quick test would take the string's terminating null for a code point and accept empty
        // text.
        require(!grapheme.empty(), "terminal grapheme is empty");
        require(isOneGrapheme(grapheme), "terminal cell must contain exactly one grapheme");
        require(std::ssize(grapheme) <= limits::maxGraphemeBytes, "terminal grapheme is too large");
        require(cell.width() == 1 || cell.width() == 2, "terminal grapheme width is invalid");
        // On 80 cols a cell of width 2 fits at column 78 (end 80) but not at 79 (end 81). A cell
        // at column 3 with width 2 ends at 5, so the next may start at 5 or later; gaps are
        // allowed.
        const std::uint64_t end = std::uint64_t{cell.column()} + cell.width();
        require(end <= cols, "terminal cell extends beyond terminal cols");
        require(cell.column() >= previousEnd, "terminal cells overlap or are unordered");
        require(cell.style_id() == 0 || styleIDs.contains(cell.style_id()), "cell references unknown style");
        require(cell.hyperlink_id() == 0 || hyperlinkIDs.contains(cell.hyperlink_id()),
            "cell references unknown hyperlink");
        previousEnd = end;
    }
}

const v2::Anchor& KelvoTerminalStateV2Checks::validatedAnchor(const v2::Anchor& anchor, std::string_view name)
{
    // Not a require(), so that the longer message is put together only on failure.
    if (anchor.logical_line_id() == 0) {
        fail(std::string(name) + " has logical line ID zero");
    }
    return anchor;
}

std::strong_ordering KelvoTerminalStateV2Checks::compare(const v2::Anchor& a, const v2::Anchor& b)
{
    if (auto order = a.logical_line_id() <=> b.logical_line_id(); order != 0) {
        return order;
    }
    return a.cell_offset() <=> b.cell_offset();
}

namespace {

bool isControl(UChar32 codePoint)
{
    const auto kind = u_getIntPropertyValue(codePoint, UCHAR_GRAPHEME_CLUSTER_BREAK);
    return kind == U_GCB_CONTROL || kind == U_GCB_CR || kind == U_GCB_LF;
}

bool isMark(UChar32 codePoint)
{
    const auto kind = u_getIntPropertyValue(codePoint, UCHAR_GRAPHEME_CLUSTER_BREAK);
    return kind == U_GCB_EXTEND || kind == U_GCB_ZWJ || kind == U_GCB_SPACING_MARK;
}

// One code point, or one that is not a control followed only by Extend, ZWJ and SpacingMark
// code points: no rule breaks such a text (UAX #29 GB4, GB9, GB9a), so it needs no segmenter.
// That covers most graphemes of more than one code point: accents, vowel signs, variation
// selectors and emoji modifiers.
bool isPlainlyOneCluster(const std::string& text)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::int64_t length = std::ssize(text);
    std::int64_t index = 0;
    UChar32 codePoint = 0;
    U8_NEXT(bytes, index, length, codePoint);
    // False means undecided, not several clusters. A lone line feed passes, since nothing follows
    // it; CR LF and ill-formed UTF-8, for which U8_NEXT gives a negative value, are left to the
    // segmenter.
    if (codePoint < 0 || (index < length && isControl(codePoint))) {
        return false;
    }
    while (index < length) {
        U8_NEXT(bytes, index, length, codePoint);
        if (codePoint < 0 || !isMark(codePoint)) {
            return false;
        }
    }
    return true;
}

} // namespace

bool KelvoTerminalStateV2Checks::isOneGrapheme(const std::string& text)
{
    if (isPlainlyOneCluster(text)) {
        return true;
    }
    if (!segmenter_) {
        segmenter_ = std::make_unique<Segmenter>();
    }
    return segmenter_->isOneCluster(text);
}

} // namespace kelvo
