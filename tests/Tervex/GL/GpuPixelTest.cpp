#include "GlTestSupport.h"

#include <Tervex/GL/GpuTerminalRenderer.h>
#include <Tervex/GL/GpuTerminalSurface.h>
#include <Tervex/GL/TerminalViewGpuSource.h>
#include <Tervex/Qt/View/TerminalView.h>

#include <QScrollBar>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFontDatabase>
#include <QImage>
#include <QOpenGLWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

using namespace tervex;

namespace {

// Text, colours, every underline style, strikethrough, box drawing, blocks, powerline and
// double-width and double-height rows.
constexpr std::string_view fixedScreen = "\x1b[?25l"
                                         "plain \x1b[1mbold\x1b[0m \x1b[31mred\x1b[0m \x1b[42;30mgreen bg\x1b[0m "
                                         "\x1b[38;2;200;120;40;48;2;20;40;90mtrue colour\x1b[0m\r\n"
                                         "\x1b[4msingle\x1b[0m \x1b[4:2mdouble\x1b[0m \x1b[4:3mcurly\x1b[0m "
                                         "\x1b[4:4mdotted\x1b[0m \x1b[4:5mdashed\x1b[0m \x1b[9mstrike\x1b[0m\r\n"
                                         "\x1b[58;5;196m\x1b[4mcoloured underline\x1b[0m \x1b[7mreverse\x1b[0m\r\n"
                                         "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x80\xe2\x94\xac\xe2\x94\x80\xe2\x94\x90 "
                                         "\xe2\x96\x88\xe2\x96\x93\xe2\x96\x92\xe2\x96\x91\xe2\x96\x80\xe2\x96\x84 "
                                         "\x1b[44m\xee\x82\xb0\x1b[0m \xe2\x95\x94\xe2\x95\x90\xe2\x95\x97\r\n"
                                         "\xe2\x94\x82"
                                         "ab\xe2\x94\x82"
                                         "c\xe2\x94\x82 caf\xc3\xa9 e\xcc\x81 {[()]} |_~^ 0123456789\r\n"
                                         "\xe2\x94\x94\xe2\x94\x80\xe2\x94\x80\xe2\x94\xb4\xe2\x94\x80\xe2\x94\x98 "
                                         "The quick brown fox jumps over the lazy dog\r\n"
                                         "\x1b#6\x1b[35mdouble width\x1b[0m\r\n\x1b#3tall\r\n\x1b#4tall";

// A 16x16 image of RGB pixels, sent as kitty image 42 with `action`: its top `topPixels` red,
// the rest `rest`.
std::string kittyImage42(const char* action, QColor rest = QColor(250, 20, 20), int topPixels = 0)
{
    QByteArray pixels;
    for (int i = 0; i < 16 * 16; ++i) {
        const QColor colour = i < topPixels ? QColor(250, 20, 20) : rest;
        pixels.append(char(colour.red())).append(char(colour.green())).append(char(colour.blue()));
    }
    return std::string("\x1b_G") + action + ",f=24,s=16,v=16,i=42,q=2;" + pixels.toBase64().toStdString() + "\x1b\\";
}

// A red 16x16 kitty image placed over 2x2 cells through Unicode placeholders.
std::string placeholderScreen()
{
    const std::string placeholder = "\xf4\x8e\xbb\xae";
    const std::string zero = "\xcc\x85";
    const std::string one = "\xcc\x8d";
    return "\x1b[?25l" + kittyImage42("a=T,U=1,c=2,r=2") + "\x1b[38;5;42m" + placeholder + zero + zero + placeholder + zero + "\r\n" + placeholder + one + zero
        + placeholder + one + one + "\x1b[m";
}

struct FrameDifference {
    int maxChannel = 0;
    double meanChannel = 0;
    int pixelsOver = 0; // pixels whose largest channel difference exceeds the tolerance
};

FrameDifference compare(const QImage& a, const QImage& b, int tolerance)
{
    FrameDifference result;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    const int w = std::min(x.width(), y.width());
    const int h = std::min(x.height(), y.height());
    double sum = 0;
    for (int j = 0; j < h; ++j) {
        for (int i = 0; i < w; ++i) {
            const QRgb p = x.pixel(i, j);
            const QRgb q = y.pixel(i, j);
            const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                std::abs(qBlue(p) - qBlue(q))});
            result.maxChannel = std::max(result.maxChannel, d);
            result.pixelsOver += d > tolerance;
            sum += d;
        }
    }
    result.meanChannel = sum / std::max(1, w * h);
    return result;
}

const QColor caretColour(40, 200, 90);

// The caret's blink clock, advanced by the test.
class ManualBlinkClock : public Scheduler {
public:
    Token scheduleAfter(std::chrono::duration<double>, std::function<void()> work) override
    {
        pending_[++next_] = std::move(work);
        return next_;
    }
    void cancel(Token token) override { pending_.erase(token); }
    // Runs what is due at the next tick.
    void tick()
    {
        auto due = std::move(pending_);
        pending_.clear();
        for (auto& [token, work] : due)
            work();
    }
    std::size_t pendingCount() const { return pending_.size(); }

private:
    Token next_ = 0;
    std::map<Token, std::function<void()>> pending_;
};

QFont emojiFont()
{
    static const int id = QFontDatabase::addApplicationFont("/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf");
    return QFont(QFontDatabase::applicationFontFamilies(id).value(0));
}

class GpuPixels : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (auto reason = glUnavailableReason())
            GTEST_SKIP() << "no GL 3.3 context here: " << *reason;
        view = std::make_unique<TerminalView>(QRect(0, 0, 640, 200), glTestFont(12));
        view->setNativeForegroundColor(QColor(230, 230, 230));
        view->setNativeBackgroundColor(QColor(16, 16, 16));
        view->setCaretColor(caretColour);
        options.blinkScheduler = blinkClock;
        view->setFrameRendererFactory(GpuTerminalSurface::factory(options));
        view->show();
        ASSERT_TRUE(waitUntil([&] { return view->windowHandle() && view->windowHandle()->isExposed(); }));
    }

    // Feeds `text` and waits until the view has taken it in.
    void feedAndSettle(std::string_view text)
    {
        view->feed(text);
        ASSERT_TRUE(waitUntil([&] { return !view->pendingDisplay(); }));
    }

    // The first GL surface in a window makes Qt make the window again, which takes its focus:
    // done once before a test sets the focus.
    void composeWithGl()
    {
        view->setUseMetal(true);
        ASSERT_TRUE(waitUntil([&] { return view->metalRendererStatus().state == MetalRendererStatus::State::healthy; }));
        view->setUseMetal(false);
    }

    void focus(bool focused)
    {
        if (focused) {
            view->activateWindow();
            view->setFocus();
        } else {
            view->clearFocus();
        }
        ASSERT_TRUE(waitUntil([&] { return view->hasFocus() == focused; }));
    }

    // The CPU frame of what the view shows now, the GPU path switched off for it.
    QImage cpuFrame()
    {
        view->setUseMetal(false);
        return view->grab().toImage();
    }

    // The CPU frame first, then the GPU surface's frame of the same screen.
    std::pair<QImage, QImage> drawBoth()
    {
        QImage cpu = view->grab().toImage();
        // Images are decoded off the GUI thread when a frame first needs them: the next frame shows them.
        if (view->imageSources().pendingDecodeCount() != 0) {
            EXPECT_TRUE(waitUntil([&] { return view->imageSources().pendingDecodeCount() == 0; }));
            cpu = view->grab().toImage();
        }
        view->setUseMetal(true);
        EXPECT_TRUE(waitUntil([&] { return view->metalRendererStatus().state == MetalRendererStatus::State::healthy; }));
        if (!surface())
            return {cpu, QImage()};
        return {cpu, surface()->grabFramebuffer()};
    }

    GpuTerminalSurface* surface() const { return dynamic_cast<GpuTerminalSurface*>(view->metalRenderer()); }
    TerminalViewGpuSource& source() const { return static_cast<TerminalViewGpuSource&>(surface()->source()); }

    // Asks for a frame and waits until it is presented.
    bool presentAgain()
    {
        const std::uint64_t presented = view->metalRendererStatus().presentedFrameCount;
        view->requestMetalDisplay();
        return waitUntil([&] { return view->metalRendererStatus().presentedFrameCount > presented; });
    }

    // Both frames alike over the grid, within what two rasterisers of one glyph differ by.
    void expectSameFrame(const QImage& cpu, const QImage& gpu)
    {
        ASSERT_EQ(cpu.height(), gpu.height());
        // The scroller is a widget of its own beside the grid, not part of either frame.
        const double ratio = view->devicePixelRatioF();
        const int gridWidth
            = view->scroller() && view->scroller()->isVisible() ? int(view->scroller()->x() * ratio) : cpu.width();
        const QRect grid(0, 0, gridWidth, cpu.height());
        EXPECT_EQ(gpu.width(), gridWidth) << "the surface leaves the scroller uncovered";
        const FrameDifference difference = compare(cpu.copy(grid), gpu.copy(grid), 48);
        std::printf("GPU against CPU: max channel difference %d, mean %.4f, pixels over 48: %d of %d\n",
            difference.maxChannel, difference.meanChannel, difference.pixelsOver, grid.width() * grid.height());
        EXPECT_LT(difference.meanChannel, 0.5);
        EXPECT_LE(difference.pixelsOver, grid.width() * grid.height() / 1000);
    }

    std::shared_ptr<ManualBlinkClock> blinkClock = std::make_shared<ManualBlinkClock>();
    GpuTerminalSurface::Options options = askedForGpu();
    std::unique_ptr<TerminalView> view;
};

