// Full redraws of a 200x60 screen of mixed text, colours and box drawing: the QPainter path and
// the GL path (Mesa under a private Xvfb) in the same run, their GUI-thread CPU time side by
// side, and a one-row scroll on the GL path.
// Screen 0 is words with spaces between them; screen 1 is the view benchmarks' dense mixed rows.
#include "ViewBenchSupport.h"
#include "XvfbDisplay.h"

#include <Tervex/GL/GpuTerminalRenderer.h>
#include <Tervex/GL/GpuTerminalSurface.h>
#include <Tervex/GL/TerminalViewGpuSource.h>
#include <Tervex/Qt/View/TerminalView.h>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QPainter>
#include <QScrollBar>
#include <QWindow>

#include <ctime>
#include <limits>
#include <memory>
#include <string>

using namespace tervex;

namespace {

std::string wordScreen()
{
    std::string text;
    const char* words[] = {"alpha", "beta", "gamma", "delta", "build", "ok", "error", "warning", "src/main.cpp"};
    for (int row = 0; row < 60; ++row) {
        text += "\x1b[" + std::to_string(row + 1) + ";1H";
        int col = 0;
        for (int i = 0; col < 190; ++i) {
            const int k = (row * 7 + i) % 9;
            if (k == 3)
                text += "\x1b[4" + std::to_string(1 + i % 6) + "m";
            text += "\x1b[3" + std::to_string(1 + (row + i) % 7) + "m" + words[k] + "\x1b[0m ";
            col += int(std::string(words[k]).size()) + 1;
            if (i % 5 == 4) {
                text += "\xe2\x94\x82\xe2\x94\x80\xe2\x94\xbc ";
                col += 4;
            }
        }
    }
    return text;
}

std::string denseScreen()
{
    std::string text;
    for (int row = 0; row < 60; ++row)
        text += "\x1b[" + std::to_string(row + 1) + ";1H" + mixedRow(row);
    return text;
}

// One application, one display and one 200x60 view for the whole run, and a GL renderer of the
// view drawing into an offscreen framebuffer of the view's device pixels.
struct Fixture {
    Fixture()
    {
        if (xvfb.start("2600x1600x24")) {
            setenv("DISPLAY", xvfb.display().c_str(), 1);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
            setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        }
        app = std::make_unique<QApplication>(argc, argv);
        const int id = QFontDatabase::addApplicationFont("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
        QFont font(QFontDatabase::applicationFontFamilies(id).value(0, "DejaVu Sans Mono"));
        font.setPointSizeF(11);
        view = std::make_unique<TerminalView>(QRect(0, 0, 100, 100), font);
        const QSizeF cell = *view->cellDimension();
        const int scroller = view->scroller() ? view->scroller()->sizeHint().width() : 0;
        view->resize(int(std::ceil(200 * cell.width())) + scroller, int(std::ceil(60 * cell.height())));
        view->show();
        wait([&] { return view->windowHandle() && view->windowHandle()->isExposed(); });
        // Fed once the terminal has its 200x60 size: text fed before would wrap at the first size.
        wait([&] { return view->getTerminal().cols == 200 && view->getTerminal().rows == 60; });
        offscreen = std::make_unique<QOffscreenSurface>();
        offscreen->setFormat(GpuTerminalSurface::requestedFormat());
        offscreen->create();
        context = std::make_unique<QOpenGLContext>();
        context->setFormat(GpuTerminalSurface::requestedFormat());
        if (!context->create() || !context->makeCurrent(offscreen.get()))
            return;
        try {
            renderer = std::make_unique<GpuTerminalRenderer>(*context);
        } catch (const MetalError&) {
            return;
        }
        pixels = view->size() * view->devicePixelRatioF();
        target = std::make_unique<QOpenGLFramebufferObject>(
            pixels, QOpenGLFramebufferObject::NoAttachment, GL_TEXTURE_2D, GL_RGBA8);
        source = std::make_unique<TerminalViewGpuSource>(*view);
    }

    // Screen 0 or 1 on the view, the caret hidden; false when the terminal is not 200x60.
    bool show(int screen)
    {
        if (view->getTerminal().cols != 200 || view->getTerminal().rows != 60)
            return false;
        if (screen != shown)
            view->getTerminal().feed("\x1b[?25l\x1b[H\x1b[2J" + (screen == 0 ? wordScreen() : denseScreen()));
        shown = screen;
        return true;
    }

    bool hasRenderer() const { return renderer != nullptr; }

    template <typename Done>
    void wait(Done done)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    // One GL frame into the framebuffer, waited for to the end of the GPU's work; its pooled
    // buffers go back to the pool then, as the surface hands them back at its fence.
    const GpuFrameStats& drawGpu()
    {
        context->makeCurrent(offscreen.get());
        target->bind();
        if (renderer->beginPass(target->handle(), pixels))
            renderer->draw(*source, target->handle(), pixels);
        const std::function<void()> recycle = renderer->commitFrameBuffers();
        renderer->functions().glFinish();
        if (recycle)
            recycle();
        return renderer->lastFrame();
    }

    int argc = 1;
    char name[16] = "tervex-gl-bench";
    char* argv[2] = {name, nullptr};
    XvfbDisplay xvfb;
    std::unique_ptr<QApplication> app;
    std::unique_ptr<TerminalView> view;
    std::unique_ptr<QOffscreenSurface> offscreen;
    std::unique_ptr<QOpenGLContext> context;
    std::unique_ptr<GpuTerminalRenderer> renderer;
    std::unique_ptr<QOpenGLFramebufferObject> target;
    std::unique_ptr<TerminalViewGpuSource> source;
    QSize pixels;
    int shown = -1;
};

Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

void BM_QPainterFullRedraw(benchmark::State& state)
{
    Fixture& f = fixture();
    if (!f.show(int(state.range(0)))) {
        state.SkipWithError("the terminal is not 200x60");
        return;
    }
    QImage image(f.view->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&image);
        f.view->drawTerminalContents(QRectF(QPointF(), f.view->size()), painter,
            f.view->getTerminal().displayBuffer().yDisp());
    }
}
BENCHMARK(BM_QPainterFullRedraw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Every row cached: what an expose, a caret blink or a change elsewhere costs.
void BM_GLFullRedraw(benchmark::State& state)
{
    Fixture& f = fixture();
    if (!f.hasRenderer() || !f.show(int(state.range(0)))) {
        state.SkipWithError("no GL surface or the terminal is not 200x60");
        return;
    }
    f.drawGpu();
    std::uint64_t rasterised = 0;
    int rebuilt = 0;
    for (auto _ : state) {
        const GpuFrameStats& stats = f.drawGpu();
        rasterised += stats.tilesRasterised;
        rebuilt += stats.rowsRebuilt;
    }
    state.counters["tilesRasterised"] = double(rasterised);
    state.counters["rowsRebuilt/frame"] = double(rebuilt) / double(state.iterations());
}
BENCHMARK(BM_GLFullRedraw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Every row rebuilt from the view's prepared rows, glyph tiles already in the atlas.
void BM_GLFullRedrawAllRowsRebuilt(benchmark::State& state)
{
    Fixture& f = fixture();
    if (!f.hasRenderer() || !f.show(int(state.range(0)))) {
        state.SkipWithError("no GL surface or the terminal is not 200x60");
        return;
    }
    f.drawGpu();
    GpuTerminalRenderer& renderer = *f.renderer;
    std::uint64_t rasterised = 0;
    int rebuilt = 0;
    int draws = 0;
    for (auto _ : state) {
        renderer.markRowsDirty(0, f.view->getTerminal().displayBuffer().lines().count());
        const GpuFrameStats& stats = f.drawGpu();
        rasterised += stats.tilesRasterised;
        rebuilt += stats.rowsRebuilt;
        draws += stats.drawCalls;
    }
    state.counters["tilesRasterised"] = double(rasterised);
    state.counters["rowsRebuilt/frame"] = double(rebuilt) / double(state.iterations());
    state.counters["drawCalls/frame"] = double(draws) / double(state.iterations());
}
BENCHMARK(BM_GLFullRedrawAllRowsRebuilt)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// GUI-thread CPU time of one full redraw, QPainter and GL side by side in every iteration: what
// the GUI thread spends, not the wall time (Mesa's software rasteriser draws on threads of its
// own). GL frames with every row cached (an expose, a caret blink), with every row rebuilt
// (every row changed) and with one row rebuilt (a typed key).
void BM_FullRedrawGuiThreadCpu(benchmark::State& state)
{
    Fixture& f = fixture();
    if (!f.hasRenderer() || !f.show(int(state.range(0)))) {
        state.SkipWithError("no GL surface or the terminal is not 200x60");
        return;
    }
    QImage image(f.view->size(), QImage::Format_ARGB32_Premultiplied);
    GpuTerminalRenderer& renderer = *f.renderer;
    f.drawGpu();
    double qpainter = 0;
    double cached = 0;
    double rebuilt = 0;
    double oneRow = 0;
    for (auto _ : state) {
        double start = threadCpuSeconds();
        {
            QPainter painter(&image);
            f.view->drawTerminalContents(QRectF(QPointF(), f.view->size()), painter,
                f.view->getTerminal().displayBuffer().yDisp());
        }
        qpainter += threadCpuSeconds() - start;
        start = threadCpuSeconds();
        f.drawGpu();
        cached += threadCpuSeconds() - start;
        renderer.markRowsDirty(0, f.view->getTerminal().displayBuffer().lines().count());
        start = threadCpuSeconds();
        f.drawGpu();
        rebuilt += threadCpuSeconds() - start;
        const std::int64_t middle = f.view->getTerminal().displayBuffer().yDisp() + 30;
        renderer.markRowsDirty(middle, middle);
        start = threadCpuSeconds();
        f.drawGpu();
        oneRow += threadCpuSeconds() - start;
    }
    const double n = double(state.iterations());
    state.counters["qpainterMs"] = 1000 * qpainter / n;
    state.counters["glCachedMs"] = 1000 * cached / n;
    state.counters["glRebuiltMs"] = 1000 * rebuilt / n;
    state.counters["glCachedShare"] = cached / qpainter;
    state.counters["glRebuiltShare"] = rebuilt / qpainter;
    state.counters["glOneRowMs"] = 1000 * oneRow / n;
    state.counters["glOneRowShare"] = oneRow / qpainter;
}
BENCHMARK(BM_FullRedrawGuiThreadCpu)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A full line of output scrolls the screen by one row: only what changed is built and uploaded.
void BM_GLScrollOneRow(benchmark::State& state)
{
    Fixture& f = fixture();
    if (!f.hasRenderer() || !f.show(0)) {
        state.SkipWithError("no GL surface or the terminal is not 200x60");
        return;
    }
    f.drawGpu();
    std::uint64_t bytes = 0;
    std::uint64_t rasterised = 0;
    int rebuilt = 0;
    int line = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.view->getTerminal().feed("\x1b[60;1H\r\n" + mixedRow(line++ % 60));
        state.ResumeTiming();
        const GpuFrameStats& stats = f.drawGpu();
        bytes += stats.bytesUploaded;
        rebuilt += stats.rowsRebuilt;
        rasterised += stats.tilesRasterised;
    }
    state.counters["rowsRebuilt/frame"] = double(rebuilt) / double(state.iterations());
    state.counters["bytesUploaded/frame"] = double(bytes) / double(state.iterations());
    state.counters["tilesRasterised"] = double(rasterised);
}
BENCHMARK(BM_GLScrollOneRow)->Unit(benchmark::kMillisecond);

// A stored 8000 x 8000 image shown through placeholder cells, sent again each time: the frames
// until it is drawn, the longest frame (wall time to the end of the GPU's work, and GUI-thread
// CPU) and all of them. Argument 0 lets one frame upload the whole image, as before frames had an
// allowance; 1 keeps the renderer's allowance.
void BM_GLPlaceholderImageUpload(benchmark::State& state)
{
    Fixture& f = fixture();
    if (!f.hasRenderer() || !f.show(0)) {
        state.SkipWithError("no GL surface or the terminal is not 200x60");
        return;
    }
    constexpr std::int64_t side = 8000;
    const KittyGraphicsPayload sent[] = {
        KittyGraphicsPayload::rgba(std::vector<std::uint8_t>(side * side * 4, 0x40), side, side),
        KittyGraphicsPayload::rgba(std::vector<std::uint8_t>(side * side * 4, 0x80), side, side),
    };
    Terminal& terminal = f.view->getTerminal();
    terminal.kittyGraphicsState.imagesById[77] = KittyGraphicsImage{sent[0], side * side * 4, 1};
    const std::string placeholder = "\xf4\x8e\xbb\xae";
    terminal.feed("\x1b_Ga=p,U=1,i=77,c=2,r=2,q=2\x1b\\\x1b[1;1H\x1b[38;5;77m" + placeholder + "\xcc\x85\xcc\x85" + placeholder
        + "\xcc\x85\xcc\x8d\x1b[2;1H" + placeholder + "\xcc\x8d\xcc\x85" + placeholder + "\xcc\x8d\xcc\x8d\x1b[m");
    f.renderer->setImageUploadBytesPerFrame(state.range(0) == 0 ? std::numeric_limits<std::int64_t>::max()
                                                                 : KittyTextureCache::defaultUploadBytesPerFrame);
    double longestWall = 0;
    double longestCpu = 0;
    double total = 0;
    int frames = 0;
    int round = 0;
    for (auto _ : state) {
        terminal.kittyGraphicsState.imagesById[77].payload = sent[++round % 2];
        f.renderer->markRowsDirty(0, terminal.displayBuffer().lines().count());
        do {
            QElapsedTimer wall;
            wall.start();
            const double cpu = threadCpuSeconds();
            f.drawGpu();
            longestCpu = std::max(longestCpu, 1000 * (threadCpuSeconds() - cpu));
            const double ms = double(wall.nsecsElapsed()) / 1e6;
            longestWall = std::max(longestWall, ms);
            total += ms;
            ++frames;
        } while (f.renderer->lastFrame().imagesUploading);
    }
    terminal.kittyGraphicsState.imagesById.erase(77);
    const double n = double(state.iterations());
    state.counters["longest frame ms"] = longestWall;
    state.counters["longest frame cpu ms"] = longestCpu;
    state.counters["frames until drawn"] = double(frames) / n;
    state.counters["until drawn ms"] = total / n;
}
BENCHMARK(BM_GLPlaceholderImageUpload)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
