// From program output to a painted frame on the QPainter path: a full repaint of a 200x60 mixed
// screen, the first byte after idle, a keystroke's echo during a flood, a typed character's
// repaint, line feeds while an inline image is held in a long scrollback, and a flood of short
// lines through the view against the bare engine.
#include "ViewBenchSupport.h"

#include <Tervex/Qt/View/TerminalView.h>
#include <Tervex/Screen/Buffer.h>
#include <Tervex/Support/Base64.h>

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>

#include <ctime>
#include <memory>
#include <string>

using namespace tervex;

namespace {

// The calling thread's CPU time.
double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// A view that notes when each paint has finished, and adds up the CPU time its paints take and
// the pixel rows they cover.
class TimedView : public TerminalView {
public:
    using TerminalView::TerminalView;
    std::int64_t paintsDone = 0;
    double paintSeconds = 0;
    std::int64_t pixelRows = 0;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        const double start = threadSeconds();
        TerminalView::paintEvent(event);
        paintSeconds += threadSeconds() - start;
        for (const QRect& rect : event->region())
            pixelRows += rect.height();
        ++paintsDone;
    }
};

void fullRepaint200x60(benchmark::State& state)
{
    benchApplication();
    TerminalOptions options;
    options.cols = 200;
    options.rows = 60;
    TerminalView view(QRect(), std::nullopt, options);
    for (int row = 0; row < 60; ++row)
        view.getTerminal().feed("\x1b[" + std::to_string(row + 1) + ";1H" + mixedRow(row));
    const QSizeF cell = *view.cellDimension();
    const QRectF area(0, 0, cell.width() * 200, cell.height() * 60);
    QImage image(area.size().toSize(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&image);
        view.drawTerminalContents(area, painter, view.getTerminal().displayBuffer().yDisp());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(fullRepaint200x60)->Unit(benchmark::kMillisecond);

// Runs the event loop until the view has finished one more paint after its queued redraw has
// run (a paint asked for earlier shows nothing new); answers the seconds it took.
double untilPainted(TimedView& view, const QElapsedTimer& clock)
{
    std::int64_t before = view.paintsDone;
    while (view.pendingDisplay() || view.paintsDone == before) {
        if (view.pendingDisplay())
            before = view.paintsDone;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return double(clock.nsecsElapsed()) / 1e9;
}

void firstByteAfterIdleToPaintedFrame(benchmark::State& state)
{
    benchApplication();
    TimedView view(QRect(0, 0, 800, 500), std::nullopt, TerminalOptions::defaultOptions());
    view.show();
    QElapsedTimer shown;
    shown.start();
    untilPainted(view, shown);
    double slowest = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        view.feed(std::string_view("x"));
        const double seconds = untilPainted(view, clock);
        state.SetIterationTime(seconds);
        slowest = std::max(slowest, seconds);
        // Idle again: the line feed is painted, with no redraw left queued, before the next byte.
        view.feed(std::string_view("\r\n"));
        untilPainted(view, clock);
    }
    state.counters["slowestMs"] = slowest * 1e3;
}
BENCHMARK(firstByteAfterIdleToPaintedFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// A flood keeps arriving in 64 KiB chunks between event-loop turns; the echo of a keystroke must
// still reach the screen in the next paint.
void keystrokeEchoDuringFlood(benchmark::State& state)
{
    benchApplication();
    TimedView view(QRect(0, 0, 800, 500), std::nullopt, TerminalOptions::defaultOptions());
    view.show();
    std::string flood;
    while (flood.size() < 65536)
        flood += mixedRow(int(flood.size() % 7)) + "\r\n";
    QTimer feeder;
    QObject::connect(&feeder, &QTimer::timeout, [&] { view.feed(flood); });
    feeder.start(0);
    double slowest = 0;
    for (auto _ : state) {
        QCoreApplication::processEvents();
        QElapsedTimer clock;
        clock.start();
        view.send(std::string("k"));
        view.feed(std::string_view("k"));
        const double seconds = untilPainted(view, clock);
        state.SetIterationTime(seconds);
        slowest = std::max(slowest, seconds);
    }
    feeder.stop();
    state.counters["slowestMs"] = slowest * 1e3;
}
BENCHMARK(keystrokeEchoDuringFlood)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// One character typed into a row of a shown screen of mixed rows and the paint Qt makes for it:
// the paint's CPU time, the display update's that asks for it, and the rows its region covers.
void typedCharacterRepaint(benchmark::State& state)
{
    benchApplication();
    TerminalOptions options;
    options.cols = 200;
    options.rows = 60;
    TimedView view(QRect(), std::nullopt, options);
    view.resize(view.getOptimalFrameSize().size().toSize());
    const std::int64_t rows = view.getTerminal().rows;
    // No caret: its own widget's moves would add to the paints.
    view.feed(std::string_view("\x1b[?25l"));
    for (std::int64_t row = 0; row < rows; ++row)
        view.feed("\x1b[" + std::to_string(row + 1) + ";1H" + mixedRow(int(row)));
    view.show();
    view.updateDisplay();
    const auto untilPaintsDone = [&](std::int64_t count) {
        while (view.paintsDone < count)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    };
    untilPaintsDone(1);
    view.feed("\x1b[" + std::to_string(rows / 2) + ";1H");
    view.updateDisplay();
    untilPaintsDone(view.paintsDone + 1);
    view.paintSeconds = 0;
    view.pixelRows = 0;
    std::int64_t typed = 0;
    double updateSeconds = 0;
    for (auto _ : state) {
        const double before = view.paintSeconds;
        // Typed into the middle row, back to its start every 70 characters.
        view.feed(std::string(typed % 70 == 0 ? "\r" : "") + char('a' + typed % 26));
        const double updateStart = threadSeconds();
        view.updateDisplay();
        updateSeconds += threadSeconds() - updateStart;
        untilPaintsDone(view.paintsDone + 1);
        if (view.getTerminal().cols != 200)
            state.SkipWithError("the screen is not 200 columns wide");
        state.SetIterationTime(view.paintSeconds - before);
        ++typed;
    }
    state.counters["updateUs"] = updateSeconds * 1e6 / double(typed);
    state.counters["rowsPainted"] = double(view.pixelRows) / view.cellDimension()->height() / double(typed);
}
BENCHMARK(typedCharacterRepaint)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

// 1,000 line feeds with 8,000 rows of scrollback below the newest line with an image: without
// images, with one held image, and with one image placed relative to another (which needs the
// scrollback walked).
void lineFeedsWithHeldImage(benchmark::State& state)
{
    benchApplication();
    TerminalOptions options = TerminalOptions::defaultOptions();
    options.scrollback = 10000;
    TerminalView view(QRect(0, 0, 800, 500), std::nullopt, options);
    Terminal& terminal = view.getTerminal();
    terminal.silentLog = true;
    const std::string fill(8000, '\n');
    const std::string lines(1000, '\n');
    const std::string image = base64Encode(std::vector<std::uint8_t>(4 * 4, 200));
    for (auto _ : state) {
        state.PauseTiming();
        terminal.feed(std::string_view("\x1b_Ga=d,d=A,q=2\x1b\\"));
        if (state.range(0) >= 1)
            terminal.feed("\x1b_Ga=T,f=32,s=2,v=2,i=1,p=1,q=2;" + image + "\x1b\\");
        if (state.range(0) >= 2)
            terminal.feed("\x1b_Ga=T,f=32,s=2,v=2,i=2,p=1,P=1,Q=1,H=3,q=2;" + image + "\x1b\\");
        terminal.feed(fill);
        state.ResumeTiming();
        terminal.feed(lines);
    }
    if (std::int64_t(terminal.kittyGraphicsState.placementsByKey.size()) != state.range(0))
        state.SkipWithError("the placements are not held");
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(lineFeedsWithHeldImage)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// 1 MiB of "y" lines into a full ring: through the view, whose selection the terminal always has
// registered (nothing selected, or the last row selected, which the rows carry until it leaves the
// ring), and into a bare engine with no selection.
enum class FloodTarget { viewNothingSelected,
    viewRowSelected,
    bareEngine };

void lineFeedFlood(benchmark::State& state, FloodTarget target)
{
    benchApplication();
    const TerminalOptions options = TerminalOptions::defaultOptions();
    TerminalView view(QRect(0, 0, 800, 500), std::nullopt, options);
    Terminal bare(nullptr, options);
    Terminal& terminal = target == FloodTarget::bareEngine ? bare : view.getTerminal();
    terminal.silentLog = true;
    std::string flood;
    while (flood.size() < (1u << 20))
        flood += "y\r\n";
    terminal.feed(std::string(std::size_t(options.scrollback + options.rows), '\n'));
    for (auto _ : state) {
        if (target == FloodTarget::viewRowSelected) {
            const std::int64_t last = terminal.displayBuffer().lines().count() - 1;
            view.selection().setSelection(Position(0, last), Position(1, last));
        }
        if (target == FloodTarget::bareEngine)
            bare.feed(flood);
        else
            view.feed(flood);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(flood.size()));
}
BENCHMARK_CAPTURE(lineFeedFlood, viewNothingSelected, FloodTarget::viewNothingSelected)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(lineFeedFlood, viewRowSelected, FloodTarget::viewRowSelected)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(lineFeedFlood, bareEngine, FloodTarget::bareEngine)->Unit(benchmark::kMillisecond);

} // namespace
