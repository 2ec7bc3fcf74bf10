/*
 * Drives a real TerminalView as its GL surface starts, fails, is replaced or is given up, and
 * checks that the view ends in the right state and still draws. The fixture keeps a picture
 * painted on the CPU before any GL, records the states the view reports, and collects its log
 * lines. Failures are brought about through surface options, a shader directory or environment
 * variables, most often with a flag raised once the view is healthy, followed by a request for a
 * frame. Environment variables are process-wide, so each test that sets one unsets it again.
 */
#include "GlTestSupport.h"
#include "ManualRecoveryClock.h"

#include <Tervex/GL/GpuFrameRateLine.h>
#include <Tervex/GL/GpuTerminalSurface.h>
#include <Tervex/Qt/Support/GpuProfileTrace.h>
#include <Tervex/Qt/View/TerminalView.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWindow>

#include <atomic>
#include <cstdlib>

using namespace tervex;
using State = MetalRendererStatus::State;

namespace {

// The view's log lines, for the reason of a fall-back, and the profiling trace's.
QStringList gpuLog;
QStringList profileLog;

// Qt takes a plain function here, without any object, which is why the two lists are globals. The
// category may be null and is compared by content; lines of other categories are dropped while
// this handler is installed.
void keepGpuLog(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    if (context.category && std::string_view(context.category) == "tervex.gpu")
        gpuLog << message;
    if (context.category && std::string_view(context.category) == "MetalProfile")
        profileLog << message;
}

// A view with text on it whose CPU frame is kept, and every state its GPU path shows.
class GpuFallback : public ::testing::Test {
protected:
    void SetUp() override
    {
        gpuLog.clear();
        profileLog.clear();
        previousHandler = qInstallMessageHandler(keepGpuLog);
        view = std::make_unique<TerminalView>(QRect(0, 0, 320, 120), glTestFont(12));
        view->setNativeForegroundColor(Qt::white);
        view->setNativeBackgroundColor(Qt::black);
        // Hides the cursor first, so that pictures taken at different times can be equal; colour
        // and box-drawing characters give the comparison more than plain text.
        view->getTerminal().feed("\x1b[?25lfallback \x1b[32mkeeps\x1b[0m drawing \xe2\x94\x80\xe2\x94\x80");
        view->show();
        ASSERT_TRUE(waitUntil([&] { return view->windowHandle() && view->windowHandle()->isExposed(); }));
        // Has to be taken before any test attaches a surface, as it is the reference for painting
        // without GL.
        cpuFrame = view->grab().toImage();
        // The signal may come several times for one state, for instance as frames are counted;
        // only a change is recorded, so the lists the tests expect hold each step once.
        QObject::connect(view.get(), &TerminalView::metalRendererStatusChanged, [this] {
            if (states.empty() || states.back() != view->metalRendererStatus().state)
                states.push_back(view->metalRendererStatus().state);
        });
    }

    // The handler writes to this test's lists, so Qt gets the earlier one back when the test ends.
    void TearDown() override { qInstallMessageHandler(previousHandler); }

    void attach() { attach(askedForGpu()); }

    // Throws MetalError when the surface cannot be made at all, and the view's state is then still
    // disabled. A failure after this point arrives as a change of state instead.
    void attach(GpuTerminalSurface::Options options)
    {
        view->setFrameRendererFactory(GpuTerminalSurface::factory(std::move(options)));
        view->setUseMetal(true);
    }

    // Null while the view paints on the CPU, since there is no renderer then.
    GpuTerminalSurface* surface() const { return dynamic_cast<GpuTerminalSurface*>(view->metalRenderer()); }

    // Looks at the state only between rounds of the event loop, so it can overlook one that passes
    // quickly. The recorded states are what proves the steps in between.
    bool reaches(State state, std::chrono::milliseconds limit = kelvo::test::liveWaitLimit)
    {
        return waitUntil([&] { return view->metalRendererStatus().state == state; }, limit);
    }

    // After a fall-back the view paints itself again, exactly as before the GPU was tried.
    void expectCpuDrawing()
    {
        EXPECT_FALSE(view->isUsingMetalRenderer());
        EXPECT_EQ(view->metalRenderer(), nullptr);
        // Compares whole pictures, so it holds only while the test has changed neither the view's
        // text nor its size.
        EXPECT_EQ(view->grab().toImage(), cpuFrame);
    }

