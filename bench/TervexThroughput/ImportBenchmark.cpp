// A state import of 8192 rows by 200 columns, the largest window a semantic attachment keeps.
#include <Tervex/Terminal.h>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

namespace {

class NullDelegate : public tervex::TerminalDelegate {
public:
    void send(tervex::Terminal&, std::span<const std::uint8_t>) override {}
};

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
    auto peakMiB = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return static_cast<double>(usage.ru_maxrss) / 1024.0;
    };
    auto state = bigState();
    // The input value alone is large (a string per cell), so the peak is given with and without it.
    double beforeImport = peakMiB();
    for (auto _ : run)
        terminal.importState(state);
    run.counters["peakRSS_MiB"] = peakMiB();
    run.counters["inputRSS_MiB"] = beforeImport;
}
BENCHMARK(BM_ImportState8192x200)->Unit(benchmark::kMillisecond);

} // namespace
