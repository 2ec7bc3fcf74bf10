/*
 * Feeds a terminal view with program output and user input and checks what comes out: display
 * updates, bells, titles, replies and scroller positions. Output normally marks the display as
 * pending and starts a timer on the view's scheduler; when that fires, the update reaches the
 * delegate as a range. Output that follows user input skips the timer, and synchronized output
 * holds updates back. Tests that watch for updates therefore let pending ones finish and clear the
 * recorded ranges before they start.
 */
#include "ViewTestSupport.h"
#include "peers/TestLimits.h"

#include <Tervex/Qt/QtScheduler.h>
#include <Tervex/Qt/TerminalView.h>
#include <Tervex/Screen/Buffer.h>

#include <gtest/gtest.h>

#include <QTest>

using namespace tervex;

namespace {

class ViewDisplay : public ::testing::Test {
protected:
    ViewDisplay()
        : view(QRect(0, 0, 400, 200), testMonoFont(10))
    {
        view.setTerminalDelegate(&delegate);
        // Turned on for the tests that read delegate.ranges to tell when an update was drawn.
        view.notifyUpdateChanges = true;
    }

    TerminalView view;
    RecordingViewDelegate delegate;
};

} // namespace

TEST_F(ViewDisplay, ABurstOfOutputIsDrawnByOneUpdateAfterTheCoalescingDelay)
{
    // Whatever the construction queued is drawn first, so the burst starts from a quiet view.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.pendingDisplay(); }, kelvo::test::liveWaitMilliseconds));
    delegate.ranges.clear();
    auto& timers = static_cast<QtScheduler&>(view.scheduler());
    // Other timers may already be waiting, so the burst is judged by what it adds to this list.
    const auto before = timers.pendingIntervals();
    for (int i = 0; i < 10; ++i)
        view.feed(std::string_view("x"));
    EXPECT_TRUE(view.pendingDisplay());
    EXPECT_TRUE(delegate.ranges.empty());
    // The burst asked for one redraw, after the coalescing delay.
    auto expected = before;
    // Ten feeds add a single 16 ms entry: the first starts the timer and the other nine join the
    // update already pending.
    expected.push_back(16);
    EXPECT_EQ(timers.pendingIntervals(), expected);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate.ranges.empty(); }, kelvo::test::liveWaitMilliseconds));
    EXPECT_FALSE(view.pendingDisplay());
    // 40 ms covers two more delays of 16 ms, time enough for a surplus second update to be
    // recorded.
    QTest::qWait(40);
    EXPECT_EQ(delegate.ranges.size(), 1u);
}

// No event loop runs in this test, so the one recorded range must come from inside the feed. That
// update also settles whatever was pending, which is why nothing is left waiting afterwards.
TEST_F(ViewDisplay, OutputRightAfterUserInputIsDrawnWithinTheFeed)
{
    view.send(std::string("l"));
    view.feed(std::string_view("l"));
    EXPECT_EQ(delegate.ranges.size(), 1u);
    EXPECT_FALSE(view.pendingDisplay());
    EXPECT_EQ(delegate.sent, "l");
}

TEST_F(ViewDisplay, SynchronizedOutputHoldsUpdatesUntilItEndsOrTimesOut)
{
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.pendingDisplay(); }, kelvo::test::liveWaitMilliseconds));
    delegate.ranges.clear();
    // Input just before a feed would have it drawn at once, as in the test above, so this shows
    // that the mode holds back even an echo.
    view.send(std::string("k"));
    view.feed(std::string_view("\x1b[?2026hheld"));
    EXPECT_FALSE(view.pendingDisplay());
    // An explicit update draws nothing either while the mode is on.
    view.updateDisplay();
    EXPECT_TRUE(delegate.ranges.empty());
    // A program that never ends the mode: the terminal's own timer ends it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.getTerminal().synchronizedOutputActive; }, kelvo::test::liveWaitMilliseconds));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate.ranges.empty(); }, kelvo::test::liveWaitMilliseconds));
    EXPECT_EQ(delegate.ranges.front().first, 0);
}

TEST_F(ViewDisplay, BellFollowsTheBellStyle)
{
    struct Case {
        TerminalView::BellStyle style;
        bool sound;
        bool flash;
    };
    for (const Case& c : {Case{TerminalView::BellStyle::none, false, false}, Case{TerminalView::BellStyle::sound, true, false},
             Case{TerminalView::BellStyle::visual, false, true}, Case{TerminalView::BellStyle::soundAndVisual, true, true}}) {
        delegate.events.clear();
        // The count of flashes keeps growing over the cases, so each one compares the increase;
        // the events are cleared instead.
        const int flashes = view.visualBellCount();
        view.bellStyle = c.style;
        view.feed(std::string_view("\a"));
        EXPECT_EQ(delegate.events.size(), c.sound ? 1u : 0u);
        EXPECT_EQ(view.visualBellCount() - flashes, c.flash ? 1 : 0);
    }
}

TEST_F(ViewDisplay, VisualBellsFlashOverlappingAndGoAway)
{
    view.bellStyle = TerminalView::BellStyle::visual;
    view.feed(std::string_view("\a"));
    view.feed(std::string_view("\a"));
    // A second bell adds a flash widget of its own while the first is still there. Each is removed
    // later, from the event loop.
    EXPECT_EQ(view.findChildren<QWidget*>(QStringLiteral("visualBell")).size(), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.findChildren<QWidget*>(QStringLiteral("visualBell")).isEmpty(); }, kelvo::test::liveWaitMilliseconds));
}

