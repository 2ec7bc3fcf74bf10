/*
 * Feeds escape sequences to a fresh 80 by 24 terminal and checks where the cursor lands and what
 * state is left. Plain moves run from a table, one setup and one sequence a case; tab stops,
 * regions and margins, cursor style, save and restore, and line attributes have tests of their
 * own. Sequences count from 1, expectations from 0, and several tests feed one terminal in steps,
 * so their order matters.
 */
#include "CommandsTestSupport.h"

#include <gtest/gtest.h>

using namespace tervex;
using tervex::testing::CommandTerminal;

namespace {

// Fixes both members to int64 so that the pair compares with cursor(); the region checks reuse it
// as top and bottom.
std::pair<std::int64_t, std::int64_t> at(std::int64_t col, std::int64_t row) { return {col, row}; }

struct CursorCase {
    // Becomes part of the test's name, so it must be unique and hold only characters gtest accepts
    // there.
    const char* name;
    std::string setup;
    std::string sequence;
    // Counted from 0. Column 80, one past the last, stands for a pending wrap.
    std::int64_t col, row;
};

class CursorMoves : public ::testing::TestWithParam<CursorCase> { };

} // namespace

// The starting row decides which limit holds: with region rows 4 to 9, nine up from row 7 stops at
// 4, but from row 2, above the region, it reaches 0.
TEST_P(CursorMoves, LandWhereTheTableSays)
{
    const auto& c = GetParam();
    CommandTerminal t;
    t.feed(c.setup).feed(c.sequence);
    EXPECT_EQ(t.cursor(), std::make_pair(c.col, c.row));
}

// Scroll region 5..10 (1-based) is rows 4..9; "\x1b[80G" then "x" leaves the pending-wrap column.
INSTANTIATE_TEST_SUITE_P(Table, CursorMoves,
    ::testing::Values(CursorCase{"CuuFromAboveRegionGoesToTop", "\x1b[5;10r\x1b[3;1H", "\x1b[9A", 0, 0},
        CursorCase{"CuuInsideRegionStopsAtTop", "\x1b[5;10r\x1b[8;1H", "\x1b[9A", 0, 4},
        CursorCase{"CuuZeroMovesOne", "\x1b[8;1H", "\x1b[0A", 0, 6},
        CursorCase{"CudInsideRegionStopsAtBottom", "\x1b[5;10r\x1b[6;1H", "\x1b[99B", 0, 9},
        CursorCase{"CudBelowRegionGoesToLastRow", "\x1b[5;10r\x1b[12;1H", "\x1b[99B", 0, 23},
        CursorCase{"CupDefaults", "\x1b[9;9H", "\x1b[;H", 0, 0},
        CursorCase{"CupZeros", "\x1b[9;9H", "\x1b[0;0H", 0, 0},
        CursorCase{"CupRowOnly", "", "\x1b[5H", 0, 4},
        CursorCase{"CupOriginModeClampsToRegion", "\x1b[5;10r\x1b[?6h", "\x1b[99;1H", 0, 9},
        CursorCase{"HvpOriginModeNotBoundByRegion", "\x1b[5;10r\x1b[?6h", "\x1b[99;1f", 0, 23},
        CursorCase{"CupOriginAndMarginsUsesLeftMargin", "\x1b[?69h\x1b[11;40s\x1b[?6h", "\x1b[1;1H", 10, 0},
        CursorCase{"ChaWithMarginsUsesLeftMargin", "\x1b[?69h\x1b[11;40s\x1b[?6h", "\x1b[1G", 10, 0},
        CursorCase{"ChaWithMarginsNeverPassesTheGrid", "\x1b[?69h\x1b[11;40s\x1b[?6h", "\x1b[80G", 79, 0},
        CursorCase{"HpaIgnoresMargins", "\x1b[?69h\x1b[11;40s\x1b[?6h\x1b[5G", "\x1b[1`", 0, 0},
        CursorCase{"CudFromPendingWrapBacksOntoLastColumn", "\x1b[80Gx", "\x1b[B", 79, 1},
        CursorCase{"CuuKeepsPendingWrap", "\x1b[2;80Hx", "\x1b[A", 80, 0},
        CursorCase{"CufFromPendingWrap", "\x1b[80Gx", "\x1b[C", 79, 0},
        CursorCase{"CubFromPendingWrap", "\x1b[80Gx", "\x1b[D", 79, 0},
        CursorCase{"ChtFromPendingWrap", "\x1b[80Gx", "\x1b[I", 79, 0},
        CursorCase{"CufRightOfMarginGoesToLastColumn", "\x1b[?69h\x1b[1;20s\x1b[30G", "\x1b[99C", 79, 0},
        CursorCase{"CufInsideMarginStopsAtMargin", "\x1b[?69h\x1b[1;20s\x1b[5G", "\x1b[99C", 19, 0},
        CursorCase{"CnlUsesMarginLeftEvenWithModeOff", "\x1b[?69h\x1b[5;20s\x1b[?69l\x1b[30G", "\x1b[E", 4, 1},
        CursorCase{"NelIgnoresMarginsOutsideOriginMode", "\x1b[?69h\x1b[5;20s\x1b[30G", "\x1b"
                                                                                        "E",
            0, 1},
        CursorCase{"VpaIgnoresOrigin", "\x1b[5;10r\x1b[?6h", "\x1b[2d", 0, 1},
        CursorCase{"TabsAfterClearAllGoToLastColumn", "\x1b[3g", "\x1b[I", 79, 0},
        CursorCase{"TbcTwoKeepsStops", "\x1b[2g", "\x1b[I", 8, 0},
        CursorCase{"CbtToPreviousStop", "\x1b[20G", "\x1b[Z", 16, 0},
        CursorCase{"HprClampsToLastColumn", "", "\x1b[200a", 79, 0}),
    [](const auto& instance) { return std::string(instance.param.name); });

