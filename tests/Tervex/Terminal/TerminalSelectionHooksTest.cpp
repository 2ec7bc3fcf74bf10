/*
 * Checks how a terminal's row movements carry, keep or drop a selection. The fixture writes six
 * labelled rows and ties a selection service to the same terminal; tests select cells, feed escape
 * sequences, then compare row numbers, selected text and whether the selection is still active.
 * Selection rows count from zero at the oldest row of the ring, scrollback included, while the
 * sequences count screen rows from one. Unchanged text after a move shows that the selection
 * followed its content and not its place.
 */
#include "Tervex/Search/SelectionTestSupport.h"

#include <Tervex/Search/SelectionService.h>

#include <gtest/gtest.h>

using namespace tervex;
using namespace tervex::testing;

namespace {

using Rows = std::pair<std::int64_t, std::int64_t>;

// Rows "r0" .. "r5" on a 10 x 6 screen.
class TerminalSelectionHooksTest : public ::testing::Test {
protected:
    explicit TerminalSelectionHooksTest(std::int64_t scrollback = 100)
        : screen(10, 6, scrollback)
    {
        for (int row = 0; row < 6; ++row)
            screen.write(0, row, "r" + std::to_string(row));
    }

    void selectRows(std::int64_t from, std::int64_t to) { selection.setSelection(Position(0, from), Position(2, to)); }
    Rows rows() const { return {selection.start().row, selection.end().row}; }

