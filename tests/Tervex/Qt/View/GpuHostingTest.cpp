/*
 * Drives the part of TerminalView that hosts a GPU renderer: switching it on and off, its reported
 * status, replacement after a failure, and the pacing of frames. The fixture installs a factory,
 * so the view builds a fake renderer that counts requests and presents or fails when a test tells
 * it to. Control runs both ways: the view asks the fake for frames, and the fake answers through
 * the FrameRendererHost it was given. Two settable clocks, one for replacement limits and one for
 * frame cost, let most timing be stepped by hand, while the scheduler's timers still run in real
 * time.
 */
#include "../ViewTestSupport.h"
#include "peers/TestLimits.h"

#include <Tervex/Qt/Support/QtScheduler.h>
#include <Tervex/Qt/View/CaretView.h>
#include <Tervex/Qt/View/TerminalView.h>

#include <gtest/gtest.h>

#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>
#include <QWindowStateChangeEvent>

using namespace tervex;
using State = MetalRendererStatus::State;

namespace {

// A renderer that draws nothing and reports what a test tells it to.
class FakeRenderer : public FrameRenderer {
public:
    FakeRenderer(TerminalView& view, FrameRendererHost& host, int& made)
        : host(host)
        , surface_(new QWidget(&view))
    {
        // Counts constructions, not living renderers, so a test can tell a replacement from a
        // renderer that was kept.
        ++made;
    }
    // The surface is a child of the view but belongs to the renderer; deleting a QWidget also
    // takes it out of its parent's list of children.
    ~FakeRenderer() override { delete surface_; }

    QWidget* surface() override { return surface_; }
    void requestDisplay() override
    {
        // From here until present() the fake says it owes a frame, which is what holds back
        // further requests in the streaming tests.
        ++displayRequests;
        owed = true;
    }
    void drawNow() override { ++drawsNow; }
    bool owesFrame() const override { return owed; }
    void invalidateForReplacement() override { invalidated = true; }
    bool isIdle() const override { return idle; }

    void present()
    {
        // Cleared before the host is told, so a host that asks owesFrame() from inside the
        // callback finds nothing outstanding.
        owed = false;
        host.metalRendererDidPresent(*this, std::chrono::system_clock::now());
    }
    // The host may replace this renderer during the call. Tests therefore fetch current() again
    // afterwards instead of keeping the reference.
    void fail() { host.metalRendererRequiresRecovery(*this, {"missingDrawable", 2.5, std::nullopt, std::nullopt}); }

    FrameRendererHost& host;
    int displayRequests = 0;
    int drawsNow = 0;
    bool invalidated = false;
    bool idle = true;
    bool owed = false;

private:
    QWidget* surface_;
};

// Fixture with a view whose renderer factory and clocks are under the test's control. A new
// fixture is still on the QPainter path; each test switches the GPU on itself.
class GpuHosting : public ::testing::Test {
protected:
    GpuHosting()
        : view(QRect(0, 0, 400, 200), testMonoFont(10))
    {
        // Installed in the constructor body, when the fields declared after the view have been
        // initialised and can be read.
        view.uptime = [this] { return now; };
        view.setFrameRendererFactory([this](TerminalView& v, FrameRendererHost& host) -> std::unique_ptr<FrameRenderer> {
            // Stands for a machine without a usable device. The throw comes before the count, so a
            // refused attempt leaves made unchanged.
            if (refuse)
                throw MetalError(MetalError::Kind::deviceUnavailable);
            auto renderer = std::make_unique<FakeRenderer>(v, host, made);
            // Copied when the renderer is built: changing nextIdle later affects the next
            // renderer, not the one in place.
            renderer->idle = nextIdle;
            return renderer;
        });
    }

    // Needs a renderer in place: metalRenderer() is null once the GPU path is switched off, and
    // the cast does not check.
    FakeRenderer& current() { return *static_cast<FakeRenderer*>(view.metalRenderer()); }
    QtScheduler& timers() { return static_cast<QtScheduler&>(view.scheduler()); }

    // Whether the view's next wait for a frame is of `ms` milliseconds.
    bool waitsFor(int ms)
    {
        // Runs the event loop while polling, so timers and queued work go on. It compares the last
        // pending interval only, since a newly scheduled wait is added at the end.
        return QTest::qWaitFor([&] { return !timers().pendingIntervals().empty() && timers().pendingIntervals().back() == ms; },
            kelvo::test::liveWaitMilliseconds);
    }

