// Validation runs on every state update and history page of a semantic attachment; these
// measure it on the largest inputs the limits allow and on a typical terminal.

#include <benchmark/benchmark.h>

#include <KelvoProtocol/KelvoTerminalStateV2Limits.h>
#include <KelvoProtocol/KelvoTerminalStateV2Validator.h>

#include <functional>
#include <stdexcept>

#include "KelvoProtocol/TerminalStateV2Builder.h"

namespace kelvo::test {
namespace {

namespace limits = KelvoTerminalStateV2Limits;

using RowFill = std::function<void(v2::Row&, std::uint32_t cols)>;

// Mostly ASCII text with a wide CJK character every tenth column and a combining sequence
// now and then, spread over `tables` styles and hyperlinks.
RowFill mixedText(int tables)
{
    return [tables](v2::Row& row, std::uint32_t cols) {
        row.clear_cells();
        std::uint32_t column = 0;
        for (int i = 0; column < cols; ++i) {
            const auto styleID = static_cast<std::uint32_t>(i % tables + 1);
            const std::uint64_t hyperlinkID = i % 16 == 0 ? static_cast<std::uint64_t>(i / 16 % tables + 1) : 0;
            if (column % 10 == 9 && column + 2 <= cols) {
                *row.add_cells() = cell(column, "\xE6\xBC\xA2", 2, styleID, hyperlinkID);
                column += 2;
            } else {
                *row.add_cells() = cell(column, i % 50 == 7 ? "e\xCC\x81" : std::string(1, 'a' + i % 26), 1, styleID, hyperlinkID);
                column += 1;
            }
        }
    };
}

// The slowest cells to check: a flag, two regional indicators, in every other column; only
// the grapheme segmenter can tell that such a pair is one cluster.
void flags(v2::Row& row, std::uint32_t cols)
{
    row.clear_cells();
    for (std::uint32_t column = 0; column + 2 <= cols; column += 2) {
        *row.add_cells() = cell(column, "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5", 2);
    }
}

void setTables(google::protobuf::RepeatedPtrField<v2::Style>& styles,
    google::protobuf::RepeatedPtrField<v2::Hyperlink>& hyperlinks, int count)
{
    styles.Clear();
    hyperlinks.Clear();
    for (int id = 1; id <= count; ++id) {
        *styles.Add() = style(id);
        *hyperlinks.Add() = hyperlink(id, "https://example.com/docs/" + std::to_string(id));
    }
}

v2::State filledState(StateShape shape, int tables, const RowFill& fill)
{
    v2::State state = validState(shape);
    setTables(*state.mutable_styles(), *state.mutable_hyperlinks(), tables);
    for (auto* screen : {state.mutable_primary(), state.mutable_alternate()}) {
        for (v2::Row& row : *screen->mutable_included_rows()) {
            fill(row, shape.cols);
        }
    }
    return state;
}

// 1000 columns, 100 rows on each screen plus as much primary history as fits in 8 MiB,
// with full style and hyperlink tables.
v2::State largestState(const RowFill& fill)
{
    constexpr int tables = 4096;
    StateShape shape{.rows = 100, .cols = 1000, .historyRows = 0};
    const std::size_t base = filledState(shape, tables, fill).ByteSizeLong();
    shape.historyRows = 10;
    const std::size_t perRow = (filledState(shape, tables, fill).ByteSizeLong() - base) / 10;
    if (base + perRow > std::size_t{limits::maxEncodedStateBytes}) {
        throw std::logic_error("the viewport alone does not fit in a state");
    }
    shape.historyRows = static_cast<int>((limits::maxEncodedStateBytes - base) / perRow);
    v2::State state = filledState(shape, tables, fill);
    while (state.ByteSizeLong() > std::size_t{limits::maxEncodedStateBytes}) {
        shape.historyRows -= 1;
        state = filledState(shape, tables, fill);
    }
    return state;
}

// A benchmark of a rejected input would time the wrong thing.
template <typename Message>
void requireValid(const Message& message)
{
    try {
        KelvoTerminalStateV2Validator::validate(message);
    } catch (const std::exception& error) {
        throw std::logic_error(std::string("benchmark input is invalid: ") + error.what());
    }
}

std::int64_t cellsOf(const v2::State& state)
{
    std::int64_t cells = 0;
    for (const auto* screen : {&state.primary(), &state.alternate()}) {
        for (const v2::Row& row : screen->included_rows()) {
            cells += row.cells_size();
        }
    }
    return cells;
}

void reportSize(benchmark::State& run, const google::protobuf::Message& message, std::int64_t cells)
{
    run.counters["cells"] = static_cast<double>(cells);
    run.counters["MiB"] = static_cast<double>(message.ByteSizeLong()) / (1 << 20);
    run.SetBytesProcessed(run.iterations() * static_cast<std::int64_t>(message.ByteSizeLong()));
}

void validateRepeatedly(benchmark::State& run, const v2::State& state)
{
    requireValid(state);
    for (auto _ : run) {
        KelvoTerminalStateV2Validator::validate(state);
    }
    reportSize(run, state, cellsOf(state));
}

void BM_ValidateMaximalState(benchmark::State& run)
{
    validateRepeatedly(run, largestState(mixedText(4096)));
}
BENCHMARK(BM_ValidateMaximalState)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5);

void BM_ValidateMaximalFlagState(benchmark::State& run)
{
    validateRepeatedly(run, largestState(flags));
}
BENCHMARK(BM_ValidateMaximalFlagState)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5);

void BM_DecodeAndValidateMaximalState(benchmark::State& run)
{
    const v2::State original = largestState(mixedText(4096));
    const std::string bytes = original.SerializeAsString();
    for (auto _ : run) {
        v2::State decoded;
        if (!decoded.ParseFromString(bytes)) {
            run.SkipWithError("decode failed");
            break;
        }
        KelvoTerminalStateV2Validator::validate(decoded);
    }
    reportSize(run, original, cellsOf(original));
}
BENCHMARK(BM_DecodeAndValidateMaximalState)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5);

// 80x24 with 1000 rows of history, every column written, a few dozen styles and links.
void BM_ValidateTypicalState(benchmark::State& run)
{
    validateRepeatedly(run, filledState({.rows = 24, .cols = 80, .historyRows = 1000}, 32, mixedText(32)));
}
BENCHMARK(BM_ValidateTypicalState)->Unit(benchmark::kMicrosecond)->MinWarmUpTime(0.5);

// 512 rows of 1000 columns, filled as far as 4 MiB allows.
void BM_ValidateMaximalHistoryPage(benchmark::State& run)
{
    v2::HistoryPage page = historyPageWithRows(512, 1000);
    setTables(*page.mutable_styles(), *page.mutable_hyperlinks(), 4096);
    const std::size_t budget = (limits::maxEncodedHistoryPageBytes - page.ByteSizeLong()) / 512;
    const RowFill fill = mixedText(4096);
    std::int64_t cells = 0;
    for (v2::Row& row : *page.mutable_included_rows()) {
        fill(row, 1000);
        const std::size_t size = row.ByteSizeLong();
        const int excess = static_cast<int>((size - std::min(size, budget)) * row.cells_size() / size) + 1;
        row.mutable_cells()->DeleteSubrange(row.cells_size() - excess, excess);
        cells += row.cells_size();
    }
    requireValid(page);
    for (auto _ : run) {
        KelvoTerminalStateV2Validator::validate(page);
    }
    reportSize(run, page, cells);
}
BENCHMARK(BM_ValidateMaximalHistoryPage)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5);

} // namespace
} // namespace kelvo::test
