/*
 * Double-clicks on a terminal screen and compares the selection's start and end with positions
 * worked out by hand. The end is exclusive: a word in columns 0 to 14 gives 0 and 15. Each test
 * writes its text first, then clicks and reads the result back from the selection, whose state
 * carries over to the next click in the same test. The drag and shift-click tests begin with a
 * double-click, because it sets the word mode and the word they extend from.
 */
#include "SelectionTestSupport.h"

#include <Tervex/Search/SelectionService.h>

#include <gtest/gtest.h>

using namespace tervex;
using namespace tervex::testing;

namespace {

using Mode = SelectionService::SelectionMode;

class SelectionWordTest : public ::testing::Test {
protected:
    // Declared before the selection, which is built on its terminal, so it is constructed first
    // and destroyed last.
    SelectionTerminal screen{80, 24, 0};
    SelectionService selection{screen.terminal};

    std::pair<Position, Position> doubleClick(std::int64_t col, std::int64_t row)
    {
        selection.selectWordOrExpression(Position(col, row), screen.terminal.displayBuffer());
        return {selection.start(), selection.end()};
    }
    static std::pair<Position, Position> span(std::int64_t c1, std::int64_t r1, std::int64_t c2, std::int64_t r2)
    {
        return {Position(c1, r1), Position(c2, r2)};
    }
};

TEST_F(SelectionWordTest, AWordRunsOverLettersDigitsDotsUnderscoresAndDashes)
{
    screen.write(0, 0, "foo_bar-baz.txt and 42x");
    EXPECT_EQ(doubleClick(6, 0), span(0, 0, 15, 0));
    EXPECT_EQ(doubleClick(20, 0), span(20, 0, 23, 0)) << "digits start a word";
    EXPECT_EQ(doubleClick(3, 0), span(3, 0, 3, 0)) << "a word cannot start on an underscore";
    EXPECT_TRUE(selection.active());
    EXPECT_EQ(selection.selectionMode, Mode::word);
    // The click on the underscore left start and end equal: active in word mode, yet without a
    // range.
    EXPECT_FALSE(selection.hasSelectionRange());
}

TEST_F(SelectionWordTest, RunsOfSpacesAndOfEmptyCells)
{
    screen.write(2, 2, "x  y");
    // "x" is in column 2 and "y" in column 5, so the blanks between them are columns 3 and 4.
    EXPECT_EQ(doubleClick(3, 2), span(3, 2, 5, 2));
    EXPECT_EQ(doubleClick(10, 2), span(6, 2, 80, 2)) << "empty cells up to the row's end";
}

TEST_F(SelectionWordTest, OtherCharactersGiveAnEmptySelectionAtTheClick)
{
    screen.write(0, 4, "/usr/bin");
    EXPECT_EQ(doubleClick(0, 4), span(0, 4, 0, 4));
    EXPECT_TRUE(selection.active());
    EXPECT_EQ(selection.wordSelectionAnchor, span(0, 4, 0, 4));
}

TEST_F(SelectionWordTest, ClicksOutsideTheRowAreBroughtIntoRange)
{
    screen.write(0, 0, "abc");
    EXPECT_EQ(doubleClick(-3, 0), span(0, 0, 3, 0));
    // The run also grows backward from the edge, through the unwritten cells to the one after "c"
    // in column 3.
    EXPECT_EQ(doubleClick(500, 0), span(3, 0, 80, 0)) << "past the last column reads as an empty cell";
}

TEST_F(SelectionWordTest, NonLatinLettersAndNumbersMakeWords)
{
    screen.write(0, 0, "\u0436\u0443\u043a-\u0399\u03b1 \u0663\u0664");
    EXPECT_EQ(doubleClick(1, 0), span(0, 0, 6, 0));
    EXPECT_EQ(doubleClick(8, 0), span(7, 0, 9, 0)) << "Arabic-Indic digits are numbers";
}

TEST_F(SelectionWordTest, BracketsSelectTheWholeExpressionFromEitherEnd)
{
    screen.write(10, 2, "(a [b] c)");
    EXPECT_EQ(doubleClick(10, 2), span(10, 2, 19, 2));
    EXPECT_EQ(doubleClick(18, 2), span(10, 2, 19, 2));
    EXPECT_EQ(doubleClick(13, 2), span(13, 2, 16, 2));
    EXPECT_EQ(doubleClick(15, 2), span(13, 2, 16, 2));
}

TEST_F(SelectionWordTest, AnUnmatchedClosingBracketIsPassedOver)
{
    screen.write(0, 3, "( ] )");
    // The "]" in column 2 has no opener inside the parentheses, so the search goes on to the ")"
    // in column 4.
    EXPECT_EQ(doubleClick(0, 3), span(0, 3, 5, 3));
    screen.write(0, 5, "{ x");
    EXPECT_EQ(doubleClick(0, 5), span(0, 5, 0, 5)) << "no closing bracket: empty selection";
}

TEST_F(SelectionWordTest, ExpressionsSpanRows)
{
    screen.write(70, 3, "(");
    screen.write(4, 4, ")");
    EXPECT_EQ(doubleClick(70, 3), span(70, 3, 5, 4));
    EXPECT_EQ(doubleClick(4, 4), span(70, 3, 5, 4));
}

TEST_F(SelectionWordTest, ForwardSearchStopsAtTheViewportButBackwardReachesTheScrollback)
{
    SelectionTerminal tall(20, 4, 100);
    SelectionService service(tall.terminal);
    // Four line breaks put "middle (" on row 4 and three more put " ] )" on row 7; with four rows
    // in view, the viewport then starts at row 4.
    tall.terminal.feed("[ top\r\n\r\n\r\n\r\nmiddle (\r\n\r\n\r\n ] )");
    Buffer& buffer = tall.terminal.displayBuffer();
    ASSERT_EQ(buffer.yDisp(), 4);
    // The "(" on ring row 4 closes on row 7, inside the viewport; the "[" on row 0 is above it.
    service.selectWordOrExpression(Position(7, 4), buffer);
    EXPECT_EQ(service.end(), Position(4, 7));
    service.selectWordOrExpression(Position(1, 7), buffer);
    EXPECT_EQ(service.start(), Position(0, 0)) << "the closing bracket finds its opener far up";

    buffer.setYDisp(0);
    service.selectWordOrExpression(Position(0, 0), buffer);
    EXPECT_EQ(service.start(), service.end()) << "the closer lies below the viewport";
}

TEST_F(SelectionWordTest, WordDragsGrowByWholeWordsAwayFromTheAnchor)
{
    screen.write(0, 3, "ab  foo.bar_baz qux");
    ASSERT_EQ(doubleClick(8, 3), span(4, 3, 15, 3));
    struct Case {
        std::int64_t col;
        std::pair<Position, Position> expected;
    };
    // "foo.bar_baz" fills columns 4 to 14. Each drag is measured from that word and not from the
    // drag before: after column 17 took the end to 19, column 1 brings it back to 15. Column 3
    // takes in the run of blanks from 2, and column 15, the word's exclusive end, adds nothing.
    for (const Case& c : {Case{17, span(4, 3, 19, 3)}, Case{1, span(0, 3, 15, 3)}, Case{3, span(2, 3, 15, 3)},
             Case{15, span(4, 3, 15, 3)}, Case{8, span(4, 3, 15, 3)}}) {
        selection.dragExtend(Position(c.col, 3));
        EXPECT_EQ(std::pair(selection.start(), selection.end()), c.expected) << "drag to column " << c.col;
    }
}

TEST_F(SelectionWordTest, WordModeShiftClickSnapsToWordEdges)
{
    screen.write(0, 0, "one two three");
    doubleClick(5, 0);
    selection.shiftExtend(Position(9, 0));
    EXPECT_EQ(selection.end(), Position(13, 0));
    selection.shiftExtend(Position(1, 0));
    // The far edge, 13, becomes the start and the end moves to the edge of "one", so the start
    // lies after the end.
    EXPECT_EQ(std::pair(selection.start(), selection.end()), span(13, 0, 0, 0));
}

} // namespace