    // On the GPU path with its clock in clock_, output that asks the surface for a frame: the
    // number of frames asked for once it has.
    int askForAStreamedFrame()
    {
        // Set before the GPU path is switched on, so the first frame is also timed by clock_,
        // which stands still until a test moves it.
        view.displayClock = [this] { return clock_; };
        view.setUseMetal(true);
        // Settles the frame owed for switching on. Otherwise the output fed below would wait for
        // that one instead of asking for its own.
        current().present();
        const int before = current().displayRequests;
        view.feed(std::string_view("a"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return current().displayRequests > before; }, kelvo::test::liveWaitMilliseconds));
        return current().displayRequests;
    }

    TerminalView view;
    // Seconds as the view's uptime; the start value is arbitrary and only differences matter.
    double now = 1000;
    int made = 0;
    // While true the factory throws instead of building a renderer.
    bool refuse = false;
    bool nextIdle = true;
    std::chrono::steady_clock::time_point clock_ = std::chrono::steady_clock::now();
};

} // namespace

TEST_F(GpuHosting, NewViewPaintsWithQPainter)
{
    EXPECT_FALSE(view.isUsingMetalRenderer());
    EXPECT_EQ(view.metalRendererStatus(), MetalRendererStatus{});
    // This view is not given the fixture's factory, so switching on throws. The failed attempt
    // must leave it as it was, with the status disabled and not fallen back.
    TerminalView plain(QRect(0, 0, 100, 100), testMonoFont(10));
    EXPECT_THROW(plain.setUseMetal(true), MetalError);
    EXPECT_FALSE(plain.isUsingMetalRenderer());
    EXPECT_EQ(plain.metalRendererStatus().state, State::disabled);
}

TEST_F(GpuHosting, SwitchingOnBuildsOneSurfaceAndFramesMakeItHealthy)
{
    QSignalSpy changes(&view, &TerminalView::metalRendererStatusChanged);
    view.setUseMetal(true);
    // The second call must change nothing: no second renderer is made and no status change is
    // signalled.
    view.setUseMetal(true);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(view.metalRendererStatus().state, State::waitingForFirstFrame);
    EXPECT_FALSE(view.caretView()->isShown());
    // The scroller stays beside the surface, uncovered.
    EXPECT_EQ(current().surface()->geometry(), QRect(0, 0, view.scroller()->x(), view.height()));
    current().present();
    current().present();
    EXPECT_EQ(view.metalRendererStatus().state, State::healthy);
    EXPECT_EQ(view.metalRendererStatus().presentedFrameCount, 2u);
    EXPECT_TRUE(view.metalRendererStatus().lastFramePresentedAt);
    // One signal for switching on and one for each of the two presents, as the frame count is part
    // of the status.
    EXPECT_EQ(changes.count(), 3);
    // Output marks the surface instead of the widget.
    const int before = current().displayRequests;
    // Input just before the output makes the view draw within the feed, so the request can be
    // checked without waiting for the coalescing delay.
    view.send(std::string("x"));
    view.feed(std::string_view("output"));
    EXPECT_GT(current().displayRequests, before);
    // The fake never takes the dirty range, so it is still there to be seen.
    EXPECT_TRUE(view.metalDirtyRange);

    view.setUseMetal(false);
    EXPECT_EQ(view.metalRendererStatus().state, State::disabled);
    // Switching off keeps the count of frames shown so far.
    EXPECT_EQ(view.metalRendererStatus().presentedFrameCount, 2u);
    EXPECT_EQ(view.metalRenderer(), nullptr);
}

TEST_F(GpuHosting, AFailureIsReplacedOnceEveryThirtySecondsElseItFallsBack)
{
    view.setUseMetal(true);
    current().fail();
    EXPECT_EQ(made, 2);
    EXPECT_EQ(view.metalRendererStatus().state, State::recovering);
    // The replacement is told to draw at once, so the new surface does not wait for the next
    // output.
    EXPECT_EQ(current().drawsNow, 1);
    current().present();
    EXPECT_EQ(view.metalRendererStatus().state, State::healthy);

    // The first replacement was at 1000, so this failure comes at 1030. Exactly thirty seconds is
    // enough for another one.
    now += 30;
    current().fail();
    EXPECT_EQ(made, 3);
    // At 1059.9 only 29.9 seconds have passed since the replacement at 1030, so no renderer is
    // made and the view returns to QPainter with its caret widget.
    now += 29.9;
    current().fail();
    EXPECT_EQ(made, 3);
    EXPECT_FALSE(view.isUsingMetalRenderer());
    EXPECT_EQ(view.metalRendererStatus().state, State::fellBackToCoreGraphics);
    EXPECT_TRUE(view.caretView()->isShown());

    view.setUseMetal(false);
    EXPECT_EQ(view.metalRendererStatus().state, State::disabled);
    // Switching on again forgets the last replacement.
    view.setUseMetal(true);
    // The uptime is still 1059.9, inside the thirty seconds. The replacement is allowed only
    // because switching off and on cleared the earlier time.
    current().fail();
    EXPECT_TRUE(view.isUsingMetalRenderer());
}

