#include "../ViewTestSupport.h"
#include "peers/TestLimits.h"

#include <Tervex/Qt/Support/QtScheduler.h>
#include <Tervex/Qt/View/CaretView.h>
#include <Tervex/Qt/View/TerminalView.h>
#include <Tervex/Render/ColorConversion.h>
#include <Tervex/Support/Base64.h>

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QImage>
#include <QPaintEvent>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include <optional>

using namespace tervex;
using namespace std::chrono_literals;

namespace {

// A view of 20 by 4 cells on black with white text, painted offscreen.
class FrameDrawing : public ::testing::Test {
protected:
    FrameDrawing()
        : view(QRect(0, 0, 400, 200), testMonoFont(12))
    {
        view.setNativeForegroundColor(Qt::white);
        view.setNativeBackgroundColor(Qt::black);
        // A caret of its own colour, so that it never passes for the text's ink.
        view.setCaretColor(Qt::red);
        cell = *view.cellDimension();
    }

    QImage paint(std::string_view bytes)
    {
        view.getTerminal().feed(bytes);
        return view.grab().toImage();
    }

    // The pixel at a fraction of cell (col, row).
    QColor at(const QImage& image, int col, int row, double fx, double fy) const
    {
        const double scale = image.devicePixelRatio();
        return image.pixelColor(int((col + fx) * cell.width() * scale), int((row + fy) * cell.height() * scale));
    }

    int inkInCell(const QImage& image, int col, int row, const QColor& colour) const
    {
        const double scale = image.devicePixelRatio();
        int count = 0;
        for (int y = int(row * cell.height() * scale); y < int((row + 1) * cell.height() * scale); ++y)
            for (int x = int(col * cell.width() * scale); x < int((col + 1) * cell.width() * scale); ++x)
                count += image.pixelColor(x, y) == colour;
        return count;
    }

    TerminalView view;
    QSizeF cell;
};

// Notes the region of each paint the view gets.
class PaintRegions : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            regions.push_back(static_cast<QPaintEvent*>(event)->region());
        return false;
    }
    std::vector<QRegion> regions;
};

// The view shown in a window, painted as Qt paints it: the window keeps its pixels between
// paints, and a paint covers only the region asked for since the last one.
class ShownFrame : public FrameDrawing {
protected:
    ShownFrame()
    {
        view.installEventFilter(&paints);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
        EXPECT_TRUE(nextPaint());
    }

    // Waits for the paint that the updates asked for so far bring.
    bool nextPaint()
    {
        const std::size_t before = paints.regions.size();
        return QTest::qWaitFor([&] { return paints.regions.size() > before; }, kelvo::test::liveWaitMilliseconds);
    }

    QImage shown() const { return view.screen()->grabWindow(view.winId()).toImage(); }

    PaintRegions paints;
};

int differingPixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return a.width() * a.height();
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            count += a.pixel(x, y) != b.pixel(x, y);
    return count;
}

QColor palette(TerminalView& view, int index)
{
    return ColorConversion::make(view.getTerminal().ansiColors()[std::size_t(index)]).toRgb();
}

} // namespace

TEST_F(FrameDrawing, TextAndBackgroundTakeTheirColours)
{
    const QImage image = paint("\x1b[31;42mX\x1b[0m");
    const QColor green = palette(view, 2);
    EXPECT_EQ(at(image, 0, 0, 0.05, 0.05), green);
    EXPECT_GT(inkInCell(image, 0, 0, palette(view, 1)), 0);
    EXPECT_EQ(at(image, 1, 0, 0.5, 0.5), QColor(Qt::black));
    EXPECT_EQ(inkInCell(image, 2, 0, Qt::white), 0);
}

TEST_F(FrameDrawing, InverseSwapsTheDefaults)
{
    const QImage image = paint("\x1b[7m \x1b[0m");
    EXPECT_EQ(at(image, 0, 0, 0.5, 0.5), QColor(Qt::white));
    EXPECT_EQ(at(image, 1, 0, 0.5, 0.5), QColor(Qt::black));
}

