// Decoding an 800 x 600 sixel image fed to a terminal as one DCS string.
#include <Tervex/Terminal/Terminal.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace tervex;

namespace {

constexpr int imageWidth = 800;
constexpr int imageHeight = 600;
constexpr int colorCount = 64;

class BitmapSink : public TerminalDelegate {
public:
    void send(Terminal&, std::span<const std::uint8_t>) override { }
    void createImageFromBitmap(Terminal&, std::vector<std::uint8_t>& bytes, std::int64_t, std::int64_t) override
    {
        benchmark::DoNotOptimize(bytes.data());
        ++images;
    }
    std::size_t images = 0;
};

using ColorAt = int (*)(int x, int y);

// Flat areas: a few dozen colours per band in long runs, as for a chart or a screenshot.
int smoothColorAt(int x, int y)
{
    return (x / 25 + (y / 19) * 7) % colorCount;
}

// Dithered: sixteen colours mixed pixel by pixel within each area, as an encoder dithers a
// photograph; short runs and every colour in every band.
int ditheredColorAt(int x, int y)
{
    const unsigned hash = (static_cast<unsigned>(x) * 2654435761u) ^ (static_cast<unsigned>(y) * 40503u);
    return static_cast<int>((hash >> 13) % 16) + ((x / 200 + y / 150) % 4) * 16;
}

void appendRun(std::string& out, int count, char sixel)
{
    if (count > 3)
        out += "!" + std::to_string(count) + sixel;
    else
        out.append(static_cast<std::size_t>(count), sixel);
}

// Per band, one picture run per colour present, run-length encoded, joined by "$".
std::string encodeImage(ColorAt colorAt)
{
    std::string out = "\x1bPq\"1;1;" + std::to_string(imageWidth) + ";" + std::to_string(imageHeight);
    for (int c = 0; c < colorCount; ++c)
        out += "#" + std::to_string(c) + ";2;" + std::to_string(c * 100 / colorCount) + ";50;"
            + std::to_string(100 - c * 100 / colorCount);
    for (int top = 0; top < imageHeight; top += 6) {
        bool first = true;
        for (int c = 0; c < colorCount; ++c) {
            std::string run;
            bool present = false;
            char previous = 0;
            int count = 0;
            for (int x = 0; x < imageWidth; ++x) {
                int bits = 0;
                for (int k = 0; k < 6 && top + k < imageHeight; ++k)
                    bits |= (colorAt(x, top + k) == c) << k;
                present |= bits != 0;
                const char sixel = static_cast<char>(63 + bits);
                if (sixel != previous && count > 0) {
                    appendRun(run, count, previous);
                    count = 0;
                }
                previous = sixel;
                ++count;
            }
            if (!present)
                continue;
            appendRun(run, count, previous);
            out += (first ? "#" : "$#") + std::to_string(c) + run;
            first = false;
        }
        out += "-";
    }
    return out + "\x1b\\";
}

void decode(benchmark::State& state, ColorAt colorAt)
{
    const std::string image = encodeImage(colorAt);
    BitmapSink sink;
    TerminalOptions options;
    options.cols = 80;
    options.rows = 24;
    Terminal terminal(&sink, options);
    for (auto _ : state)
        terminal.feed(image);
    if (sink.images != static_cast<std::size_t>(state.iterations()))
        state.SkipWithError("an image was not decoded");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
    state.counters["payloadBytes"] = static_cast<double>(image.size());
    state.counters["pixels/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * imageWidth * imageHeight,
        benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(decode, smooth800x600, smoothColorAt)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, dithered800x600, ditheredColorAt)->Unit(benchmark::kMillisecond);

} // namespace