TEST(BellStyle, TagNamesFindTheirStyleExactly)
{
    for (const BellStyle style : allBellStyles)
        EXPECT_EQ(bellStyleFromTagName(bellStyleTagName(style)), style);
    // The tag name and the display name are separate texts: soundAndVisual is looked up, "Sound
    // and Visual" is only shown. Lookup minds upper and lower case.
    EXPECT_EQ(bellStyleFromTagName("soundAndVisual"), BellStyle::soundAndVisual);
    EXPECT_EQ(bellStyleDisplayName(BellStyle::soundAndVisual), "Sound and Visual");
    for (const char* other : {"Sound", "SOUND", "", "Visual"})
        EXPECT_FALSE(bellStyleFromTagName(other)) << other;
    EXPECT_EQ(TerminalView().bellStyle, BellStyle::sound);
}

TEST_F(ViewDisplay, PixelReportsUseTheCellSize)
{
    const QSizeF cell = *view.cellDimension();
    const double scale = view.backingScaleFactor();
    // This size follows the image scale, whereas the replies to the program below follow the
    // backing scale. Width comes first here, height first in the replies.
    const auto size = view.cellSizeInPixels(view.getTerminal());
    ASSERT_TRUE(size);
    EXPECT_EQ(size->first, std::lround(cell.width() * view.getImageScale()));
    EXPECT_EQ(size->second, std::lround(cell.height() * view.getImageScale()));

    // CSI 16 t asks for the cell size and CSI 14 t for the size of the text area. Both replies go
    // out through the delegate, in the order asked.
    view.feed(std::string_view("\x1b[16t\x1b[14t"));
    const std::string cellReply = "\x1b[6;" + std::to_string(std::int64_t(cell.height() * scale)) + ";"
        + std::to_string(std::int64_t(cell.width() * scale)) + "t";
    const Terminal& terminal = view.getTerminal();
    // The cell reply cuts off fractions, but the area is rounded only after multiplying by the
    // grid. A cell 16.5 pixels high is reported as 16, yet ten rows of it as 165, not 160.
    const std::string areaReply = "\x1b[4;" + std::to_string(std::lround(cell.height() * scale * double(terminal.rows))) + ";"
        + std::to_string(std::lround(cell.width() * scale * double(terminal.cols))) + "t";
    EXPECT_EQ(delegate.sent, cellReply + areaReply);
}

TEST_F(ViewDisplay, TitlesReachTheOwner)
{
    view.feed(std::string_view("\x1b]2;build log\a"));
    EXPECT_EQ(delegate.titles, std::vector<std::string>{"build log"});
}

TEST_F(ViewDisplay, TypingWhileScrolledBackReturnsToTheLiveScreen)
{
    for (int i = 0; i < 40; ++i)
        view.feed(std::string_view("line\r\n"));
    Buffer& buffer = view.getTerminal().displayBuffer();
    // Forty lines must overflow the screen; without history, yDisp and yBase would both be 0 and
    // the scrolling below would prove nothing.
    ASSERT_GT(buffer.yBase(), 0);
    view.scrollTo(0);
    EXPECT_EQ(buffer.yDisp(), 0);
    EXPECT_TRUE(view.scroller()->isEnabled());
    EXPECT_EQ(view.scroller()->value(), 0);
    // Any position in the history is given up on input: yDisp jumps back to yBase, and the
    // scroller moves to its maximum with it.
    view.send(std::string("q"));
    EXPECT_EQ(buffer.yDisp(), buffer.yBase());
    EXPECT_EQ(view.scroller()->value(), view.scroller()->maximum());
    // The alternate screen has nothing to scroll.
    view.feed(std::string_view("\x1b[?1049h"));
    EXPECT_FALSE(view.scroller()->isEnabled());
}

TEST_F(ViewDisplay, ImportedStateIsDrawnLikeOutputAndAFailedOneIsNot)
{
    using Import = TerminalStateImport;
    // The row list covers history and screen together, so 3 rows with 5 of history need 8 entries.
    const auto screen = [](std::int64_t rows, std::int64_t cols, std::int64_t history) {
        return Import::Screen(std::vector<Import::Row>(std::size_t(rows + history)), history, std::nullopt, {}, std::nullopt, 0,
            rows, 0, cols, {0, 8});
    };
    Import state;
    state.columns = 10;
    state.rows = 3;
    state.primary = screen(3, 10, 5);
    state.alternate = screen(3, 10, 0);
    state.title = "imported";
    state.defaultStyle = Import::Style{0xFFFFFF, 0x000000, 0};
    // With five rows of history the live screen starts at row 5. Row 2 lies above it, so the
    // imported view does not follow output.
    state.primary.displayViewportStart = 2;

    // A copy that differs only in having no columns, which the import rejects by throwing.
    Import broken = state;
    broken.columns = 0;
    // An active selection shows what a failed import still changes: the selection is dropped
    // although the grid keeps its size.
    view.selection().setSelection(Position(0, 0), Position(3, 0));
    view.selection().setActive(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.pendingDisplay(); }, kelvo::test::liveWaitMilliseconds));
    const std::int64_t cols = view.getTerminal().cols;
    EXPECT_THROW(view.importState(broken), TerminalStateImportError);
    EXPECT_EQ(view.getTerminal().cols, cols);
    // The deactivated selection stays so and is redrawn.
    EXPECT_FALSE(view.selection().active());

    view.importState(state);
    EXPECT_TRUE(view.pendingDisplay());
    EXPECT_EQ(view.importedDisplayViewport().row, 2);
    EXPECT_FALSE(view.importedDisplayViewport().followsOutput);
    // Row 5 is where the live screen starts, so the same state now follows output.
    state.primary.displayViewportStart = 5;
    view.importState(state);
    EXPECT_TRUE(view.importedDisplayViewport().followsOutput);
    EXPECT_EQ(view.importedDisplayViewport().row, 5);
}
