// CPU seconds and peak memory per megabyte of input for output that is cheap to send and may be dear
// to take in, at doubling sizes: each family should cost time and memory linear in its bytes,
// whatever the screen size and scrollback. Every run is a fresh process, fed in 64 KiB reads as
// from a pty, with a delegate that places images the way the view does.
//
//   tervex-output-cost [largest size in KiB, default 1024] [family name filter]
#include <Tervex/Graphics/KittyPayloadDecoding.h>
#include <Tervex/Screen/Buffer.h>
#include <Tervex/Support/Base64.h>
#include <Tervex/Terminal/Terminal.h>

#include <zlib.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using tervex::ImageSizeRequest;
using tervex::Terminal;

constexpr std::size_t readSize = 64 * 1024;
constexpr std::int64_t cellWidth = 10;
constexpr std::int64_t cellHeight = 20;

class Stripe final : public tervex::KittyPlacementImage {
public:
    Stripe(std::shared_ptr<const std::vector<std::uint8_t>> pixels, std::int64_t col)
        : pixels_(std::move(pixels))
        , col_(col)
    {
    }
    std::int64_t pixelWidth() const override { return cellWidth; }
    std::int64_t pixelHeight() const override { return cellHeight; }
    std::int64_t col() const override { return col_; }
    void setCol(std::int64_t col) override { col_ = col; }

private:
    std::shared_ptr<const std::vector<std::uint8_t>> pixels_;
    std::int64_t col_;
};

// What the view does with an image: keeps its pixels, sizes it in cells within the screen's width
// and the ring's rows, registers a kitty placement, attaches one stripe per row with a line feed
// after each, and moves the cursor by the kitty cursor policy.
class PlacingDelegate final : public tervex::TerminalDelegate {
public:
    void send(Terminal&, std::span<const std::uint8_t>) override { }
    std::optional<std::pair<std::int64_t, std::int64_t>> cellSizeInPixels(Terminal&) override { return std::pair{cellWidth, cellHeight}; }

    void createImageFromBitmap(Terminal& terminal, std::vector<std::uint8_t>& bytes, std::int64_t width, std::int64_t height) override
    {
        const auto& c = terminal.kittyPlacementContext;
        auto pixels = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
        place(terminal, std::move(pixels), width, height, c ? c->widthRequest : ImageSizeRequest::automatic(),
            c ? c->heightRequest : ImageSizeRequest::automatic());
    }

    void createImage(Terminal& terminal, const std::vector<std::uint8_t>& data, const ImageSizeRequest& width,
        const ImageSizeRequest& height, bool) override
    {
        const auto size = tervex::kittyPngPixelSize(data).value_or(std::pair<std::int64_t, std::int64_t>{0, 0});
        place(terminal, std::make_shared<const std::vector<std::uint8_t>>(data), size.first, size.second, width, height);
    }

private:
    static void place(Terminal& t, std::shared_ptr<const std::vector<std::uint8_t>> pixels, std::int64_t width, std::int64_t height,
        const ImageSizeRequest& wr, const ImageSizeRequest& hr)
    {
        if (width <= 0 || height <= 0)
            return;
        auto extent = [](const ImageSizeRequest& r, std::int64_t cell, std::int64_t image) {
            return r.kind == ImageSizeRequest::Case::cells ? r.value * cell : image;
        };
        tervex::Buffer& b = *t.buffer;
        const std::int64_t startCol = b.x();
        const std::int64_t startRow = b.yBase() + b.y();
        const std::int64_t cols = std::clamp<std::int64_t>((extent(wr, cellWidth, width) + cellWidth - 1) / cellWidth, 1,
            std::max<std::int64_t>(1, t.kittyMaxPlacementCols() - startCol));
        const std::int64_t rows = std::clamp<std::int64_t>((extent(hr, cellHeight, height) + cellHeight - 1) / cellHeight, 1,
            t.kittyMaxPlacementRows());
        const auto& c = t.kittyPlacementContext;
        if (c && c->imageId && c->placementId)
            t.registerKittyPlacement(*c->imageId, *c->placementId, c->parentImageId, c->parentPlacementId, c->parentOffsetH,
                c->parentOffsetV, c->pixelOffsetX, c->pixelOffsetY, startCol, startRow, cols, rows, c->zIndex, false);
        for (std::int64_t r = 0; r < rows; ++r) {
            auto stripe = std::make_shared<Stripe>(pixels, startCol);
            if (c) {
                stripe->kittyIsKitty = true;
                stripe->kittyImageId = c->imageId;
                stripe->kittyPlacementId = c->placementId;
            }
            stripe->kittyCol = startCol;
            stripe->kittyRow = startRow;
            stripe->kittyCols = cols;
            stripe->kittyRows = rows;
            t.buffer->attachImage(stripe, t.buffer->yBase() + t.buffer->y());
            t.cmdLineFeed();
            t.buffer->setX(startCol);
        }
        if (c && c->cursorPolicy == 0 && !c->isRelative) {
            t.buffer->setX(startCol + cols);
            t.buffer->setY(startRow + rows - t.buffer->yBase());
            t.restrictCursor(true);
        }
    }
};

