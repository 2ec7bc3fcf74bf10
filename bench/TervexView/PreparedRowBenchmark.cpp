// Row preparation runs for every changed row of every frame: a full screen of 60 rows of 200
// columns with mixed attributes, box drawing and wide characters.
#include "ViewBenchSupport.h"

#include <Tervex/Qt/View/TerminalView.h>
#include <Tervex/Screen/Buffer.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

using namespace tervex;

namespace {

void prepareScreen(benchmark::State& state)
{
    benchApplication();
    TerminalOptions options;
    options.cols = 200;
    options.rows = 60;
    TerminalView view(QRect(), std::nullopt, options);
    Terminal& terminal = view.getTerminal();
    for (int row = 0; row < 60; ++row) {
        terminal.feed(std::string_view("\x1b[" + std::to_string(row + 1) + ";1H"));
        terminal.feed(std::string_view(mixedRow(row)));
    }
    Buffer& buffer = terminal.displayBuffer();
    for (auto _ : state) {
        for (std::int64_t row = buffer.yDisp(); row < buffer.yDisp() + 60; ++row)
            benchmark::DoNotOptimize(view.buildAttributedString(row, buffer.lines()[row], 200));
    }
    state.SetItemsProcessed(state.iterations() * 60);
}

} // namespace

BENCHMARK(prepareScreen)->Unit(benchmark::kMicrosecond);
