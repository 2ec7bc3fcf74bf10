// Start-up to the first painted shell output, seen from outside the terminal: starts the terminal's
// command line on the X display with a fresh home and XDG folders, polls its window's pixels until
// the marker's colour shows and reads the process's proportional set size a while later. The
// terminal should run a shell that prints the marker at once (marker-shell.sh does).
//
//   start-up [--runs N] [--marker RRGGBB] [--pss-after S] -- command [args...] [-- command [args...]]
//
// Several command lines are started in turn, run by run, and each gets its own summary.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include "Support/TerminalWindow.h"

#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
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

// A window's pixels, read into one shared-memory image kept from poll to poll while the size
// holds: an XGetImage brings megabytes through the socket into memory mapped afresh, 30-120 ms a
// poll on this machine. Without the extension or a segment, XGetImage it is.
class WindowPixels {
public:
    explicit WindowPixels(Display* display)
        : display_(display)
        , shared_(XShmQueryExtension(display))
    {
    }
    WindowPixels(const WindowPixels&) = delete;
    WindowPixels& operator=(const WindowPixels&) = delete;
    ~WindowPixels() { drop(); }

    // Makes the segment for windows up to the screen's size and touches it, so that no run's
    // first read maps it afresh.
    void prepare(const XWindowAttributes& screen)
    {
        if (shared_ && !fits(screen))
            attach(screen);
        if (shared_)
            std::memset(segment_.shmaddr, 0, segmentBytes_);
    }

    // The window's image, kept until the next read; null when the window cannot be read.
    XImage* read(Window window, const XWindowAttributes& attributes)
    {
        if (shared_ && !fits(attributes))
            reshape(attributes);
        // After a read that fails (a server that cannot reach the segment, a window gone), the
        // socket it is.
        if (shared_ && XShmGetImage(display_, window, image_, 0, 0, AllPlanes))
            return image_;
        shared_ = false;
        drop();
        image_ = XGetImage(display_, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes,
            ZPixmap);
        return image_;
    }

private:
    bool fits(const XWindowAttributes& attributes) const
    {
        return image_ && attached_ && image_->width == attributes.width && image_->height == attributes.height
            && image_->depth == attributes.depth;
    }

    // An image of the window's size over the segment, or a new segment where it is too small.
    void reshape(const XWindowAttributes& attributes)
    {
        if (attached_) {
            XImage* header = XShmCreateImage(display_, attributes.visual, unsigned(attributes.depth), ZPixmap,
                segment_.shmaddr, &segment_, unsigned(attributes.width), unsigned(attributes.height));
            if (header && std::size_t(header->bytes_per_line) * unsigned(header->height) <= segmentBytes_) {
                image_->data = nullptr;
                XDestroyImage(image_);
                image_ = header;
                return;
            }
            if (header) {
                header->data = nullptr;
                XDestroyImage(header);
            }
        }
        attach(attributes);
    }

    void attach(const XWindowAttributes& attributes)
    {
        drop();
        image_ = XShmCreateImage(display_, attributes.visual, unsigned(attributes.depth), ZPixmap, nullptr, &segment_,
            unsigned(attributes.width), unsigned(attributes.height));
        if (image_)
            segment_.shmid = shmget(IPC_PRIVATE, std::size_t(image_->bytes_per_line) * unsigned(image_->height), IPC_CREAT | 0600);
        void* address = image_ && segment_.shmid >= 0 ? shmat(segment_.shmid, nullptr, 0) : reinterpret_cast<void*>(-1);
        if (address == reinterpret_cast<void*>(-1)) {
            if (image_ && segment_.shmid >= 0)
                shmctl(segment_.shmid, IPC_RMID, nullptr);
            drop();
            shared_ = false;
            return;
        }
        segment_.shmaddr = image_->data = static_cast<char*>(address);
        segmentBytes_ = std::size_t(image_->bytes_per_line) * unsigned(image_->height);
        segment_.readOnly = False;
        attached_ = XShmAttach(display_, &segment_);
        XSync(display_, False);
        // Goes when both sides have let go of it.
        shmctl(segment_.shmid, IPC_RMID, nullptr);
        shared_ = attached_;
    }

    void drop()
    {
        if (!image_)
            return;
        if (image_->data == segment_.shmaddr && segment_.shmaddr) {
            if (attached_)
                XShmDetach(display_, &segment_);
            XSync(display_, False);
            shmdt(segment_.shmaddr);
            image_->data = nullptr;
            segment_ = {.shmseg = 0, .shmid = -1, .shmaddr = nullptr, .readOnly = False};
            segmentBytes_ = 0;
        }
        attached_ = false;
        XDestroyImage(image_);
        image_ = nullptr;
    }

    Display* display_;
    bool shared_;
    bool attached_ = false;
    XShmSegmentInfo segment_{.shmseg = 0, .shmid = -1, .shmaddr = nullptr, .readOnly = False};
    std::size_t segmentBytes_ = 0;
    XImage* image_ = nullptr;
};

