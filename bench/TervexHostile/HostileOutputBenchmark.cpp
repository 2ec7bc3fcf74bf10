// Output a host can send to make the engine work hard, at n, 2n, 4n and 8n bytes: each should
// cost time linear in its size. The engine is fed once, in 64 KiB reads, as from a pty.
#include <Tervex/Search/SearchService.h>
#include <Tervex/Terminal/Terminal.h>

#include <benchmark/benchmark.h>

#include <functional>
#include <string>

namespace {

// Drops whatever the terminal sends back. The terminal is built with a pointer to it, so each
// caller declares the delegate first and it is destroyed last.
class NullDelegate : public tervex::TerminalDelegate {
public:
    void send(tervex::Terminal&, std::span<const std::uint8_t>) override { }
};

// A read can end inside a character or sequence. With the one-byte prefix "e" and two-byte marks,
// byte 65536 is the second half of a mark, so the parser must carry the first half over.
constexpr std::size_t readSize = 64 * 1024;

// `prefix` once, then `size` bytes of `unit` repeated.
std::string repeatedTo(std::size_t size, const std::string& prefix, const std::string& unit)
{
    std::string input = prefix;
    // Only whole units are added, and the prefix does not count towards `size`: 65536 bytes of a
    // 5-byte unit give 13107 units, 65535 bytes. An empty unit would never end the loop.
    while (input.size() + unit.size() <= prefix.size() + size)
        input += unit;
    return input;
}

void feedHostile(benchmark::State& state, std::int64_t cols, std::int64_t rows, const std::function<std::string(std::size_t)>& make)
{
    const std::string input = make(static_cast<std::size_t>(state.range(0)));
    // Every iteration needs a new terminal, since marks, titles and links pile up in the old one.
    // Building it is kept off the clock.
    for (auto _ : state) {
        state.PauseTiming();
        NullDelegate delegate;
        tervex::TerminalOptions options;
        options.cols = cols;
        options.rows = rows;
        options.scrollback = 1000;
        auto terminal = std::make_unique<tervex::Terminal>(&delegate, options);
        terminal->silentLog = true;
        state.ResumeTiming();
        for (std::size_t at = 0; at < input.size(); at += readSize)
            terminal->feed(std::string_view(input).substr(at, readSize));
        state.PauseTiming();
        // Freed here while the clock is stopped; left to the end of the scope, the teardown would
        // be timed.
        terminal.reset();
        state.ResumeTiming();
    }
    // Counts the prefix too, so the title runs include their 1 MiB title at every size.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(input.size()));
}

const std::string acute = "\xcc\x81";
const std::string joinedFace = "\xe2\x80\x8d\xf0\x9f\x98\x80";
const std::string longTitle = "\x1b]2;" + std::string(1u << 20, 't') + "\x07";

void BM_CombiningMarks(benchmark::State& state)
{
    // All marks land on the one "e": 32768 of them at 64 KiB, so copying the cell's text for each
    // mark would be quadratic.
    feedHostile(state, 80, 25, [](std::size_t n) { return repeatedTo(n, "e", acute); });
}

void BM_JoinerChain(benchmark::State& state)
{
    feedHostile(state, 80, 25, [](std::size_t n) { return repeatedTo(n, "\xf0\x9f\x98\x80", joinedFace); });
}

void BM_TitlePushes(benchmark::State& state)
{
    // Each 5-byte push saves the 1 MiB title again; 13107 full copies would take over 12 GiB.
    feedHostile(state, 80, 25, [](std::size_t n) { return repeatedTo(n, longTitle, "\x1b[22t"); });
}

void BM_TitlePushesAndPops(benchmark::State& state)
{
    // Two pushes and one pop per unit, so the stack still grows by one each time.
    feedHostile(state, 80, 25, [](std::size_t n) { return repeatedTo(n, longTitle, "\x1b[22t\x1b[22t\x1b[23t"); });
}

void BM_RepeatInInsertMode(benchmark::State& state)
{
    // Eight bytes ask for 65535 repeats, each shifting the rest of the row in insert mode.
    feedHostile(state, 300, 100, [](std::size_t n) { return repeatedTo(n, "\x1b[4hx", "\x1b[65535b"); });
}

void BM_ScrollUpHuge(benchmark::State& state)
{
    feedHostile(state, 300, 100, [](std::size_t n) { return repeatedTo(n, "", "\x1b[65535S"); });
}

void BM_DeleteLinesHuge(benchmark::State& state)
{
    feedHostile(state, 300, 100, [](std::size_t n) { return repeatedTo(n, "", "\x1b[65535M"); });
}

void BM_InsertLinesHuge(benchmark::State& state)
{
    feedHostile(state, 300, 100, [](std::size_t n) { return repeatedTo(n, "", "\x1b[65535L"); });
}

void BM_FullResets(benchmark::State& state)
{
    // The literal is split because "\x1bc" would be read as one hex escape.
    feedHostile(state, 80, 25, [](std::size_t n) { return repeatedTo(n, "", "\x1b"
                                                                            "c"); });
}

void BM_CopyRectangles(benchmark::State& state)
{
    // The copy overlaps its source by one row and column, and its 9999 bounds must be clipped to
    // 100x300.
    feedHostile(state, 300, 100, [](std::size_t n) { return repeatedTo(n, "\x1b[69;1;1;100;300$x", "\x1b[1;1;9999;9999;1;2;2;1$v"); });
}

// A new link around every character, each with its own address.
std::string linkFlood(std::size_t size)
{
    std::string input;
    for (std::size_t n = 0; input.size() < size; ++n)
        input += "\x1b]8;;https://example.invalid/" + std::to_string(n) + "\x1b\\l\x1b]8;;\x1b\\";
    return input;
}

void BM_LinkFlood(benchmark::State& state)
{
    feedHostile(state, 80, 25, linkFlood);
}

// One logical line of n bytes, wrapped over n / 200 rows of a large scrollback.
std::unique_ptr<tervex::Terminal> longLineTerminal(NullDelegate& delegate, std::size_t n)
{
    tervex::TerminalOptions options;
    options.cols = 200;
    options.rows = 50;
    // Twice the rows needed, so none are trimmed: 64 KiB fills 328 rows against a scrollback of
    // 655.
    options.scrollback = std::int64_t(n / 100);
    auto terminal = std::make_unique<tervex::Terminal>(&delegate, options);
    terminal->silentLog = true;
    terminal->feed(repeatedTo(n, "", "lorem ipsum dolor sit amet "));
    return terminal;
}

void BM_FindOnOneLongLine(benchmark::State& state)
{
    NullDelegate delegate;
    auto terminal = longLineTerminal(delegate, std::size_t(state.range(0)));
    for (auto _ : state) {
        tervex::SearchService search(*terminal);
        // The word never occurs, so the search cannot stop early.
        benchmark::DoNotOptimize(search.findNext("absent"));
    }
}

void BM_FindAllOnOneLongLine(benchmark::State& state)
{
    NullDelegate delegate;
    auto terminal = longLineTerminal(delegate, std::size_t(state.range(0)));
    for (auto _ : state) {
        tervex::SearchService search(*terminal);
        benchmark::DoNotOptimize(search.findAll("dolor", {}, 1000000).size());
    }
}

void BM_ReflowOneLongLine(benchmark::State& state)
{
    NullDelegate delegate;
    for (auto _ : state) {
        state.PauseTiming();
        auto terminal = longLineTerminal(delegate, std::size_t(state.range(0)));
        state.ResumeTiming();
        terminal->resize(150, 50);
    }
}

} // namespace

// The multiplier must come before Range, which uses it to pick 64, 128, 256 and 512 KiB.
#define HOSTILE(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)->RangeMultiplier(2)->Range(64 << 10, 512 << 10)

HOSTILE(BM_CombiningMarks);
HOSTILE(BM_JoinerChain);
HOSTILE(BM_TitlePushes);
HOSTILE(BM_TitlePushesAndPops);
HOSTILE(BM_RepeatInInsertMode);
HOSTILE(BM_ScrollUpHuge);
HOSTILE(BM_DeleteLinesHuge);
HOSTILE(BM_InsertLinesHuge);
HOSTILE(BM_FullResets);
HOSTILE(BM_CopyRectangles);
HOSTILE(BM_LinkFlood);
HOSTILE(BM_FindOnOneLongLine);
HOSTILE(BM_FindAllOnOneLongLine);
HOSTILE(BM_ReflowOneLongLine);