    // The selection service is built from this terminal, so the screen has to be declared first;
    // it is then also destroyed last.
    SelectionTerminal screen;
    SelectionService selection{screen.terminal};
};

class FullRingHooksTest : public TerminalSelectionHooksTest {
protected:
    // Without scrollback the ring holds just the six screen rows, so a line feed at the bottom
    // reuses the oldest one at once.
    FullRingHooksTest()
        : TerminalSelectionHooksTest(0)
    {
    }
};

TEST_F(FullRingHooksTest, ALineFeedThatReusesTheOldestRowMovesTheSelectionUp)
{
    selectRows(2, 3);
    screen.terminal.feed("\x1b[6;1H\n");
    EXPECT_EQ(rows(), Rows(1, 2));
    EXPECT_EQ(selection.getSelectedText(), "r2\nr3");

    // The cursor is still on the bottom row, so the next line feed takes row 0 out of the ring,
    // and with it the start of this selection.
    selectRows(0, 1);
    screen.terminal.feed("\n");
    EXPECT_FALSE(selection.active()) << "its first row left the ring";
}

// Rows "r0" .. "r5" and four blank rows in a full ring of ten; a flood of "y" lines follows.
void fillFullRing(SelectionTerminal& screen)
{
    for (int row = 0; row < 6; ++row)
        screen.write(0, row, "r" + std::to_string(row));
    // Four line feeds from the bottom row add rows 6 to 9, which fills the ring without losing r0;
    // r5 stays at row 5.
    screen.terminal.feed("\x1b[6;1H\n\n\n\n");
}

// A flood of line feeds leaves the screen a terminal without selections shows. A registered
// selection with nothing selected stays so, unreported; a selected row is carried up with its
// text, reported at every line feed, and dropped once it leaves the ring.
TEST(TerminalSelectionFloodTest, LineFeedFloodsCarryOnlyShownSelections)
{
    struct Case {
        const char* name;
        bool selected;
        int lineFeeds;
        bool staysSelected;
        // Total reports expected: one for setting the selection, one per move, one for the drop.
        // From row 5, five line feeds reach row 0 and the sixth drops it, so 1000 line feeds give
        // the same 7 as six.
        int changes;
    };
    for (const Case& c : {Case{"nothing selected", false, 1000, false, 0}, Case{"row kept", true, 5, true, 1 + 5},
             Case{"row dropped", true, 6, false, 1 + 5 + 1}, Case{"row dropped long ago", true, 1000, false, 1 + 5 + 1}}) {
        // Gets no selection service, so its dump is the reference for the same flood.
        SelectionTerminal plain(10, 6, 4);
        SelectionTerminal screen(10, 6, 4);
        fillFullRing(plain);
        fillFullRing(screen);
        // The expected counts hold only if the first line feed of the flood already pushes a row
        // out.
        ASSERT_TRUE(screen.terminal.buffer->lines().isFull());
        SelectionService selection(screen.terminal);
        if (c.selected)
            selection.setSelection(Position(0, 5), Position(2, 5));
        std::string flood;
        for (int line = 0; line < c.lineFeeds; ++line)
            flood += "y\r\n";
        plain.terminal.feed(flood);
        screen.terminal.feed(flood);

        EXPECT_EQ(screenDump(screen.terminal), screenDump(plain.terminal)) << c.name;
        EXPECT_EQ(selection.active(), c.staysSelected) << c.name;
        EXPECT_EQ(screen.delegate.changes, c.changes) << c.name;
        if (c.staysSelected) {
            EXPECT_EQ(Rows(selection.start().row, selection.end().row), Rows(0, 0)) << c.name;
            EXPECT_EQ(selection.getSelectedText(), "r5") << c.name;
        }
    }
}

TEST_F(TerminalSelectionHooksTest, ScrollRegionsMoveSelectionsInsideAndDropOnesAcrossTheEdge)
{
    screen.terminal.feed("\x1b[2;5r"); // rows 1 to 4
    selectRows(2, 3);
    screen.terminal.feed("\x1b[5;1H\n");
    EXPECT_EQ(rows(), Rows(1, 2));
    EXPECT_EQ(selection.getSelectedText(), "r2\nr3");

    // Row 0 lies above the region and stays put while rows 1 and 2 scroll, so the selection can't
    // move as one piece.
    selectRows(0, 2);
    screen.terminal.feed("\n");
    EXPECT_FALSE(selection.active());
}

TEST_F(TerminalSelectionHooksTest, LineAndScrollCommandsKeepTheSelectedText)
{
    struct Case {
        const char* sequence;
        // Inserting a line, scrolling down and a reverse index at the top of the region push the
        // rows down (1); deleting a line and scrolling up pull them up (-1).
        std::int64_t shift;
    };
    for (const Case& c : {Case{"\x1b[2;1H\x1b[L", 1}, Case{"\x1b[2;1H\x1b[M", -1}, Case{"\x1b[2;5r\x1b[S", -1},
             Case{"\x1b[2;5r\x1b[T", 1}, Case{"\x1b[2;5r\x1b[2;1H\x1bM", 1}}) {
        selectRows(2, 3);
        std::string before = selection.getSelectedText();
        screen.terminal.feed(c.sequence);
        // Skipping the first character keeps the raw escape byte out of the failure message.
        EXPECT_TRUE(selection.active()) << c.sequence + 1;
        EXPECT_EQ(rows(), Rows(2 + c.shift, 3 + c.shift)) << c.sequence + 1;
        EXPECT_EQ(selection.getSelectedText(), before) << c.sequence + 1;
        // Lifts the region and homes the cursor before the labels are rewritten, so the next case
        // starts from the same six rows.
        screen.terminal.feed("\x1b[r\x1b[H");
        for (int row = 0; row < 6; ++row)
            screen.write(0, row, "r" + std::to_string(row));
    }
}

TEST_F(TerminalSelectionHooksTest, ScrollsBetweenSideMarginsDropTouchedSelections)
{
    // Turns side margins on and sets them to columns 2 to 5, counted from zero. A scroll then
    // moves only that part of each row, which splits a selection running over rows 2 and 3.
    screen.terminal.feed("\x1b[?69h\x1b[3;6s");
    selectRows(2, 3);
    screen.terminal.feed("\x1b[S");
    EXPECT_FALSE(selection.active());

    selection.setSelection(Position(7, 2), Position(9, 2));
    screen.terminal.feed("\x1b[S");
    EXPECT_TRUE(selection.active()) << "beside the margins on one row";
}

TEST_F(TerminalSelectionHooksTest, TrimmedScrollbackTakesTheSelectionAlong)
{
    screen.terminal.feed("\x1b[6;1H\n\n"); // two rows into the scrollback
    ASSERT_EQ(screen.terminal.displayBuffer().yBase(), 2);
    selectRows(3, 4);
    std::string before = selection.getSelectedText();
    screen.terminal.feed("\x1b[3J");
    EXPECT_EQ(rows(), Rows(1, 2));
    EXPECT_EQ(selection.getSelectedText(), before);

    screen.terminal.feed("\n\n");
    // Rows 0 and 1 are now the scrollback, so the selection starts in what is cleared and is
    // dropped although it reaches row 2.
    selectRows(0, 2);
    screen.terminal.clearScrollback();
    EXPECT_FALSE(selection.active()) << "its rows are gone";

    screen.terminal.feed("\n\n\n");
    selectRows(4, 5);
    before = selection.getSelectedText();
    // Three rows are in the scrollback and one may stay, so two are trimmed and rows 4 and 5
    // become 2 and 3.
    screen.terminal.changeScrollback(1);
    EXPECT_EQ(rows(), Rows(2, 3));
    EXPECT_EQ(selection.getSelectedText(), before);
}

TEST_F(TerminalSelectionHooksTest, TheTerminalHoldsSelectionsWeaklyAndOnce)
{
    {
        // Destroyed at the end of the block; the line feed below must run without reaching it.
        SelectionService gone(screen.terminal);
        gone.setSelection(Position(0, 2), Position(2, 3));
    }
    screen.terminal.registerSelection(selection);
    selectRows(2, 3);
    screen.terminal.feed("\x1b[2;5r\x1b[5;1H\n");
    EXPECT_EQ(rows(), Rows(1, 2)) << "registered twice, moved once";
}

} // namespace
