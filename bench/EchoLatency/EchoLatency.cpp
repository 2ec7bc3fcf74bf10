// Key press to painted echo, seen from outside the terminal: starts the terminal's command line on
// the X display, sends key presses through the XTest extension and polls the window's pixels until
// the echo shows. The terminal should run a program that echoes through the pseudo-terminal and
// keeps a steady caret (echo-shell.sh does both), so that only the echo changes the pixels.
//
//   echo-latency [--samples N] -- command [args...]

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "Support/TerminalWindow.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// XTest comes with xdotool's runtime; loaded by name so that no development package is needed.
using FakeKeyEvent = int (*)(Display*, unsigned int, Bool, unsigned long);

FakeKeyEvent loadFakeKeyEvent()
{
    void* library = dlopen("libXtst.so.6", RTLD_NOW);
    if (!library)
        return nullptr;
    return reinterpret_cast<FakeKeyEvent>(dlsym(library, "XTestFakeKeyEvent"));
}

struct Area {
    int x = 0, y = 0, width = 0, height = 0;
};

// The pixels of a region as one byte string, for comparisons.
std::optional<std::string> grab(Display* display, Window window, const Area& region)
{
    XImage* image = XGetImage(display, window, region.x, region.y, unsigned(region.width), unsigned(region.height),
        AllPlanes, ZPixmap);
    if (!image)
        return std::nullopt;
    std::string pixels(image->data, std::size_t(image->bytes_per_line) * std::size_t(image->height));
    XDestroyImage(image);
    return pixels;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit,
    std::chrono::microseconds poll = std::chrono::milliseconds(5))
{
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(poll);
    }
    return false;
}

// Waits until the region has not changed for `quiet`; answers its pixels.
std::string settle(Display* display, Window window, const Area& region, std::chrono::milliseconds quiet)
{
    std::string last = grab(display, window, region).value_or("");
    auto since = Clock::now();
    const auto end = since + std::chrono::seconds(20);
    while (Clock::now() - since < quiet && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::string now = grab(display, window, region).value_or("");
        if (now != last) {
            last = std::move(now);
            since = Clock::now();
        }
    }
    return last;
}

void tap(Display* display, FakeKeyEvent fake, unsigned keycode)
{
    fake(display, keycode, True, 0);
    fake(display, keycode, False, 0);
    XFlush(display);
}

} // namespace

int main(int argc, char** argv)
{
    int samples = 50;
    int first = 1;
    for (; first < argc; ++first) {
        if (std::strcmp(argv[first], "--samples") == 0 && first + 1 < argc)
            samples = std::max(1, std::atoi(argv[++first]));
        else if (std::strcmp(argv[first], "--") == 0) {
            ++first;
            break;
        }
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: echo-latency [--samples N] -- command [args...]\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    const FakeKeyEvent fake = loadFakeKeyEvent();
    if (!fake) {
        std::fprintf(stderr, "no XTest (libXtst.so.6)\n");
        return 1;
    }
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[first], argv + first);
        _exit(127);
    }
    std::optional<Window> window;
    waitFor([&] { return bool(window = findTerminalWindow(display)); }, std::chrono::seconds(30));
    if (!window) {
        std::fprintf(stderr, "the terminal showed no window\n");
        kill(child, SIGTERM);
        return 1;
    }
    // Looked up again once the terminal has settled: Qt makes the window anew when a GL surface
    // first joins it.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    window = findTerminalWindow(display);
    XWindowAttributes attributes;
    if (!window || !XGetWindowAttributes(display, *window, &attributes)) {
        std::fprintf(stderr, "the terminal's window went away\n");
        kill(child, SIGTERM);
        return 1;
    }
    // The echo lands at the top left, where the echoing program clears to.
    Area band{0, 0, std::min(attributes.width, 400), std::min(attributes.height, 120)};
    XSetInputFocus(display, *window, RevertToParent, CurrentTime);
    XRaiseWindow(display, *window);
    XFlush(display);

    const unsigned letter = XKeysymToKeycode(display, XK_a);
    const unsigned erase = XKeysymToKeycode(display, XK_BackSpace);
    std::vector<double> latencies;
    int missed = 0;
    for (int i = -3; i < samples; ++i) {
        const std::string before = settle(display, *window, band, std::chrono::milliseconds(300));
        const auto start = Clock::now();
        tap(display, fake, letter);
        const bool shown = waitFor([&] { return grab(display, *window, band).value_or(before) != before; },
            std::chrono::seconds(2), std::chrono::microseconds(100));
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (i >= 0) {
            if (shown)
                latencies.push_back(ms);
            else
                ++missed;
        }
        settle(display, *window, band, std::chrono::milliseconds(150));
        tap(display, fake, erase);
    }
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    if (latencies.empty()) {
        std::fprintf(stderr, "no echo seen\n");
        return 1;
    }
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) { return latencies[std::size_t(q * double(latencies.size() - 1))]; };
    std::printf("samples %zu  missed %d  median %.2f ms  min %.2f ms  p90 %.2f ms  max %.2f ms\n", latencies.size(),
        missed, at(0.5), latencies.front(), at(0.9), latencies.back());
    return 0;
}
