#include "GlTestSupport.h"

#include <Tervex/GL/GpuSurfaceHost.h>
#include <Tervex/Qt/TerminalView.h>
#include <Tervex/Qt/TerminalViewGpuSource.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QWindow>

#include <atomic>
#include <cstdlib>

using namespace tervex;
using State = GpuRendererStatus::State;

namespace {

// A view with text on it whose CPU frame is kept, and a host that records every state it shows.
class GpuFallback : public ::testing::Test {
protected:
    void SetUp() override
    {
        view = std::make_unique<TerminalView>(QRect(0, 0, 320, 120), glTestFont(12));
        view->setNativeForegroundColor(Qt::white);
        view->setNativeBackgroundColor(Qt::black);
        view->getTerminal().feed("\x1b[?25lfallback \x1b[32mkeeps\x1b[0m drawing \xe2\x94\x80\xe2\x94\x80");
        source = std::make_unique<TerminalViewGpuSource>(*view);
        view->show();
        ASSERT_TRUE(waitUntil([&] { return view->windowHandle() && view->windowHandle()->isExposed(); }));
        cpuFrame = view->grab().toImage();
    }

    void attach(GpuTerminalSurface::Options options = {})
    {
        host = std::make_unique<GpuSurfaceHost>(*view, *source, false, std::move(options));
        QObject::connect(host.get(), &GpuSurfaceHost::statusChanged, [this] {
            if (states.empty() || states.back() != host->status().state)
                states.push_back(host->status().state);
        });
        host->setGpuEnabled(true);
    }

    bool reaches(State state, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        return waitUntil([&] { return host->status().state == state; }, limit);
    }

    // After a fall-back the view paints itself again, exactly as before the GPU was tried.
    void expectCpuDrawing()
    {
        EXPECT_FALSE(host->usesGpu());
        EXPECT_EQ(view->grab().toImage(), cpuFrame);
    }

    void requireGl()
    {
        if (auto reason = glUnavailableReason())
            GTEST_SKIP() << "no GL 3.3 context here: " << *reason;
    }

    std::unique_ptr<TerminalView> view;
    std::unique_ptr<TerminalViewGpuSource> source;
    std::unique_ptr<GpuSurfaceHost> host;
    std::vector<State> states;
    QImage cpuFrame;
};

TEST_F(GpuFallback, EnvironmentForcesTheCpuPath)
{
    setenv("TERVEX_FORCE_CPU_RENDERING", "1", 1);
    attach();
    unsetenv("TERVEX_FORCE_CPU_RENDERING");
    EXPECT_EQ(host->status().state, State::disabled);
    expectCpuDrawing();
}

TEST_F(GpuFallback, ShaderThatDoesNotCompileFallsBack)
{
    requireGl();
    QTemporaryDir dir;
    QFile file(dir.filePath("Shaders.glsl"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    for (const char* stage : {"TERMINAL_TEXT_VERTEX", "TERMINAL_CELL_TEXT_VERTEX", "TERMINAL_TEXT_FRAGMENT",
             "TERMINAL_TEXT_FRAGMENT_GRAY", "TERMINAL_COLOR_VERTEX", "TERMINAL_CELL_COLOR_VERTEX",
             "TERMINAL_COLOR_FRAGMENT"})
        file.write(QByteArray("#ifdef ") + stage + "\nvoid main() { this is not glsl; }\n#endif\n");
    file.close();
    setenv("TERVEX_SHADER_DIR", dir.path().toLocal8Bit().constData(), 1);
    attach();
    const bool fellBack = reaches(State::fellBackToCoreGraphics);
    unsetenv("TERVEX_SHADER_DIR");
    ASSERT_TRUE(fellBack);
    EXPECT_TRUE(host->lastFallbackReason().startsWith("Failed to compile Metal shader source: "))
        << host->lastFallbackReason().toStdString();
    expectCpuDrawing();
}

TEST_F(GpuFallback, ContextLostMidSessionIsReplacedThenFallsBack)
{
    requireGl();
    auto lost = std::make_shared<std::atomic<bool>>(false);
    GpuTerminalSurface::Options options;
    options.resetStatus = [lost] { return GLenum(lost->load() ? GL_GUILTY_CONTEXT_RESET : GL_NO_ERROR); };
    attach(options);
    ASSERT_TRUE(reaches(State::healthy));
    // Every context from here on reports a reset: the replacement fails as well.
    lost->store(true);
    host->requestFrame();
    ASSERT_TRUE(reaches(State::fellBackToCoreGraphics));
    EXPECT_EQ(states, (std::vector{State::waitingForFirstFrame, State::healthy, State::recovering, State::fellBackToCoreGraphics}));
    EXPECT_TRUE(host->lastFallbackReason().startsWith("repeated GPU failure")) << host->lastFallbackReason().toStdString();
    expectCpuDrawing();
}

TEST_F(GpuFallback, ContextLostOnceIsReplacedAndDrawsAgain)
{
    requireGl();
    const GpuTerminalSurface* lostSurface = nullptr;
    GpuTerminalSurface::Options options;
    // Only the first surface's context fails; its replacement is healthy.
    options.resetStatus = [&] {
        return GLenum(lostSurface && host->surface() == lostSurface ? GL_INNOCENT_CONTEXT_RESET : GL_NO_ERROR);
    };
    attach(options);
    ASSERT_TRUE(reaches(State::healthy));
    lostSurface = host->surface();
    host->requestFrame();
    ASSERT_TRUE(reaches(State::recovering));
    ASSERT_TRUE(reaches(State::healthy));
    EXPECT_NE(host->surface(), lostSurface);
    EXPECT_TRUE(waitUntil([&] { return host->retiredCount() == 0; }));
}

TEST_F(GpuFallback, ContextDestroyedByAMoveToAnotherWindowKeepsDrawing)
{
    requireGl();
    attach();
    ASSERT_TRUE(reaches(State::healthy));
    QWidget window;
    window.resize(400, 200);
    view->setParent(&window);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    view->show();
    const std::uint64_t presented = host->status().presentedFrameCount;
    host->requestFrame();
    ASSERT_TRUE(waitUntil([&] { return host->status().presentedFrameCount > presented; }));
    EXPECT_EQ(host->status().state, State::healthy);
    ASSERT_NE(host->surface(), nullptr);
    EXPECT_TRUE(host->surface()->hasRenderer());
    view->setParent(nullptr);
}

TEST_F(GpuFallback, FramesHeldPastTheWatchAreReplacedThenFallBack)
{
    requireGl();
    GpuTerminalSurface::Options options;
    options.holdFirstFrame = true;
    attach(options);
    ASSERT_TRUE(reaches(State::fellBackToCoreGraphics));
    EXPECT_EQ(states, (std::vector{State::waitingForFirstFrame, State::recovering, State::fellBackToCoreGraphics}));
    EXPECT_TRUE(waitUntil([&] { return host->retiredCount() == 0; }));
    expectCpuDrawing();
}

// Runs in a process of its own with MESA_GL_VERSION_OVERRIDE=3.0 (see CMakeLists.txt).
using GpuVersionOverride = GpuFallback;

TEST_F(GpuVersionOverride, GLTooOldFallsBack)
{
    if (!std::getenv("MESA_GL_VERSION_OVERRIDE"))
        GTEST_SKIP() << "runs only with MESA_GL_VERSION_OVERRIDE set";
    attach();
    ASSERT_TRUE(reaches(State::fellBackToCoreGraphics));
    EXPECT_EQ(host->lastFallbackReason(), "No Metal device is available.");
    expectCpuDrawing();
}

} // namespace
