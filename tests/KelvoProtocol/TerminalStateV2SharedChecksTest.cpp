// The table, style, colour and cell rules, which a state and a history page share: every
// case runs against both, so each shows the same rule with the same message in either.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "KelvoProtocol/TerminalStateV2Builder.h"

namespace kelvo::test {
namespace {

using google::protobuf::RepeatedPtrField;

// What a case may change: the tables, the cells of the first row, and every row's cells.
struct Target {
    // The members refer into the message under test, so a change made through them is seen by the
    // validator directly. The message must outlive the target.
    RepeatedPtrField<v2::Style>& styles;
    RepeatedPtrField<v2::Hyperlink>& hyperlinks;
    // The first row only: the primary screen's in a state, the page's own in a history page.
    RepeatedPtrField<v2::Cell>& cells;
    // Needed by cases that must touch cells beyond the first row, such as dropping the references
    // to a table that is about to be emptied. It includes the first row again.
    std::vector<RepeatedPtrField<v2::Cell>*> allCells;
};

struct SharedCase {
    const char* name;
    std::function<void(Target&)> mutate;
    std::optional<std::string> expected;
};

// googletest prints the parameter tuple element by element and picks this overload for the case,
// so a failure shows the name rather than raw bytes.
void PrintTo(const SharedCase& testCase, std::ostream* out)
{
    *out << testCase.name;
}

// Builds a fresh valid state, exposes its parts through a target, lets the case change them and
// returns the validator's answer. rejectionInPage does the same for a page, and the two must
// expose equivalent parts for one case to fit both.
std::optional<std::string> rejectionInState(const SharedCase& testCase)
{
    v2::State state = validState();
    Target target{*state.mutable_styles(), *state.mutable_hyperlinks(),
        *state.mutable_primary()->mutable_included_rows(0)->mutable_cells(), {}};
    // Rows of both screens are collected, because both refer to the same style and hyperlink
    // tables.
    for (auto* screen : {state.mutable_primary(), state.mutable_alternate()}) {
        for (v2::Row& row : *screen->mutable_included_rows()) {
            target.allCells.push_back(row.mutable_cells());
        }
    }
    // The case runs only after allCells is filled; before that, a case looping over it would
    // change nothing.
    testCase.mutate(target);
    return rejection(state);
}

std::optional<std::string> rejectionInPage(const SharedCase& testCase)
{
    v2::HistoryPage page = validHistoryPage();
    Target target{
        *page.mutable_styles(), *page.mutable_hyperlinks(), *page.mutable_included_rows(0)->mutable_cells(), {}};
    // A page has a single list of rows, so one loop is enough here.
    for (v2::Row& row : *page.mutable_included_rows()) {
        target.allCells.push_back(row.mutable_cells());
    }
    testCase.mutate(target);
    return rejection(page);
}

// Replaces the table with IDs 1 to count. They are unique and nonzero, so the number of entries is
// the only thing a case built on this can break.
void setStyles(Target& target, int count)
{
    target.styles.Clear();
    for (int id = 1; id <= count; ++id) {
        *target.styles.Add() = style(id);
    }
}

// Same scheme as setStyles: IDs 1 to count, so only the size of the table can be at fault.
void setHyperlinks(Target& target, int count)
{
    target.hyperlinks.Clear();
    for (int id = 1; id <= count; ++id) {
        *target.hyperlinks.Add() = hyperlink(id);
    }
}

// Replaces the cells of the first row and leaves the other rows valid, so a cell message can come
// only from what the case passes in. The list is taken by value so that its cells can be moved
// into the message.
void setCells(Target& target, std::vector<v2::Cell> cells)
{
    target.cells.Clear();
    for (v2::Cell& c : cells) {
        *target.cells.Add() = std::move(c);
    }
}

// Makes a mutator that leaves one cell, at column 0, holding the text. The text is captured by
// copy because the mutator runs long after this call has returned.
std::function<void(Target&)> grapheme(std::string text)
{
    return [text](Target& t) { setCells(t, {cell(0, text)}); };
}

// Used to reach byte limits with text longer in bytes than in characters: 5000 three-byte
// characters are 15,000 bytes and fit the 16,384 byte URI limit, while 6000 are 18,000 bytes and
// do not.
std::string repeated(const std::string& unit, int count)
{
    std::string result;
    for (int i = 0; i < count; ++i) {
        result += unit;
    }
    return result;
}

// Must stay above cellCases, which reads it during static initialisation. Within one source file
// that runs from top to bottom.
const std::string acute = "\xCC\x81"; // U+0301, two bytes

// Limits are tested at the last legal value and one past it. DefaultColourFalse passes because
// selecting a kind of colour is what counts, not the boolean stored in it, whereas clear_value
// leaves nothing selected. Enum cases cast plain integers, since the message can carry numbers
// with no declared name and the validator has to refuse them.
const std::vector<SharedCase> tableCases = {
    {"Styles4096", [](Target& t) { setStyles(t, 4096); }, std::nullopt},
    {"Styles4097", [](Target& t) { setStyles(t, 4097); }, "too many terminal styles"},
    {"Styles4097BeforeAnyStyleIsExamined",
        [](Target& t) {
            // The table is too long and its first entry is broken. The length is reported, so it
            // is checked before entries are looked at.
            setStyles(t, 4097);
            t.styles[0].clear_foreground();
        },
        "too many terminal styles"},
    {"StyleIDZero", [](Target& t) { *t.styles.Add() = style(0); }, "style IDs must be unique and nonzero"},
    {"StyleIDRepeated", [](Target& t) { *t.styles.Add() = style(1); }, "style IDs must be unique and nonzero"},
    {"FirstStyleCheckedBeforeSecondID",
        [](Target& t) {
            // Style 0 lacks a background and the added style repeats ID 1. The first fault wins,
            // so a style is checked completely before the ID of the next one.
            t.styles[0].clear_background();
            *t.styles.Add() = style(1);
        },
        "style background is missing"},
    {"ForegroundMissing", [](Target& t) { t.styles[0].clear_foreground(); }, "style foreground is missing"},
    {"PresenceBeforeColourValues",
        [](Target& t) {
            // The foreground is present but has no value, and the background is absent. Presence
            // of the colours is checked before the value of the first one.
            t.styles[0].clear_background();
            t.styles[0].mutable_foreground()->clear_value();
        },
        "style background is missing"},
    {"UnderlineColorMissing", [](Target& t) { t.styles[0].clear_underline_color(); },
        "style underline color is missing"},
    {"ColourWithoutValue", [](Target& t) { t.styles[0].mutable_underline_color()->clear_value(); },
        "style color is missing a value"},
    {"DefaultColourFalse", [](Target& t) { t.styles[0].mutable_foreground()->set_default_color(false); }, std::nullopt},
    {"PaletteIndex255", [](Target& t) { t.styles[0].mutable_foreground()->set_palette_index(255); }, std::nullopt},
    {"PaletteIndex256", [](Target& t) { t.styles[0].mutable_foreground()->set_palette_index(256); },
        "style palette index is out of range"},
    {"RGBMaximum", [](Target& t) { t.styles[0].mutable_background()->set_rgb(0xFFFFFF); }, std::nullopt},
    {"RGBPastMaximum", [](Target& t) { t.styles[0].mutable_background()->set_rgb(0x1000000); },
        "style RGB is out of range"},
    {"ColoursCheckedInOrder",
        [](Target& t) {
            // 0x1000000 is one more than the largest 24-bit colour, 0xFFFFFF. The underline colour
            // is broken too, which shows that the background is examined before it.
            t.styles[0].mutable_background()->set_rgb(0x1000000);
            t.styles[0].mutable_underline_color()->clear_value();
        },
        "style RGB is out of range"},
    {"Underline6", [](Target& t) { t.styles[0].set_underline(static_cast<v2::Underline>(6)); },
        "unknown underline enum"},
    {"Intensity3BeforeBlink9",
        [](Target& t) {
            // Two unknown enum values; the intensity is expected to be reported first.
            t.styles[0].set_intensity(static_cast<v2::Intensity>(3));
            t.styles[0].set_blink(static_cast<v2::Blink>(9));
        },
        "unknown intensity enum"},
    {"IntensityNegative", [](Target& t) { t.styles[0].set_intensity(static_cast<v2::Intensity>(-1)); },
        "unknown intensity enum"},
    {"Blink3", [](Target& t) { t.styles[0].set_blink(static_cast<v2::Blink>(3)); }, "unknown blink enum"},
    {"SemanticType3", [](Target& t) { t.styles[0].set_semantic_type(static_cast<v2::SemanticType>(3)); },
        "unknown semantic type enum"},
    {"VerticalAlign3", [](Target& t) { t.styles[0].set_vertical_align(static_cast<v2::VerticalAlign>(3)); },
        "unknown vertical align enum"},
    {"LastDeclaredValues",
        [](Target& t) {
            // The accepted counterpart of the enum cases above: these values are legal, and legal
            // together.
            t.styles[0].set_intensity(v2::INTENSITY_FAINT);
            t.styles[0].set_underline(v2::UNDERLINE_DASHED);
            t.styles[0].set_blink(v2::BLINK_RAPID);
            t.styles[0].set_semantic_type(v2::SEMANTIC_TYPE_PROMPT);
            t.styles[0].set_vertical_align(v2::VERTICAL_ALIGN_SUBSCRIPT);
            t.styles[0].set_invisible(true);
        },
        std::nullopt},
    {"Hyperlinks4096", [](Target& t) { setHyperlinks(t, 4096); }, std::nullopt},
    {"Hyperlinks4097", [](Target& t) { setHyperlinks(t, 4097); }, "too many terminal hyperlinks"},
    {"StyleTableBeforeHyperlinkTable",
        [](Target& t) {
            // The hyperlink table breaks its count limit, yet the bad blink value is reported. The
            // whole style table is done before even the length of the hyperlink table matters.
            setHyperlinks(t, 4097);
            t.styles[0].set_blink(static_cast<v2::Blink>(3));
        },
        "unknown blink enum"},
    {"HyperlinkIDZero", [](Target& t) { *t.hyperlinks.Add() = hyperlink(0); },
        "hyperlink IDs must be unique and nonzero"},
    {"HyperlinkIDRepeated", [](Target& t) { *t.hyperlinks.Add() = hyperlink(1); },
        "hyperlink IDs must be unique and nonzero"},
    {"HyperlinkURIEmpty", [](Target& t) { t.hyperlinks[0].clear_uri(); }, "terminal hyperlink URI is empty"},
    {"HyperlinkURI16384Bytes", [](Target& t) { t.hyperlinks[0].set_uri(std::string(16'384, 'u')); }, std::nullopt},
    {"HyperlinkURI16385Bytes", [](Target& t) { t.hyperlinks[0].set_uri(std::string(16'385, 'u')); },
        "terminal hyperlink URI is too large"},
    {"HyperlinkURI5000ThreeByteCharacters", [](Target& t) { t.hyperlinks[0].set_uri(repeated("\xE4\xB8\xAD", 5000)); },
        std::nullopt},
    {"HyperlinkURI6000ThreeByteCharacters", [](Target& t) { t.hyperlinks[0].set_uri(repeated("\xE4\xB8\xAD", 6000)); },
        "terminal hyperlink URI is too large"},
    {"HyperlinkExplicitIDEmpty", [](Target& t) { t.hyperlinks[0].clear_explicit_id(); }, std::nullopt},
    {"HyperlinkExplicitID1024Bytes", [](Target& t) { t.hyperlinks[0].set_explicit_id(std::string(1024, 'i')); },
        std::nullopt},
    {"HyperlinkExplicitID1025Bytes", [](Target& t) { t.hyperlinks[0].set_explicit_id(std::string(1025, 'i')); },
        "terminal hyperlink explicit ID is too large"},
};

// A cell's text must be one extended grapheme cluster as Unicode defines it, so CR LF passes while
// LF CR does not. The size limit is 256 bytes: 2 + 127 * 2 is 256, and 1 + 128 * 2 is 257. The 300
// letters exceed it too, but the cluster message comes first. Column 4,294,967,295 plus width 1
// would wrap to 0 in 32 bits and must still be refused. PrependedNumberSign splits its literal
// because a hex escape would swallow the digit that follows.
const std::vector<SharedCase> cellCases = {
    {"RowWithoutCells", [](Target& t) { setCells(t, {}); }, std::nullopt},
    {"CombiningAcute", grapheme("e" + acute), std::nullopt},
    {"TwoLetters", grapheme("ab"), "terminal cell must contain exactly one grapheme"},
    {"EmptyGrapheme", grapheme(""), "terminal grapheme is empty"},
    {"LoneCombiningMark", grapheme(acute), std::nullopt},
    {"ControlThenMark", grapheme("\x07" + acute), "terminal cell must contain exactly one grapheme"},
    {"CarriageReturnThenMark", grapheme("\r" + acute), "terminal cell must contain exactly one grapheme"},
    {"MarkThenLetter", grapheme("e" + acute + "b"), "terminal cell must contain exactly one grapheme"},
    {"DevanagariVowelSign", grapheme("\xE0\xA4\x95\xE0\xA4\xBF"), std::nullopt},
    {"LetterThenZWJ", grapheme("a\xE2\x80\x8D"), std::nullopt},
    {"EmojiPresentationSelector", grapheme("\xE2\x9D\xA4\xEF\xB8\x8F"), std::nullopt},
    {"PrependedNumberSign", grapheme("\xD8\x80"
                                     "1"),
        std::nullopt},
    {"CarriageReturnLineFeed", grapheme("\r\n"), std::nullopt},
    {"LineFeedCarriageReturn", grapheme("\n\r"), "terminal cell must contain exactly one grapheme"},
    {"HangulSyllableFromJamo", grapheme("\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB"), std::nullopt},
    {"EmojiZWJSequence", grapheme("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"),
        std::nullopt},
    {"EmojiWithSkinTone", grapheme("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"), std::nullopt},
    {"FlagPair", grapheme("\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5"), std::nullopt},
    {"TwoFlags", grapheme("\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8"),
        "terminal cell must contain exactly one grapheme"},
    {"TwoWideCharacters", grapheme("\xE4\xB8\xAD\xE6\x96\x87"), "terminal cell must contain exactly one grapheme"},
    {"Cluster256Bytes", grapheme("\xC3\xA9" + repeated(acute, 127)), std::nullopt},
    {"Cluster257Bytes", grapheme("e" + repeated(acute, 128)), "terminal grapheme is too large"},
    {"ManyClustersBeforeSize", grapheme(std::string(300, 'a')), "terminal cell must contain exactly one grapheme"},
    {"WidthNotComparedWithText", [](Target& t) { setCells(t, {cell(0, "a", 2)}); }, std::nullopt},
    {"ControlCharacter", grapheme("\x07"), std::nullopt},
    {"Width0", [](Target& t) { setCells(t, {cell(0, "a", 0)}); }, "terminal grapheme width is invalid"},
    {"Width3", [](Target& t) { setCells(t, {cell(0, "a", 3)}); }, "terminal grapheme width is invalid"},
    {"GraphemeBeforeWidth", [](Target& t) { setCells(t, {cell(0, "", 0)}); }, "terminal grapheme is empty"},
    {"LastColumn", [](Target& t) { setCells(t, {cell(79, "a", 1)}); }, std::nullopt},
    {"WideCellPastLastColumn", [](Target& t) { setCells(t, {cell(79, "a", 2)}); },
        "terminal cell extends beyond terminal cols"},
    {"ColumnAtTopOfRange", [](Target& t) { setCells(t, {cell(4'294'967'295u, "a", 1)}); },
        "terminal cell extends beyond terminal cols"},
    {"WideCellOverlapsNext",
        [](Target& t) {
            // The first cell is two columns wide and covers columns 0 and 1, so a cell at column 1
            // overlaps it.
            setCells(t, {cell(0, "a", 2), cell(1, "b")});
        },
        "terminal cells overlap or are unordered"},
    {"CellsUnordered",
        [](Target& t) {
            // Column 3 lies before the end of the previous cell, which is 5 + 1 = 6.
            setCells(t, {cell(5, "a"), cell(3, "b")});
        },
        "terminal cells overlap or are unordered"},
    {"SameColumnTwice",
        [](Target& t) {
            setCells(t, {cell(5, "a"), cell(5, "b")});
        },
        "terminal cells overlap or are unordered"},
    {"WideCellThenNextColumn",
        [](Target& t) {
            // 0 + 2 = 2, so the next cell may start exactly where the wide one ends.
            setCells(t, {cell(0, "a", 2), cell(2, "b")});
        },
        std::nullopt},
    {"GapBetweenCells",
        [](Target& t) {
            // Columns 1 to 39 have no cell. Cells need to be in order, not adjacent.
            setCells(t, {cell(0, "a"), cell(40, "b")});
        },
        std::nullopt},
    {"UnknownStyle", [](Target& t) { setCells(t, {cell(0, "a", 1, 7)}); }, "cell references unknown style"},
    {"UnknownHyperlink", [](Target& t) { setCells(t, {cell(0, "a", 1, 0, 9)}); }, "cell references unknown hyperlink"},
    {"StyleBeforeHyperlink", [](Target& t) { setCells(t, {cell(0, "a", 1, 7, 9)}); }, "cell references unknown style"},
    {"EarlierCellFirst",
        [](Target& t) {
            // The second cell has empty text, but the first cell's unknown style is reported: a
            // cell is finished, references included, before the next begins.
            setCells(t, {cell(0, "a", 1, 7), cell(1, "")});
        },
        "cell references unknown style"},
    {"NoReferencesWithEmptyTables",
        [](Target& t) {
            t.styles.Clear();
            t.hyperlinks.Clear();
            // With the tables gone, a reference left in any row would be unknown, so rows outside
            // the first must be reset as well.
            for (auto* cells : t.allCells) {
                for (v2::Cell& c : *cells) {
                    // ID 0 means no reference, which is why it is legal without any table entry.
                    c.set_style_id(0);
                    c.set_hyperlink_id(0);
                }
            }
        },
        std::nullopt},
    {"ReferenceIntoEmptyTable",
        [](Target& t) {
            // Style 1 still exists, so the style reference passes and the hyperlink reference is
            // the one to fail.
            t.hyperlinks.Clear();
            setCells(t, {cell(0, "a", 1, 1, 1)});
        },
        "cell references unknown hyperlink"},
};

using Param = std::tuple<std::string, SharedCase>;

class SharedChecks : public testing::TestWithParam<Param> { };

// The first tuple element chooses which kind of message the case is applied to. Both runs are held
// to the same expected message, so wording that differs between state and page validation fails
// here.
TEST_P(SharedChecks, ReportsFirstBrokenRule)
{
    const auto& [target, testCase] = GetParam();
    // Any string other than "State" selects the page, so a third target would need its own branch.
    const auto outcome = target == "State" ? rejectionInState(testCase) : rejectionInPage(testCase);
    EXPECT_EQ(outcome, testCase.expected);
}

// The target comes first, as in State_Styles4096 and Page_Styles4096. Without it the two runs of a
// case would have the same name, which googletest rejects.
std::string caseName(const testing::TestParamInfo<Param>& info)
{
    return std::get<0>(info.param) + "_" + std::get<1>(info.param).name;
}

// Combine pairs both targets with each case in the list, so a case added to tableCases runs twice
// without further work.
INSTANTIATE_TEST_SUITE_P(Tables, SharedChecks,
    testing::Combine(testing::Values(std::string("State"), std::string("Page")), testing::ValuesIn(tableCases)),
    caseName);
INSTANTIATE_TEST_SUITE_P(Cells, SharedChecks,
    testing::Combine(testing::Values(std::string("State"), std::string("Page")), testing::ValuesIn(cellCases)),
    caseName);

} // namespace
} // namespace kelvo::test
