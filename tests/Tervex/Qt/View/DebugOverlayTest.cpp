/*
 * Checks the debug overlay, which shows the display buffer's counters and its rows as they lie in
 * ring storage. The fixture uses a grid of 6 by 3 with 4 lines of scrollback, a ring of 7 lines,
 * so a few short lines fill it and the expected text can be written out. The status changes with a
 * display update, while row text can be read straight after a feed.
 */
#include "../ViewTestSupport.h"

#include <Tervex/Qt/View/TerminalDebugView.h>
#include <Tervex/Qt/View/TerminalView.h>
#include <Tervex/Screen/Buffer.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>

using namespace tervex;

namespace {

class DebugOverlay : public ::testing::Test {
protected:
    DebugOverlay()
        : view(QRect(0, 0, 400, 200), testMonoFont(), smallRing())
    {
        view.setTerminalDelegate(&delegate);
        // Keeps the grid at 6 by 3, whatever number of cells the pixel frame would hold.
        view.resizeGrid(6, 3);
    }

    static TerminalOptions smallRing()
    {
        TerminalOptions options = TerminalOptions::defaultOptions();
        options.cols = 6;
        options.rows = 3;
        options.scrollback = 4;
        return options;
    }

    void toggle()
    {
        QKeyEvent event(QEvent::KeyPress, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
        // sendEvent delivers before it returns, so the overlay can be checked right after a
        // toggle.
        QCoreApplication::sendEvent(&view, &event);
    }

    // Declared before the view, so it is destroyed after the view that reports to it.
    RecordingViewDelegate delegate;
    TerminalView view;
};

TEST_F(DebugOverlay, ToggledByItsKeyWithoutSendingIt)
{
    EXPECT_EQ(view.debug(), nullptr);
    toggle();
    ASSERT_NE(view.debug(), nullptr);
    EXPECT_EQ(view.debug()->parentWidget(), &view);
    EXPECT_EQ(view.debug()->geometry(), QRect(200, 0, 200, 200));
    const QImage image = view.debug()->grab().toImage();
    EXPECT_EQ(image.pixelColor(image.width() - 1, 0), QColor(Qt::white));
    toggle();
    EXPECT_EQ(view.debug(), nullptr);
    EXPECT_EQ(delegate.sent, "");
}

TEST_F(DebugOverlay, StatusFollowsEachDisplayUpdate)
{
    view.setDebugOverlayVisible(true);
    TerminalDebugView& debug = *view.debug();
    EXPECT_EQ(debug.statusText().toStdString(), "WAITING");
    view.feed(std::string_view("a\r\nb\r\nc\r\nd\x1b[3;5H"));
    view.updateDisplay();
    // Four lines on three rows scroll once, hence yBase 1. CSI 3;5H counts from 1, which gives x 4
    // and y 2. The 7 is 3 rows plus 4 of scrollback.
    EXPECT_EQ(debug.statusText().toStdString(), "x: 4 y: 2 yDisp: 1 yBase: 1 clc: 7 startIndex: 0");
    view.feed(std::string_view("\x1b[?1049h\x1b[H"));
    view.updateDisplay();
    EXPECT_TRUE(debug.statusText().startsWith("x: 0 y: 0 yDisp: 0 yBase: 0 clc: ")) << "the alternate screen's counters";
}

TEST_F(DebugOverlay, RowsShowRingSlotsWithTheirMarkers)
{
    view.setDebugOverlayVisible(true);
    TerminalDebugView& debug = *view.debug();
    view.feed(std::string_view("a\r\nb\r\nc\r\nd\r\ne"));
    const Buffer& buffer = view.getTerminal().displayBuffer();
    ASSERT_EQ(buffer.yBase(), 2) << view.getTerminal().cols << "x" << view.getTerminal().rows;
    // The left half shows the storage slot with the row's number, the right half the ring line
    // with that number; the figure after the colon is the slot holding that line. D marks yDisp
    // and B marks yBase.
    EXPECT_EQ(debug.rowText(2).toStdString(), "[002:002]DBc     [002]DBc     ") << "following the output both markers sit together";
    EXPECT_EQ(debug.rowText(5).toStdString(), "[005:005]        [005]  <empty>") << "a slot past the ring's lines";
    view.scrollTo(0);
    EXPECT_EQ(debug.rowText(0).toStdString(), "[000:000]D a     [000]D a     ");
    EXPECT_EQ(debug.rowText(2).toStdString(), "[002:002] Bc     [002] Bc     ");
    view.feed(std::string_view("\r\nf\r\ng\r\nh\r\ni"));
    EXPECT_EQ(debug.rowText(0).toStdString(), "[000:002]D h     [000]D c     ")
        << "a full ring starts further on in its storage";
    EXPECT_EQ(debug.getDebugString(nullptr, 6).toStdString(), "<empty>");
}

// CSI 47 b repeats the x before it, making 48 cells or eight full rows. The cells of a row's text
// start at 11, after a nine-character label and two markers.
TEST_F(DebugOverlay, SlotsOfRepeatedRowsShowTheirCells)
{
    view.setDebugOverlayVisible(true);
    TerminalDebugView& debug = *view.debug();
    // Whole rows repeated: the four that grow the ring, in storage slots 3 to 6, are not read until shown.
    view.feed(std::string_view("a\r\nb\x1b[3;1Hx\x1b[47b"));
    // From the end, so that no slot is shown after the read of its ring line made it.
    for (std::int64_t slot = 6; slot >= 3; --slot)
        EXPECT_EQ(debug.rowText(slot).left(17).toStdString().substr(11), "xxxxxx") << slot;
}

} // namespace
