/*
 * Tests what TerminalView does between its terminal and its owner: when output is drawn, how
 * bells, titles and size reports come out, how typing and scrolling move the viewport, and how a
 * saved state is taken over. Bytes are fed to the view, or straight to its terminal where only the
 * state matters, and a recording delegate collects what the owner would receive. Draw timing goes
 * through the view's scheduler, so several tests first wait for a quiet view before they count
 * redraws.
 */
#include "../ViewTestSupport.h"
#include "peers/TestLimits.h"

#include <Tervex/Qt/Support/QtScheduler.h>
#include <Tervex/Qt/View/TerminalView.h>
#include <Tervex/Screen/Buffer.h>

#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QTest>

#include <cmath>

using namespace tervex;

namespace {

// Fixture with a small view whose delegate records sent bytes, events, titles, scroll positions
// and redrawn ranges.
class ViewDisplay : public ::testing::Test {
protected:
    ViewDisplay()
        : view(QRect(0, 0, 400, 200), testMonoFont(10))
    {
        view.setTerminalDelegate(&delegate);
        // Makes the view report the range of each redraw, so the number of recorded ranges is the
        // number of redraws.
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
    // Other timers may already be pending, so the test compares against this list instead of
    // expecting a single entry.
    const auto before = timers.pendingIntervals();
    for (int i = 0; i < 10; ++i)
        view.feed(std::string_view("x"));
    EXPECT_TRUE(view.pendingDisplay());
    EXPECT_TRUE(delegate.ranges.empty());
    // The burst asked for one redraw, after the coalescing delay.
    auto expected = before;
    expected.push_back(16);
    EXPECT_EQ(timers.pendingIntervals(), expected);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate.ranges.empty(); }, kelvo::test::liveWaitMilliseconds));
    EXPECT_FALSE(view.pendingDisplay());
    // More than twice the 16 ms delay, so a second redraw of the same burst would have come by
    // now.
    QTest::qWait(40);
    EXPECT_EQ(delegate.ranges.size(), 1u);
}

TEST_F(ViewDisplay, OutputRightAfterUserInputIsDrawnWithinTheFeed)
{
    // Sending does not print anything by itself; the feed below plays the program's echo. Because
    // it follows input it skips the coalescing delay, so typing shows without lag.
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
    // Input just before would normally have the output drawn within the feed, so this shows that
    // the hold is stronger than that shortcut.
    view.send(std::string("k"));
    view.feed(std::string_view("\x1b[?2026hheld"));
    EXPECT_FALSE(view.pendingDisplay());
    // An explicit update must not get past the hold either, or a half-finished frame would be
    // seen.
    view.updateDisplay();
    EXPECT_TRUE(delegate.ranges.empty());
    // A program that never ends the mode: the terminal's own timer ends it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.getTerminal().synchronizedOutputActive; }, kelvo::test::liveWaitMilliseconds));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate.ranges.empty(); }, kelvo::test::liveWaitMilliseconds));
    // The redraw after the hold starts at the top row, though the text was written elsewhere or on
    // one row only.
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
        // The count runs on through the cases, so only its difference tells what this bell did.
        const int flashes = view.visualBellCount();
        view.bellStyle = c.style;
        view.feed(std::string_view("\a"));
        EXPECT_EQ(delegate.events.size(), c.sound ? 1u : 0u);
        EXPECT_EQ(view.visualBellCount() - flashes, c.flash ? 1 : 0);
    }
}

TEST_F(ViewDisplay, VisualBellsShowOneFlashAtATimeAndGoAway)
{
    view.bellStyle = TerminalView::BellStyle::visual;
    view.feed(std::string_view("\a"));
    // Two hundred more bells while the first flash is up must not stack widgets. They are found by
    // object name, and the flash has to remove itself.
    view.feed(std::string(200, '\a'));
    EXPECT_EQ(view.findChildren<QWidget*>(QStringLiteral("visualBell")).size(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.findChildren<QWidget*>(QStringLiteral("visualBell")).isEmpty(); }, kelvo::test::liveWaitMilliseconds));
}

