// A semantic attachment of a 24x80 shell whose output scrolls a screen per state, the host
// keeping its history, through the bridge into the engine: what one state costs once the
// shell has printed 2,400 to 20,000 lines. Every state is drawn (no frame pacing), so the
// figure is the whole cost of one state on the main thread.

#include <benchmark/benchmark.h>

#include <KelvoApp/Terminal/KelvoTerminalBridge.h>
#include <Tervex/Support/RunLoop.h>
#include <Tervex/Terminal/Terminal.h>

#include <fstream>
#include <memory>
#include <string>

#include "KelvoApp/Terminal/TestSemanticAttachment.h"
#include "KelvoProtocol/TerminalStateV2Builder.h"

namespace kelvo::test {
namespace {

constexpr std::uint32_t screenRows = 24;
constexpr std::uint32_t columns = 80;
// Rows of history each state carries above the screen, as the test host sends.
constexpr int stateHistory = 200;

// The engine without a widget, counting what it imports.
class EngineView final : public KelvoTerminalBridgeView {
public:
    // The terminal is built from options() in the initialiser list, which is why that function is
    // static: it needs no member of a view still under construction.
    EngineView()
        : terminal_(nullptr, options())
    {
    }
    QWidget* widget() override { return nullptr; }
    void feed(std::string_view) override { }
    void resizeTerminal(std::int64_t, std::int64_t) override { }
    void setAcceptsUserInput(bool) override { }
    void applyCurrentAppearance() override { }
    void importState(const tervex::TerminalStateImport& state) override
    {
        terminal_.importState(state);
        // Counted only after the engine has taken the state, so a wait on this counter in next()
        // covers the import itself. The row count beside it is overwritten each time and describes
        // the latest import alone.
        ++imports;
        importedRows = static_cast<std::int64_t>(state.primary.rows.size());
    }
    Viewport importedDisplayViewport() const override { return {}; }
    KelvoTerminalColorTheme colorTheme() const override { return KelvoTerminalColorTheme::kelvo; }

    int imports = 0;
    std::int64_t importedRows = 0;

private:
    static tervex::TerminalOptions options()
    {
        tervex::TerminalOptions options = tervex::TerminalOptions::defaultOptions();
        options.cols = columns;
        options.rows = screenRows;
        return options;
    }
    tervex::Terminal terminal_;
};

// The shell's screen once it has printed `printed` lines, one row each.
v2::State shellState(std::uint64_t printed, std::uint64_t generation)
{
    v2::State state = validState({.rows = screenRows, .cols = columns});
    state.set_generation(generation);
    v2::Screen& primary = *state.mutable_primary();
    const auto history = static_cast<int>(std::min<std::uint64_t>(stateHistory, printed - screenRows));
    const std::uint64_t first = printed - screenRows - static_cast<std::uint64_t>(history) + 1;
    // The rows that came with the template state go; the anchors and cursors further down are
    // derived from the new rows, so they must be set after the loop.
    primary.clear_included_rows();
    for (std::uint64_t line = first; line <= printed; ++line) {
        v2::Row& row = *primary.add_included_rows();
        *row.mutable_start() = anchor(line);
        row.set_row_version(generation);
        // Even with a five-digit number the text is 43 characters, below the 80 columns, so a line
        // never needs a second row.
        const std::string text = "output line " + std::to_string(line) + " of a long-running command";
        for (std::uint32_t column = 0; column < text.size(); ++column)
            *row.add_cells() = cell(column, std::string(1, text[column]), 1, column < 6 ? 1 : 0);
    }
    // The screen starts right after the history rows, so their count is its index.
    primary.set_viewport_start(static_cast<std::uint32_t>(history));
    *primary.mutable_included_start() = primary.included_rows(0).start();
    *primary.mutable_included_end() = primary.included_rows(primary.included_rows_size() - 1).start();
    *primary.mutable_oldest_available() = anchor(1);
    *primary.mutable_newest_available() = primary.included_end();
    *primary.mutable_cursor() = cursor(primary, 0, screenRows - 1, generation);
    *primary.mutable_saved_cursor() = cursor(primary, 0, 0, generation);
    return state;
}

// An exception_ptr can be read only by rethrowing it, so `error` must not be null.
std::string describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    }
}

double residentMiB()
{
    // The kernel gives this figure in kB: the six characters of the label are skipped, stod passes
    // over the blanks and stops at the unit, and 204800 becomes 200. Without such a line the
    // result is 0.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024;
    }
    return 0;
}

struct Road {
    std::shared_ptr<tervex::RunLoop> loop = std::make_shared<tervex::RunLoop>();
    std::shared_ptr<SemanticAttachment> attachment = std::make_shared<SemanticAttachment>(1, screenRows, columns);
    // Not owned: the factory hands the view to its caller and keeps only this pointer, which
    // next() dereferences, so the factory must have run by then.
    EngineView* view = nullptr;
    std::shared_ptr<KelvoTerminalBridge> bridge;
    std::uint64_t printed = screenRows;
    std::uint64_t generation = 10;
    // Stays as it is when a wait merely times out; the bridge's error callback replaces it with
    // the exception's text.
    std::string failure = "a state was not drawn";

    Road()
    {
        // Comes before the bridge is made, so that main-queue work meets the loop that next()
        // runs.
        tervex::DispatchQueue::setMain(loop);
        bridge = KelvoTerminalBridge::make(attachment, {[](const std::string&) {}, [](const std::string&) {}, [](bool) {}, [](bool) {}, [] {}, [this](std::exception_ptr error) { failure = describe(error); }},
            [this](KelvoTerminalBridge&, std::int64_t, std::int64_t) {
                auto made = std::make_unique<EngineView>();
                view = made.get();
                return made;
            });
    }

    // One more screen of output, as one state, drawn.
    bool next()
    {
        const int before = view->imports;
        attachment->push(KelvoTerminalEvent::semanticState(shellState(printed, generation++)));
        printed += screenRows;
        // Any further import ends the wait, so more than one per push does no harm; false means
        // none came within 30 seconds.
        return loop->runUntil([&] { return view->imports > before; }, std::chrono::seconds(30));
    }
};

void BM_StateAfterHistory(benchmark::State& run)
{
    Road road;
    while (road.printed < static_cast<std::uint64_t>(run.range(0))) {
        if (!road.next()) {
            run.SkipWithError(road.failure.c_str());
            return;
        }
    }
    for (auto _ : run) {
        if (!road.next()) {
            run.SkipWithError(road.failure.c_str());
            return;
        }
    }
    // Rows of the last import, to be held against the 224 a single state carries.
    run.counters["drawnRows"] = static_cast<double>(road.view->importedRows);
    run.counters["rssMiB"] = residentMiB();
}
// The iteration count is fixed because each one adds 24 lines: 20 of them add 480, so the history
// stays near the size named.
BENCHMARK(BM_StateAfterHistory)->Arg(2400)->Arg(4800)->Arg(7680)->Arg(9600)->Arg(12'000)->Arg(20'000)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
} // namespace kelvo::test