TEST_F(FrameDrawing, UnderlineSitsBelowTheBaselineInsideItsCell)
{
    const QImage image = paint("\x1b[4m \x1b[0m\r\n ");
    const double scale = image.devicePixelRatio();
    const QRawFont normal = QRawFont::fromFont(view.fontSet().normal);
    const double baselineY = cell.height() - std::ceil(normal.descent() + normal.leading());
    int firstInk = -1;
    for (int y = 0; y < int(cell.height() * scale); ++y) {
        if (image.pixelColor(int(cell.width() * scale / 2), y) == QColor(Qt::white)) {
            firstInk = y;
            break;
        }
    }
    ASSERT_GE(firstInk, 0);
    EXPECT_GE(firstInk / scale, baselineY);
    EXPECT_LT(firstInk / scale, cell.height());
    EXPECT_EQ(inkInCell(image, 0, 1, Qt::white), 0);
}

TEST_F(FrameDrawing, BoxDrawingCellIsALineAcrossItsMiddle)
{
    const QImage image = paint("\xe2\x94\x80");
    EXPECT_EQ(at(image, 0, 0, 0.5, 0.1), QColor(Qt::black));
    EXPECT_EQ(at(image, 0, 0, 0.5, 0.9), QColor(Qt::black));
    // The line runs from edge to edge of the cell.
    int rowsInked = 0;
    const double scale = image.devicePixelRatio();
    for (int y = 0; y < int(cell.height() * scale); ++y) {
        if (image.pixelColor(0, y) == QColor(Qt::white) && image.pixelColor(int(cell.width() * scale) - 1, y) == QColor(Qt::white))
            ++rowsInked;
    }
    EXPECT_GE(rowsInked, 1);
    EXPECT_EQ(inkInCell(image, 1, 0, Qt::white), 0);
}

TEST_F(FrameDrawing, ReverseVideoRepaintsTheDefaultBackground)
{
    const QImage image = paint("\x1b[?5h");
    EXPECT_EQ(at(image, 3, 2, 0.5, 0.5), QColor(Qt::white));
}

// Emoji presentation is drawn in colour, from the colour emoji face, not from the first text face
// that has a glyph for it.
TEST_F(FrameDrawing, EmojiPresentationIsDrawnInColour)
{
    if (!QFontDatabase::hasFamily(QStringLiteral("Noto Color Emoji")))
        GTEST_SKIP() << "no colour emoji font here";
    for (const char* emoji : {"\xf0\x9f\x98\x80", "\xe2\x9d\xa4\xef\xb8\x8f"}) {
        SCOPED_TRACE(emoji);
        const QImage image = paint(std::string("\x1b[2J\x1b[H\x1b[?25l") + emoji);
        const double scale = image.devicePixelRatio();
        int colourful = 0;
        for (int y = 0; y < int(cell.height() * scale); ++y)
            for (int x = 0; x < int(2 * cell.width() * scale); ++x)
                colourful += image.pixelColor(x, y).saturation() > 100;
        EXPECT_GT(colourful, 10);
    }
}

// Scrolled back, the strip below the last full row shows the background, never the top of the
// history row after it.
TEST_F(FrameDrawing, StripBelowTheLastRowStaysBackgroundWhileScrolledBack)
{
    std::string lines;
    for (int i = 0; i < 30; ++i)
        lines += "\x1b[41m                    \x1b[m\r\n";
    view.getTerminal().feed(lines);
    view.scrollUp(10);
    const QImage image = view.grab().toImage();
    const int rows = int(view.getTerminal().rows);
    const double strip = view.height() - rows * cell.height();
    ASSERT_GT(strip, 2);
    EXPECT_NE(at(image, 3, rows - 1, 0.5, 0.5), QColor(Qt::black));
    EXPECT_EQ(at(image, 3, rows, 0.5, strip / cell.height() / 2), QColor(Qt::black));
}

