// Feeds arbitrary bytes to a terminal, split at a point taken from the input, and checks
// the cursor stays on the screen. Run: tervex-feed-fuzzer -max_len=65536 corpus-dir
#include <Tervex/Terminal/Terminal.h>

#include <cstdlib>

namespace {

class NullDelegate : public tervex::TerminalDelegate {
public:
    void send(tervex::Terminal&, std::span<const std::uint8_t>) override { }
    // Small images are drawn, so that their decoding is fuzzed too; a view draws a large one
    // where it is shown, once, at the cost of its pixels rather than of the feed.
    void createImageFromPackedBitmap(tervex::Terminal& source, const std::vector<std::uint8_t>& packed, std::int64_t width,
        std::int64_t height) override
    {
        if (width * height <= smallImagePixels)
            TerminalDelegate::createImageFromPackedBitmap(source, packed, width, height);
    }

private:
    static constexpr std::int64_t smallImagePixels = 1 << 16;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static NullDelegate delegate;
    tervex::TerminalOptions options;
    options.cols = 20;
    options.rows = 6;
    options.scrollback = 50;
    tervex::Terminal terminal(&delegate, options);
    terminal.silentLog = true;
    std::size_t cut = size ? data[0] % (size + 1) : 0;
    terminal.feed(std::span<const std::uint8_t>(data, cut));
    terminal.feed(std::span<const std::uint8_t>(data + cut, size - cut));
    if (terminal.buffer->x() > terminal.cols || terminal.buffer->y() >= terminal.rows)
        std::abort();
    return 0;
}
