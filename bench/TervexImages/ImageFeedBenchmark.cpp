// What inline images that declare a large size cost the view's thread: the time the feed of
// the program's output holds it (while no key can be taken), and the time until the image is
// in, on a view 1000 x 700 offscreen. A kitty image of 8000 x 8000 zero pixels sent zlib
// compressed in chunks (about 332 KB of base64), shown whole and, once stored, in part; a
// 4000 x 4000 image of raw pixels in chunks; and ten sixels of 285 bytes each drawing one band
// 10000 pixels wide and moving down 270 bands.
#include "../TervexView/ViewBenchSupport.h"

#include <Tervex/Qt/View/TerminalView.h>
#include <Tervex/Support/Base64.h>

#include <benchmark/benchmark.h>

#include <QElapsedTimer>

#include <zlib.h>

namespace tervex {
namespace {

// Base64 of `data` sent in chunks of 4096 under the first chunk's keys.
std::string chunked(const std::string& keys, const std::vector<std::uint8_t>& data)
{
    const std::string text = base64Encode(data);
    std::string stream;
    constexpr std::size_t chunk = 4096;
    for (std::size_t at = 0; at < text.size(); at += chunk) {
        const bool first = at == 0;
        const bool last = at + chunk >= text.size();
        stream += "\x1b_G";
        stream += first ? keys + ",m=1" : last ? "m=0" : "m=1";
        stream += ";" + text.substr(at, chunk) + "\x1b\\";
    }
    return stream;
}

std::string zlibZeroImage(int side, const char* action = "T")
{
    const std::vector<std::uint8_t> pixels(std::size_t(side) * std::size_t(side) * 4, 0);
    uLongf length = compressBound(uLong(pixels.size()));
    std::vector<std::uint8_t> compressed(length);
    compress2(compressed.data(), &length, pixels.data(), uLong(pixels.size()), Z_BEST_COMPRESSION);
    compressed.resize(length);
    return chunked(std::string("a=") + action + ",f=32,o=z,s=" + std::to_string(side) + ",v=" + std::to_string(side) + ",i=1,q=2",
        compressed);
}

// Raw pixels, not compressed: about 85 MB of base64 for 4000 x 4000.
std::string rawImage(int side)
{
    const std::vector<std::uint8_t> pixels(std::size_t(side) * std::size_t(side) * 4, 0x40);
    return chunked("a=T,f=32,s=" + std::to_string(side) + ",v=" + std::to_string(side) + ",i=1,q=2", pixels);
}

std::string wideSixels()
{
    std::string one = "\x1bPq#0!10000~" + std::string(270, '-') + "\x1b\\";
    std::string all;
    for (int i = 0; i < 10; ++i)
        all += one;
    return all;
}

// Feeds the output in the chunks a read of 128 KiB gives, as the local pipeline does; reports the
// longest single feed, the longest pass of the event loop after it (a key waits for either) and
// the time until the view has taken it all and drawn it. With argument
// 0 the terminal decodes in the feed, as it did before it had a decode runner.
// Whatever `before` holds is fed and taken in first, untimed.
void measureFeed(benchmark::State& state, const std::string& output, const std::function<bool(TerminalView&)>& done,
    const std::string& before = {})
{
    benchApplication();
    double longest = 0;
    double longestPass = 0;
    double total = 0;
    for (auto _ : state) {
        TerminalView view(QRect(0, 0, 1000, 700), std::nullopt);
        if (state.range(0) == 0)
            view.getTerminal().kittyDecodeRunner = nullptr;
        view.show();
        if (!before.empty()) {
            view.feed(before);
            while (view.getTerminal().isWaitingForDecode())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        QElapsedTimer clock;
        clock.start();
        constexpr std::size_t read = 128 * 1024;
        for (std::size_t at = 0; at < output.size(); at += read) {
            QElapsedTimer one;
            one.start();
            view.feed(std::string_view(output).substr(at, read));
            longest = std::max(longest, double(one.nsecsElapsed()) / 1e6);
            QCoreApplication::processEvents();
        }
        while (!done(view)) {
            if (clock.elapsed() > 120'000) {
                state.SkipWithError("the image never came in");
                return;
            }
            QElapsedTimer pass;
            pass.start();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            longestPass = std::max(longestPass, double(pass.nsecsElapsed()) / 1e6);
        }
        view.repaint();
        total += double(clock.nsecsElapsed()) / 1e6;
    }
    state.counters["longest feed ms"] = longest;
    state.counters["longest event pass ms"] = longestPass;
    state.counters["until drawn ms"] = total / double(state.iterations());
}

void BM_KittyZlibImage8000(benchmark::State& state)
{
    const std::string output = zlibZeroImage(8000) + "after";
    measureFeed(state, output, [](TerminalView& view) { return view.getTerminal().kittyGraphicsState.imagesById.contains(1); });
}
BENCHMARK(BM_KittyZlibImage8000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

// The stored 8000 x 8000 image shown in part: the part is decoded from the stored bytes where it
// is drawn, and is in once its shown rows have their pixels.
void BM_KittyCropOfAStoredImage8000(benchmark::State& state)
{
    static const std::string stored = zlibZeroImage(8000, "t");
    measureFeed(
        state, "\x1b_Ga=p,i=1,x=1,y=1,w=7998,h=7998,c=100,r=30,q=2\x1b\\after",
        [](TerminalView& view) { return view.imageSlices().builtCount() > 0; }, stored);
}
BENCHMARK(BM_KittyCropOfAStoredImage8000)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

// A 4000 x 4000 image of raw pixels in about 21,000 chunks, loaded aside once all have come.
void BM_KittyRawChunkedImage4000(benchmark::State& state)
{
    static const std::string output = rawImage(4000) + "after";
    measureFeed(state, output, [](TerminalView& view) { return view.getTerminal().kittyGraphicsState.imagesById.contains(1); });
}
BENCHMARK(BM_KittyRawChunkedImage4000)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_TenWideSixels(benchmark::State& state)
{
    const std::string output = wideSixels() + "after";
    measureFeed(state, output, [](TerminalView&) { return true; });
}
BENCHMARK(BM_TenWideSixels)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
} // namespace tervex

int main(int argc, char** argv)
{
    tervex::benchApplication();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
