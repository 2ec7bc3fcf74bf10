// Start-up to the first painted shell output, seen from outside the terminal: starts the terminal's
// command line on the X display with a fresh home and XDG folders, polls its window's pixels until
// the marker's colour shows and reads the process's proportional set size a while later. The
// terminal should run a shell that prints the marker at once (marker-shell.sh does).
//
//   start-up [--runs N] [--marker RRGGBB] [--pss-after S] -- command [args...]

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "Support/TerminalWindow.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Rgb {
    int red = 255, green = 0, blue = 255;
};

std::optional<Rgb> parseRgb(const char* text)
{
    if (std::strlen(text) != 6)
        return std::nullopt;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 16);
    if (*end)
        return std::nullopt;
    return Rgb{int(value >> 16) & 0xff, int(value >> 8) & 0xff, int(value) & 0xff};
}

// A window that goes away between the look-up and the grab is not an error here.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

int channel(unsigned long pixel, unsigned long mask)
{
    if (!mask)
        return 0;
    const int shift = std::countr_zero(mask);
    const unsigned long bits = mask >> shift;
    return int(((pixel & mask) >> shift) * 255 / bits);
}

// Whether the window shows at least `needed` pixels of the marker's colour (give or take a little).
bool showsMarker(Display* display, Window window, const Rgb& marker, int needed)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return false;
    XImage* image = XGetImage(display, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes,
        ZPixmap);
    if (!image)
        return false;
    int found = 0;
    const auto near = [](int a, int b) { return std::abs(a - b) <= 6; };
    for (int y = 0; y < image->height && found < needed; ++y) {
        for (int x = 0; x < image->width && found < needed; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            if (near(channel(pixel, image->red_mask), marker.red) && near(channel(pixel, image->green_mask), marker.green)
                && near(channel(pixel, image->blue_mask), marker.blue))
                ++found;
        }
    }
    XDestroyImage(image);
    return found >= needed;
}

// The process's proportional set size in MB, from /proc; nothing when it has gone.
std::optional<double> pssMegabytes(pid_t pid)
{
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long kilobytes = 0;
    while (rollup >> key) {
        if (key == "Pss:" && rollup >> kilobytes)
            return double(kilobytes) / 1024.0;
        rollup.ignore(1 << 16, '\n');
    }
    return std::nullopt;
}

void stop(pid_t child)
{
    kill(child, SIGTERM);
    for (int turn = 0; turn < 300; ++turn) {
        if (waitpid(child, nullptr, WNOHANG) == child)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

// A home of its own for the child: HOME and the XDG folders inside it.
std::filesystem::path freshHome()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "start-up.XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        return {};
    const std::filesystem::path home(pattern);
    for (const char* folder : {"config", "cache", "data", "state", "runtime"})
        std::filesystem::create_directory(home / folder);
    chmod((home / "runtime").c_str(), 0700);
    return home;
}

void useHome(const std::filesystem::path& home)
{
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
}

struct Run {
    std::optional<double> milliseconds;
    std::optional<double> pss;
};

Run runOnce(Display* display, char** command, const Rgb& marker, std::chrono::milliseconds pssAfter)
{
    const std::filesystem::path home = freshHome();
    if (home.empty())
        return {};
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        useHome(home);
        execvp(command[0], command);
        _exit(127);
    }
    Run run;
    const auto end = start + std::chrono::seconds(30);
    while (Clock::now() < end) {
        if (waitpid(child, nullptr, WNOHANG) == child)
            break;
        const std::optional<Window> window = findTerminalWindow(display);
        if (window && showsMarker(display, *window, marker, 40)) {
            const auto shown = Clock::now();
            run.milliseconds = std::chrono::duration<double, std::milli>(shown - start).count();
            std::this_thread::sleep_until(shown + pssAfter);
            run.pss = pssMegabytes(child);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop(child);
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return run;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 7;
    Rgb marker;
    double pssAfter = 2;
    int first = 1;
    for (; first < argc; ++first) {
        if (std::strcmp(argv[first], "--runs") == 0 && first + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++first]));
        } else if (std::strcmp(argv[first], "--marker") == 0 && first + 1 < argc) {
            const auto parsed = parseRgb(argv[++first]);
            if (!parsed) {
                std::fprintf(stderr, "--marker takes RRGGBB\n");
                return 2;
            }
            marker = *parsed;
        } else if (std::strcmp(argv[first], "--pss-after") == 0 && first + 1 < argc) {
            pssAfter = std::max(0.0, std::atof(argv[++first]));
        } else if (std::strcmp(argv[first], "--") == 0) {
            ++first;
            break;
        }
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: start-up [--runs N] [--marker RRGGBB] [--pss-after S] -- command [args...]\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    XSetErrorHandler(ignoreErrors);
    std::vector<double> times;
    std::vector<double> pss;
    int missed = 0;
    const auto wait = std::chrono::milliseconds(long(pssAfter * 1000));
    for (int i = 0; i < runs; ++i) {
        const Run run = runOnce(display, argv + first, marker, wait);
        if (!run.milliseconds) {
            ++missed;
            std::printf("  run %d: no marker seen\n", i + 1);
            continue;
        }
        times.push_back(*run.milliseconds);
        if (run.pss)
            pss.push_back(*run.pss);
        std::printf("  run %d: %.0f ms, PSS %.1f MB\n", i + 1, *run.milliseconds, run.pss.value_or(0));
        std::fflush(stdout);
    }
    if (times.empty()) {
        std::fprintf(stderr, "the marker never showed\n");
        return 1;
    }
    std::printf("runs %zu  missed %d  median %.0f ms  min %.0f ms  max %.0f ms  PSS median %.1f MB (%.0f s after)\n",
        times.size(), missed, median(times), *std::min_element(times.begin(), times.end()),
        *std::max_element(times.begin(), times.end()), pss.empty() ? 0.0 : median(pss), pssAfter);
    return 0;
}
