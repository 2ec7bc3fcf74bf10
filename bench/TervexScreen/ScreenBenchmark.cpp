// Print-run insertion, scrolling a full ring and the memory of scrollback.
#include <Tervex/Screen/Buffer.h>
#include <Tervex/Screen/UnicodeUtil.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>
#include <string>

namespace {

std::atomic<std::size_t> allocations{0};
std::atomic<std::size_t> allocatedBytes{0};

} // namespace

// Counted so the benchmarks can show that scrolling a full ring allocates nothing. The replacement
// pairs malloc with free throughout, which GCC cannot see across the replaced operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    allocatedBytes.fetch_add(size, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using namespace tervex;

namespace {

// The terminal's scroll of a region that ends on the last row.
void scrollUp(Buffer& buffer, bool isWrapped)
{
    auto& lines = buffer.lines();
    if (lines.isFull()) {
        lines.recycle(CharData::defaultAttr);
        ++buffer.linesTop;
    } else {
        lines.push(buffer.getBlankLine(CharData::defaultAttr));
        buffer.setYBase(buffer.yBase() + 1);
        buffer.setYDisp(buffer.yDisp() + 1);
    }
    lines[buffer.yBase() + buffer.scrollBottom()].setIsWrapped(isWrapped);
}

std::unique_ptr<Buffer> makeBuffer(std::int64_t cols, std::int64_t rows, std::int64_t scrollback)
{
    auto buffer = std::make_unique<Buffer>(cols, rows, 8, scrollback);
    Buffer* raw = buffer.get();
    buffer->scroll = [raw](bool isWrapped) { scrollUp(*raw, isWrapped); };
    buffer->fillViewportRows();
    buffer->setWraparound(true);
    return buffer;
}

void fillRing(Buffer& buffer)
{
    while (!buffer.lines().isFull())
        buffer.scroll(false);
}

std::span<const std::uint8_t> bytesOf(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// One run per line, then carriage return and line feed, into a full ring: with 10,000 rows of
// scrollback every recycled row is cold in the cache, with 100 it stays warm.
void BM_InsertAsciiRunLines(benchmark::State& state)
{
    const std::int64_t cols = state.range(0);
    auto buffer = makeBuffer(cols, 24, state.range(1));
    fillRing(*buffer);
    std::string line;
    for (std::int64_t i = 0; i < cols; ++i)
        line += char('!' + i % 90);
    const auto bytes = bytesOf(line);
    const Attribute attribute(Attribute::Color::ansi256(2), Attribute::Color::defaultColor(), CharacterStyle::bold);
    for (auto _ : state) {
        buffer->setX(0);
        benchmark::DoNotOptimize(buffer->insertAsciiRun(bytes, attribute, nullptr));
        buffer->scroll(false);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * cols);
    state.counters["rows/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InsertAsciiRunLines)->Args({80, 10000})->Args({200, 10000})->Args({80, 100});

// A 64 KiB run that autowraps across rows of 80 columns.
void BM_InsertAsciiRunWrapping(benchmark::State& state)
{
    auto buffer = makeBuffer(80, 24, 10000);
    fillRing(*buffer);
    std::string text;
    for (int i = 0; i < 65536; ++i)
        text += char('a' + i % 26);
    const auto bytes = bytesOf(text);
    for (auto _ : state)
        benchmark::DoNotOptimize(buffer->insertAsciiRun(bytes, CharData::defaultAttr, nullptr));
    state.SetBytesProcessed(state.iterations() * std::int64_t(text.size()));
    state.counters["rows/s"] = benchmark::Counter(double(state.iterations()) * double(text.size()) / 80.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InsertAsciiRunWrapping);

// Scrolling a full ring: the oldest row is recycled in place.
void BM_ScrollFullRing(benchmark::State& state)
{
    auto buffer = makeBuffer(state.range(0), 24, state.range(1));
    fillRing(*buffer);
    const std::size_t before = allocations.load();
    for (auto _ : state)
        buffer->scroll(false);
    state.counters["rows/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["allocations/row"] = double(allocations.load() - before) / double(state.iterations());
}
BENCHMARK(BM_ScrollFullRing)->Args({80, 10000})->Args({200, 10000})->Args({80, 100});

// Widening 80 to 120 columns and back over a full ring of 10,000 rows of wrapped text.
void BM_ReflowRoundTrip(benchmark::State& state)
{
    auto buffer = makeBuffer(80, 24, 10000);
    std::string text(200, 'w');
    const auto bytes = bytesOf(text);
    while (!buffer->lines().isFull()) {
        buffer->insertAsciiRun(bytes, CharData::defaultAttr, nullptr);
        buffer->setX(0);
        buffer->scroll(false);
    }
    for (auto _ : state) {
        buffer->resize(120, 24);
        buffer->resize(80, 24);
    }
    state.counters["rows"] = double(buffer->lines().count());
}
BENCHMARK(BM_ReflowRoundTrip)->Unit(benchmark::kMillisecond);

// Width of one scalar from Latin (cached), CJK and emoji text (rules and table search).
void BM_ColumnWidth(benchmark::State& state)
{
    const char32_t base = char32_t(state.range(0));
    std::int64_t sum = 0;
    for (auto _ : state) {
        for (char32_t i = 0; i < 256; ++i)
            sum += UnicodeUtil::columnWidth(base + i);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_ColumnWidth)->Arg(0x41)->Arg(0x4E00)->Arg(0x1F600);

// Heap held by 10,000 rows of scrollback plus the screen, per row.
void BM_ScrollbackMemory(benchmark::State& state)
{
    const std::int64_t cols = state.range(0);
    constexpr std::int64_t scrollback = 10000;
    for (auto _ : state) {
        malloc_trim(0);
        const std::size_t heapBefore = mallinfo2().uordblks;
        const std::size_t bytesBefore = allocatedBytes.load();
        auto buffer = makeBuffer(cols, 24, scrollback);
        fillRing(*buffer);
        const double heap = double(mallinfo2().uordblks - heapBefore);
        const double requested = double(allocatedBytes.load() - bytesBefore);
        const double rows = double(buffer->lines().count());
        state.counters["rows"] = rows;
        state.counters["heap MiB"] = heap / (1024.0 * 1024.0);
        state.counters["heap B/row"] = heap / rows;
        state.counters["requested B/row"] = requested / rows;
        state.counters["cells B/row"] = double(cols * std::int64_t(sizeof(CharData)));
        state.counters["row object B"] = double(sizeof(BufferLine));
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_ScrollbackMemory)->Arg(80)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