TEST(BellStyle, TagNamesFindTheirStyleExactly)
{
    // Each tag name must lead back to its own style. The match is exact, so "Visual" with a
    // capital finds nothing.
    for (const BellStyle style : allBellStyles)
        EXPECT_EQ(bellStyleFromTagName(bellStyleTagName(style)), style);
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
    const auto size = view.cellSizeInPixels(view.getTerminal());
    ASSERT_TRUE(size);
    // This pair is width first and uses the image scale; the replies below put the height first
    // and use the backing scale.
    EXPECT_EQ(size->first, std::lround(cell.width() * view.getImageScale()));
    EXPECT_EQ(size->second, std::lround(cell.height() * view.getImageScale()));

    view.feed(std::string_view("\x1b[16t\x1b[14t"));
    // The cell reply drops any fraction of a pixel, while the area reply multiplies by rows or
    // columns first and rounds the product.
    const std::string cellReply = "\x1b[6;" + std::to_string(std::int64_t(cell.height() * scale)) + ";"
        + std::to_string(std::int64_t(cell.width() * scale)) + "t";
    const Terminal& terminal = view.getTerminal();
    const std::string areaReply = "\x1b[4;" + std::to_string(std::lround(cell.height() * scale * double(terminal.rows))) + ";"
        + std::to_string(std::lround(cell.width() * scale * double(terminal.cols))) + "t";
    EXPECT_EQ(delegate.sent, cellReply + areaReply);
}

// Cells are whole device pixels, so both reports are exact; with 8-bit controls on, each reply
// begins with the one-byte CSI.
TEST_F(ViewDisplay, PixelReportsFollowEightBitControls)
{
    view.feed(std::string_view("\x1b[16t\x1b[14t"));
    const std::string sevenBit = delegate.sent;
    ASSERT_EQ(sevenBit.rfind("\x1b[6;", 0), 0u) << sevenBit;
    delegate.sent.clear();
    // ESC, space, G switches the terminal to 8-bit controls; the same two requests follow it.
    view.feed(std::string_view("\x1b G\x1b[16t\x1b[14t"));
    std::string expected = sevenBit;
    // Swaps each two-byte ESC [ for the byte 0x9b. The search may go on from the same place
    // because the new byte cannot match again.
    for (std::size_t at = expected.find("\x1b["); at != std::string::npos; at = expected.find("\x1b[", at))
        expected.replace(at, 2, "\x9b");
    EXPECT_EQ(delegate.sent, expected);
    const QSizeF cell = *view.cellDimension() * view.backingScaleFactor();
    // Whole device pixels make truncating and rounding agree, so the two replies describe the same
    // cell.
    EXPECT_EQ(cell.width(), std::round(cell.width()));
    EXPECT_EQ(cell.height(), std::round(cell.height()));
}

namespace {

// Kept outside the test because a Qt message handler is a plain function pointer and cannot carry
// state of its own.
std::vector<std::string> terminalLogLines;

void keepTerminalLog(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    // The category may be null, and a string_view must not be built from that. Messages of other
    // categories are dropped while this handler is in place.
    if (context.category && std::string_view(context.category) == "tervex.terminal")
        terminalLogLines.push_back(message.toStdString());
}

} // namespace

// A window resize in pixels is noted in the terminal's debug log; it and the other window
// operations get no reply and leave the grid alone.
TEST_F(ViewDisplay, WindowOperationsAreNotedOrIgnoredWithoutAReply)
{
    QLoggingCategory::setFilterRules(QStringLiteral("tervex.terminal.debug=true"));
    terminalLogLines.clear();
    const auto previous = qInstallMessageHandler(keepTerminalLog);
    const auto cols = view.getTerminal().cols;
    const auto rows = view.getTerminal().rows;
    // The first sequence gives the height before the width, 300 then 500, while the log line puts
    // the width first: 500x300.
    view.feed(std::string_view("\x1b[4;300;500t\x1b[3;10;10t\x1b[2t\x1b[1t\x1b[5t\x1b[6t\x1b[9;1t\x1b[10;1t"));
    // Put back before the checks, so later messages reach the usual handler again.
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    EXPECT_EQ(terminalLogLines, std::vector<std::string>{"Request to resize to 500x300"});
    EXPECT_EQ(delegate.sent, "");
    EXPECT_EQ(view.getTerminal().cols, cols);
    EXPECT_EQ(view.getTerminal().rows, rows);
}

TEST_F(ViewDisplay, TitlesReachTheOwner)
{
    view.feed(std::string_view("\x1b]2;build log\a"));
    EXPECT_EQ(delegate.titles, std::vector<std::string>{"build log"});
}

