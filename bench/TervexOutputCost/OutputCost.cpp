// CPU seconds and peak memory per megabyte of input for output that is cheap to send and may be dear
// to take in, at doubling sizes: each family should cost time and memory linear in its bytes,
// whatever the screen size and scrollback. Every run is a fresh process, fed in 64 KiB reads as
// from a pty, with the tests' delegate that places images the way the view does (it does not keep
// their pixels, nor a list of the scrolls: that memory is the view's). The shapes a peer may choose
// run at 80x25, 300x100 and 1000x1000 on a screen filled with printable cells first (fed before the
// clock starts), as a blank screen lets blank tails be summed in one step. A run past the CPU limit
// is killed and shown as such.
//
//   tervex-output-cost [largest size in KiB, default 1024] [family name filter] [smallest size in KiB, default 64]
#include "Tervex/Graphics/KittyTestSupport.h"

#include <zlib.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using tervex::Terminal;

constexpr std::size_t readSize = 64 * 1024;

struct Family {
    std::string name;
    std::int64_t cols = 300;
    std::int64_t rows = 100;
    std::int64_t scrollback = 100000;
    // The input of about `size` bytes.
    std::function<std::string(std::size_t size)> make;
    // Run between reads, when given.
    std::function<void(Terminal&, std::size_t read)> betweenReads = nullptr;
    // Fed before the clock starts, when given.
    std::string setup = {};
    // Rows that each byte of input prints, for the memory a row costs; none when 0.
    double rowsPerByte = 0;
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

// Every cell of a `cols` x `rows` screen printable, varied along rows and columns, the cursor home.
std::string filledScreen(std::int64_t cols, std::int64_t rows)
{
    std::string text;
    text.reserve(std::size_t((cols + 2) * rows + 8));
    for (std::int64_t y = 0; y < rows; ++y) {
        if (y > 0)
            text += "\r\n";
        for (std::int64_t x = 0; x < cols; ++x)
            text += char('!' + (x * 7 + y * 3) % 94);
    }
    return text + "\x1b[H";
}

std::string number(std::int64_t value) { return std::to_string(value); }

// The shapes that cost the most where the screen is largest, as a peer may choose them, at one size.
void addShapes(std::vector<Family>& into, std::int64_t cols, std::int64_t rows)
{
    const std::string size = " " + number(cols) + "x" + number(rows);
    const std::string C = number(cols), R = number(rows);
    const std::string filled = filledScreen(cols, rows);
    const auto add = [&](const std::string& name, std::function<std::string(std::size_t)> make, std::int64_t scrollback = 100000) {
        into.push_back({name + size, cols, rows, scrollback, std::move(make), nullptr, filled});
    };
    add("kitty children, varying offsets", [](std::size_t n) {
        return repeated(n, smallImage(1) + kitty("a=p,i=1,p=1,q=2"), [](std::size_t k) {
            return kitty("a=p,i=1,p=" + number(std::int64_t(k) + 2) + ",P=1,Q=1,H=" + number(std::int64_t(k % 70)) + ",V="
                + number(std::int64_t(k % 20)) + ",q=2");
        });
    });
    add("DECRQCRA filled screen", [=](std::size_t n) { return repeated(n, "", "\x1b[1;1;1;1;" + R + ";" + C + "*y"); });
    const std::string margins = "\x1b[?69h\x1b[2;" + number(cols - 1) + "s";
    add("DECSLRM SU/SD 65535", [=](std::size_t n) { return repeated(n, margins, "\x1b[65535S\x1b[65535T"); });
    add("DECSLRM REP of a wide char", [=](std::size_t n) { return repeated(n, margins + "\x1b[2;2H", "\xe4\xb8\xad\x1b[65535b"); });
    add("DECIC/DECDC 65535", [](std::size_t n) { return repeated(n, "\x1b[1;3H", "\x1b[65535'}\x1b[65535'~"); });
    add("DECIC/DECDC 65535 between margins", [=](std::size_t n) { return repeated(n, margins + "\x1b[1;3H", "\x1b[65535'}\x1b[65535'~"); });
    add("DECIC/DECDC 65535 between margins, prints between", [=](std::size_t n) {
        return repeated(n, margins + "\x1b[1;3H", "\x1b[65535'}\x1b[31mZ\x1b[D\x1b[65535'~\x1b[mZ\x1b[D");
    });
    // Every row read between reads, as the view reads the screen for a frame.
    into.push_back({"DECIC/DECDC 65535 between margins, screen read between reads" + size, cols, rows, 100000,
        [=](std::size_t n) { return repeated(n, margins + "\x1b[1;3H", "\x1b[65535'}\x1b[65535'~"); },
        [](Terminal& terminal, std::size_t) {
            tervex::Buffer& buffer = *terminal.buffer;
            for (std::int64_t r = 0; r < terminal.rows; ++r)
                (void)buffer.lines()[buffer.yBase() + r].cells();
        },
        filled});
    add("kitty zlib 16 MB images", [](std::size_t n) { return repeated(n, "", zlibImageCommand("2")); });
    add("DECCRA whole screen", [=](std::size_t n) { return repeated(n, "", "\x1b[1;1;" + R + ";" + C + ";1;1;2;1$v"); });
    const std::string halfRows = number(rows / 2), lowerTop = number(rows / 2 + 1);
    add("DECCRA halves back and forth", [=](std::size_t n) {
        return repeated(n, "", "\x1b[1;1;" + halfRows + ";" + C + ";1;" + lowerTop + ";1;1$v\x1b[" + lowerTop + ";1;" + R + ";" + C + ";1;1;1;1$v");
    });
    add(
        "DECCOLM switches", [](std::size_t n) { return repeated(n, "\x1b[?40h", "\x1b[?3h\x1b[?3l"); }, 10000);
    add("ED 2 + ED 3", [](std::size_t n) { return repeated(n, "", "x\x1b[2J\x1b[3J"); });
    add("DECALN", [](std::size_t n) { return repeated(n, "", "\x1b#8"); });
    add("RIS", [](std::size_t n) { return repeated(n, "", "\x1b"
                                                          "c"); });
    add("?1049 switches", [](std::size_t n) { return repeated(n, "", "\x1b[?1049hx\x1b[?1049l"); });
    add("IL/DL/SU/SD 65535", [](std::size_t n) { return repeated(n, "\x1b[2H", "x\x1b[65535L\x1b[65535M\x1b[65535S\x1b[65535T"); });
    const std::string half = number(std::max<std::int64_t>(rows / 2, 2));
    // Lines as a pty hands them over, its line discipline adding the carriage returns.
    add("line feeds, top region", [=](std::size_t n) { return repeated(n, "\x1b[1;" + half + "r\x1b[" + half + ";1H", "y\r\n"); });
    add("line feeds, bottom region", [=](std::size_t n) { return repeated(n, "\x1b[" + half + ";" + R + "r\x1b[" + R + ";1H", "y\r\n"); });
    add(
        "y\\r\\n flood, 1000000 rows of scrollback", [](std::size_t n) { return repeated(n, "", "y\r\n"); }, 1000000);
    into.back().rowsPerByte = 1.0 / 3;
    add("line feeds without returns", [](std::size_t n) { return repeated(n, "", "y\n"); });
    // Without returns the letter steps along the row: each row of the history holds it elsewhere.
    add(
        "y\\n flood, 1000000 rows of scrollback", [](std::size_t n) { return repeated(n, "", "y\n"); }, 1000000);
    into.back().rowsPerByte = 1.0 / 2;
}

std::vector<Family> families()
{
    const std::string sixelSparse = "\x1bPq#0!10000~" + std::string(270, '-') + "~\x1b\\";
    // Within every bound of an image: 64 MB of pixels from 4.8 KB, and 36 million pixel writes
    // over a band from 4.9 KB.
    const std::string sixelSolid = "\x1bPq#1;2;100;0;0#1" + repeated(682 * 7, "", "!4096~-") + "\x1b\\";
    const std::string sixelOverdraw = "\x1bPq#1;2;100;0;0#1" + repeated(600 * 8, "", "!10000~$") + std::string(38, '-') + "~\x1b\\";
    std::vector<Family> all{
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
    for (const auto& [cols, rows] : {std::pair<std::int64_t, std::int64_t>{80, 25}, {300, 100}, {1000, 1000}})
        addShapes(all, cols, rows);
    return all;
}

// CPU seconds a run may take before it is killed.
constexpr rlim_t cpuLimit = 40;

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
        const rlimit limit{cpuLimit, cpuLimit};
        setrlimit(RLIMIT_CPU, &limit);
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
        for (std::size_t at = 0; at < family.setup.size(); at += readSize)
            terminal->feed(std::string_view(family.setup).substr(at, readSize));
        delegate.calls.clear();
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
    const std::size_t smallest = (argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 64) * 1024;
    std::printf("%-50s %9s %9s %9s %10s %10s %8s\n", "family", "KiB", "CPU s", "s/MB", "peak MB", "MB/MB", "B/row");
    for (const Family& family : families()) {
        if (!filter.empty() && family.name.find(filter) == std::string::npos)
            continue;
        for (std::size_t size = smallest; size <= largest; size *= 2) {
            const Measure m = run(family, size);
            if (m.seconds < 0) {
                std::printf("%-50s %9.0f %9s\n", family.name.c_str(), double(size) / 1024, "killed");
                std::fflush(stdout);
                break;
            }
            const double mb = m.bytes / double(1 << 20);
            const double perRow = family.rowsPerByte > 0 ? m.peakMB * double(1 << 20) / (m.bytes * family.rowsPerByte) : 0;
            std::printf("%-50s %9.0f %9.3f %9.3f %10.1f %10.1f %8.0f\n", family.name.c_str(), m.bytes / 1024, m.seconds, m.seconds / mb,
                m.peakMB, m.peakMB / mb, perRow);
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