TEST_F(GpuHosting, RetiredRenderersAreKeptUntilIdleAndIgnoredOtherwise)
{
    // A renderer that is not idle may still have work under way, so the view has to keep it alive
    // after replacing it.
    nextIdle = false;
    view.setUseMetal(true);
    // Remains valid after the failure because the view holds the retired renderer until it reports
    // itself idle.
    auto* first = &current();
    first->fail();
    ASSERT_EQ(view.retiredMetalRendererCount(), 1u);
    EXPECT_TRUE(first->invalidated);
    const auto status = view.metalRendererStatus();
    // Late callbacks from a retired renderer must neither count as a frame nor start another
    // replacement, which would make a third renderer.
    first->present();
    first->fail();
    EXPECT_EQ(view.metalRendererStatus(), status);
    EXPECT_EQ(made, 2);
    // The view lets go of the renderer here, so the pointer is not used after this call.
    view.metalRendererDidBecomeIdle(*first);
    EXPECT_EQ(view.retiredMetalRendererCount(), 0u);
}

TEST_F(GpuHosting, FailedOrInjectedReplacementFallsBack)
{
    view.setUseMetal(true);
    // Works once: the failure uses the flag up and falls back without calling the factory, hence
    // made stays at 1.
    view.failNextMetalRendererReplacementForTesting = true;
    current().fail();
    EXPECT_FALSE(view.failNextMetalRendererReplacementForTesting);
    EXPECT_EQ(view.metalRendererStatus().state, State::fellBackToCoreGraphics);
    EXPECT_EQ(made, 1);

    view.setUseMetal(true);
    // Set after switching on, so the first renderer is built and only its replacement is refused.
    // The factory's exception must end in the fallback, not escape from fail().
    refuse = true;
    current().fail();
    EXPECT_EQ(view.metalRendererStatus().state, State::fellBackToCoreGraphics);
}

TEST_F(GpuHosting, ScaleAndLiveResizeSwitch)
{
    // An override below 1 does not shrink the rendering: 0.5 reads back as 1.0, while 3.0 is taken
    // as given.
    view.setMetalScaleFactorOverride(0.5);
    EXPECT_EQ(view.metalRenderingScaleFactor(), 1.0);
    view.setMetalScaleFactorOverride(3.0);
    EXPECT_EQ(view.metalRenderingScaleFactor(), 3.0);
    // The value is compared exactly, without trimming or folding case. Only these three spellings
    // switch the throttle off; anything else, or no value at all, leaves it on.
    for (const char* off : {"0", "false", "FALSE"})
        EXPECT_FALSE(TerminalView::metalLiveResizeThrottleEnabled(off)) << off;
    for (const char* on : {"False", "no", " 0", ""})
        EXPECT_TRUE(TerminalView::metalLiveResizeThrottleEnabled(on)) << on;
    EXPECT_TRUE(TerminalView::metalLiveResizeThrottleEnabled(nullptr));
}

// The window coming back into view, or out of its minimised state, asks the surface for a frame.
TEST_F(GpuHosting, WindowExposureAsksTheSurfaceForAFrame)
{
    QWidget window;
    window.resize(500, 300);
    // Parented before the window is shown, so the view becomes visible together with it.
    view.setParent(&window);
    view.setUseMetal(true);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (const QEvent::Type type : {QEvent::Expose, QEvent::WindowStateChange}) {
        const int before = current().displayRequests;
        if (type == QEvent::Expose) {
            QExposeEvent exposed(QRegion(0, 0, 500, 300));
            // An expose event belongs to the native QWindow, which exists once the widget has been
            // shown; the state change below goes to the widget itself.
            QCoreApplication::sendEvent(window.windowHandle(), &exposed);
        } else {
            // The argument is the old state, so this event says that the window has just left the
            // minimised state.
            QWindowStateChangeEvent changed(Qt::WindowMinimized);
            QCoreApplication::sendEvent(&window, &changed);
        }
        EXPECT_GT(current().displayRequests, before) << type;
    }
    // A hidden window asks for nothing.
    window.hide();
    const int hidden = current().displayRequests;
    QWindowStateChangeEvent changed(Qt::WindowNoState);
    QCoreApplication::sendEvent(&window, &changed);
    EXPECT_EQ(current().displayRequests, hidden);
    // The view is a member of the fixture. It must leave the window before the window is
    // destroyed, or Qt would delete it as a child and the fixture would destroy it again.
    view.setParent(nullptr);
}