// Ink reaching out of a row's band: stacked capitals into the row above, stacked marks into the
// row below. After one row changes, the paint Qt makes for it leaves the window as a whole paint
// draws it: no ink left behind where the row drew before, none cut off where it draws now, and
// none of a neighbour's ink wiped from the changed row's band.
TEST_F(ShownFrame, ARowChangeRepaintsTheInkItsRowsReachWith)
{
    // From column 13 on, right of every plain row's text.
    const std::string tall = "\x1b[13G\xe1\xba\xaa\xe1\xbb\x96\xc7\xba tall";
    const std::string deep = "\x1b[13Gg\xcc\xa3\xcc\xa4\xcc\xb0 deep";
    const auto screen = [](const std::string& second, const std::string& third) {
        return "\x1b[?25l\x1b[2J\x1b[1;1Hfirst\x1b[2;1Hsecond" + second + "\x1b[3;1Hthird" + third + "\x1b[4;1Hfourth";
    };
    struct Case {
        const char* name;
        std::string start;
        std::string edit;
        int reachingRow; // the row whose ink reaches out, before the edit or after it
    };
    // A row holding an image is measured from its prepared text, not from its cells.
    const std::string image = "\x1b[3;7H\x1b_Ga=T,f=32,s=2,v=2,c=1,r=1,C=1,i=9;"
        + base64Encode(std::vector<std::uint8_t>(16, 200)) + "\x1b\\";
    const std::vector<Case> cases{
        {"stacked capitals become plain", screen("", tall), "\x1b[3;1H\x1b[2Kplain", 2},
        {"a row beside an image becomes tall", screen("", "") + image, "\x1b[3;1H" + tall, 2},
        {"a plain row becomes tall", screen("", ""), "\x1b[3;1H\x1b[2Kplain" + tall, 2},
        {"stacked marks are cleared", screen(deep, ""), "\x1b[2;1H\x1b[2K", 1},
        {"the row under stacked marks changes", screen(deep, ""), "\x1b[3;1H\x1b[2Kchanged", 1},
        {"the row over stacked capitals changes", screen("", tall), "\x1b[2;1H\x1b[2Kchanged", 2},
        {"a doubled row over stacked capitals changes", screen("", tall) + "\x1b[2;1H\x1b#3",
            "\x1b[2;1H\x1b[2Kchanged", 2},
    };
    // Lit pixels under the reaching text, outside its row's band.
    const auto reach = [&](const QImage& frame, int row) {
        const double scale = frame.devicePixelRatio();
        int ink = 0;
        for (int y = 0; y < frame.height(); ++y) {
            if (y >= int(row * cell.height() * scale) && y < int(std::ceil((row + 1) * cell.height() * scale)))
                continue;
            for (int x = int(12 * cell.width() * scale); x < int(16 * cell.width() * scale); ++x)
                ink += QColor(frame.pixel(x, y)).lightness() > 40;
        }
        return ink;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view.feed(c.start);
        view.updateDisplay();
        view.update();
        ASSERT_TRUE(nextPaint());
        const QImage before = shown();
        view.getTerminal().feed(c.edit);
        view.updateDisplay();
        ASSERT_TRUE(nextPaint());
        const QImage partial = shown();
        EXPECT_LT(paints.regions.back().boundingRect().height(), view.height() / 2) << "a paint of a few rows";
        view.update();
        ASSERT_TRUE(nextPaint());
        const QImage whole = shown();
        EXPECT_GT(std::max(reach(before, c.reachingRow), reach(whole, c.reachingRow)), 10) << "ink out of the band";
        EXPECT_GT(differingPixels(before, whole), 0) << "the edit shows";
        EXPECT_EQ(differingPixels(partial, whole), 0);
    }
}

// The echo of a key is painted within the feed that brings it, at most once a frame: output
// later in the same frame waits for the event loop's paint.
TEST_F(ShownFrame, TheEchoOfAKeyIsPaintedWithinItsFeedOnceAFrame)
{
    auto now = std::chrono::steady_clock::now();
    view.displayClock = [&] { return now; };
    struct Step {
        std::chrono::milliseconds after;
        bool paintedAtOnce;
    };
    for (const Step step : {Step{0ms, true}, Step{16ms, false}, Step{1ms, true}, Step{17ms, true}}) {
        now += step.after;
        view.send(std::string_view("x"));
        const std::size_t before = paints.regions.size();
        view.feed(std::string_view("x"));
        EXPECT_EQ(paints.regions.size() > before, step.paintedAtOnce) << step.after.count() << " ms later";
        if (!step.paintedAtOnce) {
            EXPECT_TRUE(nextPaint());
        }
    }
}