    bool logged(const QString& text) const
    {
        return std::any_of(gpuLog.begin(), gpuLog.end(), [&](const QString& line) { return line.contains(text); });
    }

    void requireGl()
    {
        if (auto reason = glUnavailableReason())
            GTEST_SKIP() << "no GL 3.3 context here: " << *reason;
    }

    std::unique_ptr<TerminalView> view;
    std::vector<State> states;
    QImage cpuFrame;
    QtMessageHandler previousHandler = nullptr;
};

TEST_F(GpuFallback, EnvironmentForcesTheCpuPath)
{
    // Read while attaching, so it is needed only around this call.
    setenv("TERVEX_FORCE_CPU_RENDERING", "1", 1);
    EXPECT_THROW(attach(), MetalError);
    unsetenv("TERVEX_FORCE_CPU_RENDERING");
    EXPECT_EQ(view->metalRendererStatus().state, State::disabled);
    expectCpuDrawing();
}

TEST(GpuSoftwareRasteriser, MesaDrawingOnTheCpuIsNoGpu)
{
    // Case does not matter, as LLVMPIPE shows, and the mere word LLVM is not enough: the AMD
    // driver names it too although the hardware draws.
    const struct {
        const char* renderer;
        bool software;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer swrast", true},
        {"LLVMPIPE", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GpuTerminalSurface::isSoftwareRasteriser(c.renderer), c.software) << c.renderer;
}

// Here GL is Mesa's llvmpipe: unasked, the view keeps drawing with QPainter; asked, it uses GL.
TEST_F(GpuFallback, SoftwareRasteriserKeepsTheCpuPathUnlessTheGpuIsAskedFor)
{
    requireGl();
    if (!GpuTerminalSurface::isSoftwareRasteriser(GpuTerminalSurface::rendererName()))
        GTEST_SKIP() << "GL here is drawn by " << GpuTerminalSurface::rendererName();
    // Options as they come, without the permission for a software rasteriser that askedForGpu
    // gives.
    EXPECT_THROW(attach(GpuTerminalSurface::Options{}), MetalError);
    EXPECT_EQ(view->metalRendererStatus().state, State::disabled);
    expectCpuDrawing();
    QWidget window;
    EXPECT_FALSE(GpuTerminalSurface::prepareWindow(window));

    // The refusal above leaves nothing behind that would stop the same view from attaching with
    // other options.
    attach();
    EXPECT_TRUE(view->isUsingMetalRenderer());
    EXPECT_TRUE(reaches(State::healthy));
}

// A library whose every stage is not GLSL.
void writeBrokenShaders(const QTemporaryDir& dir)
{
    QFile file(dir.filePath("Shaders.glsl"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Each stage stands under its own #ifdef, so whichever one is compiled first meets a body that
    // is no GLSL.
    for (const char* stage : {"TERMINAL_TEXT_VERTEX", "TERMINAL_CELL_TEXT_VERTEX", "TERMINAL_TEXT_FRAGMENT",
             "TERMINAL_TEXT_FRAGMENT_GRAY", "TERMINAL_COLOR_VERTEX", "TERMINAL_CELL_COLOR_VERTEX",
             "TERMINAL_COLOR_FRAGMENT"})
        file.write(QByteArray("#ifdef ") + stage + "\nvoid main() { this is not glsl; }\n#endif\n");
}

TEST_F(GpuFallback, ShaderThatDoesNotCompileKeepsTheCpuPath)
{
    requireGl();
    QTemporaryDir dir;
    writeBrokenShaders(dir);
    setenv("TERVEX_SHADER_DIR", dir.path().toLocal8Bit().constData(), 1);
    std::string message;
    try {
        attach();
    } catch (const MetalError& error) {
        message = error.what();
    }
    unsetenv("TERVEX_SHADER_DIR");
    EXPECT_TRUE(message.starts_with("Failed to compile OpenGL shader source: ")) << message;
    EXPECT_EQ(view->metalRendererStatus().state, State::disabled);
    // The recorder keeps the state of the first signal whatever it is, so an empty list means that
    // the refused attach sent none.
    EXPECT_TRUE(states.empty());
    expectCpuDrawing();
}

TEST_F(GpuFallback, ShaderThatDoesNotCompileForTheReplacementFallsBack)
{
    requireGl();
    // Shared and captured by value, because the view belongs to the fixture and its surface, with
    // this callback, lives on after the test's locals are gone.
    auto lost = std::make_shared<std::atomic<bool>>(false);
    GpuTerminalSurface::Options options = askedForGpu();
    options.resetStatus = [lost] { return GLenum(lost->load() ? GL_GUILTY_CONTEXT_RESET : GL_NO_ERROR); };
    attach(options);
    ASSERT_TRUE(reaches(State::healthy));
    QTemporaryDir dir;
    writeBrokenShaders(dir);
    // Set only now that the first surface is healthy with good shaders, so just the replacement
    // reads the broken ones.
    setenv("TERVEX_SHADER_DIR", dir.path().toLocal8Bit().constData(), 1);
    lost->store(true);
    // The reset is noticed when a frame is drawn, so one has to be asked for.
    view->requestMetalDisplay();
    const bool fellBack = reaches(State::fellBackToCoreGraphics);
    // Comes before the assertion, which would leave the test with the variable still set.
    unsetenv("TERVEX_SHADER_DIR");
    ASSERT_TRUE(fellBack);
    EXPECT_EQ(states, (std::vector{State::waitingForFirstFrame, State::healthy, State::recovering, State::fellBackToCoreGraphics}));
    EXPECT_TRUE(logged("action=replace-metal"));
    EXPECT_TRUE(logged("falling back to QPainter: Failed to compile OpenGL shader source: ")) << gpuLog.join('\n').toStdString();
    expectCpuDrawing();
}

TEST_F(GpuFallback, ContextLostMidSessionIsReplacedThenFallsBack)
{
    requireGl();
    auto lost = std::make_shared<std::atomic<bool>>(false);
    GpuTerminalSurface::Options options = askedForGpu();
    options.resetStatus = [lost] { return GLenum(lost->load() ? GL_GUILTY_CONTEXT_RESET : GL_NO_ERROR); };
    attach(options);
    ASSERT_TRUE(reaches(State::healthy));
    // Every context from here on reports a reset: the replacement fails as well.
    lost->store(true);
    // The replacement gets the same options and so reads the same raised flag. Its failure ends
    // the recovery instead of starting another: the states show recovering once.
    view->requestMetalDisplay();
    ASSERT_TRUE(reaches(State::fellBackToCoreGraphics));
    EXPECT_EQ(states, (std::vector{State::waitingForFirstFrame, State::healthy, State::recovering, State::fellBackToCoreGraphics}));
    EXPECT_TRUE(logged("reason=missingCommandBuffer")) << gpuLog.join('\n').toStdString();
    EXPECT_TRUE(logged("action=core-graphics"));
    EXPECT_TRUE(logged("repeated GPU failure")) << gpuLog.join('\n').toStdString();
    expectCpuDrawing();
}

TEST_F(GpuFallback, ContextLostOnceIsReplacedAndDrawsAgain)
{
    requireGl();
    auto lost = std::make_shared<std::atomic<bool>>(false);
    // The number of looks that still pass once the flag is up.
    auto healthyLooks = std::make_shared<std::atomic<int>>(1);
    int made = 0;
    // Only the first surface's context fails, while its next frame is in flight: the frame's
    // start still finds it healthy, the look at the submitted frame finds it reset. Its
    // replacement is healthy.
    view->setFrameRendererFactory([&](TerminalView& v, FrameRendererHost& host) {
        GpuTerminalSurface::Options options = askedForGpu();
        if (made++ == 0)
            options.resetStatus = [lost, healthyLooks] {
                // While the flag is down the count is not touched. After that fetch_sub returns
                // the value before subtracting: 1 at the frame's start, so no error, then 0 at the
                // next look, which reports the reset.
                return GLenum(lost->load() && healthyLooks->fetch_sub(1) <= 0 ? GL_INNOCENT_CONTEXT_RESET : GL_NO_ERROR);
            };
        return GpuTerminalSurface::factory(options)(v, host);
    });
    view->setUseMetal(true);
    ASSERT_TRUE(reaches(State::healthy));
    const FrameRenderer* lostRenderer = view->metalRenderer();
    // An earlier frame still in flight would use up the one healthy look, and the reset would then
    // be found at the new frame's start.
    ASSERT_TRUE(waitUntil([&] { return surface()->isIdle(); })) << "no frame in flight before the next";
    lost->store(true);
    view->requestMetalDisplay();
    // The replacement draws at once, so the view may be healthy again by the next look.
    ASSERT_TRUE(waitUntil([&] { return made == 2 && view->metalRendererStatus().state == State::healthy; }))
        << gpuLog.join('\n').toStdString();
    EXPECT_EQ(states, (std::vector{State::waitingForFirstFrame, State::healthy, State::recovering, State::healthy}));
    EXPECT_TRUE(logged("error=GL_INNOCENT_CONTEXT_RESET action=replace-metal")) << gpuLog.join('\n').toStdString();
    EXPECT_NE(view->metalRenderer(), lostRenderer);
    EXPECT_TRUE(view->isUsingMetalRenderer());
    // The replaced renderer is first set aside as retired; the count returns to zero once it has
    // been let go.
    EXPECT_TRUE(waitUntil([&] { return view->retiredMetalRendererCount() == 0; }));
}

TEST_F(GpuFallback, ContextDestroyedByAMoveToAnotherWindowKeepsDrawing)
{
    requireGl();
    attach();
    ASSERT_TRUE(reaches(State::healthy));
    QWidget window;
    window.resize(400, 200);
    // The widget moves under another top-level window, which costs it the context it had. Qt also
    // hides a widget whose parent changes, hence the second show below.
    view->setParent(&window);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    view->show();
    // The state may still read healthy from before the move, so only a frame counted after this
    // point proves that drawing goes on.
    const std::uint64_t presented = view->metalRendererStatus().presentedFrameCount;
    view->requestMetalDisplay();
    ASSERT_TRUE(waitUntil([&] { return view->metalRendererStatus().presentedFrameCount > presented; }));
    EXPECT_EQ(view->metalRendererStatus().state, State::healthy);
    ASSERT_NE(surface(), nullptr);
    EXPECT_TRUE(surface()->hasRenderer());
    // The local window would delete its children when it goes, and the view is owned by the
    // fixture.
    view->setParent(nullptr);
}

TEST_F(GpuFallback, FramesHeldPastTheWatchAreReplacedThenFallBack)
{
    requireGl();
    GpuTerminalSurface::Options options = askedForGpu();
    // The replacement is made from the same options and holds its frame too, so the view never
    // becomes healthy and that state is absent from the list below.
    options.holdFirstFrame = true;
    attach(options);
    ASSERT_TRUE(reaches(State::fellBackToCoreGraphics));
    EXPECT_EQ(states, (std::vector{State::waitingForFirstFrame, State::recovering, State::fellBackToCoreGraphics}));
    EXPECT_TRUE(logged("reason=activeFrame")) << gpuLog.join('\n').toStdString();
    EXPECT_TRUE(waitUntil([&] { return view->retiredMetalRendererCount() == 0; }));
    expectCpuDrawing();
}

// A first pass GL refuses in every frame is one failure from its first frame: the retries back
// off and the report comes when the watch runs out, not a retry every 16 ms for ever.
TEST_F(GpuFallback, FirstPassRefusedInEveryFrameIsReportedAfterTheWatch)
{
    requireGl();
    // Recovery runs on this clock, so the seconds of the watch pass as fast as the loop can step
    // and the measured delay does not depend on the machine.
    auto clock = std::make_shared<ManualClock>();
    auto scheduler = std::make_shared<ManualScheduler>(*clock);
    auto refused = std::make_shared<std::atomic<bool>>(false);
    GpuTerminalSurface::Options options = askedForGpu();
    options.recoveryClock = clock;
    options.recoveryScheduler = scheduler;
    // Leaves an error pending in the context just before the frame's first pass.
    options.resetStatus = [refused] {
        // No such capability exists, so GL records an invalid-enum error that stays until somebody
        // asks for it. The next error check, the one of the first pass, finds it. The callback
        // itself reports no reset, so this is not taken for a lost context.
        if (refused->load())
            QOpenGLContext::currentContext()->functions()->glEnable(GLenum(0xFFFF));
        return GLenum(GL_NO_ERROR);
    };
    attach(options);
    ASSERT_TRUE(reaches(State::healthy));
    std::optional<double> reportedAt;
    QObject::connect(view.get(), &TerminalView::metalRendererStatusChanged, [&] {
        // Keeps the time of the first departure from healthy; later changes do not move it.
        if (!reportedAt && view->metalRendererStatus().state != State::healthy)
            reportedAt = clock->time;
    });
    const double brokenAt = clock->time;
    refused->store(true);
    view->requestMetalDisplay();
    int frames = 0;
    // Gives up after ten simulated seconds, at most about 2500 steps of 4 ms, so a report that
    // never comes ends in a failure and not in a hang.
    while (!reportedAt && clock->time < brokenAt + 10) {
        // Qt's own events still need the real event loop; the scheduler below moves only the work
        // timed on the manual clock.
        QCoreApplication::processEvents();
        scheduler->advance(0.004);
        ++frames;
    }
    ASSERT_TRUE(reportedAt) << "no report in 10 s of " << frames << " steps";
    // The tolerance of 0.05 s is about twelve steps, enough for the step size and the frame that
    // notices.
    EXPECT_NEAR(*reportedAt - brokenAt, GpuFrameCoordinator::watchdogDelay, 0.05);
    EXPECT_TRUE(logged("reason=missingRenderEncoder")) << gpuLog.join('\n').toStdString();
    // Stops the errors before the fixture takes the view and its surface down.
    refused->store(false);
}

TEST_F(GpuFallback, SurfaceLeavesTheScrollerUncovered)
{
    requireGl();
    attach();
    ASSERT_TRUE(reaches(State::healthy));
    ASSERT_NE(view->scroller(), nullptr);
    ASSERT_TRUE(view->scroller()->isVisible());
    EXPECT_EQ(surface()->geometry(), QRect(0, 0, view->scroller()->x(), view->height()));
    view->resize(360, 150);
    EXPECT_EQ(surface()->geometry(), QRect(0, 0, view->scroller()->x(), 150));
    // childAt finds the topmost widget at a point, so this shows that the mouse still reaches the
    // scroller at the new size.
    EXPECT_EQ(view->childAt(view->scroller()->geometry().center()), view->scroller());
}

// Runs in a process of its own with MESA_GL_VERSION_OVERRIDE=3.0 (see CMakeLists.txt).
using GpuVersionOverride = GpuFallback;

// The alias gives these cases a suite name of their own, by which a separate process can pick
// them, while the fixture stays the same.
TEST_F(GpuVersionOverride, GLTooOldFallsBack)
{
    if (!std::getenv("MESA_GL_VERSION_OVERRIDE"))
        GTEST_SKIP() << "runs only with MESA_GL_VERSION_OVERRIDE set";
    std::string message;
    try {
        attach();
    } catch (const MetalError& error) {
        message = error.what();
    }
    EXPECT_EQ(message, "No OpenGL 3.3 device is available.");
    EXPECT_EQ(view->metalRendererStatus().state, State::disabled);
    expectCpuDrawing();
}

// Once a second or more, the rate and the rows the latest frame rebuilt out of those it showed.
TEST_F(GpuFallback, FrameRateLineGivesTheLatestFramesRows)
{
    requireGl();
    auto clock = std::make_shared<ManualClock>();
    clock->time = 0;
    std::vector<std::string> lines;
    GpuTerminalSurface::Options options = askedForGpu();
    options.frameRateClock = clock;
    options.frameRateSink = [&](const std::string& line) { lines.push_back(line); };
    attach(options);
    ASSERT_TRUE(reaches(State::healthy));
    // The clock has stood at 0 through all the frames so far, so no second has passed.
    EXPECT_TRUE(lines.empty());

    // Sets the time before asking for the frame, so that the frame is counted at that time, and
    // waits until it has been presented. Empty output gives a frame in which no row changed.
    const auto drawAt = [&](double time, const char* output) {
        clock->time = time;
        const std::uint64_t presented = view->metalRendererStatus().presentedFrameCount;
        view->getTerminal().feed(output);
        view->requestMetalDisplay();
        return waitUntil([&] { return view->metalRendererStatus().presentedFrameCount > presented; });
    };
    // Captures the rows rebuilt and the rows shown; the rate is matched but not compared, as the
    // number of frames in between is not fixed.
    const QRegularExpression shape(R"(^OpenGL FPS: \d+\.\d \(rows rebuilt: (\d+)/(\d+)\)$)");
    ASSERT_TRUE(drawAt(0.5, ""));
    EXPECT_TRUE(lines.empty());
    ASSERT_TRUE(drawAt(2.0, ""));
    ASSERT_EQ(lines.size(), 1u);
    const QRegularExpressionMatch unchanged = shape.match(QString::fromStdString(lines[0]));
    ASSERT_TRUE(unchanged.hasMatch()) << lines[0];
    EXPECT_EQ(unchanged.captured(1), "0");
    EXPECT_GT(unchanged.captured(2).toInt(), 1);

    // The escape sequence puts the text at the start of the third row, so this is the one row to
    // rebuild.
    ASSERT_TRUE(drawAt(3.0, "\x1b[3;1Hone row"));
    ASSERT_EQ(lines.size(), 2u);
    const QRegularExpressionMatch oneRow = shape.match(QString::fromStdString(lines[1]));
    ASSERT_TRUE(oneRow.hasMatch()) << lines[1];
    EXPECT_EQ(oneRow.captured(1), "1");
    EXPECT_EQ(oneRow.captured(2), unchanged.captured(2));
}

TEST(GpuFrameRateLine, OneLineASecondWithTheFramesSinceTheLast)
{
    // The count starts at 10.0. The line at 11.0 covers three frames in 1 s, hence 3.0, and the
    // one at 13.0 two frames in 2 s, hence 1.0. The rebuilt rows are those of the latest frame
    // alone: 2 at 11.0, not 60 + 3 + 2.
    GpuFrameRateLine rate(10.0);
    const struct {
        double now;
        int rebuilt;
        const char* line; // none when null
    } frames[] = {
        {10.2, 60, nullptr},
        {10.6, 3, nullptr},
        {11.0, 2, "OpenGL FPS: 3.0 (rows rebuilt: 2/60)"},
        {11.5, 0, nullptr},
        {13.0, 5, "OpenGL FPS: 1.0 (rows rebuilt: 5/60)"},
        {14.0, 0, "OpenGL FPS: 1.0 (rows rebuilt: 0/60)"},
    };
    for (const auto& frame : frames) {
        SCOPED_TRACE(frame.now);
        const std::optional<std::string> line = rate.frameDrawn(frame.now, frame.rebuilt, 60);
        // A null pointer must become an empty optional first, since a std::string cannot be made
        // from null.
        EXPECT_EQ(line, frame.line ? std::optional<std::string>(frame.line) : std::nullopt);
    }
}

// The profiling trace is read once per process, so these cases run apart with it switched on.
using GpuProfiling = GpuFallback;

TEST(GpuRecoveryTrace, NothingWhileProfilingIsOff)
{
    if (GpuRecoveryTrace::isEnabled())
        GTEST_SKIP() << "runs only without TERVEX_PROFILE=1";
    // There is no fixture here, so the test clears the list and swaps the handler itself.
    profileLog.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepGpuLog);
    EXPECT_FALSE(GpuRecoveryTrace::begin());
    GpuTraceInterval("Metal.Draw").end();
    qInstallMessageHandler(previous);
    EXPECT_TRUE(profileLog.empty()) << profileLog.join('\n').toStdString();
}

// The edges of the last frame that built its draw data, id removed, in the order logged; each
// interval ends with the id it began with.
QStringList lastBuiltFrame(const QStringList& log)
{
    QStringList frame;
    QStringList current;
    QMap<QString, QString> openIds;
    for (const QString& line : log) {
        const QStringList parts = line.split(' ');
        // Other lines do not have exactly three words. A recovery spans several frames and would
        // not fit into the edges of one.
        if (parts.size() != 3 || parts[1] == "Metal.Recovery")
            continue;
        const QString edge = parts[0] + ' ' + parts[1];
        // The ids are kept by name, one open interval for each. Taking the id out at the end means
        // that one begin answers for one end.
        if (parts[0] == "begin")
            openIds[parts[1]] = parts[2];
        else
            EXPECT_EQ(openIds.take(parts[1]), parts[2]) << line.toStdString();
        // Drops whatever an unfinished draw left behind; the begin itself is added just after, so
        // a frame's list starts with it.
        if (edge == "begin Metal.Draw")
            current.clear();
        current << edge;
        // A draw that ended without building its data does not replace the last complete one.
        if (edge == "end Metal.Draw" && current.contains("begin Metal.BuildDrawData"))
            frame = current;
    }
    return frame;
}

TEST_F(GpuProfiling, ADrawnFrameTracesItsStretchesInOrder)
{
    if (!GpuRecoveryTrace::isEnabled())
        GTEST_SKIP() << "runs only with TERVEX_PROFILE=1";
    requireGl();
    attach();
    ASSERT_TRUE(reaches(State::healthy));
    // Starts the log afresh once the first frame is through, so the edges looked at belong to the
    // frames asked for from here on.
    profileLog.clear();
    const std::uint64_t presented = view->metalRendererStatus().presentedFrameCount;
    view->requestMetalDisplay();
    ASSERT_TRUE(waitUntil([&] { return view->metalRendererStatus().presentedFrameCount > presented; }));
    // The draw encloses the other intervals, and each of those ends before the next begins.
    const QStringList expected{"begin Metal.Draw", "begin Metal.CurrentDrawable", "end Metal.CurrentDrawable",
        "begin Metal.RenderPass", "end Metal.RenderPass", "begin Metal.BuildDrawData", "end Metal.BuildDrawData",
        "begin Metal.Encode", "end Metal.Encode", "begin Metal.Commit", "end Metal.Commit", "end Metal.Draw"};
    EXPECT_EQ(lastBuiltFrame(profileLog), expected) << profileLog.join('\n').toStdString();
}

// One interval from the start of a recovery to the replacement's first frame, or to the
// fall-back; its begin and end carry the same id.
TEST_F(GpuProfiling, OneIntervalPerRecovery)
{
    if (!GpuRecoveryTrace::isEnabled())
        GTEST_SKIP() << "runs only with TERVEX_PROFILE=1";
    requireGl();
    struct Case {
        const char* name;
        // With 1 only the first surface can fail; 100 is more than the test makes, so the
        // replacement fails as well.
        int failingSurfaces;
        State end;
    };
    for (const Case& c : {Case{"replaced", 1, State::healthy}, Case{"fell back", 100, State::fellBackToCoreGraphics}}) {
        SCOPED_TRACE(c.name);
        profileLog.clear();
        auto lost = std::make_shared<std::atomic<bool>>(false);
        int made = 0;
        // The flag is captured by value as the callbacks keep it; the counter is captured by
        // reference because the wait below reads it.
        view->setFrameRendererFactory([&, lost](TerminalView& v, FrameRendererHost& host) {
            GpuTerminalSurface::Options options = askedForGpu();
            if (made++ < c.failingSurfaces)
                options.resetStatus = [lost] { return GLenum(lost->load() ? GL_INNOCENT_CONTEXT_RESET : GL_NO_ERROR); };
            return GpuTerminalSurface::factory(options)(v, host);
        });
        view->setUseMetal(true);
        ASSERT_TRUE(reaches(State::healthy));
        lost->store(true);
        view->requestMetalDisplay();
        // The state is still healthy from before the loss, so the first case must also wait until
        // a second surface has been made.
        ASSERT_TRUE(waitUntil([&] { return made >= 2 && view->metalRendererStatus().state == c.end; }));
        const QStringList recovery = profileLog.filter(" Metal.Recovery ");
        // Two lines are one begin and one end. In the second case the replacement's own failure
        // falls inside the same interval and opens no other.
        ASSERT_EQ(recovery.size(), 2) << profileLog.join('\n').toStdString();
        EXPECT_TRUE(recovery[0].startsWith("begin Metal.Recovery id="));
        EXPECT_EQ(recovery[1], QString(recovery[0]).replace("begin", "end"));
        // Returns the view to the CPU, so that the next case attaches from the start with its own
        // factory and flag.
        view->setUseMetal(false);
    }
}

} // namespace
