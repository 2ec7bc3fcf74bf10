/*
 * Checks how many terminal columns a code point takes and the range tables behind that answer.
 * Widths are tested twice, by the quick lookup and by working them out from the rules, and the two
 * are compared over the two lowest planes. The tables are searched by bisection, so their order is
 * tested as well as their contents. The rest covers UTF-8 lead bytes, character classes and the
 * choice between text and emoji presentation.
 */
#include <Tervex/Screen/UnicodeUtil.h>

#include <gtest/gtest.h>

using namespace tervex;

namespace {

// The width is 2 for wide characters, 0 for those that add no column, such as combining marks, and
// -1 for control characters.
struct WidthCase {
    char32_t rune;
    int width;
};

class CharWidthTest : public ::testing::TestWithParam<WidthCase> { };

TEST_P(CharWidthTest, ColumnWidth)
{
    EXPECT_EQ(UnicodeUtil::columnWidth(GetParam().rune), GetParam().width) << std::hex << std::uint32_t(GetParam().rune);
    EXPECT_EQ(UnicodeUtil::computeColumnWidth(GetParam().rune), GetParam().width);
}

// U+0000 gives 0 although the other controls give -1. A leading Hangul jamo is 2 wide and the
// vowel and final jamo are 0, so a syllable spelled out in jamo takes 2 columns like a precomposed
// one. U+2E9A lies in a gap between two wide ranges and gives 1.
INSTANTIATE_TEST_SUITE_P(Runes, CharWidthTest,
    ::testing::Values(WidthCase{U'A', 1}, WidthCase{0x0000, 0}, WidthCase{0x0009, -1}, WidthCase{0x001B, -1},
        WidthCase{0x007F, -1}, WidthCase{0x0085, -1}, WidthCase{0x00A0, 1}, WidthCase{0x00AD, 1},
        WidthCase{0x0301, 0}, WidthCase{0x0903, 0}, WidthCase{0x20DD, 0}, WidthCase{0x200B, 0},
        WidthCase{0x200D, 0}, WidthCase{0x200E, 0}, WidthCase{0x2060, 0}, WidthCase{0x2028, 0},
        WidthCase{0x2029, 0}, WidthCase{0x1100, 2}, WidthCase{0x1160, 0}, WidthCase{0x11A8, 0},
        WidthCase{0xAC00, 2}, WidthCase{0xD7B0, 0}, WidthCase{0x4E00, 2}, WidthCase{0x3000, 2},
        WidthCase{0xFF01, 2}, WidthCase{0xFF61, 1}, WidthCase{0x20000, 2}, WidthCase{0xE000, 1},
        WidthCase{0x1F600, 2}, WidthCase{0x1F3FB, 0}, WidthCase{0x1F1E6, 2}, WidthCase{0x2764, 1},
        WidthCase{0x231A, 2}, WidthCase{0xFF3E, 2}, WidthCase{0x00B4, 1},
        // Rows that older Unicode data lacks or splits.
        WidthCase{0x16FF5, 2}, WidthCase{0x18D00, 2}, WidthCase{0x1FAF8, 2}, WidthCase{0x3FFFD, 2},
        WidthCase{0x2E9A, 1}));

TEST(CharWidthTableTest, EastAsianWideIsTheUnicode17Table)
{
    const auto table = UnicodeWidthData::eastAsianWide();
    // The size and the rows below pin one Unicode version, so they have to change together with
    // the table when the data is updated.
    ASSERT_EQ(table.size(), 123u);
    const auto expectRow = [&](std::size_t i, std::uint32_t lo, std::uint32_t hi) {
        EXPECT_EQ(table[i].lo, lo) << i;
        EXPECT_EQ(table[i].hi, hi) << i;
    };
    expectRow(0, 0x1100, 0x115F);
    expectRow(1, 0x231A, 0x231B);
    expectRow(2, 0x2329, 0x232A);
    expectRow(120, 0x1FAEF, 0x1FAF8);
    expectRow(121, 0x20000, 0x2FFFD);
    expectRow(122, 0x30000, 0x3FFFD);
    // Rows around gaps and block ends. The first two leave out U+2E9A, which a table with merged
    // ranges would wrongly include.
    const LH telling[] = {{0x2E80, 0x2E99}, {0x2E9B, 0x2EF3}, {0x2FF0, 0x303E}, {0x3250, 0xA48C}, {0xAC00, 0xD7A3},
        {0xFF01, 0xFF60}, {0xFFE0, 0xFFE6}, {0x1F300, 0x1F320}};
    for (const auto& row : telling) {
        const bool present = std::any_of(table.begin(), table.end(), [&](const LH& r) { return r.lo == row.lo && r.hi == row.hi; });
        EXPECT_TRUE(present) << std::hex << row.lo;
    }
    // The last argument is the index of the last row, not the number of rows, and 0 means not
    // found. Regional indicators are 2 wide all the same, so that width cannot come from this
    // table.
    EXPECT_EQ(UnicodeUtil::bisearch(0x1F1E6, table, std::int64_t(table.size()) - 1), 0) << "regional indicators";
}

// Bisection gives wrong answers on rows that are out of order or overlap, so each row has to start
// after the one before it ends.
TEST(CharWidthTableTest, TablesAreSortedWithoutOverlaps)
{
    for (const auto table : {UnicodeWidthData::eastAsianWide(), UnicodeWidthData::emojiVs16Base(),
             UnicodeWidthData::combiningMarks(), UnicodeWidthData::modifierSymbols(), UnicodeWidthData::formatCharacters(),
             UnicodeWidthData::emoji(), UnicodeWidthData::emojiPresentation()}) {
        for (std::size_t i = 0; i < table.size(); ++i) {
            ASSERT_LE(table[i].lo, table[i].hi);
            if (i > 0) {
                ASSERT_LT(table[i - 1].hi, table[i].lo);
            }
        }
    }
    const auto vs16 = UnicodeWidthData::emojiVs16Base();
    EXPECT_EQ(vs16.size(), 183u);
    // Both ends of a range belong to it, hence the + 1: a row from 0x231A to 0x231B adds two code
    // points.
    std::uint32_t points = 0;
    for (const auto& r : vs16)
        points += r.hi - r.lo + 1;
    EXPECT_EQ(points, 371u);
}

TEST(CharWidthTableTest, LowPlaneCacheMatchesTheRules)
{
    // Walks U+0000 to U+1FFFF, so a quick answer that differs from the rules shows up with its
    // code point.
    for (char32_t cp = 0; cp < 0x20000; ++cp)
        ASSERT_EQ(UnicodeUtil::columnWidth(cp), UnicodeUtil::computeColumnWidth(cp)) << std::hex << std::uint32_t(cp);
}

TEST(CharWidthTest, LeadBytes)
{
    // 0x80 is a continuation byte and cannot start a sequence. 0xC0 and 0xC1 could only begin
    // overlong forms, and 0xF5 and above would pass U+10FFFF, so all of these give -1.
    const std::pair<std::uint8_t, int> cases[] = {
        {0x41, 1}, {0x00, 1}, {0x7F, 1}, {0x80, -1}, {0xC0, -1}, {0xC1, -1}, {0xC2, 2}, {0xDF, 2},
        {0xE0, 3}, {0xED, 3}, {0xEF, 3}, {0xF0, 4}, {0xF4, 4}, {0xF5, -1}, {0xFF, -1}};
    for (const auto& [byte, size] : cases)
        EXPECT_EQ(UnicodeUtil::expectedSizeFromFirstByte(byte), size) << int(byte);
}

// The values sit on the edges of the ranges: U+E01EF is the last variation selector and U+E01F0 is
// already outside, just as U+1F3FF is the last emoji modifier and U+1F400 is not one.
TEST(CharWidthTest, CharacterClasses)
{
    EXPECT_TRUE(UnicodeUtil::isVariationSelector(0xFE0E));
    EXPECT_TRUE(UnicodeUtil::isVariationSelector(0xFE0F));
    EXPECT_FALSE(UnicodeUtil::isVariationSelector(0x180E));
    EXPECT_TRUE(UnicodeUtil::isVariationSelector(0x180F));
    EXPECT_TRUE(UnicodeUtil::isVariationSelector(0xE01EF));
    EXPECT_FALSE(UnicodeUtil::isVariationSelector(0xE01F0));
    EXPECT_TRUE(UnicodeUtil::isEmojiModifier(0x1F3FF));
    EXPECT_FALSE(UnicodeUtil::isEmojiModifier(0x1F400));
    EXPECT_TRUE(UnicodeUtil::isRegionalIndicator(0x1F1FF));
    EXPECT_TRUE(UnicodeUtil::isEmojiVs16Base(0x0023));
    EXPECT_TRUE(UnicodeUtil::isEmojiVs16Base(0x2764));
    EXPECT_FALSE(UnicodeUtil::isEmojiVs16Base(0x1F600));
    EXPECT_FALSE(UnicodeUtil::isEmojiVs16Base(U'A'));
}

// A lone U+2764 prefers text, but with U+FE0F after it the emoji form is asked for explicitly and
// the answer is no. The two bytes E2 9D are a cut-off UTF-8 sequence and give no as well. The
// adjusted string gets U+FE0E appended only where text is preferred.
TEST(CharWidthTest, TextPresentation)
{
    EXPECT_TRUE(UnicodeUtil::prefersTextPresentation("\u2764"));
    EXPECT_FALSE(UnicodeUtil::prefersTextPresentation("\u00A9"));
    EXPECT_FALSE(UnicodeUtil::prefersTextPresentation("\U0001F600"));
    EXPECT_FALSE(UnicodeUtil::prefersTextPresentation("A"));
    EXPECT_FALSE(UnicodeUtil::prefersTextPresentation("\u2764\uFE0F"));
    EXPECT_FALSE(UnicodeUtil::prefersTextPresentation("\xE2\x9D"));
    EXPECT_EQ(UnicodeUtil::textPresentationAdjusted("\u2764"), "\u2764\uFE0E");
    EXPECT_EQ(UnicodeUtil::textPresentationAdjusted("A"), "A");
}

// Both ends of the range are inclusive. The last index is 0 because the table has a single row.
TEST(CharWidthTest, BisearchOnOneRange)
{
    const LH table[] = {{10, 20}};
    EXPECT_EQ(UnicodeUtil::bisearch(10, table, 0), 1);
    EXPECT_EQ(UnicodeUtil::bisearch(20, table, 0), 1);
    EXPECT_EQ(UnicodeUtil::bisearch(9, table, 0), 0);
    EXPECT_EQ(UnicodeUtil::bisearch(21, table, 0), 0);
}

} // namespace