TEST_F(ViewDisplay, TypingWhileScrolledBackReturnsToTheLiveScreen)
{
    // Forty lines are more than the view is high, which leaves history to scroll into; the
    // assertion on yBase makes sure of it.
    for (int i = 0; i < 40; ++i)
        view.feed(std::string_view("line\r\n"));
    Buffer& buffer = view.getTerminal().displayBuffer();
    ASSERT_GT(buffer.yBase(), 0);
    view.scrollTo(0);
    EXPECT_EQ(buffer.yDisp(), 0);
    EXPECT_TRUE(view.scroller()->isEnabled());
    EXPECT_EQ(view.scroller()->value(), 0);
    view.send(std::string("q"));
    EXPECT_EQ(buffer.yDisp(), buffer.yBase());
    EXPECT_EQ(view.scroller()->value(), view.scroller()->maximum());
    // The alternate screen has nothing to scroll.
    view.feed(std::string_view("\x1b[?1049h"));
    EXPECT_FALSE(view.scroller()->isEnabled());
}

// Only a cursor row outside the viewport brings the view back, and never during synchronized output.
TEST_F(ViewDisplay, TypingScrollsBackOnlyWhenTheCursorRowIsHidden)
{
    for (int i = 0; i < 40; ++i)
        view.feed(std::string_view("line\r\n"));
    Buffer& buffer = view.getTerminal().displayBuffer();
    const std::int64_t rows = view.getTerminal().rows;
    view.feed(std::string_view("\x1b[H"));
    // The cursor is on the first live row, yBase. A viewport starting two rows higher still holds
    // it, so typing must not move the view.
    view.scrollTo(buffer.yBase() - 2);
    view.send(std::string("a"));
    EXPECT_EQ(buffer.yDisp(), buffer.yBase() - 2) << "the cursor row is in view";

    // On the last live row the cursor lies two rows below that viewport, so the next key brings
    // the live screen back.
    view.feed("\x1b[" + std::to_string(rows) + ";1H");
    view.send(std::string("b"));
    EXPECT_EQ(buffer.yDisp(), buffer.yBase());

    view.getTerminal().feed("\x1b[?2026h");
    view.scrollTo(0);
    // The key itself is still sent during the hold, as the "c" in the final check shows; only the
    // scrolling is held back.
    view.send(std::string("c"));
    EXPECT_EQ(buffer.yDisp(), 0) << "held during synchronized output";
    view.getTerminal().feed("\x1b[?2026l");

    // Without an owner the bytes go nowhere, but the caret still comes into view.
    view.setTerminalDelegate(nullptr);
    view.scrollTo(0);
    view.send(std::string("d"));
    EXPECT_EQ(buffer.yDisp(), buffer.yBase());
    EXPECT_EQ(delegate.sent, "abc");
}

TEST(TerminalViewInput, ControlMapsOneAsciiCharacterToItsControlByte)
{
    // For letters and most of the punctuation the byte is the low five bits: "c" is 0x63 and gives
    // 0x03, "[" is 0x5b and gives 0x1b. "6", "2", "/" and "?" do not follow that and come from a
    // table. An empty result means there is no control byte, as for several characters or one
    // outside ASCII.
    const struct {
        std::string_view characters;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"c", {0x03}},
        {"C", {0x03}},
        {"a", {0x01}},
        {"Z", {0x1a}},
        {"[", {0x1b}},
        {"\\", {0x1c}},
        {"]", {0x1d}},
        {"^", {0x1e}},
        {"6", {0x1e}},
        {"_", {0x1f}},
        {" ", {0x00}},
        // The keyboard protocol's legacy table: Control does not lose "2", "@" and "/".
        {"2", {0x00}},
        {"@", {0x00}},
        {"/", {0x1f}},
        {"?", {0x7f}},
        {",", {}},
        {"é", {}},
        {"ab", {}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TerminalView::applyControlToEventCharacters(c.characters), c.bytes) << c.characters;
}

