// Search and selection over a big scrollback: 10,000 rows of 200 columns.
#include <Tervex/Search/SearchService.h>
#include <Tervex/Search/SelectionService.h>
#include <Tervex/Terminal/Terminal.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>

using namespace tervex;

namespace {

// Times text search, select-all and bracket matching on two kinds of terminal. Most benchmarks
// share one terminal, which filledTerminal() builds on first use and keeps for the whole process,
// so a benchmark that changes its content has to put it back. The long-line benchmarks build a
// terminal of their own each run, holding a single wrapped line. Each run also makes its own
// SearchService or SelectionService, so nothing those objects hold carries over from another
// benchmark.
constexpr std::int64_t columns = 200;
constexpr std::int64_t filledRows = 10000;

class QuietDelegate : public TerminalDelegate {
public:
    void send(Terminal&, std::span<const std::uint8_t>) override { }
};

// A terminal whose scrollback holds `filledRows` rows of words and numbers, each a line of its own.
Terminal& filledTerminal()
{
    // Declared before the terminal that is given a pointer to it: statics are destroyed in reverse
    // order, so the delegate outlives the terminal.
    static QuietDelegate delegate;
    static std::unique_ptr<Terminal> terminal = [] {
        TerminalOptions options;
        options.cols = columns;
        options.rows = 50;
        options.scrollback = filledRows;
        auto made = std::make_unique<Terminal>(&delegate, options);
        const char* words[] = {"alpha", "beta", "gamma", "delta", "error:", "warning", "0x1f3a", "path/to/file.cpp", "12345",
            "the", "quick", "Brown"};
        // The fixed seed gives the same text in every process, which keeps timings comparable.
        std::mt19937 random(7);
        std::string text;
        for (std::int64_t row = 0; row < filledRows; ++row) {
            std::string line;
            while (line.size() < std::size_t(columns))
                line += std::string(words[random() % std::size(words)]) + " ";
            // Cut to 199 characters, one short of the width, so a line never wraps. The 10,000
            // lines and the empty row below them make 10,001 rows, which fit into 10,000 of
            // scrollback plus 50 on screen.
            line.resize(std::size_t(columns) - 1);
            text += line + "\r\n";
        }
        made->feed(text);
        return made;
    }();
    return *terminal;
}

// One term the buffer does not hold, so every row is examined.
void searchWholeBuffer(benchmark::State& state, const std::string& term, SearchOptions options, bool cold)
{
    Terminal& terminal = filledTerminal();
    SearchService search(terminal);
    for (auto _ : state) {
        // Inside the timed loop, so a cold pass also pays for the invalidation and for whatever
        // the service must then rebuild.
        if (cold)
            search.invalidate();
        benchmark::DoNotOptimize(search.findNext(term, options));
    }
    state.counters["rows"] = double(terminal.displayBuffer().lines().count());
    state.SetItemsProcessed(state.iterations() * terminal.displayBuffer().lines().count());
}

void BM_PlainSearchCold(benchmark::State& state) { searchWholeBuffer(state, "absent term", {}, true); }
void BM_PlainSearchWarm(benchmark::State& state) { searchWholeBuffer(state, "absent term", {}, false); }
void BM_PlainSearchCaseSensitiveWarm(benchmark::State& state) { searchWholeBuffer(state, "absent term", {.caseSensitive = true}, false); }
// The text comes close without matching: "error: 12345" passes up to the fifth digit, then a space
// stands where the sixth is required.
void BM_RegexSearchCold(benchmark::State& state) { searchWholeBuffer(state, "err(or)?: \\d{6}", {.regex = true}, true); }
void BM_RegexSearchWarm(benchmark::State& state) { searchWholeBuffer(state, "err(or)?: \\d{6}", {.regex = true}, false); }
void BM_WholeWordSearchWarm(benchmark::State& state) { searchWholeBuffer(state, "alph", {.wholeWord = true}, false); }

// The twelve words average seven characters with their space, so "quick" turns up about 2.4 times
// a row, some 24,000 times in all. The counter shows how many of these findAll() returns.
void BM_FindAllLimited(benchmark::State& state)
{
    Terminal& terminal = filledTerminal();
    SearchService search(terminal);
    std::size_t found = 0;
    for (auto _ : state)
        found = search.findAll("quick").size();
    state.counters["matches"] = double(found);
}

void BM_SelectAllText(benchmark::State& state)
{
    Terminal& terminal = filledTerminal();
    SelectionService selection(terminal);
    std::size_t bytes = 0;
    for (auto _ : state) {
        selection.selectAll();
        bytes = selection.getSelectedText().size();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytes));
}