TEST(CommandsCursor, TabStopAtPendingWrapIsIgnored)
{
    CommandTerminal t;
    t.feed("\x1b[80Gx\x1bH");
    // The default stops at 0, 8, ... 72 make ten; one set at column 80 would have made eleven.
    EXPECT_EQ(std::count(t.terminal.buffer->tabStops.begin(), t.terminal.buffer->tabStops.end(), true), 10);
}

TEST(CommandsCursor, ScrollRegionAndMargins)
{
    CommandTerminal t;
    auto& b = *t.terminal.buffer;
    // The bottom 999 is clamped to the last row, 23, and setting the region sends the cursor home
    // from column 8, row 4.
    t.feed("\x1b[5;9H\x1b[3;999r");
    EXPECT_EQ(std::make_pair(b.scrollTop(), b.scrollBottom()), at(2, 23));
    EXPECT_EQ(t.cursor(), at(0, 0));
    // A region of one row is refused, so the top stays 2, yet the cursor still goes home.
    t.feed("\x1b[5;9H\x1b[5;5r");
    EXPECT_EQ(b.scrollTop(), 2);
    EXPECT_EQ(t.cursor(), at(0, 0));
    // In origin mode home is the region's first row, 4, not the screen's.
    t.feed("\x1b[?6h\x1b[5;10r");
    EXPECT_EQ(t.cursor(), at(0, 4));
    t.feed("\x1b[?6l\x1b[0;0r");
    EXPECT_EQ(std::make_pair(b.scrollTop(), b.scrollBottom()), at(0, 23));

    struct {
        std::string sequence;
        std::int64_t left, right;
    } margins[] = {{"\x1b[5;20s", 4, 19}, {"\x1b[s", 0, 79}, {"\x1b[20;5s", 4, 4}, {"\x1b[5;0s", 0, 0}};
    // Mode 69 makes CSI s set margins; without it the same sequence saves the cursor. Unlike a new
    // scroll region, new margins leave the cursor at column 6, row 2.
    t.feed("\x1b[?69h\x1b[3;7H");
    // A left margin past the right one is pulled back to it: 20;5 gives 4 and 4.
    for (const auto& m : margins) {
        t.feed(m.sequence);
        EXPECT_EQ(std::make_pair(b.marginLeft(), b.marginRight()), std::make_pair(m.left, m.right)) << m.sequence;
        EXPECT_EQ(t.cursor(), at(6, 2));
    }
}

