/*
 * Drives a terminal view with synthetic Qt mouse and wheel events and checks the bytes, selection,
 * scroll position and link handling that result. The tests feed escape sequences to set modes,
 * clear the recorded bytes, send events by cell and compare what the delegate recorded. Events go
 * through sendEvent, which returns once the view has handled them, so direct effects can be
 * checked at once, while deferred clicks and drag scrolling need the event loop that the QTest
 * waits run. Helper cells count from zero but reports count from one, so cell (2, 1) is reported
 * as 3;2.
 */
#include "../ViewTestSupport.h"
#include "peers/TestLimits.h"

#include <Tervex/Qt/View/TerminalView.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QStyleHints>
#include <QTest>
#include <QWheelEvent>

using namespace tervex;

namespace {

const std::string CSI = "\x1b[";

class LinkRecorder : public RecordingViewDelegate {
public:
    void requestOpenLink(TerminalView&, const std::string& link, const std::map<std::string, std::string>& params) override
    {
        links.push_back(link);
        lastParams = params;
    }
    std::vector<std::string> links;
    std::map<std::string, std::string> lastParams;
};

class MouseInput : public ::testing::Test {
protected:
    // The cell size is read once here, so every position a test computes assumes that the font
    // stays the same.
    MouseInput()
        : view(QRect(0, 0, 400, 200), testMonoFont())
    {
        view.setTerminalDelegate(&delegate);
        cell = *view.cellDimension();
    }

    // Gives the centre of a zero-based cell, so truncating to whole pixels does not slip into a
    // neighbour: column 2 lies 2.5 cell widths from the left.
    QPoint at(int col, int row) const { return QPoint(int((col + 0.5) * cell.width()), int((row + 0.5) * cell.height())); }

    // The held buttons default to the left one, which suits presses and drags. A release or a
    // hover has to pass Qt::NoButton, or the view would be told that the button is still down.
    void mouse(QEvent::Type type, QPoint point, Qt::MouseButton button = Qt::LeftButton,
        Qt::KeyboardModifiers modifiers = Qt::NoModifier, Qt::MouseButtons buttons = Qt::LeftButton, ulong time = 0)
    {
        QMouseEvent event(type, QPointF(point), QPointF(view.mapToGlobal(point)), button, buttons, modifiers);
        // Without an explicit time, events are one tick apart, so successive clicks are close
        // enough in time to count as a double or triple click.
        event.setTimestamp(time ? time : ++clock);
        QCoreApplication::sendEvent(&view, &event);
    }

    void click(QPoint point, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        mouse(QEvent::MouseButtonPress, point, Qt::LeftButton, modifiers);
        mouse(QEvent::MouseButtonRelease, point, Qt::LeftButton, modifiers, Qt::NoButton);
    }

    // The pointer rests on cell (2, 1), so wheel reports carry 3;2. Pixels stand for a precise
    // touchpad movement and angle for a wheel, where 120 is one notch.
    void wheel(QPoint pixels, QPoint angle, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWheelEvent event(QPointF(at(2, 1)), QPointF(view.mapToGlobal(at(2, 1))), pixels, angle, Qt::NoButton, modifiers,
            Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&view, &event);
    }

    // Declared before the view, so it is destroyed after the view that was given its address.
    LinkRecorder delegate;
    TerminalView view;
    QSizeF cell;
    ulong clock = 10000;
};

} // namespace

TEST_F(MouseInput, ReportsInEveryEncoding)
{
    // The added and subtracted ones cancel out: the pixel report is expected to hold the
    // zero-based pixel position, unlike the cell reports, which start at one.
    const int px = at(2, 1).x() + 1, py = at(2, 1).y() + 1;
    const std::string pixelReport = std::to_string(px - 1) + ";" + std::to_string(py - 1);
    struct Case {
        const char* encoding;
        std::string press, release;
    } cases[] = {
        {"", CSI + "M #\"", CSI + "M##\""},
        {"\x1b[?1005h", CSI + "M #\"", CSI + "M##\""},
        {"\x1b[?1006h", CSI + "<0;3;2M", CSI + "<0;3;2m"},
        {"\x1b[?1015h", CSI + "32;3;2M", CSI + "35;3;2M"},
        {"\x1b[?1016h", CSI + "<0;" + pixelReport + "M", CSI + "<0;" + pixelReport + "m"},
    };
    for (const auto& c : cases) {
        // A new view for each case keeps the encoding mode of one case from carrying over into the
        // next.
        TerminalView fresh(QRect(0, 0, 400, 200), testMonoFont());
        RecordingViewDelegate recorder;
        fresh.setTerminalDelegate(&recorder);
        fresh.getTerminal().feed(std::string("\x1b[?1000h") + c.encoding);
        recorder.sent.clear();
        QMouseEvent pressEvent(QEvent::MouseButtonPress, at(2, 1), fresh.mapToGlobal(at(2, 1)), Qt::LeftButton,
            Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&fresh, &pressEvent);
        EXPECT_EQ(recorder.sent, c.press) << c.encoding;
        recorder.sent.clear();
        QMouseEvent releaseEvent(QEvent::MouseButtonRelease, at(2, 1), fresh.mapToGlobal(at(2, 1)), Qt::LeftButton,
            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&fresh, &releaseEvent);
        EXPECT_EQ(recorder.sent, c.release) << c.encoding;
    }
}