// A double click on a closing bracket that nothing opens walks back to the oldest row.
void BM_UnmatchedBracketDoubleClick(benchmark::State& state)
{
    Terminal& terminal = filledTerminal();
    SelectionService selection(terminal);
    Buffer& buffer = terminal.displayBuffer();
    terminal.feed(")");
    // The bracket went into column 0 of the empty last row and moved only the cursor's column, so
    // yBase + y still names its row: 9951 + 49 = 10000, counted from the oldest.
    Position at(0, buffer.yBase() + buffer.y());
    for (auto _ : state)
        selection.selectWordOrExpression(at, buffer);
    // Goes back to column 0 and erases the row, because the terminal is shared and this function
    // may run several times: with the bracket left in place, the next one would land in column 1.
    terminal.feed("\r\x1b[K");
}

// One logical line of a megabyte wrapped over 5,000 rows, searched for a term it lacks.
void searchLongLine(benchmark::State& state, SearchOptions options)
{
    static QuietDelegate delegate;
    TerminalOptions size;
    size.cols = columns;
    size.rows = 50;
    size.scrollback = 6000;
    Terminal terminal(&delegate, size);
    std::string line;
    while (line.size() < 1000000)
        line += "lorem ipsum dolor sit amet ";
    // No line break is fed, so autowrap makes the 1,000,026 characters one logical line of 5,001
    // rows.
    terminal.feed(line);
    SearchService search(terminal);
    for (auto _ : state)
        benchmark::DoNotOptimize(search.findNext("absent", options));
}

// A thousand matches on one 1 MB wrapped line: the match summary a find bar asks for at every keystroke.
void BM_FindAllOnOneLongLine(benchmark::State& state)
{
    QuietDelegate delegate;
    TerminalOptions size;
    size.cols = 80;
    size.rows = 50;
    size.scrollback = 14000;
    Terminal terminal(&delegate, size);
    std::string line;
    while (line.size() < 1000000)
        line += "lorem ipsum dolor sit amet ";
    // The 37,038 repeats of the 27-character phrase wrap over 12,501 rows, within the 14,000 of
    // scrollback, so the start of the line is still there to be searched.
    terminal.feed(line);
    SearchService search(terminal);
    std::size_t found = 0;
    for (auto _ : state)
        found = search.findAll("dolor").size();
    state.counters["matches"] = double(found);
}

void BM_LongLinePlainWarm(benchmark::State& state) { searchLongLine(state, {}); }
void BM_LongLineWholeWordWarm(benchmark::State& state) { searchLongLine(state, {.wholeWord = true}); }
void BM_LongLineRegexWarm(benchmark::State& state) { searchLongLine(state, {.regex = true}); }

} // namespace

BENCHMARK(BM_PlainSearchCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSearchWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSearchCaseSensitiveWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegexSearchCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegexSearchWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeWordSearchWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindAllLimited)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindAllOnOneLongLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectAllText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnmatchedBracketDoubleClick)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongLinePlainWarm)->Unit(benchmark::kMillisecond);
// One fixed pass, so the library does not repeat the search to fill its minimum time.
BENCHMARK(BM_LongLineWholeWordWarm)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LongLineRegexWarm)->Unit(benchmark::kMillisecond)->Iterations(1);