// While output keeps coming after a costly frame, its update waits for the pace: a frame drawn
// meanwhile moves the pace on, and the last output is painted once the frame is due. A key's
// echo is painted within its feed all the same; the output after it waits again.
TEST_F(ShownFrame, OutputAfterACostlyFrameWaitsForThePaceButAKeysEchoDoesNot)
{
    auto now = std::chrono::steady_clock::now();
    view.displayClock = [&] { return now; };
    auto& timers = static_cast<QtScheduler&>(view.scheduler());
    const auto costlyFrame = [&] {
        view.framePacer().frameDrawn(now, now + 30ms);
        now += 30ms;
    };
    // A paint this test does not time would move the pace on by itself.
    const auto quietPaints = [&] { return paints.regions.size(); };

    costlyFrame();
    const std::size_t before = quietPaints();
    view.feed(std::string_view("a"));
    EXPECT_TRUE(view.pendingDisplay());
    EXPECT_EQ(timers.pendingIntervals().back(), 60) << "twice the frame's cost";
    costlyFrame();
    now += 20ms;
    ASSERT_TRUE(QTest::qWaitFor([&] { return timers.pendingIntervals().back() == 40; }, kelvo::test::liveWaitMilliseconds))
        << "the frame drawn meanwhile asks for another wait";
    EXPECT_EQ(quietPaints(), before);
    EXPECT_TRUE(view.pendingDisplay());
    now += 40ms;
    ASSERT_TRUE(nextPaint()) << "the last output is painted";
    EXPECT_FALSE(view.pendingDisplay());

    costlyFrame();
    view.send(std::string_view("x"));
    const std::size_t echoed = quietPaints();
    view.feed(std::string_view("x"));
    EXPECT_GT(quietPaints(), echoed) << "the echo is painted within its feed";
    costlyFrame();
    view.feed(std::string_view("y"));
    EXPECT_TRUE(view.pendingDisplay()) << "the output after the echo waits for the pace";
    now += 60ms;
    EXPECT_TRUE(nextPaint());
}

// Frames that show output set the pace; a paint the window asks for does not, so that output
// after an expose or a resize is drawn as soon as after any quiet time.
TEST_F(ShownFrame, OnlyFramesThatShowOutputSetThePace)
{
    auto now = std::chrono::steady_clock::now() + 1s;
    view.displayClock = [&] { return now; };
    view.update();
    ASSERT_TRUE(nextPaint());
    EXPECT_TRUE(view.framePacer().frameDue(now)) << "a paint of the window";
    view.feed(std::string_view("output"));
    view.updateDisplay();
    ASSERT_TRUE(nextPaint());
    EXPECT_FALSE(view.framePacer().frameDue(now)) << "a frame of output";
}

// A character typed on a row whose ink stays in its band repaints that band alone, whatever
// the rows around it reach down or up to within their own bands.
TEST_F(ShownFrame, ATypedCharacterRepaintsItsRowAlone)
{
    view.feed(std::string_view("\x1b[?25l\x1b[2J\x1b[1;1Hgjpqy |\x1b[2;1H$ \x1b[3;1HTAB{}\x1b[2;3H"));
    view.updateDisplay();
    view.update();
    ASSERT_TRUE(nextPaint());
    const std::uint64_t rowsBefore = view.rowsPainted();
    view.feed(std::string_view("x"));
    view.updateDisplay();
    ASSERT_TRUE(nextPaint());
    EXPECT_EQ(view.rowsPainted() - rowsBefore, 1u);
    const QRect band(0, int(std::floor(cell.height())), view.scroller()->x(),
        int(std::ceil(2 * cell.height())) - int(std::floor(cell.height())));
    EXPECT_EQ(paints.regions.back().boundingRect(), band);
}

// The scroller beside a row does not change with it, and its paint would cost an echo more than
// the row's own.
TEST_F(ShownFrame, AnEchoLeavesTheScrollerUnpainted)
{
    ASSERT_TRUE(view.scroller()->isVisible());
    PaintRegions scrollerPaints;
    view.scroller()->installEventFilter(&scrollerPaints);
    view.send(std::string_view("x"));
    const std::size_t before = paints.regions.size();
    view.feed(std::string_view("x"));
    EXPECT_GT(paints.regions.size(), before);
    EXPECT_TRUE(scrollerPaints.regions.empty());
}

// A host may switch screens thousands of times in one read: the scroller follows once the read
// is in, and one that ends on the screen it began with leaves the scroller (and the rows under
// it) unpainted.
TEST_F(ShownFrame, ScreensSwitchedBackAndForthInOneFeedLeaveTheScrollerUnpainted)
{
    const auto hundredTimes = [](std::string_view text) {
        std::string all;
        for (int i = 0; i < 100; ++i)
            all += text;
        return all;
    };
    view.feed(hundredTimes("line\r\n"));
    ASSERT_TRUE(nextPaint());
    ASSERT_TRUE(view.scroller()->isEnabled());
    PaintRegions scrollerPaints;
    view.scroller()->installEventFilter(&scrollerPaints);
    view.feed(hundredTimes("\x1b[?1049hx\x1b[?1049l"));
    ASSERT_TRUE(nextPaint());
    EXPECT_TRUE(view.scroller()->isEnabled());
    EXPECT_TRUE(scrollerPaints.regions.empty());
}