TEST_F(MouseInput, DragsAndMotionByMode)
{
    view.getTerminal().feed("\x1b[?1002h\x1b[?1006h");
    mouse(QEvent::MouseButtonPress, at(1, 0));
    delegate.sent.clear();
    mouse(QEvent::MouseMove, at(3, 0));
    // The button value is 32 for motion plus 0 for the left button, and cell (3, 0) is reported as
    // 4;1.
    EXPECT_EQ(delegate.sent, CSI + "<32;4;1M");
    mouse(QEvent::MouseButtonRelease, at(3, 0), Qt::LeftButton, {}, Qt::NoButton);
    view.getTerminal().feed("\x1b[?1003h");
    delegate.sent.clear();
    mouse(QEvent::MouseMove, at(4, 1), Qt::NoButton, {}, Qt::NoButton);
    // Motion adds 32 to 3, the value for no button, which gives 35.
    EXPECT_EQ(delegate.sent, CSI + "<35;5;2M") << "motion without a button";
    // x10 drops drags: neither a report nor a selection.
    view.getTerminal().feed("\x1b[?1003l\x1b[?9h");
    mouse(QEvent::MouseButtonPress, at(1, 0));
    // Cleared after the press, because x10 mode does report presses and just the drag is under
    // test.
    delegate.sent.clear();
    mouse(QEvent::MouseMove, at(3, 0));
    EXPECT_EQ(delegate.sent, "");
    EXPECT_FALSE(view.selection().active());
}

TEST_F(MouseInput, ShiftSelectsUnlessTheProgramCapturesIt)
{
    view.getTerminal().feed("hello world\x1b[?1000h\x1b[?1006h");
    delegate.sent.clear();
    mouse(QEvent::MouseButtonPress, at(0, 0), Qt::LeftButton, Qt::ShiftModifier);
    // A move names no button of its own, but the held buttons keep their default of left, so this
    // is still a drag.
    mouse(QEvent::MouseMove, at(4, 0), Qt::NoButton, Qt::ShiftModifier);
    mouse(QEvent::MouseButtonRelease, at(4, 0), Qt::LeftButton, Qt::ShiftModifier, Qt::NoButton);
    EXPECT_EQ(delegate.sent, "");
    // This sequence lets the program receive shifted clicks, which until now were kept for
    // selecting.
    view.getTerminal().feed("\x1b[>1s");
    mouse(QEvent::MouseButtonPress, at(0, 0), Qt::LeftButton, Qt::ShiftModifier);
    // Shift adds 4 to the left button's 0.
    EXPECT_EQ(delegate.sent, CSI + "<4;1;1M");
}

TEST_F(MouseInput, SelectionByDragDoubleAndTripleClick)
{
    view.getTerminal().feed("hello world\r\nsecond row");
    mouse(QEvent::MouseButtonPress, at(0, 0));
    mouse(QEvent::MouseMove, at(1, 0));
    mouse(QEvent::MouseMove, at(5, 0));
    mouse(QEvent::MouseButtonRelease, at(5, 0), Qt::LeftButton, {}, Qt::NoButton);
    ASSERT_TRUE(view.selection().active());
    // The selection ends before the cell under the pointer: a drag from column 0 to column 5 takes
    // columns 0 to 4.
    EXPECT_EQ(view.selection().getSelectedText(), "hello");

    click(at(8, 0));
    EXPECT_FALSE(view.selection().active()) << "a click clears the selection";
    // Qt delivers the second press of a double click as its own event type but the third as a
    // plain press, so the view has to recognise the triple click itself. The first press of the
    // series is the click above.
    mouse(QEvent::MouseButtonDblClick, at(8, 0));
    mouse(QEvent::MouseButtonRelease, at(8, 0), Qt::LeftButton, {}, Qt::NoButton);
    EXPECT_EQ(view.selection().getSelectedText(), "world");
    mouse(QEvent::MouseButtonPress, at(8, 0));
    mouse(QEvent::MouseButtonRelease, at(8, 0), Qt::LeftButton, {}, Qt::NoButton);
    EXPECT_EQ(view.selection().getSelectedText(), "hello world");
    EXPECT_EQ(delegate.sent, "");
}

