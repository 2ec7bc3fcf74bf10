/*
 * Pins down how a text selection is started, extended, clamped, read and moved along with
 * scrolling rows. Ends are buffer positions with the column first, and start may lie after end.
 * The mode, the row and word anchors and the pivot affect how a selection later extends or
 * scrolls, so many tests set one of them up first. A counter in the delegate shows when a change
 * is notified.
 */
#include "SelectionTestSupport.h"

#include <Tervex/Search/SelectionService.h>

#include <gtest/gtest.h>

using namespace tervex;
using namespace tervex::testing;

namespace {

using Mode = SelectionService::SelectionMode;

class SelectionServiceTest : public ::testing::Test {
protected:
    SelectionTerminal screen{80, 40, 0};
    SelectionService selection{screen.terminal};

    void select(Position start, Position end)
    {
        selection.setSelection(start, end);
    }
    std::pair<Position, Position> ends() const { return {selection.start(), selection.end()}; }
};

TEST_F(SelectionServiceTest, StartsInactiveAtTheOriginWithAPivot)
{
    EXPECT_FALSE(selection.active());
    EXPECT_EQ(selection.start(), Position(0, 0));
    EXPECT_EQ(selection.end(), Position(0, 0));
    EXPECT_FALSE(selection.hasSelectionRange());
    EXPECT_EQ(selection.pivot, Position(0, 0));
    EXPECT_EQ(selection.selectionMode, Mode::character);
    EXPECT_EQ(selection.debugDescription(),
        "[Selection (active=false, start=col=0 row=0 end=col=0 row=0 hasSR=false pivot=col=0 row=0]");
}

TEST_F(SelectionServiceTest, DebugTextShowsAMissingPivotAsNil)
{
    select({1, 2}, {5, 2});
    selection.pivot.reset();
    EXPECT_EQ(selection.debugDescription(), "[Selection (active=true, start=col=1 row=2 end=col=5 row=2 hasSR=true pivot=nil]");
}

TEST_F(SelectionServiceTest, NotifiesOnlyOnRealChangesOfTheActiveFlag)
{
    selection.selectNone();
    EXPECT_EQ(screen.delegate.changes, 0);
    selection.setActive(false);
    EXPECT_EQ(screen.delegate.changes, 0);
    EXPECT_FALSE(selection.pivot.has_value()) << "deactivating drops the pivot even when nothing changes";

    selection.setActiveAndNotify();
    selection.setActiveAndNotify();
    EXPECT_EQ(screen.delegate.changes, 2) << "setActiveAndNotify always notifies";
    selection.setActive(true);
    EXPECT_EQ(screen.delegate.changes, 2);
    selection.setActive(false);
    EXPECT_EQ(screen.delegate.changes, 3);
}

TEST_F(SelectionServiceTest, SetSelectionClampsLargeValuesAndKeepsTheOrder)
{
    select({200, 10}, {3, 99999});
    EXPECT_EQ(ends(), std::pair(Position(79, 10), Position(3, 39)));
    EXPECT_TRUE(selection.active());

    select({-4, -1}, {2, 2});
    EXPECT_EQ(selection.start(), Position(-4, -1)) << "values below zero pass unchanged";
}

TEST_F(SelectionServiceTest, HasSelectionRangeFollowsEveryAssignment)
{
    selection.setStart({3, 3});
    EXPECT_TRUE(selection.hasSelectionRange());
    selection.setEnd({3, 3});
    EXPECT_FALSE(selection.hasSelectionRange());
}

TEST_F(SelectionServiceTest, SelectedTextIsEmptyForEqualEndsAndOrderedOtherwise)
{
    screen.write(0, 2, "hello world");
    select({4, 2}, {4, 2});
    EXPECT_EQ(selection.getSelectedText(), "");
    // The ends are stored in reverse; reading orders them and leaves out the cell at column 11,
    // giving columns 6 to 10.
    select({11, 2}, {6, 2});
    EXPECT_EQ(selection.getSelectedText(), "world");
}

TEST_F(SelectionServiceTest, MultiLineComparesRows)
{
    select({3, 4}, {70, 4});
    EXPECT_FALSE(selection.isMultiLine());
    select({70, 4}, {3, 5});
    EXPECT_TRUE(selection.isMultiLine());
}

struct ShiftCase {
    const char* name;
    Position click;
    Position start;
    Position end;
};

class ShiftExtendTable : public SelectionServiceTest, public ::testing::WithParamInterface<ShiftCase> { };

// A click before the start turns the selection round: the old end at column 10 becomes the fixed
// start and the click the end, which leaves start after end. In the other two cases the start at
// column 5 stays.
TEST_P(ShiftExtendTable, TheClickBecomesTheMovingEnd)
{
    select({5, 2}, {10, 2});
    selection.shiftExtend(GetParam().click);
    EXPECT_EQ(ends(), std::pair(GetParam().start, GetParam().end));
}

INSTANTIATE_TEST_SUITE_P(Selection, ShiftExtendTable,
    ::testing::Values(ShiftCase{"BeforeTheStartFlips", {1, 2}, {10, 2}, {1, 2}},
        ShiftCase{"AfterTheEndExtends", {20, 2}, {5, 2}, {20, 2}},
        ShiftCase{"InsideMovesTheEnd", {7, 2}, {5, 2}, {7, 2}}),
    [](const auto& instance) { return std::string(instance.param.name); });

TEST_F(SelectionServiceTest, ShiftExtendOfAReversedSelectionFlipsPastTheStart)
{
    select({10, 2}, {5, 2});
    // The click lies past the stored start at column 10, so the fixed end changes to column 5 and
    // the selection runs forward again.
    selection.shiftExtend(Position(12, 2));
    EXPECT_EQ(ends(), std::pair(Position(5, 2), Position(12, 2)));
}

TEST_F(SelectionServiceTest, ScreenRowFormsAddTheDisplayOffset)
{
    SelectionTerminal scrolled(10, 3, 100);
    SelectionService service(scrolled.terminal);
    // Five lines on three rows scroll two into the history, so screen row 1 is buffer row 3. The
    // screen-row forms take the row first, while Position takes the column first.
    scrolled.terminal.feed("1\r\n2\r\n3\r\n4\r\n5");
    ASSERT_EQ(scrolled.terminal.displayBuffer().yDisp(), 2);
    service.startSelection(1, 4);
    EXPECT_EQ(service.start(), Position(4, 3));
    service.dragExtend(2, 1);
    EXPECT_EQ(service.end(), Position(1, 4));
}

TEST_F(SelectionServiceTest, RowSelectionGrowsByWholeRowsFromItsAnchor)
{
    selection.select(7);
    EXPECT_EQ(ends(), std::pair(Position(0, 7), Position(79, 7)));
    EXPECT_TRUE(selection.selectingRows);
    EXPECT_EQ(selection.rowSelectionAnchor, 7);
    // The drag's column is ignored, and row 7 stays included on either side: rows 4 to 7 when
    // going up, 7 to 12 when going down.
    selection.dragExtend(Position(30, 4));
    EXPECT_EQ(ends(), std::pair(Position(0, 4), Position(79, 7)));
    selection.dragExtend(Position(3, 12));
    EXPECT_EQ(ends(), std::pair(Position(0, 7), Position(79, 12)));
    selection.shiftExtend(Position(3, 9));
    EXPECT_EQ(ends(), std::pair(Position(0, 7), Position(79, 9)));
}

TEST_F(SelectionServiceTest, PivotExtendGrowsAroundThePivotAndNeedsOne)
{
    select({5, 2}, {10, 2});
    selection.pivot = Position(8, 3);
    // The pivot alone is the fixed point, and the earlier ends are discarded. Start and end come
    // out in buffer order on both sides of it.
    selection.pivotExtend(Position(2, 3));
    EXPECT_EQ(ends(), std::pair(Position(2, 3), Position(8, 3)));
    selection.pivotExtend(Position(9, 5));
    EXPECT_EQ(ends(), std::pair(Position(8, 3), Position(9, 5)));

    selection.pivot.reset();
    int before = screen.delegate.changes;
    selection.pivotExtend(Position(0, 0));
    EXPECT_EQ(screen.delegate.changes, before);
    EXPECT_EQ(ends(), std::pair(Position(8, 3), Position(9, 5)));
}

TEST_F(SelectionServiceTest, DragInCharacterModeMovesOnlyTheEnd)
{
    selection.setSoftStart(Position(4, 1));
    selection.startSelection();
    selection.dragExtend(Position(2, 6));
    EXPECT_EQ(ends(), std::pair(Position(4, 1), Position(2, 6)));
}

TEST_F(SelectionServiceTest, SelectAllEndsAtTheRingCapacityAndStillReadsTheLastLine)
{
    SelectionTerminal big(80, 24, 1000);
    SelectionService all(big.terminal);
    for (int i = 0; i < 29; ++i)
        big.terminal.feed("line " + std::to_string(i) + "\r\n");
    big.terminal.feed("last");
    ASSERT_EQ(big.terminal.displayBuffer().lines().count(), 30);
    all.selectAll();
    // The ring holds 24 + 1000 = 1024 rows, so the end is row 1023 though only 30 rows are in use;
    // reading has to cope with that and still stop after the last line.
    EXPECT_EQ(all.end(), Position(79, 1023));
    std::string text = all.getSelectedText();
    EXPECT_EQ(text.substr(0, 7), "line 0\n");
    EXPECT_EQ(text.substr(text.size() - 4), "last");
}

TEST_F(SelectionServiceTest, OperationsSetModesAndAnchorsAsTheTableSays)
{
    selection.select(3);
    selection.startSelection();
    EXPECT_EQ(selection.selectionMode, Mode::character);
    EXPECT_FALSE(selection.selectingRows);
    EXPECT_FALSE(selection.rowSelectionAnchor);

    // Of these calls only select sets a mode; the other three must keep the row mode and its
    // anchor at 3.
    selection.select(3);
    selection.setSelection({0, 0}, {4, 4});
    selection.selectAll();
    selection.setSoftStart(Position(1, 1));
    EXPECT_EQ(selection.selectionMode, Mode::row) << "these leave the mode alone";
    EXPECT_EQ(selection.rowSelectionAnchor, 3);

    selection.selectNone();
    EXPECT_FALSE(selection.active());
    EXPECT_EQ(selection.selectionMode, Mode::character);
    EXPECT_FALSE(selection.selectingRows);
    EXPECT_FALSE(selection.rowSelectionAnchor);
    EXPECT_EQ(selection.start(), Position(1, 1)) << "the ends stay where they were";
}

struct ScrollCase {
    const char* name;
    std::int64_t fromRow;
    std::int64_t toRow;
    bool kept;
    std::int64_t movedFrom;
};

class InPlaceScrollTable : public SelectionServiceTest, public ::testing::WithParamInterface<ScrollCase> { };

TEST_P(InPlaceScrollTable, MovesWholeOrClears)
{
    const auto& c = GetParam();
    select({2, c.fromRow}, {9, c.toRow});
    // Content in rows 5 to 20 moves up by 3. Rows 10 to 12 become 7 to 9, but 6 to 8 would become
    // 3 to 5, above the band, and 3 to 8 straddles its top edge, so both clear. Selections wholly
    // outside the band stay put.
    selection.adjustForInPlaceScroll(5, 20, 3);
    EXPECT_EQ(selection.active(), c.kept);
    if (c.kept) {
        EXPECT_EQ(ends(), std::pair(Position(2, c.movedFrom), Position(9, c.movedFrom + (c.toRow - c.fromRow))));
    }
}

INSTANTIATE_TEST_SUITE_P(Selection, InPlaceScrollTable,
    ::testing::Values(ScrollCase{"InsideMoves", 10, 12, true, 7}, ScrollCase{"LeavingTheBandClears", 6, 8, false, 0},
        ScrollCase{"StickingOutClears", 3, 8, false, 0}, ScrollCase{"BelowStays", 21, 25, true, 21},
        ScrollCase{"AboveStays", 0, 4, true, 0}),
    [](const auto& instance) { return std::string(instance.param.name); });

TEST_F(SelectionServiceTest, InPlaceScrollMovesAnchorsAndPivotAndNotifies)
{
    selection.select(12);
    selection.dragExtend(Position(0, 14));
    selection.pivot = selection.end();
    int before = screen.delegate.changes;
    // A negative count moves down: rows 12 to 14 become 14 to 16, and ends, row anchor and pivot
    // move together under a single notification.
    selection.adjustForInPlaceScroll(5, 20, -2);
    EXPECT_EQ(ends(), std::pair(Position(0, 14), Position(79, 16)));
    EXPECT_EQ(selection.rowSelectionAnchor, 14);
    EXPECT_EQ(selection.pivot, Position(79, 16));
    EXPECT_EQ(screen.delegate.changes, before + 1);

    selection.adjustForInPlaceScroll(5, 20, 0);
    EXPECT_EQ(screen.delegate.changes, before + 1) << "no lines moved, nothing to tell";
}

TEST_F(SelectionServiceTest, InPlaceScrollClearsWhenAnAnchorWouldLeaveTheBand)
{
    select({0, 10}, {5, 10});
    // The selection itself would fit at row 7, but the anchor's row 6 would go to 3, above the
    // band, so the selection is cleared.
    selection.wordSelectionAnchor = SelectionService::Anchor({0, 6}, {5, 10});
    selection.adjustForInPlaceScroll(5, 20, 3);
    EXPECT_FALSE(selection.active());
    EXPECT_EQ(selection.start(), Position(0, 10)) << "nothing is stored before every check passed";
}

TEST_F(SelectionServiceTest, FullRingReuseMovesEverySelectionUp)
{
    select({0, 5}, {3, 6});
    // When a full ring drops its oldest row, each remaining row gets an index one lower. The band
    // of 0 to 99 covers all 40 rows, and a selection touching row 0 would lose text, so it clears.
    selection.adjustForInPlaceScroll(0, 99, 1);
    EXPECT_EQ(ends(), std::pair(Position(0, 4), Position(3, 5)));
    select({0, 0}, {3, 1});
    selection.adjustForInPlaceScroll(0, 99, 1);
    EXPECT_FALSE(selection.active());
}

TEST_F(SelectionServiceTest, ColumnRestrictedScrollClearsOnlyWhatItTouches)
{
    struct Case {
        Position start, end;
        bool kept;
    };
    // The region is rows 0 to 10 and columns 10 to 20. Single-row selections beside those columns
    // survive, 8 to 12 reaches into them, and the three-row one includes the whole of row 5 and so
    // crosses them. Rows 11 and 12 lie below.
    for (const Case& c : {Case{{2, 5}, {8, 5}, true}, Case{{25, 5}, {30, 5}, true}, Case{{8, 5}, {12, 5}, false},
             Case{{2, 4}, {8, 6}, false}, Case{{2, 11}, {30, 12}, true}}) {
        select(c.start, c.end);
        selection.invalidateForColumnRestrictedScroll(0, 10, 10, 20);
        EXPECT_EQ(selection.active(), c.kept) << c.start.debugDescription() << " " << c.end.debugDescription();
    }
}

} // namespace
