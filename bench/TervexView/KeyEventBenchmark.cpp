// A key press on the view to its bytes written to a pseudo-terminal, read back on the other side.
#include <Tervex/Qt/View/TerminalView.h>
#include <Tervex/Qt/View/TerminalViewDelegate.h>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>

#include <pty.h>
#include <termios.h>
#include <unistd.h>

using namespace tervex;

namespace {

// Times a key press from the Qt event to the bytes it produces. keyToPty() sends the event to a
// TerminalView, whose delegate writes the resulting bytes to the master side of a pseudo-terminal,
// and the loop reads them back from the slave side. withoutPty() runs the same presses with a
// delegate that only counts, and BM_PtyRoundTripOnly leaves out the view, so the two parts of the
// full time can be judged apart. The view needs a QApplication, so application() has to be called
// before one is made.
QApplication& application()
{
    // QApplication keeps references to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char name[] = "tervex-view-keys";
    static char* argv[] = {name, nullptr};
    // Lets the benchmark run without a display, unless the environment names a platform. It has to
    // be set before the constructor, which reads it.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Left alive to the end: destroyed among the exit handlers it would outlive Qt's own statics.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

class PtyDelegate : public TerminalViewDelegate {
public:
    explicit PtyDelegate(int fd)
        : fd_(fd)
    {
    }
    void sizeChanged(TerminalView&, std::int64_t, std::int64_t) override { }
    void setTerminalTitle(TerminalView&, const std::string&) override { }
    void hostCurrentDirectoryUpdate(TerminalView&, const std::optional<std::string>&) override { }
    // Without a descriptor the bytes are only counted: the view's own share.
    void send(TerminalView&, std::span<const std::uint8_t> data) override
    {
        if (fd_ < 0)
            sent += data.size();
        else if (::write(fd_, data.data(), data.size()) != ssize_t(data.size()))
            std::abort();
    }
    std::size_t sent = 0;
    void scrolled(TerminalView&, double) override { }
    void rangeChanged(TerminalView&, std::int64_t, std::int64_t) override { }

private:
    // Borrowed: the function that opened the descriptor closes it. A negative value selects
    // counting.
    int fd_;
};

void keyToPty(benchmark::State& state, const char* modes, int key, Qt::KeyboardModifiers modifiers, const char* text)
{
    application();
    int master = -1, slave = -1;
    termios raw{};
    // Raw mode turns off line buffering, echo and signal characters. In line mode the read below
    // would wait for a newline that a single key press never sends.
    cfmakeraw(&raw);
    if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    PtyDelegate delegate(master);
    TerminalView view(QRect(0, 0, 800, 600), std::nullopt);
    view.setTerminalDelegate(&delegate);
    // Puts the terminal into the keyboard mode under test; an empty string leaves the defaults.
    view.getTerminal().feed(modes);
    char buffer[64];
    for (auto _ : state) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, 38, 0, 0, text);
        // Delivery is synchronous, so the delegate has written the bytes by the time this returns.
        // The read that follows blocks, so a key that sent nothing would hang the loop.
        QCoreApplication::sendEvent(&view, &event);
        benchmark::DoNotOptimize(::read(slave, buffer, sizeof buffer));
    }
    ::close(slave);
    ::close(master);
}

// The view's own share: the same presses with their bytes counted instead of written.
void withoutPty(benchmark::State& state, const char* modes, int key, Qt::KeyboardModifiers modifiers, const char* text)
{
    application();
    PtyDelegate delegate(-1);
    TerminalView view(QRect(0, 0, 800, 600), std::nullopt);
    view.setTerminalDelegate(&delegate);
    view.getTerminal().feed(modes);
    for (auto _ : state) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, 38, 0, 0, text);
        QCoreApplication::sendEvent(&view, &event);
    }
    // Catches presses that the view ignored, whose timing would mean nothing.
    if (delegate.sent == 0)
        state.SkipWithError("no bytes sent");
}

// The floor under every key: one byte written to a pseudo-terminal and read on its other side.
void BM_PtyRoundTripOnly(benchmark::State& state)
{
    int master = -1, slave = -1;
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    // Ample for one key's sequence, and here for the single byte of each pass.
    char buffer[64];
    for (auto _ : state) {
        if (::write(master, "a", 1) != 1)
            std::abort();
        benchmark::DoNotOptimize(::read(slave, buffer, sizeof buffer));
    }
    ::close(slave);
    ::close(master);
}

void BM_LetterLegacyWithoutPty(benchmark::State& state) { withoutPty(state, "", Qt::Key_A, {}, "a"); }
// The sequence pushes kitty keyboard flags 31, which is 1 + 2 + 4 + 8 + 16, all five enhancements.
// Ctrl+A is then to be reported as an escape sequence instead of the plain byte 0x01.
void BM_CtrlLetterKittyWithoutPty(benchmark::State& state) { withoutPty(state, "\x1b[>31u", Qt::Key_A, Qt::ControlModifier, "\x01"); }
// Application cursor mode asks for ESC O A from the up arrow in place of ESC [ A. The key has no
// text, so the event carries an empty string.
void BM_ArrowApplicationCursorWithoutPty(benchmark::State& state) { withoutPty(state, "\x1b[?1h", Qt::Key_Up, {}, ""); }

void BM_LetterLegacy(benchmark::State& state) { keyToPty(state, "", Qt::Key_A, {}, "a"); }
void BM_CtrlLetterKittyAllKeys(benchmark::State& state) { keyToPty(state, "\x1b[>31u", Qt::Key_A, Qt::ControlModifier, "\x01"); }
void BM_ArrowApplicationCursor(benchmark::State& state) { keyToPty(state, "\x1b[?1h", Qt::Key_Up, {}, ""); }

} // namespace

BENCHMARK(BM_LetterLegacy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CtrlLetterKittyAllKeys)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ArrowApplicationCursor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PtyRoundTripOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LetterLegacyWithoutPty)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CtrlLetterKittyWithoutPty)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ArrowApplicationCursorWithoutPty)->Unit(benchmark::kMicrosecond);