TEST(CommandsCursor, CursorStyle)
{
    CommandTerminal t;
    t.recorder.calls.clear();
    // Only a change is reported: the second 2 repeats the style, 7 is no known style, and 3q lacks
    // the space that makes it a style request.
    t.feed("\x1b[2 q\x1b[2 q\x1b[7 q\x1b[3q\x1b[0 q");
    EXPECT_EQ(t.recorder.calls, (std::vector<std::string>{"cursorStyleChanged:steadyBlock", "cursorStyleChanged:blinkBlock"}));
}

TEST(CommandsCursor, SaveAndRestore)
{
    CommandTerminal t;
    // The literals are split after \x1b because a hex escape would swallow the digit that follows.
    // The x must land at the saved place in the saved red, not in green.
    t.feed("\x1b[31m\x1b[3;4H\x1b"
           "7\x1b[32m\x1b[10;10H\x1b"
           "8x");
    EXPECT_EQ(t.cell(3, 2).attribute.fg, Attribute::Color::ansi256(1));

    // A fresh terminal's snapshot switches autowrap off.
    CommandTerminal fresh;
    // Restoring with nothing saved resets the position and the bold set just before.
    fresh.feed("\x1b[5;5H\x1b[1m\x1b"
               "8");
    EXPECT_EQ(fresh.cursor(), at(0, 0));
    EXPECT_FALSE(fresh.terminal.wraparound);
    EXPECT_EQ(fresh.terminal.curAttr, CharData::defaultAttr);

    // Saved at pending wrap, restored onto the last column.
    CommandTerminal wrap;
    // The y overwrites the x in column 79; had the pending wrap come back as such, it would have
    // gone to row 1.
    wrap.feed("\x1b[80Gx\x1b[s\x1b[5;5H\x1b[uy");
    EXPECT_EQ(wrap.row(0).back(), 'y');
    EXPECT_EQ(wrap.cursor().second, 0);

    // Each screen keeps its own snapshot.
    CommandTerminal screens;
    // The save was made on the normal screen, so the restore on the alternate one finds none and
    // goes home instead of to column 2, row 2.
    screens.feed("\x1b[3;3H\x1b"
                 "7\x1b[?47h\x1b[9;9H\x1b"
                 "8");
    EXPECT_EQ(screens.cursor(), at(0, 0));
}

TEST(CommandsCursor, RestoreBringsBackTheCharsetInUse)
{
    CommandTerminal t;
    // G1 gets line drawing and is shifted in before the save; \x0f then returns to G0, so only the
    // restore can turn q into U+2500.
    t.feed("\x1b)0\x0e\x1b"
           "7\x0f\x1b"
           "8q");
    EXPECT_EQ(t.cell(0, 0).code, 0x2500);
    // The restore brings back the charset but leaves the level where \x0f put it.
    EXPECT_EQ(t.terminal.gLevel, 0);
}

TEST(CommandsCursor, LineAttributesAndAlignmentPattern)
{
    CommandTerminal t;
    t.feed("ab\x1b#6");
    EXPECT_EQ(t.line(0).renderMode(), BufferLine::RenderLineMode::doubleWidth);
    EXPECT_EQ(t.row(0), "ab");
    t.feed("\x1b#5");
    EXPECT_EQ(t.line(0).renderMode(), BufferLine::RenderLineMode::single);

    // The pattern fills all 24 rows despite the region, keeps the red but drops the bold, and
    // homes the cursor to the region's top under origin mode.
    t.feed("\x1b[31;1m\x1b[5;10r\x1b[?6h\x1b#8");
    for (std::int64_t r = 0; r < 24; ++r)
        EXPECT_EQ(t.row(r), std::string(80, 'E'));
    EXPECT_EQ(t.cell(5, 20).attribute.fg, Attribute::Color::ansi256(1));
    EXPECT_FALSE(t.cell(5, 20).attribute.style.contains(CharacterStyle::bold));
    EXPECT_EQ(t.cursor(), at(0, 4));
}
