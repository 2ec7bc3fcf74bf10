/*
 * Checks Arabic shaping at three levels: the forms chosen for short runs of cells, the joining
 * type of single characters, and rows shaped separately against their paragraph shaped at once.
 * Joining types decide which neighbours connect, and the connections pick the presentation form.
 * Shaping yields one entry per input cell, so results can be compared by position and joined row
 * after row. For the separate rows, the contexts are computed from all rows of the paragraph
 * before any of them is shaped.
 */
#include "BidiTestSupport.h"

#include <Tervex/Render/BidiGatheredRow.h>

#include <unicode/uchar.h>

#include <random>

namespace tervex {
namespace {

using J = TerminalBidi::Joining;
using Shaped = std::vector<std::optional<std::u32string>>;

// Wraps a single replacement character. An entry without a value means that the shaper offers no
// replacement for that cell, which differs from a replacement by a space.
std::optional<std::u32string> form(char32_t scalar) { return std::u32string(1, scalar); }

// The expected list runs parallel to the cells, with an entry even for marks and for the second
// half of a ligature.
struct ShapingCase {
    const char* name;
    std::vector<std::u32string> cells;
    Shaped expected;
};

TEST(ArabicShaping, ContextualForms)
{
    const auto none = std::nullopt;
    // For beh, FE8F is the isolated form, FE90 final, FE91 initial and FE92 medial, so three in a
    // row give FE91, FE92, FE90. A lam-alef ligature sits in the first cell and leaves a space in
    // the second, which keeps the cell count. Joining does not depend on having forms: U+0681 gets
    // no replacement, yet the beh after it turns final. Marks inside a cell follow the new form,
    // while a mark in its own cell is skipped for joining but prevents the ligature.
    const ShapingCase cases[] = {
        {"beh beh beh", {U"\u0628", U"\u0628", U"\u0628"}, {form(0xFE91), form(0xFE92), form(0xFE90)}},
        {"lone beh", {U"\u0628"}, {form(0xFE8F)}},
        {"beh alef", {U"\u0628", U"\u0627"}, {form(0xFE91), form(0xFE8E)}},
        {"alef does not join forward", {U"\u0627", U"\u0628"}, {form(0xFE8D), form(0xFE8F)}},
        {"lam alef", {U"\u0644", U"\u0627"}, {form(0xFEFB), form(U' ')}},
        {"beh lam alef", {U"\u0628", U"\u0644", U"\u0627"}, {form(0xFE91), form(0xFEFC), form(U' ')}},
        {"lam alef with hamza below keeps the marks of both cells", {U"\u0644\u064E", U"\u0625\u0651"},
            {std::u32string(U"\uFEF9\u064E\u0651"), form(U' ')}},
        {"lam before a mark is no ligature", {U"\u0644", U"\u064E", U"\u0627"}, {form(0xFEDF), none, form(0xFE8E)}},
        {"hamza alone", {U"\u0621"}, {form(0xFE80)}},
        {"hamza does not join", {U"\u0628", U"\u0621"}, {form(0xFE8F), form(0xFE80)}},
        {"tatweel causes joining", {U"\u0628", U"\u0640"}, {form(0xFE91), none}},
        {"marks stay with their letter", {U"\u0628\u064E", U"\u0627"}, {std::u32string(U"\uFE91\u064E"), form(0xFE8E)}},
        {"a mark cell is skipped between joining letters", {U"\u0628", U"\u064E", U"\u0628"},
            {form(0xFE91), none, form(0xFE90)}},
        {"the non-joiner breaks the join", {U"\u0628", U"\u200C", U"\u0628"}, {form(0xFE8F), none, form(0xFE8F)}},
        {"the joiner joins", {U"\u0628", U"\u200D", U"\u0628"}, {form(0xFE91), none, form(0xFE90)}},
        {"dual letter without forms", {U"\u0681", U"\u0628"}, {none, form(0xFE90)}},
        {"noon ghunna has no initial form", {U"\u06BA", U"\u0628"}, {form(0xFB9E), form(0xFE90)}},
        {"noon ghunna inside a word is final", {U"\u0628", U"\u06BA", U"\u0628"}, {form(0xFE91), form(0xFB9F), form(0xFE90)}},
        {"alef maksura takes its initial form", {U"\u0649", U"\u0628"}, {form(0xFBE8), form(0xFE90)}},
        {"farsi yeh between letters", {U"\u0628", U"\u06CC", U"\u0628"}, {form(0xFE91), form(0xFBFF), form(0xFE90)}},
        {"latin and spaces break words", {U"\u0628", U" ", U"a", U"\u0628"}, {form(0xFE8F), none, none, form(0xFE8F)}},
        {"an empty cell is a space", {U"", U"\u0628"}, {none, form(0xFE8F)}},
        {"nothing", {}, {}},
    };
    for (const ShapingCase& c : cases)
        EXPECT_EQ(TerminalBidi::shapeArabic(testing::bidiCells(c.cells)), c.expected) << c.name;
}

TEST(ArabicShaping, JoiningTypes)
{
    // Besides letters, the list covers both joiner controls, marks and format characters that
    // joining looks through, and values that are no characters: a surrogate and the number just
    // past the last code point must both give none.
    const std::pair<std::uint32_t, J> cases[] = {{0x200C, J::none}, {0x200D, J::causing}, {0x064E, J::transparent},
        {0x0300, J::transparent}, {0x00AD, J::transparent}, {0x20DD, J::transparent}, {0x070F, J::transparent},
        {0x1E94B, J::transparent}, {0x0620, J::dual}, {0x0621, J::none}, {0x0622, J::right}, {0x0625, J::right},
        {0x0626, J::dual}, {0x0640, J::causing}, {0xA872, J::left}, {0x10D00, J::left}, {0x1E900, J::dual},
        {0x1E943, J::dual}, {0x10FCB, J::left}, {0x0041, J::none}, {0x05D0, J::none}, {0x110000, J::none},
        {0xD800, J::none}};
    for (const auto& [scalar, type] : cases)
        EXPECT_EQ(TerminalBidi::joining(scalar), type) << std::hex << scalar;
}

// The table and the platform's Unicode data agree wherever both know a character, which
// catches a slip in the table's ranges. Format characters are left out: the platform keeps a
// few of them non-joining, while here every one is skipped like a mark.
TEST(ArabicShaping, JoiningTableAgreesWithThePlatformData)
{
    int compared = 0;
    for (std::uint32_t s = 0x0600; s < 0x1EFFF; ++s) {
        const auto category = u_charType(UChar32(s));
        // Unassigned characters are skipped because the platform's Unicode data may be older than
        // the table.
        if (category == U_UNASSIGNED || category == U_FORMAT_CHAR)
            continue;
        // Stays none for non-joining characters and for property values that the switch does not
        // name.
        J platform = J::none;
        switch (u_getIntPropertyValue(UChar32(s), UCHAR_JOINING_TYPE)) {
        case U_JT_DUAL_JOINING: platform = J::dual; break;
        case U_JT_RIGHT_JOINING: platform = J::right; break;
        case U_JT_LEFT_JOINING: platform = J::left; break;
        case U_JT_JOIN_CAUSING: platform = J::causing; break;
        case U_JT_TRANSPARENT: platform = J::transparent; break;
        default: break;
        }
        EXPECT_EQ(TerminalBidi::joining(s), platform) << std::hex << s;
        ++compared;
    }
    // Guards against a run in which the skips above leave almost nothing to compare.
    EXPECT_GT(compared, 1000);
}

// Rows shaped one by one in their place in a paragraph give the forms the whole paragraph
// shaped at once gives: joins, lam-alef ligatures and the marks they keep reach across rows,
// through empty rows and rows of marks only.
TEST(ArabicShaping, RowsShapedInTheirContextAgreeWithTheWholeParagraph)
{
    // Mixes letters that join on both sides, on one side or not at all with marks, joiner controls
    // and characters that break words. Two pieces carry a mark in the letter's own cell, so that
    // ligatures have marks to keep.
    const std::u32string pieces[] = {U"\u0628", U"\u0644", U"\u0627", U"\u0625\u0651", U"\u0644\u064E", U"\u0645",
        U"\u0631", U"\u0621", U"\u0640", U"\u064E", U"\u0651", U"\u200D", U"\u200C", U" ", U"a", U"\u05D0",
        U"\u06BA", U"\u0649", U"\u0681", U"\u0710"};
    // The fixed seed, with plain remainders in place of library distributions, produces the same
    // paragraphs on each run and with each standard library, so a reported paragraph number can be
    // reproduced.
    std::mt19937 random(7);
    int compared = 0;
    for (int paragraph = 0; paragraph < 400; ++paragraph) {
        std::vector<std::shared_ptr<const BidiGatheredRow>> rows;
        std::vector<TerminalBidi::Cell> all;
        // Each paragraph has one to six rows of zero to four cells; the empty rows test that a
        // join passes through them.
        for (int r = 0, n = int(random() % 6) + 1; r < n; ++r) {
            std::vector<TerminalBidi::Cell> cells;
            for (int c = 0, m = int(random() % 5); c < m; ++c)
                cells.push_back({0, c, 1, pieces[random() % std::size(pieces)]});
            // The copy has to come before the cells are moved into the gathered row below.
            all.insert(all.end(), cells.begin(), cells.end());
            // Read beforehand, because the size would be unreliable in a call that also moves the
            // cells away.
            const std::int64_t used = std::int64_t(cells.size());
            rows.push_back(BidiGatheredRow::make(std::move(cells), used, true, used));
        }
        const auto whole = TerminalBidi::shapeArabic(all);
        // Entry r describes the surroundings of row r, so both lists must keep the same order.
        const auto contexts = BidiGatheredRow::joiningContexts(rows);
        Shaped joined;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const auto shaped = BidiShapedRow::shape(*rows[r], contexts[r]);
            joined.insert(joined.end(), shaped->forms.begin(), shaped->forms.end());
            // The flag is checked in one direction only: a row without it must yield no forms, but
            // a row with it may also end up with none.
            if (!rows[r]->mayTakeContextualForms) {
                EXPECT_TRUE(std::none_of(shaped->forms.begin(), shaped->forms.end(), [](const auto& f) { return f; }));
            }
        }
        EXPECT_EQ(joined, whole) << "paragraph " << paragraph;
        // Counts cells, with or without a form. About seven per paragraph are expected, or 2800 in
        // all, so the floor of 2000 leaves room.
        compared += whole.size();
    }
    EXPECT_GT(compared, 2000);
}

} // namespace
} // namespace tervex
