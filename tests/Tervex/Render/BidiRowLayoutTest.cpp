/*
 * Checks when a row gets a visual layout, where its cells then land, and which rows and revision
 * that layout depends on. The tests put text and bidi states into the fixture's buffer and query
 * TerminalBidi by row number; a row without a layout is drawn in logical order. Several tests
 * query, change one row and query again, so the order of their steps matters. In the expected
 * strings an underscore is a cell that was not written, while a written space stays a space.
 */
#include "BidiTestSupport.h"

namespace tervex {
namespace {

using testing::BidiTest;
using testing::explicitState;
using testing::implicitState;
using testing::testFont;
using Range = TerminalBidi::RowRange;

class BidiRowLayouts : public BidiTest {
protected:
    // Asks for the direction apart from the layout, because a row can resolve to right to left and
    // still have no layout.
    BidiDirection base(std::int64_t row, BidiHostPolicy policy = BidiHostPolicy::respectTerminal)
    {
        return TerminalBidi::resolvedBaseDirection(row, buffer(), cols(), terminal(), testFont, policy);
    }
};

TEST_F(BidiRowLayouts, TheLegacyPolicyDrawsEveryRowInLogicalOrder)
{
    write(0, U"\u05D0\u05D1");
    line(1).setBidiState(explicitState(BidiDirection::rightToLeft));
    line(2).setBidiState(implicitState(BidiDirection::rightToLeft));
    // Rows 1 and 2 hold no text; their right-to-left state alone earns them a layout. The last
    // check in the loop shows that the policy, not the content, suppresses it.
    for (std::int64_t row = 0; row < 3; ++row) {
        EXPECT_FALSE(layout(row, BidiHostPolicy::legacyLeftToRight)) << row;
        EXPECT_EQ(base(row, BidiHostPolicy::legacyLeftToRight), BidiDirection::leftToRight) << row;
        EXPECT_TRUE(layout(row)) << row;
    }
    // Rows before the first and past the last, 19, give no layout instead of failing, and the
    // direction falls back to left to right.
    EXPECT_FALSE(layout(-1));
    EXPECT_FALSE(layout(20));
    EXPECT_EQ(base(20), BidiDirection::leftToRight);
}

TEST_F(BidiRowLayouts, ExplicitRowsFollowTheirFallbackDirection)
{
    line(0).setBidiState(explicitState(BidiDirection::leftToRight));
    write(0, U"\u05D0\u05D1");
    EXPECT_FALSE(layout(0));
    EXPECT_EQ(base(0), BidiDirection::leftToRight);

    // An explicit right-to-left row is mirrored cell by cell: "a" from column 0 lands in column 9
    // and "b" in column 8, so the Latin text reads "ba".
    line(1).setBidiState(explicitState(BidiDirection::rightToLeft));
    write(1, U"ab");
    const auto l = layout(1);
    // This must be an ASSERT, since the lines below dereference the optional.
    ASSERT_TRUE(l);
    EXPECT_EQ(*l, *TerminalBidi::explicitRightToLeftLayout(1, buffer(), cols(), terminal()));
    EXPECT_EQ(drawn(1, *l), U"________ba");
    EXPECT_EQ(base(1), BidiDirection::rightToLeft);
}

TEST_F(BidiRowLayouts, OneRightToLeftLetterGivesTheWholeParagraphALayout)
{
    paragraph(2, 4);
    write(2, U"plain text");
    write(3, U"more text ");
    write(4, U"end");
    for (std::int64_t row = 2; row <= 4; ++row)
        EXPECT_FALSE(layout(row)) << row;
    EXPECT_EQ(base(3), BidiDirection::leftToRight);

    // The letter goes into column 5 of the last row, yet rows 2 and 3 gain a layout too, because
    // the paragraph is resolved as a whole. Row 5 lies outside it and stays without one.
    write(4, U"\u05D0", 5);
    for (std::int64_t row = 2; row <= 4; ++row)
        EXPECT_TRUE(layout(row)) << row;
    EXPECT_EQ(drawn(2), U"plain text");
    EXPECT_EQ(drawn(4), U"end__\u05D0____");
    EXPECT_FALSE(layout(5));
}

TEST_F(BidiRowLayouts, ARightToLeftParagraphOfAsciiStandsAgainstTheRightEdge)
{
    line(0).setBidiState(implicitState(BidiDirection::rightToLeft, false));
    write(0, U"ls -la");
    // Unlike an explicit row, the text keeps its reading order: six cells move as one run behind
    // four blanks.
    const auto l = layout(0);
    ASSERT_TRUE(l);
    EXPECT_EQ(drawn(0, *l), U"____ls -la");
    EXPECT_EQ(l->baseDirection, BidiDirection::rightToLeft);
    EXPECT_EQ(base(0), BidiDirection::rightToLeft);
}

TEST_F(BidiRowLayouts, DependencyRangesCoverWholeParagraphs)
{
    paragraph(8, 14);
    paragraph(16, 17);
    // Either end of the range widens to its own paragraph: 10 to 12 lies within 8 to 14, while 12
    // to 16 touches both paragraphs and gives 8 to 17. Ends past the buffer are clamped to row 19
    // first.
    EXPECT_EQ(TerminalBidi::renderingDependencyRange({10, 12}, buffer(), 500), (Range{8, 14}));
    EXPECT_EQ(TerminalBidi::renderingDependencyRange({12, 16}, buffer(), 500), (Range{8, 17}));
    EXPECT_EQ(TerminalBidi::renderingDependencyRange({2, 3}, buffer(), 500), (Range{2, 3}));
    EXPECT_EQ(TerminalBidi::renderingDependencyRange({17, 40}, buffer(), 500), (Range{16, 19}));
    EXPECT_EQ(TerminalBidi::renderingDependencyRange({30, 40}, buffer(), 500), (Range{19, 19}));
    // Paragraphs over the limit have no bounds and are not widened across.
    EXPECT_EQ(TerminalBidi::renderingDependencyRange({10, 12}, buffer(), 3), (Range{10, 12}));
    // Explicit rows depend on no neighbours, so 12 to 13 is no longer widened to the paragraph
    // around it.
    line(12).setBidiState(explicitState(BidiDirection::leftToRight));
    line(13).setBidiState(explicitState(BidiDirection::leftToRight));
    EXPECT_EQ(TerminalBidi::renderingDependencyRange({12, 13}, buffer(), 500), (Range{12, 13}));
}

TEST_F(BidiRowLayouts, RevisionsFollowImplicitParagraphsOnly)
{
    paragraph(3, 5);
    const auto revision = TerminalBidi::layoutRevision(4, buffer(), 500);
    EXPECT_NE(revision, 0);
    EXPECT_EQ(revision, TerminalBidi::paragraphRevision({3, 5}, buffer()));
    EXPECT_EQ(TerminalBidi::layoutRevision(3, buffer(), 500), revision);
    // A write to the last row has to change the revision seen from the first, or a layout kept for
    // row 3 would go stale.
    write(5, U"x");
    EXPECT_NE(TerminalBidi::layoutRevision(3, buffer(), 500), revision);

    // Zero means that there is no paragraph revision: here three rows exceed a limit of 2, then
    // come rows outside the buffer and an explicit row.
    EXPECT_EQ(TerminalBidi::layoutRevision(4, buffer(), 2), 0);
    EXPECT_EQ(TerminalBidi::layoutRevision(-1, buffer(), 500), 0);
    EXPECT_EQ(TerminalBidi::layoutRevision(20, buffer(), 500), 0);
    line(8).setBidiState(explicitState(BidiDirection::rightToLeft));
    EXPECT_EQ(TerminalBidi::layoutRevision(8, buffer(), 500), 0);
}

class BidiLongParagraph : public BidiTest {
protected:
    // The 3 is the paragraph limit in rows: rows 0 to 3 exceed it by one, while rows 5 to 7 just
    // fit.
    BidiLongParagraph()
        : BidiTest(10, 20, 3)
    {
    }
};

TEST_F(BidiLongParagraph, RowsOfAParagraphOverTheLimitKeepLogicalOrder)
{
    paragraph(0, 3, implicitState(BidiDirection::rightToLeft));
    write(1, U"\u05D0\u05D1");
    for (std::int64_t row = 0; row <= 3; ++row) {
        EXPECT_FALSE(layout(row)) << row;
        EXPECT_EQ(TerminalBidi::layoutRevision(row, buffer(), 3), 0);
        // Only the reordering is given up; the base direction still resolves to right to left.
        EXPECT_EQ(TerminalBidi::resolvedBaseDirection(row, buffer(), cols(), terminal(), testFont,
                      BidiHostPolicy::respectTerminal),
            BidiDirection::rightToLeft);
    }
    paragraph(5, 7);
    write(6, U"\u05D0\u05D1");
    EXPECT_TRUE(layout(7));
}

TEST_F(BidiRowLayouts, TextFedByAProgramIsShownInVisualOrder)
{
    // Hebrew within Latin, a wrapped Arabic word and a mirrored bracket, all printed by the host.
    terminal().feed("abc \xd7\x90\xd7\x91\xd7\x92\r\n");
    // Nine spaces and two letters overflow ten columns, so the second letter and the bracket wrap
    // to row 2. The letters still join across the wrap, giving an initial form on row 1 and a
    // final form on row 2.
    terminal().feed("         \xd8\xa8\xd8\xa8(\r\n");
    EXPECT_EQ(drawn(0), U"abc \u05D2\u05D1\u05D0___");
    EXPECT_TRUE(line(2).isWrapped());
    // Autodetection finds the Arabic letter first: the paragraph runs right to left.
    EXPECT_EQ(drawn(1), U"\uFE91         ");
    EXPECT_EQ(drawn(2), U"________)\uFE90");
    EXPECT_EQ(drawn(3), U"<logical>");
}

} // namespace
} // namespace tervex