// Output that changes no row asks the surface for a frame only when the cursor moved, hid or
// showed: a flood of titles or of an unfinished string draws nothing.
TEST_F(GpuHosting, OutputThatChangesNothingShownDrawsNoFrame)
{
    view.setUseMetal(true);
    view.feed(std::string_view("ready"));
    // Flushes the printed row, so the cases start with nothing left to draw.
    view.updateDisplay();
    // The order matters: the second case leaves a string open and the third begins with the BEL
    // that ends it. The cursor cases likewise build on the state left by the one before.
    const struct {
        const char* name;
        std::string output;
        int frames;
    } cases[] = {
        {"titles", "\x1b]2;title\x07\x1b[22t\x1b[23t", 0},
        {"an unfinished string", "\x1b]2;" + std::string(4096, 'a'), 0},
        {"its end and more titles", "\x07\x1b]2;t\x07", 0},
        {"the cursor hidden", "\x1b[?25l", 1},
        {"the cursor hidden again", "\x1b[?25l", 0},
        {"the cursor shown", "\x1b[?25h", 1},
    };
    for (const auto& c : cases) {
        const int before = current().displayRequests;
        for (int i = 0; i < 10; ++i) {
            view.feed(c.output);
            view.updateDisplay();
            // The frame has to come from the first repeat, the one that changes the cursor. The
            // check after the loop then shows that the other nine added none.
            if (i == 0 && c.frames) {
                EXPECT_EQ(current().displayRequests - before, c.frames) << c.name;
            }
        }
        EXPECT_EQ(current().displayRequests - before, c.frames) << c.name;
    }
    view.feed(std::string_view("x"));
    view.updateDisplay();
    EXPECT_TRUE(view.metalDirtyRange) << "changed rows still reach the surface";
}

// Output that keeps coming waits for the frame the surface has not presented yet, then for the
// pace that frame's cost sets, timed from its ask to its presentation.
TEST_F(GpuHosting, StreamingOutputWaitsForTheFrameInFlightAndItsPace)
{
    using namespace std::chrono_literals;
    const int asked = askForAStreamedFrame();
    view.feed(std::string_view("b"));
    // While a frame is owed the view looks again every millisecond instead of asking for another.
    ASSERT_TRUE(waitsFor(1)) << "the frame asked for is still to come";
    EXPECT_EQ(current().displayRequests, asked);
    // Moved before present(), because the cost is read from the clock when the frame is shown: 30
    // ms since the ask, so a rest of 60 ms.
    clock_ += 30ms;
    current().present();
    ASSERT_TRUE(waitsFor(60)) << "twice the frame's cost";
    EXPECT_EQ(current().displayRequests, asked);
    // The rest is measured on clock_, so it has to move past the 60 ms as well; the real timer
    // alone would find the pace not yet reached.
    clock_ += 60ms;
    EXPECT_TRUE(QTest::qWaitFor([&] { return current().displayRequests > asked; }, kelvo::test::liveWaitMilliseconds));
}

// A frame dearer than the longest rest is still waited for while the surface owes it: the next
// frame is asked for only once it was shown and its cost has set the pace, never back to back.
TEST_F(GpuHosting, AFrameDearerThanTheLongestRestIsWaitedForUntilShown)
{
    using namespace std::chrono_literals;
    const int asked = askForAStreamedFrame();
    clock_ += 250ms; // the frame is drawn and still to be shown
    view.feed(std::string_view("b"));
    const auto retries = [&] { return !timers().pendingIntervals().empty() && timers().pendingIntervals().back() == 1; };
    // Stops on a retry or on a premature request, so a wrong request fails the next check at once
    // instead of running into the time limit.
    ASSERT_TRUE(QTest::qWaitFor([&] { return retries() || current().displayRequests > asked; },
        kelvo::test::liveWaitMilliseconds));
    ASSERT_EQ(current().displayRequests, asked) << "no frame asked for before the last was shown";
    current().present();
    // Doubling the cost, as for the 30 ms frame, would give 500 ms. For a frame this dear the rest
    // is just its own 250 ms.
    ASSERT_TRUE(waitsFor(250)) << "as long as the frame took, from its ask to its showing";
    EXPECT_EQ(current().displayRequests, asked);
    clock_ += 250ms;
    EXPECT_TRUE(QTest::qWaitFor([&] { return current().displayRequests > asked; }, kelvo::test::liveWaitMilliseconds));
}