TEST_F(MouseInput, WheelInTheAlternateScreenAndWithReports)
{
    // A notch moves the desktop's lines per wheel step.
    const int lines = QGuiApplication::styleHints()->wheelScrollLines();
    const auto times = [](int n, const std::string& text) {
        std::string all;
        for (int i = 0; i < n; ++i)
            all += text;
        return all;
    };
    // The alternate screen has no history to scroll, so the wheel is turned into cursor keys, one
    // for each line.
    view.getTerminal().feed("\x1b[?1049h");
    delegate.sent.clear();
    wheel({}, {0, 120});
    EXPECT_EQ(delegate.sent, times(lines, CSI + "A"));
    view.getTerminal().feed("\x1b[?1h");
    delegate.sent.clear();
    // Two notches down, sent in the ESC O form because the sequence above switched on application
    // cursor keys.
    wheel({}, {0, -240});
    EXPECT_EQ(delegate.sent, times(2 * lines, "\x1bOB"));
    view.getTerminal().feed("\x1b[?1007l");
    delegate.sent.clear();
    wheel({}, {0, 120});
    EXPECT_EQ(delegate.sent, "") << "no alternate scroll: nothing";
    view.getTerminal().feed("\x1b[?1000h\x1b[?1006h");
    delegate.sent.clear();
    wheel({}, {0, 360});
    // Button 64 is wheel up, and there is one report for each line scrolled: three notches make
    // three times the lines of a notch.
    EXPECT_EQ(delegate.sent, times(3 * lines, CSI + "<64;3;2M"));
}

TEST_F(MouseInput, WheelScrollsHistoryWithPreciseRemainders)
{
    for (int i = 0; i < 40; ++i)
        view.getTerminal().feed("line\r\n");
    const auto bottom = view.getTerminal().displayBuffer().yDisp();
    // The steps below scroll back one row and then one notch. At three lines a notch that takes
    // four rows of history, which a value above 3 guarantees.
    ASSERT_GT(bottom, 3);
    // Two steps make at most 0.8 of a row and must not scroll; the third brings the sum to about
    // 1.2, which moves one row. This shows that the remainder is kept between events.
    const int step = int(cell.height() * 0.4);
    wheel({0, step}, {});
    wheel({0, step}, {});
    EXPECT_EQ(view.getTerminal().displayBuffer().yDisp(), bottom);
    wheel({0, step}, {});
    EXPECT_EQ(view.getTerminal().displayBuffer().yDisp(), bottom - 1);
    // A high-resolution wheel moves the rows of a notch per whole notch, not per event.
    for (int i = 0; i < 3; ++i)
        wheel({}, {0, 30});
    // Three events of 30 make 90, short of the 120 of a notch, so nothing has moved yet; the
    // fourth completes it.
    EXPECT_EQ(view.getTerminal().displayBuffer().yDisp(), bottom - 1);
    wheel({}, {0, 30});
    EXPECT_EQ(view.getTerminal().displayBuffer().yDisp(), bottom - 1 - QGuiApplication::styleHints()->wheelScrollLines());
    view.setScrollSensitivity(0.01);
    // Sensitivity has a lower bound, so 0.01 is raised to 0.05.
    EXPECT_EQ(view.scrollSensitivity(), 0.05);
}

