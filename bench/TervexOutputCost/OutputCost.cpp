// CPU seconds and peak memory per megabyte of input for output that is cheap to send and may be dear
// to take in, at doubling sizes: each family should cost time and memory linear in its bytes,
// whatever the screen size and scrollback. Every run is a fresh process, fed in 64 KiB reads as
// from a pty, with the tests' delegate that places images the way the view does (it does not keep
// their pixels, nor a list of the scrolls: that memory is the view's).
//
//   tervex-output-cost [largest size in KiB, default 1024] [family name filter]
#include "Tervex/Graphics/KittyTestSupport.h"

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

using tervex::Terminal;

constexpr std::size_t readSize = 64 * 1024;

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

// 2048 x 2048 RGBA pixels, 16 MB, in about 21 KB of zlib and base64, with replies as `quiet` asks.
std::string zlibImageCommand(const std::string& quiet)
{
    const std::vector<std::uint8_t> pixels(2048u * 2048u * 4u, 0x40);
    uLongf size = compressBound(uLong(pixels.size()));
    std::vector<std::uint8_t> packed(size);
    compress2(packed.data(), &size, pixels.data(), uLong(pixels.size()), 9);
    packed.resize(size);
    return kitty("a=T,f=32,s=2048,v=2048,o=z,i=1,q=" + quiet, tervex::base64Encode(packed));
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
    // Within every bound of an image: 64 MB of pixels from 4.8 KB, and 36 million pixel writes
    // over a band from 4.9 KB.
    const std::string sixelSolid = "\x1bPq#1;2;100;0;0#1" + repeated(682 * 7, "", "!4096~-") + "\x1b\\";
    const std::string sixelOverdraw = "\x1bPq#1;2;100;0;0#1" + repeated(600 * 8, "", "!10000~$") + std::string(38, '-') + "~\x1b\\";
    return {
        {"sixel sparse raster", 300, 100, 100000, [=](std::size_t n) { return repeated(n, "", sixelSparse); }},
        {"sixel solid 4096 x 4092 fills", 300, 100, 100000, [=](std::size_t n) { return repeated(n, "", sixelSolid); }},
        {"sixel overdraw, 600 passes", 300, 100, 100000, [=](std::size_t n) { return repeated(n, "", sixelOverdraw); }},
        {"kitty zlib 16 MB images", 300, 100, 100000, [](std::size_t n) { return repeated(n, "", zlibImageCommand("2")); }},
        {"kitty zlib 16 MB images, q=0", 300, 100, 100000, [](std::size_t n) { return repeated(n, "", zlibImageCommand("0")); }},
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
        tervex::testing::KittyViewDelegate delegate;
        delegate.recordsImages = false;
        delegate.recordsScrolls = false;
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
            // The calls the recorder lists (one per reset) are its memory, not the engine's.
            delegate.calls.clear();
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
            // A family whose history alone passes the next sizes gives the same input again.
            while (double(size * 2) < m.bytes)
                size *= 2;
        }
    }
}
