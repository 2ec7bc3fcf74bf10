// A semantic attachment reassembles every state and history page from chunks and applies it
// to the replica, which renders a state for the engine; these measure that road with the
// largest inputs the limits allow.

#include <benchmark/benchmark.h>

#include <KelvoCore/Attachment/KelvoTerminalHistoryPageChunkAssembler.h>
#include <KelvoCore/Attachment/KelvoTerminalReplica.h>
#include <KelvoCore/Attachment/KelvoTerminalStateChunkAssembler.h>
#include <KelvoProtocol/KelvoMessageCoding.h>
#include <KelvoProtocol/KelvoTerminalStateV2Limits.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "KelvoCore/Attachment/ChunkedTransferTestSupport.h"
#include "KelvoCore/Attachment/TerminalReplicaTestSupport.h"

namespace kelvo::test {
namespace {

namespace limits = KelvoTerminalStateV2Limits;

constexpr std::uint32_t columns = 200;

// Every column written: ASCII with a style change every eight cells and a link now and then.
void fillRow(v2::Row& row)
{
    row.clear_cells();
    for (std::uint32_t column = 0; column < columns; ++column) {
        *row.add_cells() = cell(column, std::string(1, static_cast<char>('a' + column % 26)), 1, column / 8 % 16 + 1,
            column % 50 == 0 ? 1 : 0);
    }
}

void setTables(google::protobuf::RepeatedPtrField<v2::Style>& styles,
    google::protobuf::RepeatedPtrField<v2::Hyperlink>& hyperlinks)
{
    styles.Clear();
    for (std::uint32_t id = 1; id <= 16; ++id) {
        *styles.Add() = style(id);
    }
    hyperlinks.Clear();
    *hyperlinks.Add() = hyperlink(1);
}

v2::State filledState(int historyRows, std::uint64_t generation)
{
    v2::State state = stateOf({.first = 1000, .history = historyRows}, generation, columns);
    state.set_rows(2);
    setTables(*state.mutable_styles(), *state.mutable_hyperlinks());
    for (v2::Row& row : *state.mutable_primary()->mutable_included_rows()) {
        fillRow(row);
    }
    return state;
}

// As many dense rows as fit in `size` bytes, then padded to exactly that size.
v2::State largestState(std::uint64_t generation, std::size_t size = limits::maxEncodedStateBytes)
{
    const std::size_t perRow = filledState(1, generation).ByteSizeLong() - filledState(0, generation).ByteSizeLong();
    int history = static_cast<int>(size / perRow) - 3;
    v2::State state = filledState(history, generation);
    while (state.ByteSizeLong() > size) {
        state = filledState(--history, generation);
    }
    padToEncodedSize(state, size);
    return state;
}

// The largest page of dense rows: 512 of them, just before the state's rows.
v2::HistoryPage largestPage()
{
    v2::HistoryPage page = pageOf(1, 1000 - 512, 512);
    page.set_cols(columns);
    setTables(*page.mutable_styles(), *page.mutable_hyperlinks());
    for (v2::Row& row : *page.mutable_included_rows()) {
        fillRow(row);
    }
    return page;
}

template <class Chunk>
std::vector<Chunk> chunksOfSize(const std::string& payload, std::size_t chunkSize)
{
    return chunksOf<Chunk>(payload, static_cast<std::uint32_t>((payload.size() + chunkSize - 1) / chunkSize));
}

void reportBytes(benchmark::State& run, std::size_t bytes, std::size_t chunks)
{
    run.counters["MiB"] = static_cast<double>(bytes) / (1 << 20);
    run.counters["chunks"] = static_cast<double>(chunks);
    run.SetBytesProcessed(run.iterations() * static_cast<std::int64_t>(bytes));
}

// 8 MiB in the 16 chunks of 512 KiB the chunk limit allows, and 4 MiB in 16 of 256 KiB.
void BM_AssembleState(benchmark::State& run)
{
    const std::size_t chunkSize = static_cast<std::size_t>(run.range(0)) << 10;
    const std::string payload = encodeMessage(largestState(5, 16 * chunkSize));
    const auto chunks = chunksOfSize<v1::TerminalStateChunk>(payload, chunkSize);
    for (auto _ : run) {
        KelvoTerminalStateChunkAssembler assembler;
        std::optional<KelvoSharedState> result;
        for (const auto& chunk : chunks) {
            result = assembler.append(chunk);
        }
        if (!result) {
            run.SkipWithError("transfer did not complete");
            break;
        }
        benchmark::DoNotOptimize(result);
    }
    reportBytes(run, payload.size(), chunks.size());
}
BENCHMARK(BM_AssembleState)->Arg(512)->Arg(256)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5);

void BM_AssembleHistoryPage(benchmark::State& run)
{
    const std::string payload = encodeMessage(largestPage());
    const auto chunks = chunksOfSize<v1::HistoryPageChunk>(payload, 256 << 10);
    for (auto _ : run) {
        KelvoTerminalHistoryPageChunkAssembler assembler;
        std::optional<KelvoSharedHistoryPage> result;
        for (const auto& chunk : chunks) {
            result = assembler.append(chunk);
        }
        if (!result) {
            run.SkipWithError("transfer did not complete");
            break;
        }
        benchmark::DoNotOptimize(result);
    }
    reportBytes(run, payload.size(), chunks.size());
}
BENCHMARK(BM_AssembleHistoryPage)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5);