struct Family {
    const char* name;
    std::int64_t cols = 300;
    std::int64_t rows = 100;
    std::int64_t scrollback = 100000;
    // The input of about `size` bytes.
    std::function<std::string(std::size_t size)> make;
    // Run between reads, when given.
    std::function<void(Terminal&, std::size_t read)> betweenReads = nullptr;
};

// `prefix` once, then `unit` (given its index) until `size` bytes.
std::string repeated(std::size_t size, const std::string& prefix, const std::function<std::string(std::size_t)>& unit)
{
    std::string input = prefix;
    for (std::size_t n = 0; input.size() < size; ++n)
        input += unit(n);
    return input;
}

std::string repeated(std::size_t size, const std::string& prefix, const std::string& unit)
{
    return repeated(size, prefix, [&unit](std::size_t) { return unit; });
}

std::string kitty(const std::string& control, const std::string& payload = {})
{
    return "\x1b_G" + control + (payload.empty() ? "" : ";" + payload) + "\x1b\\";
}

// 2048 x 2048 RGBA pixels, 16 MB, in about 21 KB of zlib and base64.
std::string zlibImageCommand()
{
    const std::vector<std::uint8_t> pixels(2048u * 2048u * 4u, 0x40);
    uLongf size = compressBound(uLong(pixels.size()));
    std::vector<std::uint8_t> packed(size);
    compress2(packed.data(), &size, pixels.data(), uLong(pixels.size()), 9);
    packed.resize(size);
    return kitty("a=T,f=32,s=2048,v=2048,o=z,i=1,q=2", tervex::base64Encode(packed));
}

std::string smallImage(std::uint32_t id)
{
    return kitty("a=t,f=32,s=1,v=1,q=2,i=" + std::to_string(id), tervex::base64Encode(std::vector<std::uint8_t>(4, 0x7f)));
}

std::string lines(std::size_t count)
{
    std::string text;
    for (std::size_t n = 0; n < count; ++n)
        text += "line " + std::to_string(n) + " of the history, wrapped or not\r\n";
    return text;
}