// Whether the window shows at least `needed` pixels of the marker's colour (give or take a little).
bool showsMarker(Display* display, WindowPixels& pixels, Window window, const Rgb& marker, int needed)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return false;
    XImage* image = pixels.read(window, attributes);
    if (!image)
        return false;
    const auto near = [](int a, int b) { return std::abs(a - b) <= 6; };
    const auto isMarker = [&](unsigned long pixel) {
        return near(channel(pixel, image->red_mask), marker.red) && near(channel(pixel, image->green_mask), marker.green)
            && near(channel(pixel, image->blue_mask), marker.blue);
    };
    // Reading a whole window through XGetPixel, each pixel's colour worked out anew, took about
    // 80 ms, which a poll before the marker showed added to the figure: 32-bit pixels in this
    // machine's byte order are read in place, and a run of one colour is judged once.
    const bool inPlace = image->bits_per_pixel == 32
        && (image->byte_order == LSBFirst) == (std::endian::native == std::endian::little);
    std::optional<unsigned long> last;
    bool lastIsMarker = false;
    int found = 0;
    for (int y = 0; y < image->height && found < needed; ++y) {
        const char* row = image->data + std::ptrdiff_t(y) * image->bytes_per_line;
        for (int x = 0; x < image->width && found < needed; ++x) {
            std::uint32_t word = 0;
            if (inPlace)
                std::memcpy(&word, row + std::ptrdiff_t(x) * 4, sizeof word);
            const unsigned long pixel = inPlace ? word : XGetPixel(image, x, y);
            if (pixel != last) {
                last = pixel;
                lastIsMarker = isMarker(pixel);
            }
            found += lastIsMarker;
        }
    }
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

Run runOnce(Display* display, WindowPixels& pixels, char** command, const Rgb& marker, std::chrono::milliseconds pssAfter)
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
        if (window && showsMarker(display, pixels, *window, marker, 40)) {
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

// The runs of one command line and what they measured.
struct Series {
    std::vector<char*> command;
    std::vector<double> times;
    std::vector<double> pss;
    int missed = 0;
};

// Command lines after the options, each after its own "--".
std::vector<Series> commandLines(int first, int argc, char** argv)
{
    std::vector<Series> lines;
    for (int i = first; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            lines.emplace_back();
            continue;
        }
        if (!lines.empty())
            lines.back().command.push_back(argv[i]);
    }
    std::erase_if(lines, [](const Series& line) { return line.command.empty(); });
    for (Series& line : lines)
        line.command.push_back(nullptr);
    return lines;
}

void record(Series& series, const Run& run, int index)
{
    if (!run.milliseconds) {
        ++series.missed;
        std::printf("  %s run %d: no marker seen\n", series.command[0], index);
        return;
    }
    series.times.push_back(*run.milliseconds);
    if (run.pss)
        series.pss.push_back(*run.pss);
    std::printf("  %s run %d: %.0f ms, PSS %.1f MB\n", series.command[0], index, *run.milliseconds, run.pss.value_or(0));
    std::fflush(stdout);
}

void summarise(const Series& series, double pssAfter)
{
    std::printf("%s:\n", series.command[0]);
    if (series.times.empty()) {
        std::printf("runs 0  missed %d  the marker never showed\n", series.missed);
        return;
    }
    std::printf("runs %zu  missed %d  median %.0f ms  min %.0f ms  max %.0f ms  PSS median %.1f MB (%.0f s after)\n",
        series.times.size(), series.missed, median(series.times),
        *std::min_element(series.times.begin(), series.times.end()),
        *std::max_element(series.times.begin(), series.times.end()), series.pss.empty() ? 0.0 : median(series.pss),
        pssAfter);
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 7;
    Rgb marker;
    double pssAfter = 2;
    int first = 1;
    for (; first < argc && std::strcmp(argv[first], "--") != 0; ++first) {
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
        }
    }
    std::vector<Series> lines = commandLines(first, argc, argv);
    if (lines.empty()) {
        std::fprintf(stderr,
            "usage: start-up [--runs N] [--marker RRGGBB] [--pss-after S] -- command [args...] [-- command [args...]]\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    XSetErrorHandler(ignoreErrors);
    WindowPixels pixels(display);
    XWindowAttributes screen;
    if (XGetWindowAttributes(display, DefaultRootWindow(display), &screen))
        pixels.prepare(screen);
    const auto wait = std::chrono::milliseconds(long(pssAfter * 1000));
    // Run by run in turn, so that a change in the machine's load falls on every command line alike.
    for (int i = 0; i < runs; ++i) {
        for (Series& line : lines)
            record(line, runOnce(display, pixels, line.command.data(), marker, wait), i + 1);
    }
    bool seen = true;
    for (const Series& line : lines) {
        summarise(line, pssAfter);
        seen = seen && !line.times.empty();
    }
    return seen ? 0 : 1;
}