// The window keeps its pixels between paints: wherever the caret moves, hides or changes, the
// cells it left show no trace of it.
TEST_F(ShownFrame, TheCaretLeavesNoTraceInTheCellsItLeaves)
{
    const QColor green(0, 255, 0);
    // Pixels of the caret's colours in a rectangle of cells, in the terminal's whole area without one.
    const auto caretInk = [&](const QImage& image, const QColor& colour, std::optional<QRect> cells = {}) {
        const double scale = image.devicePixelRatio();
        const QRect area = cells ? QRectF(cells->x() * cell.width() * scale, cells->y() * cell.height() * scale,
                               cells->width() * cell.width() * scale, cells->height() * cell.height() * scale)
                                       .toRect()
                                 : QRect(0, 0, int(view.scroller()->x() * scale), image.height());
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                count += image.pixelColor(x, y) == colour;
        return count;
    };
    struct Step {
        const char* name;
        std::string_view bytes;
        std::optional<QRect> caret; // in cells
        QColor colour; // the caret's, given to the view first
    };
    const Step steps[] = {
        {"a character printed", "a", QRect(1, 0, 1, 1), Qt::red},
        {"moved without output", "\x1b[3C", QRect(4, 0, 1, 1), Qt::red},
        {"hidden by the program", "\x1b[?25l", std::nullopt, Qt::red},
        {"shown again elsewhere", "\x1b[3;6H\x1b[?25h", QRect(5, 2, 1, 1), Qt::red},
        {"over a wide character", "\xe4\xb8\xad\b\b", QRect(5, 2, 2, 1), Qt::red},
        {"to the next row", "\r\n", QRect(0, 3, 1, 1), Qt::red},
        {"its colour changed in place", "", QRect(0, 3, 1, 1), green},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        view.setCaretColor(step.colour);
        view.feed(step.bytes);
        view.updateDisplay();
        const auto inCaret = [&](const QImage& image) { return step.caret ? caretInk(image, step.colour, step.caret) : 0; };
        const auto settled = [&](const QImage& image) {
            const int ink = inCaret(image);
            return (!step.caret || ink > 0) && caretInk(image, Qt::red) + caretInk(image, green) == ink;
        };
        (void)QTest::qWaitFor([&] { return settled(shown()); }, kelvo::test::liveWaitMilliseconds);
        const QImage image = shown();
        if (step.caret) {
            EXPECT_GT(inCaret(image), 0);
        }
        EXPECT_EQ(caretInk(image, Qt::red) + caretInk(image, green), inCaret(image));
    }
}

// The caret is the view's own ink: an echo that moves it paints no other widget.
TEST_F(ShownFrame, AnEchoPaintsTheViewAlone)
{
    PaintRegions childPaints;
    for (QWidget* child : view.findChildren<QWidget*>())
        child->installEventFilter(&childPaints);
    view.send(std::string_view("x"));
    const std::size_t before = paints.regions.size();
    view.feed(std::string_view("x"));
    EXPECT_GT(paints.regions.size(), before);
    EXPECT_TRUE(childPaints.regions.empty());
}

// A blinking caret's hidden phase shows the cell beneath it, and the next phase the caret again.
TEST_F(ShownFrame, ABlinkingCaretComesAndGoes)
{
    view.setCaretViewTracksFocus(false);
    view.getTerminal().setCursorStyle(CursorStyle::blinkBlock);
    view.updateCaretView();
    view.caretView()->setBlinkPhase(50);
    const auto caretShows = [&] { return inkInCell(shown(), 0, 0, Qt::red) > 0; };
    // The pixels follow a phase at the next paint, so both are waited for together.
    for (const bool shows : {false, true, false}) {
        SCOPED_TRACE(shows ? "shown" : "hidden");
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return view.caretView()->blinkPhaseVisible() == shows && caretShows() == shows; }, kelvo::test::liveWaitMilliseconds));
    }
}
