// Row preparation runs for every changed row of every frame: a full screen of 60 rows of 200
// columns with mixed attributes, box drawing and wide characters.
#include <Tervex/Qt/TerminalView.h>
#include <Tervex/Screen/Buffer.h>

#include <benchmark/benchmark.h>

#include <QApplication>

#include <memory>
#include <string>

using namespace tervex;

namespace {

QApplication& application()
{
    static int argc = 1;
    static char name[] = "TervexView-bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Left alive to the end: destroyed among the exit handlers it would outlive Qt's own statics.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

std::string mixedRow(int row)
{
    std::string text;
    for (int col = 0; col < 200;) {
        switch ((col / 10 + row) % 6) {
        case 0:
            text += "\x1b[1;31m"
                    "bold red  ";
            break;
        case 1:
            text += "\x1b[0;38;2;10;200;30m"
                    "truecolour";
            break;
        case 2:
            text += "\x1b[0;4m"
                    "under line";
            break;
        case 3:
            text += "\x1b[0m"
                    "\xe2\x94\x80\xe2\x94\x82\xe2\x94\x8c\xe2\x94\x90\xe2\x96\x8c"
                    "plain";
            break;
        case 4:
            text += "\x1b[0;7m"
                    "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\xe7\xac\xa6\xe4\xb8\xb2";
            break; // five wide
        default:
            text += "\x1b[0;2;3m"
                    "dim italic";
            break;
        }
        col += 10;
    }
    return text + "\x1b[0m";
}

void prepareScreen(benchmark::State& state)
{
    application();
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
