// Shapes of kitty placements a host can send, fed once in 64 KiB chunks to a terminal whose
// delegate places images as the view does (one stripe per row, a line feed after each). The
// argument is the input size: time per byte should stay flat as it doubles.
#include <Tervex/Terminal/Terminal.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

namespace {

using namespace tervex;

// Carries a size and a movable column but no pixels. The size equals the cell size that
// PlacingDelegate reports, so one stripe covers exactly one cell.
class Stripe final : public KittyPlacementImage {
public:
    explicit Stripe(std::int64_t col)
        : col_(col)
    {
    }
    std::int64_t pixelWidth() const override { return 10; }
    std::int64_t pixelHeight() const override { return 20; }
    std::int64_t col() const override { return col_; }
    void setCol(std::int64_t col) override { col_ = col; }

private:
    std::int64_t col_;
};

// What the terminal view does with a kitty image of 1 x 1 cells, without the pixels.
class PlacingDelegate : public TerminalDelegate {
public:
    void send(Terminal&, std::span<const std::uint8_t>) override { }
    std::optional<std::pair<std::int64_t, std::int64_t>> cellSizeInPixels(Terminal&) override { return std::pair{10, 20}; }
    void createImageFromBitmap(Terminal& t, std::vector<std::uint8_t>&, std::int64_t, std::int64_t) override
    {
        Buffer& b = *t.buffer;
        const std::int64_t col = b.x();
        // The row is counted from the top of the buffer, history included: yBase 100 and y 5 give
        // 105. It is taken before the line feed below, which can change both parts.
        const std::int64_t row = b.yBase() + b.y();
        const auto& c = t.kittyPlacementContext;
        // Only a placement with both ids can be registered, as later commands name it by that
        // pair. An image without them is still attached below.
        if (c && c->imageId && c->placementId)
            t.registerKittyPlacement(*c->imageId, *c->placementId, c->parentImageId, c->parentPlacementId, c->parentOffsetH,
                c->parentOffsetV, c->pixelOffsetX, c->pixelOffsetY, col, row, 1, 1, c->zIndex, false);
        auto stripe = std::make_shared<Stripe>(col);
        auto placement = std::make_shared<KittyStripePlacement>();
        placement->isKitty = true;
        if (c) {
            placement->imageId = c->imageId;
            placement->placementId = c->placementId;
        }
        placement->col = col;
        placement->row = row;
        placement->cols = 1;
        placement->rows = 1;
        stripe->setKittyPlacement(placement);
        b.attachImage(stripe, row);
        t.cmdLineFeed();
        b.setX(col);
        if (c && c->cursorPolicy == 0 && !c->isRelative) {
            b.setX(col + 1);
            // yBase is read again because the line feed may have scrolled. From y 5 without a
            // scroll this gives 6; from y 23 with yBase going from 0 to 1 it gives 23 again. If
            // yBase stays put at the bottom, the result is 24, one past the last row, before
            // restrictCursor runs.
            b.setY(row + 1 - b.yBase());
            t.restrictCursor(true);
        }
    }
};

// The semicolon is written only when there is a payload, so a command such as a delete ends right
// after its control keys.
std::string apc(const std::string& control, const std::string& payload = {})
{
    return "\x1b_G" + control + (payload.empty() ? "" : ";" + payload) + "\x1b\\";
}

// Sent at the head of every measured input. It creates image 1 with placement 1, which the units
// then refer to.
const std::string firstImage = apc("a=T,f=32,s=1,v=1,i=1,p=1,q=2", "AAAA/w==");

// The stream: a first image, then units of the shape until the size is reached.
std::string stream(std::size_t size, const std::function<std::string(std::uint32_t)>& unit)
{
    std::string out = firstImage;
    // Numbering starts at 2 because the first image already uses placement 1. The size is checked
    // before each unit, so the last one is never cut and the stream may pass the size by less than
    // a unit.
    for (std::uint32_t k = 2; out.size() < size; ++k)
        out += unit(k);
    return out;
}

void feedInChunks(Terminal& terminal, const std::string& input)
{
    constexpr std::size_t chunk = 64 * 1024;
    // Cuts fall at fixed offsets, even inside an escape sequence, so the terminal has to carry its
    // parser state from one feed to the next. substr shortens the last piece by itself.
    for (std::size_t at = 0; at < input.size(); at += chunk)
        terminal.feed(std::string_view(input).substr(at, chunk));
}

void run(benchmark::State& state, std::int64_t scrollback, const std::string& setup, const std::function<std::string(std::uint32_t)>& unit)
{
    const std::string input = stream(std::size_t(state.range(0)), unit);
    PlacingDelegate delegate;
    TerminalOptions options;
    options.cols = 80;
    options.rows = 24;
    options.scrollback = scrollback;
    // Declared after the delegate it points to, so it is destroyed first.
    std::unique_ptr<Terminal> terminal;
    for (auto _ : state) {
        // Setting up and tearing down a large scrollback is not what is measured.
        state.PauseTiming();
        // The old terminal goes before the new one is made, so two large scrollbacks never exist
        // at once and the teardown falls in the paused time.
        terminal.reset();
        terminal = std::make_unique<Terminal>(&delegate, options);
        terminal->silentLog = true;
        feedInChunks(*terminal, setup);
        state.ResumeTiming();
        feedInChunks(*terminal, input);
    }
    // Uses the real input length, which can be slightly more than the requested size.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(input.size()));
}

std::string n(std::uint32_t k)
{
    return std::to_string(k);
}

std::string lines(int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += "x\r\n";
    return out;
}

void BM_ChainOfRelativePlacements(benchmark::State& state)
{
    // Each placement has the previous one as its parent: k = 3 sends p=3 with Q=2. The chain gets
    // one level deeper per unit, so walking it to the root for each placement would show up as
    // quadratic time.
    run(state, 500, "", [](std::uint32_t k) { return apc("a=p,i=1,p=" + n(k) + ",P=1,Q=" + n(k - 1) + ",H=1,q=2"); });
}

void BM_ChildrenOfOneParent(benchmark::State& state)
{
    // Every child names placement 1, so the depth stays at one while the number of siblings grows.
    run(state, 500, "", [](std::uint32_t k) { return apc("a=p,i=1,p=" + n(k) + ",P=1,Q=1,V=1,q=2"); });
}

void BM_PlacementsBetweenLineFeeds(benchmark::State& state)
{
    // The line breaks keep pushing earlier placements up into the 500 rows of history and then out
    // of it.
    run(state, 500, "", [](std::uint32_t k) { return apc("a=p,i=1,p=" + n(k) + ",q=2") + "\r\n"; });
}

void BM_ManyPlacementsInOneCell(benchmark::State& state)
{
    // C=1 leaves the cursor where it is, so all the units land on the same cell.
    run(state, 500, "", [](std::uint32_t k) { return apc("a=p,i=1,p=" + n(k) + ",C=1,q=2"); });
}

void BM_PlaceThenDelete(benchmark::State& state)
{
    // The lowercase i deletes only the named placement and keeps the image data, which the next
    // unit needs in order to place image 1 again.
    run(state, 500, "", [](std::uint32_t k) { return apc("a=p,i=1,p=" + n(k) + ",q=2") + apc("a=d,d=i,i=1,p=" + n(k) + ",q=2"); });
}

void BM_ScreenSwitchesWithPlacements(benchmark::State& state)
{
    std::string placed;
    for (std::uint32_t k = 2; k < 2000; ++k)
        placed += apc("a=p,i=1,p=" + n(k) + ",C=1,q=2");
    run(state, 500, placed, [](std::uint32_t) { return std::string("\x1b[?1049h\x1b[?1049l"); });
}

// Line feeds at the bottom of a scroll region, with a full scrollback of 100,000 rows.
void BM_LineFeedsInAScrollRegion(benchmark::State& state)
{
    // 100,100 lines exceed the 100,000 rows of scrollback plus the 24 on screen, so the history is
    // full before timing starts. The cursor is then put on row 20, the bottom margin, where each
    // line feed scrolls the region.
    run(state, 100000, lines(100100) + "\x1b[1;20r\x1b[20H", [](std::uint32_t) { return std::string("x\n"); });
}

// From 64 KiB to 1 MiB by doubling gives five sizes. The multiplier of 2 has to be set, as the
// library's default is 8.
constexpr std::int64_t from = 64 << 10;
constexpr std::int64_t to = 1 << 20;

BENCHMARK(BM_ChainOfRelativePlacements)->RangeMultiplier(2)->Range(from, to)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChildrenOfOneParent)->RangeMultiplier(2)->Range(from, to)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlacementsBetweenLineFeeds)->RangeMultiplier(2)->Range(from, to)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyPlacementsInOneCell)->RangeMultiplier(2)->Range(from, to)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlaceThenDelete)->RangeMultiplier(2)->Range(from, to)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScreenSwitchesWithPlacements)->RangeMultiplier(2)->Range(from, to)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LineFeedsInAScrollRegion)->RangeMultiplier(2)->Range(from, to)->Unit(benchmark::kMillisecond);

} // namespace