TEST_F(MouseInput, LinkModifierClickOpensAndReadOnlySendsNoReport)
{
    // The link covers columns 0 to 3 and the plain text begins after it, so column 1 hits the link
    // and column 6 misses it.
    view.getTerminal().feed("\x1b]8;id=7:x=y;https://example.org/\x1b\\link\x1b]8;;\x1b\\ text");
    click(at(1, 0));
    EXPECT_TRUE(delegate.links.empty()) << "a plain click does not open";
    // Hovering with the modifier held is what brings up the highlight and the preview.
    mouse(QEvent::MouseMove, at(1, 0), Qt::NoButton, Qt::ControlModifier, Qt::NoButton);
    ASSERT_TRUE(view.linkHighlightRange());
    ASSERT_TRUE(view.urlPreview());
    EXPECT_EQ(view.urlPreview()->text(), "https://example.org/");
    // QRect::bottom() is the last row inside the rectangle, hence the height minus one.
    EXPECT_EQ(view.urlPreview()->geometry().bottom(), view.height() - 1) << "at the bottom left";
    click(at(1, 0), Qt::ControlModifier);
    EXPECT_EQ(delegate.links, std::vector<std::string>{"https://example.org/"});

    view.setReadOnly(true);
    // With this mode on, the click, the motion and the wheel below would all be reported if the
    // view were not read-only.
    view.getTerminal().feed("\x1b[?1003h\x1b[?1006h");
    delegate.sent.clear();
    click(at(6, 0));
    mouse(QEvent::MouseMove, at(7, 0), Qt::NoButton, {}, Qt::NoButton);
    wheel({}, {0, 120});
    EXPECT_EQ(delegate.sent, "");
}

// A link's target is previewed as the text it is: markup is not rendered, and characters that
// would reorder the text, break it into lines or hide show as their code points.
TEST_F(MouseInput, LinkPreviewShowsTheTargetAsPlainText)
{
    const struct {
        std::string target;
        QString shown;
    } written[] = {
        {"https://evil.test/?q=&lt;&#8232;&#8238;/nigol/moc.knab//:sptth",
            "https://evil.test/?q=&lt;&#8232;&#8238;/nigol/moc.knab//:sptth"},
        {"https://evil.test/<b>bank.com</b>", "https://evil.test/<b>bank.com</b>"},
    };
    for (const auto& c : written) {
        // The cursor goes home first, so each link overwrites the one before and column 2 stays
        // inside the current link.
        view.getTerminal().feed("\x1b[H\x1b]8;;" + c.target + "\x1b\\link\x1b]8;;\x1b\\");
        mouse(QEvent::MouseMove, at(2, 0), Qt::NoButton, Qt::ControlModifier, Qt::NoButton);
        ASSERT_TRUE(view.urlPreview()) << c.target;
        EXPECT_EQ(view.urlPreview()->textFormat(), Qt::PlainText) << c.target;
        EXPECT_EQ(view.urlPreview()->text(), c.shown) << c.target;
    }
    // Written links are ASCII, but a Kelvo host's state may link cells to any text.
    const struct {
        std::string target;
        QString shown;
    } imported[] = {
        {"https://evil.test/?q=\u2028\u202E/nigol/moc.knab//:sptth", "https://evil.test/?q=<U+2028><U+202E>/nigol/moc.knab//:sptth"},
        {"https://evil.test/\u200B\u2029\u200F\u061C\u2066x\u00AD\r\x1b", "https://evil.test/<U+200B><U+2029><U+200F><U+061C><U+2066>x<U+00AD><U+000D><U+001B>"},
    };
    for (const auto& c : imported) {
        // The argument has the form of a link's payload, parameters and target parted by a
        // semicolon; here the parameters are empty.
        view.previewUrl(";" + c.target);
        EXPECT_EQ(view.urlPreview()->text(), c.shown) << c.target;
    }
}

TEST_F(MouseInput, PromptClickWaitsAndTheNextPressCancelsIt)
{
    // The prompt takes columns 0 and 1 and the typed text starts at column 2. The last sequence
    // puts the cursor in column 5 counted from one, which is column 4 from zero.
    view.getTerminal().feed("\x1b]133;A;cl=line\x07$ \x1b]133;B\x07hello world\x1b[1;5H");
    view.semanticClickCoalescingDelay = 0.02;
    delegate.sent.clear();
    click(at(9, 0));
    EXPECT_EQ(delegate.sent, "") << "deferred";
    EXPECT_EQ(view.semanticDeferralScheduleCount, 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !delegate.sent.empty(); }, kelvo::test::liveWaitMilliseconds));
    // The click on column 9 is five cells right of the cursor in column 4, so five right arrows
    // are sent.
    EXPECT_EQ(delegate.sent, "\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C");

    delegate.sent.clear();
    click(at(2, 0));
    mouse(QEvent::MouseButtonDblClick, at(2, 0));
    mouse(QEvent::MouseButtonRelease, at(2, 0), Qt::LeftButton, {}, Qt::NoButton);
    // Waits past the shortened delay, so that a first click left pending would have sent its
    // arrows by now.
    QTest::qWait(80);
    EXPECT_EQ(delegate.sent, "") << "the double click's first press does not move the cursor";
    EXPECT_EQ(view.selection().getSelectedText(), "hello");

    view.setReadOnly(true);
    click(at(9, 0));
    QTest::qWait(80);
    EXPECT_EQ(delegate.sent, "");
}

