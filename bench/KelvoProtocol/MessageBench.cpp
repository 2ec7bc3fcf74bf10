// Decoding, encoding and copying of a large terminal state, the biggest message a peer sends.
#include <KelvoProtocol/KelvoMessageCoding.h>
#include <KelvoProtocol/KelvoSharedMessage.h>

#include <benchmark/benchmark.h>

namespace {

namespace tv2 = kelvo::terminal::v2;

// 2,000 rows of 200 styled cells: about 4.5 MB encoded.
tv2::State largeState()
{
    tv2::State state;
    state.set_schema_version(2);
    state.set_epoch(std::string(16, '\x07'));
    state.set_generation(1);
    // The grid is 50 rows high, but the loop below adds 2,000 rows, 40 grids' worth, so the
    // message's size comes from the row count there and not from this field.
    state.set_rows(50);
    state.set_cols(200);
    auto& screen = *state.mutable_primary();
    for (std::uint64_t line = 1; line <= 2000; ++line) {
        auto& row = *screen.add_included_rows();
        row.mutable_start()->set_logical_line_id(line);
        row.set_row_version(1);
        for (std::uint32_t column = 0; column < 200; ++column) {
            auto& cell = *row.add_cells();
            cell.set_column(column);
            cell.set_grapheme("x");
            cell.set_width(1);
            // Style ids cycle through 1 to 8 and are never 0: column 7 gets 8, column 8 gets 1
            // again. Neighbouring cells therefore differ in style.
            cell.set_style_id(1 + column % 8);
        }
    }
    return state;
}

const std::string& largeStateBytes()
{
    // Built and encoded on the first call only; later calls return the same string, so the
    // reference stays good until the program ends.
    static const std::string bytes = kelvo::encodeMessage(largeState());
    return bytes;
}

void decodeLargeState(benchmark::State& loop)
{
    // Fetched ahead of the loop, so that building and encoding the state is not timed.
    const auto& bytes = largeStateBytes();
    for (auto _ : loop) {
        benchmark::DoNotOptimize(kelvo::decodeMessage<tv2::State>(bytes));
    }
    loop.SetBytesProcessed(static_cast<std::int64_t>(loop.iterations() * bytes.size()));
}
BENCHMARK(decodeLargeState)->Unit(benchmark::kMillisecond);

void encodeLargeState(benchmark::State& loop)
{
    const auto state = largeState();
    for (auto _ : loop) {
        benchmark::DoNotOptimize(kelvo::encodeMessage(state));
    }
    // The loop has ended and its timer stopped, so encoding here for the size, if this is the
    // first call, adds nothing to the result.
    loop.SetBytesProcessed(static_cast<std::int64_t>(loop.iterations() * largeStateBytes().size()));
}
BENCHMARK(encodeLargeState)->Unit(benchmark::kMillisecond);

void copySharedState(benchmark::State& loop)
{
    const kelvo::KelvoSharedState state(largeState());
    for (auto _ : loop) {
        kelvo::KelvoSharedState copy = state;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(copySharedState);

void copyPlainState(benchmark::State& loop)
{
    const auto state = largeState();
    for (auto _ : loop) {
        // Duplicates 400,000 cells, and frees them again at the end of the pass, which is timed
        // too.
        tv2::State copy = state;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(copyPlainState)->Unit(benchmark::kMillisecond);

void compareSharedCopies(benchmark::State& loop)
{
    const kelvo::KelvoSharedState state(largeState());
    // Copied from `state` rather than built a second time, so both sides of the comparison stem
    // from one object.
    const auto copy = state;
    for (auto _ : loop) {
        benchmark::DoNotOptimize(copy == state);
    }
}
BENCHMARK(compareSharedCopies);

} // namespace
