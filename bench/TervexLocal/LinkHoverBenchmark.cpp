// The cost of one hover lookup (explicit, then implicit detection) on ordinary and on
// pathological screens.

#include <Tervex/Screen/Buffer.h>
#include <Tervex/Search/LinkLookup.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

using namespace tervex;

namespace {

// A buffer of `rows` rows filled with `text` cell by cell; every row after the first is
// marked soft-wrapped when `wrapped` is set.
std::unique_ptr<Buffer> filled(std::int64_t cols, std::int64_t rows, const std::string& text, bool wrapped)
{
    auto buffer = std::make_unique<Buffer>(cols, rows, 8, 0);
    // The rows must exist before the loops below index them.
    buffer->fillViewportRows();
    // Text beyond the buffer is cut off, and shorter text leaves the remaining cells as they were.
    for (std::int64_t i = 0; i < std::int64_t(text.size()) && i < cols * rows; ++i) {
        // With 80 columns, i = 165 lands on row 2, column 5.
        auto& line = buffer->lines()[i / cols];
        // Going through unsigned char keeps bytes above 127 from turning into negative codes.
        line.set(i % cols, CharData(CharData::defaultAttr, std::int32_t(static_cast<unsigned char>(text[std::size_t(i)]))));
    }
    // Row 0 is left out because it has no row above to continue.
    for (std::int64_t row = 1; row < rows; ++row)
        buffer->lines()[row].setIsWrapped(wrapped);
    return buffer;
}

void hover(benchmark::State& state, Buffer& buffer, std::int64_t cols, Position at)
{
    LinkLookup lookup(cols, nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(lookup.linkMatch(buffer, LinkLookupLocation::buffer(at), LinkLookupMode::explicitAndImplicit));
}

void NormalScreen(benchmark::State& state)
{
    std::string text;
    for (int row = 0; row < 24; ++row) {
        std::string line = row == 12 ? "see https://kelvo.example/docs/index.html for details" : "total 42  drwxr-xr-x  5 user user 4096 Dec 15 file.txt";
        // Padding to the full width makes each line start on its own row, since the text is laid
        // out without line breaks.
        line.resize(80, ' ');
        text += line;
    }
    auto buffer = filled(80, 24, text, false);
    // The link starts at column 4 of row 12, after "see ", so column 10 is inside it.
    hover(state, *buffer, 80, {10, 12});
}

void MegabyteWrappedLine(benchmark::State& state)
{
    std::string text = "https://kelvo.example/" + std::string(1 << 20, 'a');
    // The division rounds down, so one more row takes the rest: 1,048,598 characters need 13,107
    // full rows and 38 cells.
    auto rows = std::int64_t(text.size() / 80 + 1);
    auto buffer = filled(80, rows, text, true);
    // Halfway down, the start of the link is 6,554 rows above the pointer and its end about as far
    // below.
    hover(state, *buffer, 80, {10, rows / 2});
}

void Base64Screen(benchmark::State& state)
{
    std::string text;
    // 12,000 characters fill the screen exactly. As all rows are marked wrapped, they form one
    // logical line without a space to stop at.
    for (int i = 0; i < 200 * 60; ++i)
        text += "Ab+/9z=="[i % 8];
    auto buffer = filled(200, 60, text, true);
    hover(state, *buffer, 200, {100, 30});
}

BENCHMARK(NormalScreen)->Unit(benchmark::kMicrosecond);
BENCHMARK(MegabyteWrappedLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(Base64Screen)->Unit(benchmark::kMicrosecond);

} // namespace