TEST_F(MouseInput, DraggingAboveTheRowsScrollsTowardOlderLines)
{
    for (int i = 0; i < 60; ++i)
        view.getTerminal().feed("line " + std::to_string(i) + "\r\n");
    const auto bottom = view.getTerminal().displayBuffer().yDisp();
    mouse(QEvent::MouseButtonPress, at(1, 3));
    mouse(QEvent::MouseMove, at(2, 3));
    // The pointer is two and a half rows above the view, which counts as a distance of three. No
    // further mouse event follows, so the scrolling has to go on by itself until the release.
    mouse(QEvent::MouseMove, QPoint(at(2, 0).x(), -int(2.5 * cell.height())));
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.getTerminal().displayBuffer().yDisp() <= bottom - 6; }, kelvo::test::liveWaitMilliseconds));
    EXPECT_EQ((bottom - view.getTerminal().displayBuffer().yDisp()) % 3, 0) << "three rows a tick for a distance of three";
    mouse(QEvent::MouseButtonRelease, at(2, 0), Qt::LeftButton, {}, Qt::NoButton);
    const auto stopped = view.getTerminal().displayBuffer().yDisp();
    // Leaves time for more ticks, which would show up as a changed position if the release had not
    // stopped them.
    QTest::qWait(120);
    EXPECT_EQ(view.getTerminal().displayBuffer().yDisp(), stopped);
    EXPECT_TRUE(view.selection().active());
}

TEST_F(MouseInput, HitTestClampsAndMapsRightToLeftRowsToLogicalColumns)
{
    const auto cols = view.getTerminal().cols;
    EXPECT_EQ(view.calculateMouseHit(QPointF(-50, -50)).grid, Position(0, 0));
    EXPECT_EQ(view.calculateMouseHit(QPointF(5000, 5)).grid.col, cols - 1);
    // Pixels are limited to the full width and height, while cells are limited to the last index,
    // such as cols - 1.
    EXPECT_EQ(view.calculateMouseHit(QPointF(5000, 5000)).pixels, Position(view.width(), view.height()));
    // Three Hebrew letters: the row is laid out right to left from the right edge.
    view.getTerminal().feed("\xd7\x90\xd7\x91\xd7\x92");
    // The rightmost cell shows the first letter, logical column 0, and two cells further left is
    // the third letter, column 2.
    EXPECT_EQ(view.calculateMouseHit(at(int(cols) - 1, 0)).grid.col, 0);
    EXPECT_EQ(view.calculateMouseHit(at(int(cols) - 3, 0)).grid.col, 2);
    EXPECT_EQ(view.calculateMouseHit(at(0, 1)).grid.col, 0) << "a left-to-right row is unchanged";
}

// What the terminal answers to the output goes to the owner as replies; typed keys and mouse
// reports stay input.
TEST_F(MouseInput, RepliesToOutputAreToldApartFromInput)
{
    class ReplyRecorder : public RecordingViewDelegate {
    public:
        void sendReply(TerminalView&, std::span<const std::uint8_t> data) override { replies.append(data.begin(), data.end()); }
        std::string replies;
    } recorder;
    view.setTerminalDelegate(&recorder);
    // The output asks for the cursor position, which is 1;1 on an empty screen, and for the device
    // attributes.
    view.feed("\x1b[?1000h\x1b[6n\x1b[c");
    const std::string answered = recorder.replies;
    EXPECT_EQ(answered.substr(0, 6), CSI + "1;1R");
    // The position answer is six bytes long, so anything beyond it is the attributes answer, whose
    // exact text is left open.
    EXPECT_GT(answered.size(), 6u);
    EXPECT_EQ(recorder.sent, "");

    click(at(2, 1));
    view.send(std::string_view("k"));
    EXPECT_EQ(recorder.sent, CSI + "M #\"" + CSI + "M##\"" + "k");
    EXPECT_EQ(recorder.replies, answered);
    // The local recorder is destroyed before the fixture's view, so the view is pointed back at
    // the fixture's delegate.
    view.setTerminalDelegate(&delegate);
}
