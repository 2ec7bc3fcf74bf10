// A key press on the view to its bytes written to a pseudo-terminal, read back on the other side.
#include <Tervex/Qt/TerminalView.h>
#include <Tervex/Qt/TerminalViewDelegate.h>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>

#include <pty.h>
#include <termios.h>
#include <unistd.h>

using namespace tervex;

namespace {

QApplication& application()
{
    static int argc = 1;
    static char name[] = "tervex-view-keys";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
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
    void send(TerminalView&, std::span<const std::uint8_t> data) override
    {
        if (::write(fd_, data.data(), data.size()) != ssize_t(data.size()))
            std::abort();
    }
    void scrolled(TerminalView&, double) override { }
    void rangeChanged(TerminalView&, std::int64_t, std::int64_t) override { }

private:
    int fd_;
};

void keyToPty(benchmark::State& state, const char* modes, int key, Qt::KeyboardModifiers modifiers, const char* text)
{
    application();
    int master = -1, slave = -1;
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    PtyDelegate delegate(master);
    TerminalView view(QRect(0, 0, 800, 600), std::nullopt);
    view.setTerminalDelegate(&delegate);
    view.getTerminal().feed(modes);
    char buffer[64];
    for (auto _ : state) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, 38, 0, 0, text);
        QCoreApplication::sendEvent(&view, &event);
        benchmark::DoNotOptimize(::read(slave, buffer, sizeof buffer));
    }
    ::close(slave);
    ::close(master);
}

// The view's own share: the same press with its bytes dropped instead of written.
void BM_CtrlLetterKittyWithoutPty(benchmark::State& state)
{
    application();
    PtyDelegate delegate(-1);
    TerminalView view(QRect(0, 0, 800, 600), std::nullopt);
    view.getTerminal().feed("\x1b[>31u");
    for (auto _ : state) {
        QKeyEvent event(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, 38, 0, 0, "\x01");
        QCoreApplication::sendEvent(&view, &event);
    }
}

void BM_LetterLegacy(benchmark::State& state) { keyToPty(state, "", Qt::Key_A, {}, "a"); }
void BM_CtrlLetterKittyAllKeys(benchmark::State& state) { keyToPty(state, "\x1b[>31u", Qt::Key_A, Qt::ControlModifier, "\x01"); }
void BM_ArrowApplicationCursor(benchmark::State& state) { keyToPty(state, "\x1b[?1h", Qt::Key_Up, {}, ""); }

} // namespace

BENCHMARK(BM_LetterLegacy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CtrlLetterKittyAllKeys)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ArrowApplicationCursor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CtrlLetterKittyWithoutPty)->Unit(benchmark::kMicrosecond);