std::vector<Family> families()
{
    const std::string sixelSparse = "\x1bPq#0!10000~" + std::string(270, '-') + "~\x1b\\";
    return {
        {"sixel sparse raster", 300, 100, 100000, [=](std::size_t n) { return repeated(n, "", sixelSparse); }},
        {"kitty zlib 16 MB images", 300, 100, 100000, [](std::size_t n) { return repeated(n, "", zlibImageCommand()); }},
        {"alternate screen switches", 300, 100, 100000, [](std::size_t n) { return repeated(n, "", "\x1b[?1049hx\x1b[?1049l"); }},
        {"DECRQCRA whole screen", 300, 100, 100000, [](std::size_t n) { return repeated(n, "", "\x1b[1;1;1;1;100;300*y"); }},
        {"DECERA and DECSERA", 300, 100, 100000, [](std::size_t n) { return repeated(n, "", "\x1b[1;1;100;300$z\x1b[1;1;100;300${"); }},
        {"RIS", 300, 100, 100000, [](std::size_t n) { return repeated(n, "", "\x1b"
                                                                             "c"); }},
        {"DECSLRM scrolling", 300, 100, 100000,
            [](std::size_t n) { return repeated(n, "\x1b[?69h\x1b[2;299s\x1b[100;2H", "\x1b[S\x1b[T\n"); }},
        {"DECCRA whole screen", 300, 100, 100000,
            [](std::size_t n) { return repeated(n, "\x1b[69;1;1;100;300$x", "\x1b[1;1;100;300;1;1;2;1$v"); }},
        {"REP in insert mode", 300, 100, 100000, [](std::size_t n) { return repeated(n, "\x1b[4hx", "\x1b[65535b"); }},
        {"OSC 10/11/12 sets", 300, 100, 100000,
            [](std::size_t n) { return repeated(n, "", "\x1b]10;#102030\x1b\\\x1b]11;#405060\x1b\\\x1b]12;#708090\x1b\\x"); }},
        {"kitty children of one parent", 300, 100, 100000,
            [](std::size_t n) {
                return repeated(n, smallImage(1) + smallImage(2) + kitty("a=p,i=1,p=1,q=2"),
                    [](std::size_t k) { return kitty("a=p,i=2,p=" + std::to_string(k + 1) + ",P=1,Q=1,H=1,V=1,q=2"); });
            }},
        {"alternate screen, 2000 placements", 300, 100, 100000,
            [](std::size_t n) {
                std::string placed = smallImage(1);
                for (int p = 1; p <= 2000; ++p)
                    placed += kitty("a=p,i=1,C=1,p=" + std::to_string(p) + ",q=2");
                return repeated(n, placed, "\x1b[?1049h\x1b[?1049l");
            }},
        {"kitty c=400,r=3000 placements", 300, 100, 100000,
            [](std::size_t n) { return repeated(n, smallImage(1), kitty("a=p,i=1,c=400,r=3000,q=2")); }},
        {"DECCOLM switches, 10000 rows of history", 300, 100, 10000,
            [](std::size_t n) { return repeated(n, "\x1b[?40h" + lines(10000), "\x1b[?3h\x1b[?3l"); }},
        {"resize between reads, 100000 rows of history", 300, 100, 100000,
            [](std::size_t n) { return repeated(n, lines(100000), "text\r\n"); },
            [](Terminal& t, std::size_t read) { t.resize(read % 2 ? 299 : 300, 100); }},
        {"line feeds, 1000000 rows of scrollback", 300, 100, 1000000, [](std::size_t n) { return std::string(n, '\n'); }},
    };
}

struct Measure {
    double bytes = 0;
    double seconds = 0;
    double peakMB = 0;
};

// CPU time rather than wall-clock time: on a shared machine the second depends on the load.
double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

long peakKB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Feeds one input in a child process and answers its time and the memory it added at its peak.
Measure run(const Family& family, std::size_t size)
{
    int channel[2];
    if (pipe(channel) != 0)
        std::abort();
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        const std::string input = family.make(size);
        PlacingDelegate delegate;
        tervex::TerminalOptions options;
        options.cols = family.cols;
        options.rows = family.rows;
        options.scrollback = family.scrollback;
        auto terminal = std::make_unique<Terminal>(&delegate, options);
        terminal->silentLog = true;
        const long before = peakKB();
        const double start = cpuSeconds();
        std::size_t read = 0;
        for (std::size_t at = 0; at < input.size(); at += readSize, ++read) {
            if (family.betweenReads && read > 0)
                family.betweenReads(*terminal, read);
            terminal->feed(std::string_view(input).substr(at, readSize));
        }
        Measure m;
        m.bytes = double(input.size());
        m.seconds = cpuSeconds() - start;
        m.peakMB = double(peakKB() - before) / 1024.0;
        (void)!write(channel[1], &m, sizeof m);
        _exit(0);
    }
    close(channel[1]);
    Measure m{0, -1, -1};
    if (read(channel[0], &m, sizeof m) != sizeof m)
        m = {0, -1, -1};
    close(channel[0]);
    waitpid(child, nullptr, 0);
    return m;
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t largest = (argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024) * 1024;
    const std::string filter = argc > 2 ? argv[2] : "";
    std::printf("%-46s %9s %9s %9s %10s %10s\n", "family", "KiB", "CPU s", "s/MB", "peak MB", "MB/MB");
    for (const Family& family : families()) {
        if (!filter.empty() && std::string(family.name).find(filter) == std::string::npos)
            continue;
        for (std::size_t size = 64 * 1024; size <= largest; size *= 2) {
            const Measure m = run(family, size);
            const double mb = m.bytes / double(1 << 20);
            std::printf("%-46s %9.0f %9.3f %9.3f %10.1f %10.1f\n", family.name, m.bytes / 1024, m.seconds, m.seconds / mb, m.peakMB,
                m.peakMB / mb);
            std::fflush(stdout);
            // A size that already costs a minute tells enough.
            if (m.seconds > 60)
                break;
        }
    }
}
