// Transmitting and placing a 1 MiB RGBA image through the kitty graphics protocol, in chunks of
// 4096 base64 bytes as clients send them.
#include <Tervex/Support/Base64.h>
#include <Tervex/Terminal/Terminal.h>

#include <benchmark/benchmark.h>

namespace {

// Counts the pixels it is handed and drops them, which lets the benchmark check afterwards that
// every iteration really delivered its image.
class DrawingDelegate : public tervex::TerminalDelegate {
public:
    std::int64_t pixels = 0;
    void send(tervex::Terminal&, std::span<const std::uint8_t>) override { }
    std::optional<std::pair<std::int64_t, std::int64_t>> cellSizeInPixels(tervex::Terminal&) override { return std::pair{10, 20}; }
    void createImageFromBitmap(tervex::Terminal&, std::vector<std::uint8_t>& bytes, std::int64_t, std::int64_t) override
    {
        // Four bytes make one RGBA pixel, so the 1 MiB image adds 262,144.
        pixels += std::int64_t(bytes.size() / 4);
    }
};

std::string chunkedTransmission()
{
    constexpr int side = 512; // 512 x 512 x 4 bytes = 1 MiB
    std::vector<std::uint8_t> image(side * side * 4);
    // The cast keeps the low byte: i = 9 gives 279, stored as 23. As 31 is odd, all 256 values
    // appear before the pattern repeats.
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = std::uint8_t(i * 31);
    std::string text = tervex::base64Encode(image);
    std::string stream;
    constexpr std::size_t chunk = 4096;
    // The 1,398,104 base64 characters make 341 full chunks and one of 1,368. A chunk size
    // divisible by 4 keeps base64 groups whole.
    for (std::size_t at = 0; at < text.size(); at += chunk) {
        bool first = at == 0;
        bool last = at + chunk >= text.size();
        stream += "\x1b_G";
        // Only the first chunk describes the image, and its s and v must match side. It always
        // says m=1, so the data must span at least two chunks for a later m=0 to end it.
        stream += first ? "a=t,f=32,s=512,v=512,i=1,q=2,m=1" : last ? "m=0"
                                                                    : "m=1";
        stream += ";" + text.substr(at, chunk) + "\x1b\\";
    }
    return stream + "\x1b_Ga=p,i=1,p=1,q=2\x1b\\";
}

void BM_TransmitAndPlace1MiBRgba(benchmark::State& state)
{
    const std::string stream = chunkedTransmission();
    DrawingDelegate delegate;
    tervex::TerminalOptions options;
    options.cols = 120;
    options.rows = 40;
    tervex::Terminal terminal(&delegate, options);
    terminal.silentLog = true;
    for (auto _ : state) {
        terminal.feed(stream);
        // The capital A frees the image data along with the placements, so the next iteration
        // stores the image anew.
        terminal.feed("\x1b_Ga=d,d=A\x1b\\");
    }
    if (delegate.pixels != std::int64_t(state.iterations()) * 512 * 512)
        state.SkipWithError("the image was not placed");
    // This counts the escape stream as fed, base64 and framing included, not the raw pixels.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(stream.size()));
}
BENCHMARK(BM_TransmitAndPlace1MiBRgba)->Unit(benchmark::kMillisecond);

} // namespace
