// The main thread's share of showing large texts in the code view: a one-line JSON file of
// 1 and 5 MiB shown (built and painted once) and scrolled along, one-line JSON, HTML and
// Markdown files jumped along to their end, and a file of 151,000 lines paged through, with the
// rows the view then holds.
#include <KelvoUI/Viewer/KelvoCodeView.h>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QWindow>

#include <sys/resource.h>

#include <algorithm>

namespace kelvo {
namespace {

std::vector<std::string> oneLongLine(std::size_t bytes)
{
    std::string line = "[";
    while (line.size() < bytes)
        line += "{\"key\":12345,\"name\":\"value\"},";
    return {line + "0]"};
}

// One line of about `bytes` in a language: JSON objects, HTML paragraphs or a Markdown heading.
std::vector<std::string> oneLongLine(std::size_t bytes, KelvoSyntaxLanguage language)
{
    if (language == KelvoSyntaxLanguage::json)
        return oneLongLine(bytes);
    std::string line = language == KelvoSyntaxLanguage::html ? "" : "# ";
    const std::string_view repeated = language == KelvoSyntaxLanguage::html ? "<p class=\"a\">some words</p>" : "some words ";
    while (line.size() < bytes)
        line += repeated;
    return {line};
}

std::unique_ptr<KelvoCodeView> shown(std::vector<std::string> lines, KelvoSyntaxLanguage language = KelvoSyntaxLanguage::json)
{
    auto view = std::make_unique<KelvoCodeView>(std::move(lines), language);
    view->resize(1000, 700);
    view->show();
    while (!view->windowHandle() || !view->windowHandle()->isExposed())
        QCoreApplication::processEvents();
    view->viewport()->repaint();
    return view;
}

double peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024;
}

// Opening a tab, or showing it again, builds a new view: its first paint.
void BM_LongLineShown(benchmark::State& state)
{
    const auto language = static_cast<KelvoSyntaxLanguage::Value>(state.range(1));
    const auto lines = oneLongLine(static_cast<std::size_t>(state.range(0)) << 20, language);
    for (auto _ : state)
        benchmark::DoNotOptimize(shown(lines, language)->builtRowCount());
    state.counters["peak MB"] = peakMegabytes();
}
BENCHMARK(BM_LongLineShown)
    ->ArgsProduct({{1, 5}, {KelvoSyntaxLanguage::json, KelvoSyntaxLanguage::html, KelvoSyntaxLanguage::markdown}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// One step of the horizontal scroll bar along a shown long line, painted.
void BM_LongLineScrollStep(benchmark::State& state)
{
    auto view = shown(oneLongLine(static_cast<std::size_t>(state.range(0)) << 20));
    QScrollBar* across = view->horizontalScrollBar();
    for (auto _ : state) {
        across->setValue((across->value() + 97 * across->singleStep()) % across->maximum());
        view->viewport()->repaint();
    }
}
BENCHMARK(BM_LongLineScrollStep)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

// The scroll bar dragged from the start of a shown long line to its end: the paint that follows,
// and the time until what is shown there is coloured and the longest event-loop turn until then.
void BM_LongLineJumpedToItsEnd(benchmark::State& state)
{
    const auto language = static_cast<KelvoSyntaxLanguage::Value>(state.range(1));
    const auto lines = oneLongLine(static_cast<std::size_t>(state.range(0)) << 20, language);
    double colouredMs = 0;
    double longestTurnMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto view = shown(lines, language);
        QScrollBar* across = view->horizontalScrollBar();
        QElapsedTimer sinceJump;
        sinceJump.start();
        state.ResumeTiming();
        across->setValue(across->maximum());
        view->viewport()->repaint();
        state.PauseTiming();
        longestTurnMs = std::max(longestTurnMs, static_cast<double>(sinceJump.nsecsElapsed()) / 1e6);
        while (view->piecesAwaitingColours() > 0) {
            QElapsedTimer turn;
            turn.start();
            QCoreApplication::processEvents();
            longestTurnMs = std::max(longestTurnMs, static_cast<double>(turn.nsecsElapsed()) / 1e6);
        }
        colouredMs += static_cast<double>(sinceJump.nsecsElapsed()) / 1e6;
        state.ResumeTiming();
    }
    state.counters["coloured ms"] = colouredMs / static_cast<double>(state.iterations());
    state.counters["longest turn ms"] = longestTurnMs;
}
BENCHMARK(BM_LongLineJumpedToItsEnd)
    ->ArgsProduct({{1, 5}, {KelvoSyntaxLanguage::json, KelvoSyntaxLanguage::html, KelvoSyntaxLanguage::markdown}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// One page down through 151,000 lines, painted; the rows held at the end are reported.
void BM_PageThroughALongFile(benchmark::State& state)
{
    std::vector<std::string> lines;
    for (int i = 0; i < 151'000; ++i)
        lines.push_back("{\"line\": " + std::to_string(i) + ", \"text\": \"some words of a line\"},");
    auto view = shown(std::move(lines));
    QScrollBar* down = view->verticalScrollBar();
    for (auto _ : state) {
        if (down->value() == down->maximum())
            down->setValue(0);
        down->triggerAction(QAbstractSlider::SliderPageStepAdd);
        view->viewport()->repaint();
    }
    state.counters["rows held"] = view->builtRowCount();
    state.counters["peak MB"] = peakMegabytes();
}
BENCHMARK(BM_PageThroughALongFile)->Unit(benchmark::kMillisecond)->Iterations(4000);

} // namespace
} // namespace kelvo

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