TEST_F(GpuPixels, FixedScreenMatchesTheCpuFrame)
{
    view->getTerminal().feed(fixedScreen);
    const auto [cpu, gpu] = drawBoth();
    ASSERT_FALSE(gpu.isNull());
    if (const char* dump = std::getenv("TERVEX_GL_TEST_DUMP")) {
        cpu.save(QString::fromLocal8Bit(dump) + "/cpu.png");
        gpu.save(QString::fromLocal8Bit(dump) + "/gpu.png");
    }
    expectSameFrame(cpu, gpu);
}

// Plain cells take the face's glyph directly; in the same piece of text sit cells that take the
// general way: a combining mark, wide characters, a selector, characters the face lacks.
TEST_F(GpuPixels, PlainCellsBesideOtherCellsInOnePieceMatchTheCpuFrame)
{
    const std::string mixed = "ab e\xcc\x81 cd \xe4\xb8\xad\xe6\x96\x87 ef \xe2\x98\x83\xef\xb8\x8e gh "
                              "\xe0\xb8\x81 ij \xf0\x9f\x98\x80 kl \xc3\xa9t\xc3\xa9 {[~]}";
    struct Case {
        const char* name;
        std::string attributes;
    };
    const std::vector<Case> cases{
        {"default attributes", ""},
        {"bold and coloured", "\x1b[1;32m"},
        {"italic on a background", "\x1b[3;44m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view->setUseMetal(false);
        feedAndSettle("\x1b[?25l\x1b[2J\x1b[H\x1b[m" + c.attributes + mixed + "\r\n" + mixed + "\x1b[m");
        const auto [cpu, gpu] = drawBoth();
        ASSERT_FALSE(gpu.isNull());
        expectSameFrame(cpu, gpu);
    }
}

// Images come to the GPU path as rows the CPU path paints; the caret is drawn by each path its
// own way. A point of each is checked too, so that a frame missing them on both sides fails.
TEST_F(GpuPixels, ImagesAndTheCaretMatchTheCpuFrame)
{
    // 16 by 16 pixels of one colour, base64 of raw RGB.
    const auto kitty = [](QColor colour) {
        QByteArray pixels;
        for (int i = 0; i < 16 * 16; ++i)
            pixels.append(char(colour.red())).append(char(colour.green())).append(char(colour.blue()));
        return "\x1b_Ga=T,f=24,s=16,v=16;" + pixels.toBase64().toStdString() + "\x1b\\";
    };
    struct Case {
        const char* name;
        std::string screen;
        QPoint probe; // in cells, the cell of what is checked
        QColor expected;
        bool bottom = false; // the cell's lowest line but one rather than its top left
    };
    const std::vector<Case> cases{
        {"kitty image", "\x1b[?25l" + kitty(QColor(250, 20, 20)), {0, 0}, QColor(250, 20, 20)},
        {"sixel image", "\x1b[?25l\x1bPq#1;2;0;0;100#1!24~-!24~\x1b\\", {0, 0}, QColor(0, 0, 255)},
        {"hollow caret", "ab", {2, 0}, caretColour},
        {"block caret", "\x1b[2 qab", {2, 0}, caretColour},
        {"underline caret", "\x1b[4 qab", {2, 0}, caretColour, true},
        {"bar caret", "\x1b[6 qab", {2, 0}, caretColour},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view->setUseMetal(false);
        view->feed(std::string_view("\x1b[2J\x1b[H\x1b[?25h"));
        view->feed(std::string_view(c.screen));
        const bool focused = std::string_view(c.name) != "hollow caret";
        if (focused) {
            view->activateWindow();
            view->setFocus();
        } else {
            view->clearFocus();
        }
        ASSERT_TRUE(waitUntil([&] { return !view->pendingDisplay() && view->hasFocus() == focused; }));
        const auto [cpu, gpu] = drawBoth();
        ASSERT_FALSE(gpu.isNull());
        if (const char* dump = std::getenv("TERVEX_GL_TEST_DUMP")) {
            cpu.save(QString::fromLocal8Bit(dump) + "/" + c.name + "-cpu.png");
            gpu.save(QString::fromLocal8Bit(dump) + "/" + c.name + "-gpu.png");
        }
        expectSameFrame(cpu, gpu);
        const QSizeF cell = *view->cellDimension();
        const QPoint at(int(c.probe.x() * cell.width()) + 1,
            c.bottom ? int((c.probe.y() + 1) * cell.height()) - 2 : int(c.probe.y() * cell.height()) + 1);
        const auto near = [&](QColor found) {
            return std::abs(found.red() - c.expected.red()) + std::abs(found.green() - c.expected.green())
                + std::abs(found.blue() - c.expected.blue())
                < 30;
        };
        EXPECT_TRUE(near(cpu.pixelColor(at))) << "CPU " << cpu.pixelColor(at).name().toStdString();
        EXPECT_TRUE(near(gpu.pixelColor(at))) << "GPU " << gpu.pixelColor(at).name().toStdString();
    }
}

// A kitty image below zero lies under the text, one at or above zero over it; each line image
// gets one texture, kept while its image lives.
TEST_F(GpuPixels, LineImagesLayerAroundTheTextAndKeepOneTextureEach)
{
    QByteArray pixels;
    for (int i = 0; i < 16 * 16; ++i)
        pixels.append(char(20)).append(char(20)).append(char(250));
    const auto image = [&](int z) {
        return "\x1b_Ga=T,f=24,s=16,v=16,z=" + std::to_string(z) + ";" + pixels.toBase64().toStdString() + "\x1b\\";
    };
    const QColor blue(20, 20, 250);
    for (const int z : {-1, 1}) {
        SCOPED_TRACE(z);
        view->setUseMetal(false);
        feedAndSettle("\x1b[2J\x1b[H\x1b[?25l" + image(z) + "\x1b[1;1H\x1b[1mMM\x1b[m");
        const auto [cpu, gpu] = drawBoth();
        ASSERT_FALSE(gpu.isNull());
        expectSameFrame(cpu, gpu);
        const QSizeF cell = *view->cellDimension();
        int letterPixels = 0;
        for (int y = 1; y < int(cell.height()) - 1; ++y) {
            for (int x = 1; x < int(cell.width()) - 1; ++x)
                letterPixels += gpu.pixelColor(x, y).red() > 120;
        }
        if (z < 0)
            EXPECT_GT(letterPixels, 5) << "the letter shows over the image";
        else
            EXPECT_EQ(letterPixels, 0) << "the image covers the letter";

        GpuTerminalRenderer* renderer = surface()->renderer();
        const std::size_t made = renderer->imageTextures().madeCount();
        EXPECT_GT(renderer->imageTextures().size(), 0u);
        view->getTerminal().feed("\x1b[1;5Hx");
        ASSERT_TRUE(presentAgain());
        EXPECT_GT(renderer->lastFrame().rowsRebuilt, 0);
        EXPECT_EQ(renderer->imageTextures().madeCount(), made) << "the rebuilt row reuses its image's texture";
        // The image lives on in the scrollback; its texture goes with its row.
        view->getTerminal().feed(std::string(std::size_t(view->getTerminal().rows + 2), '\n'));
        ASSERT_TRUE(presentAgain());
        auto& lines = view->getTerminal().displayBuffer().lines();
        bool held = false;
        for (std::int64_t i = 0; i < lines.count(); ++i)
            held = held || lines[i].images() != nullptr;
        ASSERT_TRUE(held);
        EXPECT_EQ(renderer->imageTextures().size(), 0u) << "an image scrolled out of view keeps its texture";
    }
}

// A host may stack tens of thousands of placements of one image: slices with the same pixels
// share one texture, and the slices of one texture drawn one after another take one draw.
TEST_F(GpuPixels, PlacementsOfOneImageShareTexturesAndDraws)
{
    QByteArray pixels;
    for (int i = 0; i < 16 * 16; ++i)
        pixels.append(char(250)).append(char(20)).append(char(20)).append(char(127));
    const int children = 120;
    for (const int rows : {1, 2}) {
        SCOPED_TRACE(rows);
        view->setUseMetal(false);
        const std::string size = ",c=2,r=" + std::to_string(rows) + ",q=2\x1b\\";
        std::string screen = "\x1b_Ga=d,d=A\x1b\\\x1b[2J\x1b[?25l\x1b_Ga=t,f=32,s=16,v=16,i=7,q=2;"
            + pixels.toBase64().toStdString() + "\x1b\\\x1b[2;2H\x1b_Ga=p,i=7,p=1,C=1" + size;
        for (int k = 0; k < children; ++k) {
            screen += "\x1b_Ga=p,i=7,p=" + std::to_string(k + 2) + ",P=7,Q=1,H=" + std::to_string(k % 12)
                + ",V=" + std::to_string(k % 5) + size;
        }
        feedAndSettle(screen);
        const auto [cpu, gpu] = drawBoth();
        ASSERT_FALSE(gpu.isNull());
        expectSameFrame(cpu, gpu);
        const QSizeF cell = *view->cellDimension();
        EXPECT_GT(gpu.pixelColor(int(cell.width() * 1.5), int(cell.height() * 1.5)).red(), 200) << "the parent shows";
        GpuTerminalRenderer* renderer = surface()->renderer();
        EXPECT_EQ(renderer->imageTextures().size(), std::size_t(rows)) << "one texture for each row of the placements";
        // Slices of the two rows of a placement take turns on a row, each over the one before.
        if (rows == 1) {
            EXPECT_LT(renderer->lastFrame().drawCalls, 40) << "draws of the same texture in a row go together";
        }
    }
}

TEST_F(GpuPixels, CaretIsABlockWithItsCharacterInTheBackgroundColour)
{
    view->getTerminal().feed("ab\x1b[1;2H");
    auto [cpu, gpu] = drawBoth();
    ASSERT_FALSE(gpu.isNull());
    source().caretFocusOverride = true;
    ASSERT_TRUE(presentAgain());
    gpu = surface()->grabFramebuffer();
    const QSizeF cell = *view->cellDimension();
    int caretPixels = 0;
    int letterPixels = 0;
    for (int y = 0; y < int(cell.height()); ++y) {
        for (int x = int(std::ceil(cell.width())); x < int(2 * cell.width()); ++x) {
            const QColor c = gpu.pixelColor(x, y);
            caretPixels += c == caretColour;
            letterPixels += c.red() < 60;
        }
    }
    EXPECT_GT(caretPixels, cell.width() * cell.height() / 2);
    EXPECT_GT(letterPixels, 4) << "the 'b' under the caret is redrawn in the background colour";

    // Unfocused, the caret is a hollow box: its middle shows the letter on the background.
    source().caretFocusOverride = false;
    ASSERT_TRUE(presentAgain());
    const QImage hollow = surface()->grabFramebuffer();
    EXPECT_EQ(hollow.pixelColor(int(1.5 * cell.width()), 0), caretColour);
    EXPECT_NE(hollow.pixelColor(int(1.5 * cell.width()) - 2, int(cell.height() / 2)), caretColour);
}

TEST_F(GpuPixels, ScrollingOneRowRebuildsOnlyTheNewRow)
{
    std::string lines;
    for (int i = 0; i < 30; ++i)
        lines += "\x1b[3" + std::to_string(i % 7 + 1) + "mline " + std::to_string(i) + " \xe2\x94\x80\xe2\x94\x80\r\n";
    view->getTerminal().feed(lines);
    (void)drawBoth();
    ASSERT_NE(surface(), nullptr);
    GpuTerminalRenderer* renderer = surface()->renderer();
    ASSERT_NE(renderer, nullptr);

    view->getTerminal().feed("\x1b[33mline 31 \xe2\x94\x80\r\n");
    ASSERT_TRUE(presentAgain());
    // The row that scrolled in and the one the caret left; the other rows are only moved.
    EXPECT_LE(renderer->lastFrame().rowsRebuilt, 2);
    EXPECT_EQ(renderer->lastFrame().tilesRasterised, 0u);

    ASSERT_TRUE(presentAgain());
    EXPECT_EQ(renderer->lastFrame().rowsRebuilt, 0);
    EXPECT_EQ(renderer->lastFrame().bytesUploaded, 0u);
}

// A full-screen program writing its window again over the same text: the rows are read again,
// and only the one that changed is drawn and read back.
TEST_F(GpuPixels, RowsWrittenAgainAsTheyWereDrawNothingAgain)
{
    std::string page = "\x1b[?25l\x1b[H";
    for (int i = 0; i < 8; ++i)
        page += "\x1b[3" + std::to_string(i % 7 + 1) + "m\xe2\x86\x92 \xce\xb1\xce\xb2 \xe2\x8c\x98 \xf0\x9f\x98\x80 "
            + std::to_string(i) + " \xe2\x94\x80\r\n";
    view->getTerminal().feed(page);
    (void)drawBoth();
    ASSERT_NE(surface(), nullptr);
    GpuTerminalRenderer* renderer = surface()->renderer();
    ASSERT_NE(renderer, nullptr);
    const QImage first = surface()->grabFramebuffer();

    view->getTerminal().feed(page);
    ASSERT_TRUE(presentAgain());
    EXPECT_GE(renderer->lastFrame().rowsRebuilt, 8);
    EXPECT_EQ(renderer->lastFrame().rowsUnchanged, renderer->lastFrame().rowsRebuilt);
    EXPECT_EQ(renderer->lastFrame().rowsDrawn, 0);
    EXPECT_TRUE(renderer->lastFrame().damage.isEmpty());
    EXPECT_EQ(surface()->grabFramebuffer(), first);

    view->getTerminal().feed("\x1b[3;1H\x1b[35mchanged");
    ASSERT_TRUE(presentAgain());
    EXPECT_EQ(renderer->lastFrame().rowsUnchanged, renderer->lastFrame().rowsRebuilt - 1);
    EXPECT_GE(renderer->lastFrame().rowsDrawn, 1);

    // The same cells in the selection's colours are drawn again.
    view->selectAll();
    ASSERT_TRUE(presentAgain());
    EXPECT_GE(renderer->lastFrame().rowsDrawn, 8);
    const auto [cpu, gpu] = drawBoth();
    expectSameFrame(cpu, gpu);
}

// The caret's lists go through the buffer pool, which gets them back when each frame's fence
// signals: once warm, frames make no new buffers.
TEST_F(GpuPixels, SteadyFramesReuseThePooledCaretBuffers)
{
    feedAndSettle("\x1b[2 qab");
    (void)drawBoth();
    ASSERT_NE(surface(), nullptr);
    source().caretFocusOverride = true;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(presentAgain());
    const GpuBufferPool& pool = surface()->renderer()->bufferPool();
    const std::size_t warm = pool.createdCount();
    EXPECT_GT(warm, 0u);
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(presentAgain());
    EXPECT_EQ(pool.createdCount(), warm);
}

// A kitty image shown through Unicode placeholder cells: each cell shows its piece of the image.
TEST_F(GpuPixels, PlaceholderImagesMatchTheCpuFrame)
{
    feedAndSettle(placeholderScreen());
    const auto [cpu, gpu] = drawBoth();
    ASSERT_FALSE(gpu.isNull());
    expectSameFrame(cpu, gpu);
    const QSizeF cell = *view->cellDimension();
    // The square image is centred over two tall cells: the middle of the placement is red.
    const QPoint middle(int(cell.width()), int(cell.height()));
    EXPECT_EQ(cpu.pixelColor(middle), QColor(250, 20, 20));
    EXPECT_EQ(gpu.pixelColor(middle), QColor(250, 20, 20));
}

// Placeholder cells written where blank cells were draw their image, though the row's text draws
// as it did.
TEST_F(GpuPixels, PlaceholderCellsWrittenOverBlanksShowTheirImage)
{
    feedAndSettle("\x1b[?25l\x1b[H    \r\n    ");
    ASSERT_FALSE(drawBoth().second.isNull());
    feedAndSettle("\x1b[H" + placeholderScreen());
    const QSizeF cell = *view->cellDimension();
    const QPoint middle(int(cell.width()), int(cell.height()));
    EXPECT_TRUE(waitUntil([&] {
        return presentAgain() && surface()->grabFramebuffer().pixelColor(middle) == QColor(250, 20, 20);
    }));
}

// An image sent again under its id shows its new pixels, even where its first bytes are the same.
TEST_F(GpuPixels, PlaceholderImageSentAgainShowsItsNewPixels)
{
    feedAndSettle(placeholderScreen());
    ASSERT_FALSE(drawBoth().second.isNull());
    const QSizeF cell = *view->cellDimension();
    const QPoint middle(int(cell.width()), int(cell.height()));
    ASSERT_EQ(surface()->grabFramebuffer().pixelColor(middle), QColor(250, 20, 20));
    const QColor blue(20, 20, 250);
    feedAndSettle(kittyImage42("a=t", blue, 32));
    ASSERT_TRUE(presentAgain());
    const QImage gpu = surface()->grabFramebuffer();
    view->setUseMetal(false);
    const QImage cpu = view->grab().toImage();
    EXPECT_EQ(cpu.pixelColor(middle), blue);
    EXPECT_EQ(gpu.pixelColor(middle), blue);
}

// An image sent again under its id shows its new pixels in the frame that the sending itself
// asks for, drawn or through placeholder cells: an animation made by sending again moves.
TEST_F(GpuPixels, ImageSentAgainIsDrawnAgainWithItsNewPixels)
{
    const QColor red(250, 20, 20);
    const QColor blue(20, 20, 250);
    for (const bool throughCells : {false, true}) {
        SCOPED_TRACE(throughCells ? "placeholder cells" : "drawn");
        view->setUseMetal(false);
        view->feed("\x1b[2J\x1b[H\x1b_Ga=d\x1b\\");
        feedAndSettle(throughCells ? placeholderScreen() : "\x1b[?25l" + kittyImage42("a=T,c=2,r=2"));
        ASSERT_FALSE(drawBoth().second.isNull());
        const QSizeF cell = *view->cellDimension();
        const QPoint middle(int(cell.width()), int(cell.height()));
        ASSERT_EQ(surface()->grabFramebuffer().pixelColor(middle), red);
        for (const QColor& colour : {blue, red}) {
            const std::uint64_t presented = view->metalRendererStatus().presentedFrameCount;
            feedAndSettle(kittyImage42("a=t", colour, 32));
            ASSERT_TRUE(waitUntil([&] { return view->metalRendererStatus().presentedFrameCount > presented; }))
                << "the sending asks for a frame";
            EXPECT_EQ(surface()->grabFramebuffer().pixelColor(middle), colour);
        }
        EXPECT_EQ(cpuFrame().pixelColor(middle), red);
    }
}

// An image larger than a frame's upload allowance, going up over several frames by themselves,
// ends drawn whole: then as the CPU draws it.
TEST_F(GpuPixels, APlaceholderImageGoingUpOverSeveralFramesEndsAsTheCpuFrame)
{
    ASSERT_FALSE(drawBoth().second.isNull());
    surface()->renderer()->setImageUploadBytesPerFrame(16 * 4 * 3);
    const QSizeF cell = *view->cellDimension();
    const QPoint middle(int(cell.width()), int(cell.height()));
    view->feed(placeholderScreen());
    ASSERT_TRUE(waitUntil([&] {
        return !view->pendingDisplay() && !surface()->renderer()->lastFrame().imagesUploading
            && surface()->grabFramebuffer().pixelColor(middle) == QColor(250, 20, 20);
    }));
    expectSameFrame(cpuFrame(), surface()->grabFramebuffer());
}

// With every frame's lists gathered into one set, each pass is one draw of one pooled buffer
// (images one draw each), and the frame is the same; switching back rebuilds every row.
TEST_F(GpuPixels, FramesGatheredIntoOneBufferSetMatchTheCpuFrame)
{
    const std::vector<std::pair<const char*, std::string>> screens{
        {"fixed screen", std::string(fixedScreen)}, {"placeholder image", placeholderScreen()}};
    for (const auto& [name, screen] : screens) {
        SCOPED_TRACE(name);
        view->setUseMetal(false);
        view->metalBufferingMode = MetalBufferingMode::perRowPersistent;
        feedAndSettle("\x1b[2J\x1b[H" + screen);
        const QImage cpu = drawBoth().first;
        ASSERT_NE(surface(), nullptr);

        view->metalBufferingMode = MetalBufferingMode::perFrameAggregated;
        ASSERT_TRUE(presentAgain());
        const GpuFrameStats gathered = surface()->renderer()->lastFrame();
        EXPECT_EQ(gathered.rowsRebuilt, gathered.rowsDrawn) << "a mode switch builds every row again";
        // Backgrounds, two glyph passes, and the doubled rows or the four image slices.
        EXPECT_LE(gathered.drawCalls, 3 + 4);
        expectSameFrame(cpu, surface()->grabFramebuffer());

        view->metalBufferingMode = MetalBufferingMode::perRowPersistent;
        ASSERT_TRUE(presentAgain());
        EXPECT_EQ(surface()->renderer()->lastFrame().rowsRebuilt, gathered.rowsDrawn);
        EXPECT_LE(gathered.drawCalls, surface()->renderer()->lastFrame().drawCalls);
        expectSameFrame(cpu, surface()->grabFramebuffer());
    }
}

// Changing the first letter of a wrapped paragraph turns it right to left: its second row,
// whose line did not change, is laid out again.
TEST_F(GpuPixels, BidiEditOnAWrappedRowMatchesTheCpuFrame)
{
    const std::int64_t cols = view->getTerminal().cols;
    std::string text = "\x1b[?25l" + std::string(std::size_t(cols), 'a');
    for (int i = 0; i < 6; ++i)
        text += "\xd7\x90\xd7\x91 ";
    feedAndSettle(text);
    ASSERT_TRUE(view->getTerminal().displayBuffer().lines()[1].isWrapped());
    (void)drawBoth();
    ASSERT_NE(surface(), nullptr);
    feedAndSettle("\x1b[1;1H\xd7\x92");
    ASSERT_TRUE(presentAgain());
    const QImage gpu = surface()->grabFramebuffer();
    const QImage cpu = cpuFrame();
    expectSameFrame(cpu, gpu);
}

// A frame over the last one draws again only the bands of changed rows, with their neighbours,
// and an unchanged frame draws no row: both still match the CPU frame.
TEST_F(GpuPixels, FramesDrawnOverTheLastOneMatchTheCpuFrame)
{
    struct Case {
        const char* name;
        std::string edit;
        int maxRowsDrawn;
    };
    const std::vector<Case> cases{
        {"a letter typed mid-screen", "\x1b[5;3H\x1b[4:3mX", 5},
        {"a row cleared above double-height rows", "\x1b[7;1H\x1b[2K", 5},
        {"the first and the last row", "\x1b[1;1HQ\x1b[9;1H\x1b[7mZ", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view->setUseMetal(false);
        feedAndSettle("\x1b[2J\x1b[H\x1b[m");
        feedAndSettle(fixedScreen);
        (void)drawBoth();
        ASSERT_NE(surface(), nullptr);
        GpuTerminalRenderer* renderer = surface()->renderer();
        ASSERT_NE(renderer, nullptr);
        view->getTerminal().feed(c.edit);
        ASSERT_TRUE(presentAgain());
        EXPECT_GT(renderer->lastFrame().rowsDrawn, 0);
        EXPECT_LE(renderer->lastFrame().rowsDrawn, c.maxRowsDrawn);
        ASSERT_TRUE(presentAgain());
        EXPECT_EQ(renderer->lastFrame().rowsDrawn, 0);
        const QImage gpu = surface()->grabFramebuffer();
        const QImage cpu = cpuFrame();
        expectSameFrame(cpu, gpu);
    }
}

// Stacked capitals reach out of their row's band into the row above. A frame drawn over the
// last one after such a row changed, in either direction, holds the pixels a whole frame holds:
// none of the old ink is left outside the band, and none of the new ink is cut at its edge.
TEST_F(GpuPixels, RowInkOutsideItsBandIsRedrawnWithTheRow)
{
    const std::string tall = "\xe1\xba\xaa\xe1\xbb\x96\xc7\xba";
    const std::string rows = "\x1b[?25l\x1b[2J\x1b[1;1Hfirst row\x1b[2;1Hsecond row\x1b[4;1Hfourth row\x1b[3;1H";
    struct Case {
        const char* name;
        std::string start;
        std::string edit;
    };
    const std::vector<Case> cases{
        {"the tall row becomes plain", rows + tall + " tall", "\x1b[3;1H\x1b[2Kplain"},
        {"a plain row becomes tall", rows + "plain", "\x1b[3;1H\x1b[2K" + tall + " tall"},
        {"the tall row is cleared", rows + tall + " tall", "\x1b[3;1H\x1b[2K"},
    };
    const QSizeF cell = *view->cellDimension();
    // Ink under the second row's first four cells, which hold "seco": where the capitals reach.
    const auto inkAbove = [&](const QImage& frame) {
        int ink = 0;
        for (int y = int(std::ceil(cell.height())); y < int(std::floor(2 * cell.height())); ++y)
            for (int x = 0; x < int(4 * cell.width()); ++x)
                ink += frame.pixelColor(x, y).lightness() > 40;
        return ink;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view->setUseMetal(false);
        feedAndSettle(c.start);
        const int inkBefore = inkAbove(drawBoth().first);
        ASSERT_NE(surface(), nullptr);
        GpuTerminalRenderer& renderer = *surface()->renderer();
        view->getTerminal().feed(c.edit);
        ASSERT_TRUE(presentAgain());
        EXPECT_LT(renderer.lastFrame().rowsDrawn, renderer.lastFrame().rowsShown) << "a frame over the last one";
        const QImage partial = surface()->grabFramebuffer();
        renderer.forgetTarget();
        ASSERT_TRUE(presentAgain());
        EXPECT_EQ(renderer.lastFrame().rowsDrawn, renderer.lastFrame().rowsShown) << "a whole frame";
        const QImage whole = surface()->grabFramebuffer();
        const QImage cpu = cpuFrame();
        ASSERT_GT(std::max(inkBefore, inkAbove(cpu)), 10) << "the capitals reach into the row above";
        EXPECT_EQ(compare(partial, whole, 0).pixelsOver, 0);
        expectSameFrame(cpu, partial);
    }
}

// Tiles drawn a layer at a time against each tile as a quad of its own: the same pixels on
// screens of plain, decorated, italic, wide, combining, colour and image text, in fewer draws.
TEST_F(GpuPixels, TilesDrawnInLayersMatchTilesDrawnOneByOne)
{
    const std::string mixed = "ab e\xcc\x81 cd \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80 {[~]}";
    const std::vector<std::pair<const char*, std::string>> screens{
        {"fixed screen", std::string(fixedScreen)},
        {"italic, underlined and wide text",
            "\x1b[?25l\x1b[3mitalic fWj\x1b[m \x1b[4:3mcurly " + mixed + "\x1b[m\r\n\x1b[1;3;4:2;9m" + mixed + "\x1b[m"},
        {"placeholder image", placeholderScreen()},
    };
    for (const auto& [name, screen] : screens) {
        SCOPED_TRACE(name);
        view->setUseMetal(false);
        feedAndSettle("\x1b[2J\x1b[H\x1b[m" + screen);
        const QImage cpu = drawBoth().first;
        ASSERT_NE(surface(), nullptr);
        GpuTerminalRenderer& renderer = *surface()->renderer();
        renderer.setSpanDrawing(false);
        ASSERT_TRUE(presentAgain());
        const GpuFrameStats oneByOne = renderer.lastFrame();
        const QImage oneByOneFrame = surface()->grabFramebuffer();
        renderer.setSpanDrawing(true);
        ASSERT_TRUE(presentAgain());
        const GpuFrameStats layered = renderer.lastFrame();
        const QImage layeredFrame = surface()->grabFramebuffer();
        EXPECT_EQ(layered.rowsRebuilt, oneByOne.rowsRebuilt) << "each switch builds every row again";
        EXPECT_EQ(compare(layeredFrame, oneByOneFrame, 0).maxChannel, 0);
        EXPECT_LE(layered.drawCalls, oneByOne.drawCalls);
        EXPECT_LE(layered.tileQuads * 3, oneByOne.tileQuads);
        expectSameFrame(cpu, layeredFrame);
    }
}

// The target keeps the last frame, caret included: with a steady caret an unchanged frame draws
// nothing, and a caret that moves, hides, shows or blinks draws only around the rows it left
// and entered, the frame still that of the CPU path.
TEST_F(GpuPixels, CaretChangesDrawOnlyAroundTheRowsTheCaretLeftAndEntered)
{
    composeWithGl();
    focus(true);
    struct Case {
        const char* name;
        std::string start;
        std::function<void()> change;
        int maxRowsDrawn; // a band's two neighbours each side are drawn into it again
    };
    // Fed to the terminal alone, so that the next frame asked for is the one that shows it.
    const auto feed = [&](std::string text) { return [this, text] { view->getTerminal().feed(text); }; };
    const std::vector<Case> cases{
        {"one cell to the right", "\x1b[2 q\x1b[?25h\x1b[2;3H", feed("\x1b[2;4H"), 5},
        {"three rows down", "\x1b[2 q\x1b[?25h\x1b[2;3H", feed("\x1b[5;3H"), 10},
        {"hidden", "\x1b[2 q\x1b[?25h\x1b[3;3H", feed("\x1b[?25l"), 5},
        {"shown", "\x1b[2 q\x1b[?25l\x1b[3;3H", feed("\x1b[?25h"), 5},
        {"a blink to the dark phase", "\x1b[1 q\x1b[?25h\x1b[3;3H", [this] { blinkClock->tick(); }, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view->setUseMetal(false);
        feedAndSettle("\x1b[2J\x1b[H\x1b[m" + std::string(fixedScreen) + c.start);
        (void)drawBoth();
        ASSERT_NE(surface(), nullptr);
        GpuTerminalRenderer* renderer = surface()->renderer();
        ASSERT_TRUE(presentAgain());
        EXPECT_EQ(renderer->lastFrame().drawCalls, 0) << "an unchanged frame draws nothing";
        // The view asks for frames of its own as well: what counts is what all of them drew.
        const std::uint64_t drawnBefore = renderer->rowsDrawnInAllFrames();
        c.change();
        ASSERT_TRUE(presentAgain());
        ASSERT_TRUE(presentAgain());
        const std::uint64_t drawn = renderer->rowsDrawnInAllFrames() - drawnBefore;
        EXPECT_GT(drawn, 0u);
        EXPECT_LE(drawn, std::uint64_t(c.maxRowsDrawn));
        const QImage gpu = surface()->grabFramebuffer();
        // The CPU path's caret blinks by its own clock: its frame is taken in the same phase.
        const QImage cpu = c.start.starts_with("\x1b[1 q") ? (feedAndSettle("\x1b[?25l"), cpuFrame()) : cpuFrame();
        expectSameFrame(cpu, gpu);
    }
}

// A frame the surface asks for itself, here for the caret's blink, keeps to the view's pace: held
// while the pace holds, it is drawn once the pace lets it; and when a frame for output shows the
// blink first, it is not drawn again.
TEST_F(GpuPixels, FramesTheSurfaceAsksForItselfKeepToTheViewsPace)
{
    using namespace std::chrono_literals;
    composeWithGl();
    focus(true);
    feedAndSettle("\x1b[2J\x1b[H\x1b[m" + std::string(fixedScreen) + "\x1b[1 q\x1b[?25h\x1b[3;3H");
    (void)drawBoth();
    ASSERT_NE(surface(), nullptr);
    GpuTerminalRenderer& renderer = *surface()->renderer();
    auto clock = std::chrono::steady_clock::now();
    view->displayClock = [&] { return clock; };
    for (const bool outputFirst : {false, true}) {
        SCOPED_TRACE(outputFirst ? "a frame for output first" : "the blink alone");
        // A frame of 50 ms just ended: the pace holds the next for 100 ms.
        view->framePacer().frameDrawn(clock - 50ms, clock);
        ASSERT_TRUE(waitUntil([&] { return !surface()->owesFrame(); }));
        const std::uint64_t drawnBefore = renderer.rowsDrawnInAllFrames();
        blinkClock->tick();
        QCoreApplication::processEvents();
        ASSERT_TRUE(surface()->ownFrameWaiting()) << "the blink's frame waits for the pace";
        EXPECT_EQ(renderer.rowsDrawnInAllFrames(), drawnBefore) << "no frame drawn meanwhile";
        if (outputFirst) {
            ASSERT_TRUE(presentAgain());
            EXPECT_GT(renderer.rowsDrawnInAllFrames(), drawnBefore) << "the frame for output shows the blink";
            EXPECT_FALSE(surface()->ownFrameWaiting()) << "no frame follows that draws nothing";
        } else {
            clock += 100ms;
            ASSERT_TRUE(waitUntil([&] { return !surface()->ownFrameWaiting(); }));
            EXPECT_GT(renderer.rowsDrawnInAllFrames(), drawnBefore) << "the blink's frame draws the caret's rows";
        }
        clock += 100ms;
    }
}

// The character under a block caret is drawn again only inside the caret's box, as the CPU
// path's caret widget clips it: a glyph reaching into the next cell keeps its own colour there.
TEST_F(GpuPixels, CharacterUnderABlockCaretStaysInsideTheCaret)
{
    composeWithGl();
    focus(true);
    // U+213B, wider than its cell in this font.
    feedAndSettle("\x1b[2 q\xe2\x84\xbb \x1b[1;1H");
    const auto [cpu, gpu] = drawBoth();
    ASSERT_FALSE(gpu.isNull());
    const QSizeF cell = *view->cellDimension();
    const int left = int(std::ceil(cell.width()));
    const QRect next(left, 0, int(2 * cell.width()) - left, int(cell.height()));
    int ink = 0;
    for (int y = next.top(); y <= next.bottom(); ++y)
        for (int x = next.left(); x <= next.right(); ++x)
            ink += cpu.pixelColor(x, y).lightness() > 60;
    ASSERT_GT(ink, 10) << "the glyph reaches into the next cell";
    EXPECT_EQ(compare(cpu.copy(next), gpu.copy(next), 48).pixelsOver, 0);
}

// Atlases too small for the screen's glyphs are wiped in every build pass: the frame is built
// six times, the last with frozen atlases, and rows that lost glyphs then are built again in
// the next frame instead of being kept without them.
TEST_F(GpuPixels, AtlasesFullInEveryPassFreezeForTheLastAndTheRowsAreBuiltAgain)
{
    struct AtlasMax {
        AtlasMax() { setenv("TERVEX_ATLAS_MAX", "256", 1); }
        ~AtlasMax() { unsetenv("TERVEX_ATLAS_MAX"); }
    } atlasMax;
    std::string text = "\x1b[?25l";
    char32_t ideograph = 0x4E00;
    for (int row = 0; row < 10; ++row) {
        text += "\x1b[" + std::to_string(row + 1) + ";1H";
        for (int col = 0; col < 38; ++col) {
            const char32_t c = ideograph++;
            text += char(0xE0 | (c >> 12));
            text += char(0x80 | ((c >> 6) & 0x3F));
            text += char(0x80 | (c & 0x3F));
        }
    }
    view->getTerminal().feed(text);
    (void)drawBoth();
    ASSERT_NE(surface(), nullptr);
    GpuTerminalRenderer* renderer = surface()->renderer();
    ASSERT_NE(renderer, nullptr);
    ASSERT_TRUE(presentAgain());
    EXPECT_EQ(renderer->lastFrame().buildPasses, GpuTerminalRenderer::maxAtlasRebuildPasses + 1);
    EXPECT_GT(renderer->lastFrame().rowsRebuilt, 0) << "rows built with glyphs skipped are not kept";
    EXPECT_EQ(renderer->tiles().grayscale().frozen(), false);
    EXPECT_EQ(view->metalRendererStatus().state, MetalRendererStatus::State::healthy);
}

// A blinking caret shows in the first phase and is gone in the second, on both paths.
TEST_F(GpuPixels, CaretBlinkPhasesMatchTheCpuFrames)
{
    composeWithGl();
    focus(true);
    feedAndSettle("\x1b[1 qab");
    feedAndSettle("\x1b[?25l");
    const QImage hidden = view->grab().toImage();
    feedAndSettle("\x1b[?25h");
    const auto [shown, gpuShown] = drawBoth();
    ASSERT_FALSE(gpuShown.isNull());
    expectSameFrame(shown, gpuShown);
    ASSERT_EQ(blinkClock->pendingCount(), 1u) << "a blinking caret runs the blink clock";

    blinkClock->tick();
    ASSERT_TRUE(presentAgain());
    expectSameFrame(hidden, surface()->grabFramebuffer());
    blinkClock->tick();
    ASSERT_TRUE(presentAgain());
    expectSameFrame(shown, surface()->grabFramebuffer());

    // A steady caret stops the clock in its shown phase.
    blinkClock->tick();
    feedAndSettle("\x1b[2 q");
    ASSERT_TRUE(presentAgain());
    EXPECT_EQ(blinkClock->pendingCount(), 0u);
    expectSameFrame(shown, surface()->grabFramebuffer());
}

// The caret sits over the cell the character is shown in: the visual column on a right-to-left
// row, twice as wide on a double-width row.
TEST_F(GpuPixels, CaretFollowsTheShownCell)
{
    composeWithGl();
    const QSizeF cell = *view->cellDimension();
    const double lastColumn = double(view->getTerminal().cols - 1);
    struct Case {
        const char* name;
        std::string screen;
        double caretLeft; // in cells
        double caretWidth;
    };
    const std::vector<Case> cases{
        // The row is a right-to-left paragraph: its first character is shown at the right edge.
        {"right to left", "\xd7\x90\xd7\x91\xd7\x92\x1b[1;1H", lastColumn, 1},
        {"double width", "\x1b#6abcdef\x1b[1;4H", 6, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view->setUseMetal(false);
        focus(true);
        feedAndSettle("\x1b[2J\x1b[H\x1b[2 q\x1b[?25h");
        feedAndSettle(c.screen);
        const auto [cpu, gpu] = drawBoth();
        ASSERT_FALSE(gpu.isNull());
        const auto caretAt = [&](const QImage& frame, double column) {
            return frame.pixelColor(int((column + 0.1) * cell.width()), 1) == caretColour;
        };
        EXPECT_TRUE(caretAt(gpu, c.caretLeft));
        EXPECT_TRUE(caretAt(gpu, c.caretLeft + c.caretWidth - 0.2));
        EXPECT_FALSE(caretAt(gpu, c.caretLeft - 0.5));
        EXPECT_FALSE(caretAt(gpu, c.caretLeft + c.caretWidth + 0.1));
        if (std::string_view(c.name) == "right to left")
            expectSameFrame(cpu, gpu);
    }
}

// Emoji presentation comes from the colour emoji face on the GPU path too.
TEST_F(GpuPixels, EmojiPresentationIsDrawnInColourLikeTheCpuFrame)
{
    if (emojiFont().family().isEmpty())
        GTEST_SKIP() << "no colour emoji font here";
    feedAndSettle("\x1b[?25l\xf0\x9f\x98\x80 \xe2\x9d\xa4\xef\xb8\x8f");
    const auto [cpu, gpu] = drawBoth();
    ASSERT_FALSE(gpu.isNull());
    expectSameFrame(cpu, gpu);
    const QSizeF cell = *view->cellDimension();
    for (const int column : {0, 3}) {
        int colourful = 0;
        for (int y = 0; y < int(cell.height()); ++y)
            for (int x = int(column * cell.width()); x < int((column + 2) * cell.width()); ++x)
                colourful += gpu.pixelColor(x, y).saturation() > 100;
        EXPECT_GT(colourful, 10) << "column " << column;
    }
}

// Cells of many faces: symbols the main face lacks, from fallback faces, and emoji, painted again
// from what the view kept of the first paint. U+2934 has an emoji form, but its default
// presentation is text: a text face draws it, though the colour emoji face has it too.
TEST_F(GpuPixels, FallbackAndColourGlyphsMatchTheCpuFrameAndTheirFirstPaint)
{
    if (emojiFont().family().isEmpty())
        GTEST_SKIP() << "no colour emoji font here";
    const std::string page = "\x1b[?25l\x1b[H"
                             "\xe2\xa4\xb4 \xe2\xa4\xb5 \xe2\x8f\xad \xe2\x8f\xb1 \xe2\x98\x80 \xe2\x9c\x88 \xe2\x86\x94\r\n"
                             "\xce\xb1\xce\xb2\xce\xb3 \xd0\x96\xd0\xaf \xc9\x90\xc9\x91\xca\x83 \xe2\x88\x80\xe2\x88\x82"
                             "\xe2\x88\x9e \xe2\x8c\xa8\xe2\x8c\x98\xe2\x8d\xbc \xe2\x95\xac\xe2\x94\xbc\r\n"
                             "\xf0\x9f\x98\x80 \xf0\x9f\x9a\x80 \xe2\x9d\xa4\xef\xb8\x8f \xf0\x9f\x8d\x8e"
                             " \xe2\x8f\xa9 \xe2\x8c\x9a\r\n"
                             "\x1b[1;31m\xe2\xa4\xb4 \xe2\x8f\xad \xce\xb1\xf0\x9f\x98\x80\x1b[m";
    feedAndSettle(page);
    const QImage first = cpuFrame();
    feedAndSettle(page);
    const QImage again = cpuFrame();
    EXPECT_EQ(first, again) << "a paint from the kept glyphs differs from the first";
    const auto [cpu, gpu] = drawBoth();
    ASSERT_FALSE(gpu.isNull());
    expectSameFrame(cpu, gpu);
    const QSizeF cell = *view->cellDimension();
    const auto colourful = [&](const QImage& frame, int row, int column, int columns) {
        int count = 0;
        for (int y = int(row * cell.height()); y < int((row + 1) * cell.height()); ++y)
            for (int x = int(column * cell.width()); x < int((column + columns) * cell.width()); ++x)
                count += frame.pixelColor(x, y).saturation() > 100;
        return count;
    };
    const auto inked = [&](const QImage& frame, int row, int column) {
        int count = 0;
        for (int y = int(row * cell.height()); y < int((row + 1) * cell.height()); ++y)
            for (int x = int(column * cell.width()); x < int((column + 1) * cell.width()); ++x)
                count += frame.pixelColor(x, y).lightness() > 100;
        return count;
    };
    for (const QImage* frame : {&cpu, &gpu}) {
        SCOPED_TRACE(frame == &cpu ? "CPU" : "GPU");
        EXPECT_GT(inked(*frame, 0, 0), 5) << "U+2934 is drawn";
        EXPECT_EQ(colourful(*frame, 0, 0, 1), 0) << "U+2934 in text presentation";
        EXPECT_GT(colourful(*frame, 2, 0, 2), 10) << "U+1F600 in colour";
    }
}

// A font whose cascade names the colour emoji family before any text face, as some machines'
// fallback order has it: U+2934 and U+27A1 without a selector still come from a text face, with
// U+FE0F from the colour face.
TEST_F(GpuPixels, TextPresentationSymbolsSkipAColourFaceFirstInTheCascade)
{
    if (emojiFont().family().isEmpty())
        GTEST_SKIP() << "no colour emoji font here";
    QFont cascade = glTestFont(12);
    cascade.setFamilies({glTestFont(12).family(), emojiFont().family()});
    view->setTerminalFont(cascade);
    feedAndSettle("\x1b[?25l\x1b[H\xe2\xa4\xb4 \xe2\x9e\xa1 \xe2\x9e\xa1\xef\xb8\x8f");
    const auto [cpu, gpu] = drawBoth();
    ASSERT_FALSE(gpu.isNull());
    expectSameFrame(cpu, gpu);
    const QSizeF cell = *view->cellDimension();
    const auto colourful = [&](const QImage& frame, int column, int columns) {
        int count = 0;
        for (int y = 0; y < int(cell.height()); ++y)
            for (int x = int(column * cell.width()); x < int((column + columns) * cell.width()); ++x)
                count += frame.pixelColor(x, y).saturation() > 100;
        return count;
    };
    for (const QImage* frame : {&cpu, &gpu}) {
        SCOPED_TRACE(frame == &cpu ? "CPU" : "GPU");
        EXPECT_EQ(colourful(*frame, 0, 1), 0) << "U+2934 in text presentation";
        EXPECT_EQ(colourful(*frame, 2, 1), 0) << "U+27A1 in text presentation";
        EXPECT_GT(colourful(*frame, 4, 2), 10) << "U+27A1 U+FE0F in colour";
    }
}

// A colour glyph under a block caret is drawn over the caret, untinted.
TEST_F(GpuPixels, ColourGlyphUnderABlockCaretMatchesTheCpuFrame)
{
    if (emojiFont().family().isEmpty())
        GTEST_SKIP() << "no colour emoji font here";
    composeWithGl();
    focus(true);
    feedAndSettle("\x1b[2 q\xf0\x9f\xa5\x95\x1b[1;1H");
    const auto [cpu, gpu] = drawBoth();
    ASSERT_FALSE(gpu.isNull());
    expectSameFrame(cpu, gpu);
    const QSizeF cell = *view->cellDimension();
    int colourful = 0;
    for (int y = 0; y < int(cell.height()); ++y)
        for (int x = 0; x < int(2 * cell.width()); ++x) {
            const QColor c = gpu.pixelColor(x, y);
            colourful += c != caretColour && c.saturation() > 100;
        }
    EXPECT_GT(colourful, 10) << "the emoji shows over the caret";
}

// An installed Latin family with no italic or oblique face, monospaced ones first, so that
// italic has to be synthesised.
std::optional<QString> familyWithoutItalic()
{
    const auto slanted = [](const QString& style) {
        return style.contains("Italic", Qt::CaseInsensitive) || style.contains("Oblique", Qt::CaseInsensitive);
    };
    std::vector<QString> candidates;
    for (const QString& family : QFontDatabase::families()) {
        const QStringList styles = QFontDatabase::styles(family);
        if (QFontDatabase::writingSystems(family).contains(QFontDatabase::Latin)
            && std::none_of(styles.begin(), styles.end(), slanted))
            candidates.push_back(family);
    }
    std::stable_partition(candidates.begin(), candidates.end(), [](const QString& family) {
        return QFontDatabase::isFixedPitch(family) || family.contains("Mono");
    });
    return candidates.empty() ? std::nullopt : std::optional(candidates.front());
}

// The same text upright on the first row and italic on the second: each path slants the second,
// and both paths agree.
TEST_F(GpuPixels, ItalicIsSynthesisedForAFontWithoutAnItalicFace)
{
    const std::optional<QString> family = familyWithoutItalic();
    if (!family)
        GTEST_SKIP() << "every installed Latin font has an italic or oblique face";
    std::printf("italic synthesised for %s\n", qPrintable(*family));
    QFont font(*family);
    font.setPointSizeF(12);
    view->setTerminalFont(font);
    feedAndSettle("\x1b[?25lllIIHH\r\n\x1b[3mllIIHH\x1b[m");
    const auto [cpu, gpu] = drawBoth();
    ASSERT_FALSE(gpu.isNull());
    if (const char* dump = std::getenv("TERVEX_GL_TEST_DUMP")) {
        cpu.save(QString::fromLocal8Bit(dump) + "/italic-cpu.png");
        gpu.save(QString::fromLocal8Bit(dump) + "/italic-gpu.png");
    }
    const QSizeF cell = *view->cellDimension();
    const double ratio = view->devicePixelRatioF();
    const auto row = [&](const QImage& frame, int r) {
        return frame.copy(QRect(0, int(std::round(r * cell.height() * ratio)), int(6 * cell.width() * ratio),
            int(std::floor(cell.height() * ratio))));
    };
    for (const auto& [name, frame] : {std::pair("CPU", cpu), std::pair("GPU", gpu)}) {
        SCOPED_TRACE(name);
        const FrameDifference slant = compare(row(frame, 0), row(frame, 1), 48);
        EXPECT_GT(slant.pixelsOver, 20) << "italic cells look upright";
    }
    expectSameFrame(cpu, gpu);
}

// Read back, GL frames leave the window free of GL widgets, so Qt composes no GL for it, and a
// blink frame reads back only the caret's row.
TEST_F(GpuPixels, ReadBackBlinkFrameReadsOnlyTheCaretRow)
{
    options.presentation = GpuTerminalSurface::Presentation::readBack;
    view->setFrameRendererFactory(GpuTerminalSurface::factory(options));
    focus(true);
    feedAndSettle(std::string(fixedScreen) + "\x1b[1 q\x1b[?25h\x1b[3;3H");
    ASSERT_FALSE(drawBoth().second.isNull());
    EXPECT_TRUE(view->window()->findChildren<QOpenGLWidget*>().isEmpty());
    ASSERT_EQ(blinkClock->pendingCount(), 1u);
    const QSize pixels = surface()->size() * view->devicePixelRatioF();
    const std::uint64_t before = surface()->readBackPixelCount();
    ASSERT_TRUE(presentAgain());
    EXPECT_EQ(surface()->readBackPixelCount(), before) << "an unchanged frame reads nothing back";
    for (int phase = 0; phase < 2; ++phase) {
        const std::uint64_t start = surface()->readBackPixelCount();
        const std::uint64_t painted = surface()->paintedPixelCount();
        blinkClock->tick();
        ASSERT_TRUE(presentAgain());
        const auto rowPixels = std::uint64_t(std::ceil(view->cellDimension()->height() * view->devicePixelRatioF())) + 1;
        EXPECT_GT(surface()->readBackPixelCount(), start);
        EXPECT_LE(surface()->readBackPixelCount() - start, std::uint64_t(pixels.width()) * rowPixels);
        // Painted again: the caret's row, not the whole surface.
        const auto rowPoints = std::uint64_t(std::ceil(view->cellDimension()->height())) + 1;
        EXPECT_GT(surface()->paintedPixelCount(), painted);
        EXPECT_LE(surface()->paintedPixelCount() - painted, std::uint64_t(surface()->width()) * rowPoints);
    }
}

// Frames read back a band at a time add up to what the composed GL widget shows after the same
// edits, pixel for pixel.
TEST_F(GpuPixels, ReadBackFramesMatchComposedFrames)
{
    const std::vector<std::string> edits{std::string(fixedScreen), "\x1b[5;3H\x1b[4:3mX\x1b[m", "\x1b[7;1H\x1b[2K",
        "\x1b[1;1HQ\x1b[9;1H\x1b[7mZ\x1b[m", "\x1b[2 q\x1b[?25h\x1b[3;3H", "\x1b[4;6H", "\r\n\r\nscrolled"};
    std::map<GpuTerminalSurface::Presentation, QImage> frames;
    for (const auto presentation :
        {GpuTerminalSurface::Presentation::composed, GpuTerminalSurface::Presentation::readBack}) {
        view->setUseMetal(false);
        feedAndSettle("\x1b[2J\x1b[H\x1b[m");
        options.presentation = presentation;
        view->setFrameRendererFactory(GpuTerminalSurface::factory(options));
        ASSERT_FALSE(drawBoth().second.isNull());
        ASSERT_EQ(surface()->presentation(), presentation);
        for (const std::string& edit : edits) {
            view->getTerminal().feed(edit);
            ASSERT_TRUE(presentAgain());
        }
        frames[presentation] = surface()->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    }
    const FrameDifference difference = compare(frames[GpuTerminalSurface::Presentation::readBack],
        frames[GpuTerminalSurface::Presentation::composed], 0);
    EXPECT_EQ(difference.maxChannel, 0);
    EXPECT_EQ(frames[GpuTerminalSurface::Presentation::readBack].size(),
        frames[GpuTerminalSurface::Presentation::composed].size());
}

// The surface draws in every drawing state before its first frame, so the rasteriser builds
// no code for a state in the middle of the shell's output: no frame draws in a state new to it.
TEST_F(GpuPixels, FramesDrawInNoStateTheWarmUpMissed)
{
    focus(true);
    feedAndSettle(std::string(fixedScreen));
    ASSERT_FALSE(drawBoth().second.isNull());
    ASSERT_TRUE(surface()->hasRenderer());
    EXPECT_EQ(surface()->renderer()->lastFrame().newDrawStates, 0) << "the first, whole frame";
    struct Case {
        const char* name;
        std::string_view edit;
    };
    const Case cases[] = {
        {"a band of text", "\x1b[5;3H\x1b[31mX\x1b[m"},
        {"a colour glyph", "\x1b[6;1H\xf0\x9f\x98\x80 \xe2\x9d\xa4\xef\xb8\x8f"},
        {"a block caret on a glyph", "\x1b[2 q\x1b[?25h\x1b[1;1H"},
        {"a block caret on a colour glyph", "\x1b[6;1H"},
        {"an underline caret", "\x1b[4 q"},
        {"a bar caret", "\x1b[6 q"},
        {"a doubled row", "\x1b[8;1H\x1b#6wide"},
        {"an image", "\x1b[9;1H\x1bPq#1;2;100;0;0#1~~~~-~~~~\x1b\\"},
        {"a scrolled screen", "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\nend"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view->getTerminal().feed(c.edit);
        ASSERT_TRUE(presentAgain());
        EXPECT_EQ(surface()->renderer()->lastFrame().newDrawStates, 0);
    }
    focus(false);
    ASSERT_TRUE(presentAgain());
    EXPECT_EQ(surface()->renderer()->lastFrame().newDrawStates, 0) << "a hollow caret";
}

// What a read-back surface paints into the window is the frame it read back, after band frames too.
TEST_F(GpuPixels, ReadBackSurfacePaintsItsFrame)
{
    options.presentation = GpuTerminalSurface::Presentation::readBack;
    view->setFrameRendererFactory(GpuTerminalSurface::factory(options));
    feedAndSettle(std::string(fixedScreen));
    ASSERT_FALSE(drawBoth().second.isNull());
    for (const std::string_view edit : {"\x1b[5;3H\x1b[41mX\x1b[m", "\x1b[2;1H\x1b[7mZ\x1b[m"}) {
        view->getTerminal().feed(edit);
        ASSERT_TRUE(presentAgain());
    }
    const QImage frame = surface()->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    const QImage painted = surface()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(painted.size(), frame.size());
    EXPECT_EQ(compare(painted, frame, 0).maxChannel, 0);
}

// Runs in a process of its own with QT_SCALE_FACTOR=2 (see CMakeLists.txt): glyphs, lines and
// the caret at device pixels, as the CPU path draws them.
using GpuScaledPixels = GpuPixels;

TEST_F(GpuScaledPixels, FixedScreenAtScaleTwoMatchesTheCpuFrame)
{
    if (qEnvironmentVariable("QT_SCALE_FACTOR") != "2")
        GTEST_SKIP() << "runs only with QT_SCALE_FACTOR=2";
    ASSERT_EQ(view->devicePixelRatioF(), 2.0);
    view->feed(std::string_view(fixedScreen));
    // The caret on a single-width row: the CPU path does not widen it on doubled rows.
    view->feed(std::string_view("\x1b[1;5H\x1b[?25h"));
    ASSERT_TRUE(waitUntil([&] { return !view->pendingDisplay(); }));
    const auto [cpu, gpu] = drawBoth();
    ASSERT_FALSE(gpu.isNull());
    if (const char* dump = std::getenv("TERVEX_GL_TEST_DUMP")) {
        cpu.save(QString::fromLocal8Bit(dump) + "/scaled-cpu.png");
        gpu.save(QString::fromLocal8Bit(dump) + "/scaled-gpu.png");
    }
    EXPECT_EQ(gpu.height(), 2 * view->height()) << "drawn at device pixels";
    expectSameFrame(cpu, gpu);
}

} // namespace