// The first state of an attachment: the window is loaded from it.
void BM_ApplyFirstState(benchmark::State& run)
{
    const KelvoSharedState state(largestState(5));
    for (auto _ : run) {
        KelvoTerminalReplica replica;
        benchmark::DoNotOptimize(replica.apply(state));
    }
    run.counters["rows"] = state->primary().included_rows_size();
}
BENCHMARK(BM_ApplyFirstState)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5);

// A newer state of the same epoch merged into a held one, on a copy as the bridge does.
void BM_ApplyNextState(benchmark::State& run)
{
    KelvoTerminalReplica held;
    held.apply(KelvoSharedState(largestState(5)));
    const KelvoSharedState next(largestState(6));
    for (auto _ : run) {
        KelvoTerminalReplica copy = held;
        benchmark::DoNotOptimize(copy.apply(next));
    }
}
BENCHMARK(BM_ApplyNextState)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5);

void BM_ApplyHistoryPage(benchmark::State& run)
{
    KelvoTerminalReplica held;
    held.apply(KelvoSharedState(filledState(100, 5)));
    const KelvoSharedHistoryPage page(largestPage());
    for (auto _ : run) {
        KelvoTerminalReplica copy = held;
        if (copy.apply(page) != KelvoTerminalHistoryPageApplyResult::applied) {
            run.SkipWithError("page not applied");
            break;
        }
    }
}
BENCHMARK(BM_ApplyHistoryPage)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5);

// Render of the 8 MiB state's window, and of a window of 8192 and 50,000 dense rows that
// merged states built up (a long-running terminal).
void BM_RenderState(benchmark::State& run)
{
    KelvoTerminalReplica replica;
    const int rows = static_cast<int>(run.range(0));
    if (rows == 0) {
        replica.apply(KelvoSharedState(largestState(5)));
    } else {
        std::uint64_t generation = 5;
        for (int loaded = 0; loaded < rows; loaded += 2048, ++generation) {
            v2::State state = filledState(std::min(2048, rows - loaded) - 2, generation);
            for (v2::Row& row : *state.mutable_primary()->mutable_included_rows()) {
                row.mutable_start()->set_logical_line_id(row.start().logical_line_id() + loaded);
            }
            auto& primary = *state.mutable_primary();
            *primary.mutable_included_start() = primary.included_rows(0).start();
            *primary.mutable_included_end() = primary.included_rows(primary.included_rows_size() - 1).start();
            *primary.mutable_newest_available() = primary.included_end();
            *primary.mutable_cursor() = cursor(primary, 3, 1, generation);
            *primary.mutable_saved_cursor() = cursor(primary, 0, 0, generation);
            replica.apply(KelvoSharedState(std::move(state)));
        }
    }
    std::size_t loaded = 0;
    for (auto _ : run) {
        const auto rendered = replica.renderState();
        loaded = static_cast<std::size_t>(rendered->state->primary().included_rows_size());
        benchmark::DoNotOptimize(rendered);
    }
    run.counters["rows"] = static_cast<double>(loaded);
}
// The first render after the setup meets a cold heap; the warm-up keeps it out of the figure.
BENCHMARK(BM_RenderState)->Arg(0)->Arg(8192)->Arg(50'000)->Unit(benchmark::kMillisecond)->MinWarmUpTime(1);

} // namespace
} // namespace kelvo::test