// Mode 1243 swaps the horizontal arrows on a right-to-left row only; the mode's form follows DECCKM.
TEST_F(ViewDisplay, ArrowKeysFollowApplicationCursorAndSwapOnRightToLeftRows)
{
    // The cases try each mode and the right-to-left row alone before combining them, since a swap
    // needs both mode 1243 and such a row. The up arrow never swaps.
    const struct {
        const char* setup;
        std::string up, left, right;
    } cases[] = {
        {"", "\x1b[A", "\x1b[D", "\x1b[C"},
        {"\x1b[?1h", "\x1bOA", "\x1bOD", "\x1bOC"},
        {"\x1b[?1243h", "\x1b[A", "\x1b[D", "\x1b[C"},
        {"\x1b[2 k\u05e9\u05dc\u05d5\u05dd", "\x1b[A", "\x1b[D", "\x1b[C"},
        {"\x1b[?1243h\x1b[2 k\u05e9\u05dc\u05d5\u05dd", "\x1b[A", "\x1b[C", "\x1b[D"},
        {"\x1b[?1243h\x1b[?1h\x1b[2 k\u05e9\u05dc\u05d5\u05dd", "\x1bOA", "\x1bOC", "\x1bOD"},
    };
    for (const auto& c : cases) {
        // A full reset, so modes and text of the previous case do not carry over. The literal is
        // split because "c" would be read as part of the hex escape.
        view.getTerminal().feed("\x1b"
                                "c");
        view.getTerminal().feed(c.setup);
        const auto sent = [&](void (TerminalView::*key)()) {
            delegate.sent.clear();
            (view.*key)();
            return delegate.sent;
        };
        EXPECT_EQ(sent(&TerminalView::sendKeyUp), c.up) << c.setup;
        EXPECT_EQ(sent(&TerminalView::sendKeyLeft), c.left) << c.setup;
        EXPECT_EQ(sent(&TerminalView::sendKeyRight), c.right) << c.setup;
    }
}

// Every scroll request sets the user-scrolling state, also one that does not move the window.
TEST_F(ViewDisplay, ScrollRequestsSetUserScrollingEvenWithoutAMove)
{
    for (int i = 0; i < 40; ++i)
        view.feed(std::string_view("line\r\n"));
    Buffer& buffer = view.getTerminal().displayBuffer();
    // The first row of the live screen: showing anything above it counts as scrolled back.
    const std::int64_t last = buffer.lines().count() - view.getTerminal().rows;
    view.scrollTo(last - 1);
    EXPECT_TRUE(view.userScrolling());
    view.scrollTo(last);
    EXPECT_FALSE(view.userScrolling());
    // Set by hand, because the view is already at the bottom; only then can the test see that the
    // request below clears it.
    view.getTerminal().userScrolling = true;
    delegate.positions.clear();
    // A row past the end is held to the last one. The viewport is already there, so no position is
    // reported, yet the state is still updated.
    view.scrollTo(last + 5);
    EXPECT_FALSE(view.userScrolling()) << "the live screen, already shown";
    EXPECT_TRUE(delegate.positions.empty()) << "nothing moved";
}

TEST(TerminalViewDrawingDebug, PendingWritesTheMessageAndEachRectangleBeingDrawn)
{
    EXPECT_EQ(TerminalView::pendingRectsText("PENDING RECTS", {}), "PENDING RECTS\n");
    // Each rectangle gets its own line as x, y, width and height, with one decimal.
    EXPECT_EQ(TerminalView::pendingRectsText("rows", {QRect(0, 17, 640, 34), QRect(8, 0, 16, 17)}),
        "rows\n   -> (0.0, 17.0, 640.0, 34.0)\n   -> (8.0, 0.0, 16.0, 17.0)\n");
    TerminalView view(QRect(0, 0, 400, 200), testMonoFont(10));
    EXPECT_TRUE(view.rectsBeingDrawn().empty()) << "outside a paint";
}

TEST_F(ViewDisplay, ImportedStateIsDrawnLikeOutputAndAFailedOneIsNot)
{
    using Import = TerminalStateImport;
    // Builds a screen of empty rows, history first: the primary one has 3 + 5 = 8 rows, the
    // alternate one 3.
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
    // Row 2 is above the five history rows' end, so the imported viewport is scrolled back and
    // does not follow output.
    state.primary.displayViewportStart = 2;

    Import broken = state;
    // Zero columns make the state invalid. The import must throw and leave the terminal's own size
    // unchanged.
    broken.columns = 0;
    // An active selection shows what a failed import still does: the selection is switched off
    // even though the state is refused.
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
    // Five equals the number of history rows, so the viewport starts at the live screen and
    // follows output again.
    state.primary.displayViewportStart = 5;
    view.importState(state);
    EXPECT_TRUE(view.importedDisplayViewport().followsOutput);
    EXPECT_EQ(view.importedDisplayViewport().row, 5);
}
