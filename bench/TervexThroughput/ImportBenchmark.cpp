// A state import of 8192 rows by 200 columns, the largest window a semantic attachment keeps.
#include <Tervex/Terminal/Terminal.h>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Measures the time and heap use of importing one large terminal state. bigState() builds the
// input once, and the benchmark then imports that same object in every pass. The global allocation
// functions at the end route through counted() and uncounted(), which keep a running total and its
// highest value. The benchmark reads both against a baseline taken after the input and the
// terminal exist, so neither is part of the reported figures.
class NullDelegate : public tervex::TerminalDelegate {
public:
    void send(tervex::Terminal&, std::span<const std::uint8_t>) override { }
};

// Live and peak heap bytes, counted by the replaced global allocation functions below: resident
// size would hide the import's use behind the pages freed while the input was built.
std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};

void* counted(std::size_t size)
{
    // A request for zero bytes still has to yield a non-null pointer, hence at least one byte.
    void* block = std::malloc(size ? size : 1);
    if (!block)
        throw std::bad_alloc();
    // The usable size can exceed the requested one, but it can be asked for again from the pointer
    // alone, so uncounted() subtracts exactly what was added here.
    std::size_t live = liveBytes += malloc_usable_size(block);
    std::size_t peak = peakBytes.load();
    // A failed exchange reloads peak, so the loop ends once another thread has stored a higher
    // value: with live 100 and peak 80, a concurrent 120 makes the test 100 > 120 and stops it.
    while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {
    }
    return block;
}

void uncounted(void* block)
{
    if (block) {
        // Has to come before the free, after which the block's size may no longer be asked for.
        liveBytes -= malloc_usable_size(block);
        std::free(block);
    }
}

tervex::TerminalStateImport bigState()
{
    using Import = tervex::TerminalStateImport;
    constexpr std::int64_t columns = 200;
    constexpr std::int64_t rows = 50;
    constexpr std::int64_t total = 8192;
    Import state;
    state.columns = columns;
    state.rows = rows;
    Import::Style style{0xC0C0C0, 0x101010, 0};
    std::vector<Import::Row> lines(total);
    // Five cells in each row, at columns 0, 40, 80, 120 and 160, carry a URL. With r % 64 there
    // are 64 distinct ones across 40,960 such cells.
    for (std::int64_t r = 0; r < total; ++r)
        for (std::int64_t c = 0; c < columns; ++c)
            lines[static_cast<std::size_t>(r)].cells.push_back(Import::Cell{c, std::string(1, static_cast<char>('a' + (r + c) % 26)), 1,
                style, c % 40 == 0 ? std::optional<std::string>("https://example.com/" + std::to_string(r % 64)) : std::nullopt});
    state.primary = Import::Screen(std::move(lines), total - rows, std::nullopt, {}, std::nullopt, 0, rows, 0, columns, {0, 8, 16});
    state.alternate = Import::Screen(std::vector<Import::Row>(rows), 0, std::nullopt, {}, std::nullopt, 0, rows, 0, columns, {});
    state.defaultStyle = style;
    return state;
}

void BM_ImportState8192x200(benchmark::State& run)
{
    NullDelegate delegate;
    tervex::Terminal terminal(&delegate);
    auto state = bigState();
    std::size_t before = liveBytes.load();
    // Drops the peak reached while the input was built, which could otherwise hide that of the
    // import.
    peakBytes = before;
    for (auto _ : run)
        terminal.importState(state);
    run.counters["importPeakHeap_MiB"] = static_cast<double>(peakBytes.load() - before) / (1 << 20);
    run.counters["screensHeap_MiB"] = static_cast<double>(liveBytes.load() - before) / (1 << 20);
}
BENCHMARK(BM_ImportState8192x200)->Unit(benchmark::kMillisecond);

} // namespace

// Array and sized forms share the same two helpers, so the total balances whichever pair a caller
// uses.
void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* block) noexcept { uncounted(block); }
void operator delete[](void* block) noexcept { uncounted(block); }
void operator delete(void* block, std::size_t) noexcept { uncounted(block); }
void operator delete[](void* block, std::size_t) noexcept { uncounted(block); }
