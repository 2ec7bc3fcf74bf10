#pragma once

#include <Tervex/GL/GpuFrameCoordinator.h>
#include <Tervex/GL/GpuFrameRateLine.h>
#include <Tervex/GL/GpuFrameSource.h>
#include <Tervex/GL/GpuRecovery.h>
#include <Tervex/Qt/Drawing/FrameRenderer.h>
#include <Tervex/Support/Scheduler.h>

#include <QImage>
#include <QOpenGLContext>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tervex {

class GpuTerminalRenderer;
class GpuComposedTarget;
class GpuReadBackTarget;

// The GL renderer of a terminal view and its surface in one. `frame` is one frame: it asks the
// coordinator for a token, refuses the frame when the context, the framebuffer or the context's
// health is missing, and otherwise submits it with a fence whose state the coordinator watches.
// It reports to its host from the event loop, never from inside a frame.
class GpuTerminalSurface : public QWidget, public FrameRenderer {
    Q_OBJECT

public:
    // How frames reach the window. `composed`: a GL widget that Qt composes with the window's
    // other widgets through GL. `readBack`: an offscreen framebuffer whose changed rows are read
    // back into an image this widget paints, so the window draws no GL of its own; where GL draws
    // on the CPU, composing the whole window costs far more than the frame.
    enum class Presentation { composed,
        readBack };

    struct Options {
        // A seam for the context's health: answers a graphics reset status other than
        // GL_NO_ERROR to play a lost context. Unset, the driver is asked.
        std::function<GLenum()> resetStatus;
        // Holds one frame from the start, as "TERVEX_TEST_METAL_FRAME_PERMIT_HELD=1" does.
        bool holdFirstFrame = false;
        // The clock of the caret's blink; unset, the event loop's timers.
        std::shared_ptr<Scheduler> blinkScheduler;
        // Whether the user asked for the GPU, asked when a renderer is built: only then does a
        // software rasteriser count as a GPU. Unset, it does not.
        std::function<bool()> allowSoftwareRasteriser;
        // Where the once-a-second frame-rate line goes, and the clock it counts by; unset,
        // standard output and the system's uptime.
        std::function<void(const std::string&)> frameRateSink;
        std::shared_ptr<GpuRecoveryClock> frameRateClock;
        // The clock and the scheduler of retries, watchdogs and recovery; unset, the monotonic
        // clock and the event loop.
        std::shared_ptr<GpuRecoveryClock> recoveryClock;
        std::shared_ptr<GpuRecoveryScheduler> recoveryScheduler;
        // Unset, `readBack` on a software rasteriser and `composed` elsewhere.
        std::optional<Presentation> presentation;
    };

    GpuTerminalSurface(std::unique_ptr<GpuFrameSource> source, FrameRendererHost& host, Options options,
        QWidget* parent = nullptr);
    ~GpuTerminalSurface() override;

    // Builds renderers for terminal views; each throws MetalError when this machine cannot draw
    // with GL 3.3 core, its GL draws on the CPU and the GPU was not asked for, the renderer's
    // programs do not build, or the environment forces the CPU path.
    static FrameRendererFactory factory(Options options);
    static FrameRendererFactory factory();
    // "TERVEX_FORCE_CPU_RENDERING=1", for drivers that draw wrongly.
    static bool forcedToCpuByEnvironment();
    // Call before a top-level window is first shown: where renderers can be built and frames are
    // composed, the window composes GL surfaces from the start, so the first terminal surface in
    // it does not make Qt recreate its native window. False where nothing was done.
    static bool prepareWindow(QWidget& window);
    // Mesa's rasterisers that draw on the CPU ("llvmpipe", "softpipe", "swrast") by the
    // GL_RENDERER text: slower than QPainter, so no usable GPU.
    static bool isSoftwareRasteriser(std::string_view glRenderer);
    // GL_RENDERER of a context of the requested format, asked once; empty when none can be made.
    static const std::string& rendererName();

    // The format the surface asks for: 3.3 core, with reset notification.
    static QSurfaceFormat requestedFormat();
    // Whether a context of that format can be made here at all; the reason when not.
    static std::optional<std::string> contextUnavailableReason();
    // Throws MetalError unless a renderer builds on a context of that format; each shader source
    // is tried once per process.
    static void checkRendererBuilds();

    // The presentation unless one is asked for: `readBack` where GL draws on the CPU.
    static Presentation defaultPresentation();

    QWidget* surface() override { return this; }
    void requestDisplay() override { requestFrame(); }
    void requestPacedDisplay() override { requestOwnFrame(); }
    void drawNow() override;
    bool owesFrame() const override;
    // Stops admitting frames; the host keeps the surface until `isIdle()`.
    void invalidateForReplacement() override;
    bool isIdle() const override;

    GpuFrameSource& source() { return *source_; }
    bool hasRenderer() const { return renderer_ != nullptr; }
    GpuTerminalRenderer* renderer() { return renderer_.get(); }
    void markRowsDirty(std::int64_t firstRingRow, std::int64_t lastRingRow);
    // The caret's blink phase: true while a blinking caret is shown, and whenever it is steady.
    bool cursorBlinkOn() const { return cursorBlinkOn_; }
    // A frame the surface asked for itself and has not drawn yet, held while the view's pace holds.
    bool ownFrameWaiting() const { return ownFrameWanted_; }
    Presentation presentation() const { return presentation_; }
    // The target framebuffer's pixels as the last frame left them (the composed widget draws a
    // frame for it); null before GL is set up.
    QImage grabFramebuffer();
    // How many device pixels `readBack` has read back from the target so far.
    std::uint64_t readBackPixelCount() const { return readBackPixels_; }
    // How many of the widget's pixels `readBack` has painted so far.
    std::uint64_t paintedPixelCount() const { return paintedPixels_; }

    // A blinking caret changes phase every 0.7 s.
    static constexpr double blinkInterval = 0.7;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Submission;
    friend class GpuComposedTarget;

    // The GL context was made; builds the renderer on it.
    void initializeGL(QOpenGLContext& current);
    void warmUpRenderer(QOpenGLContext& current);
    // The target framebuffer was made again: what the renderer drew into the old one is gone.
    void targetRecreated();
    void frame(GLuint framebuffer, QSize pixels);
    void markFrameAsked();
    void requestFrame();
    void requestOwnFrame();
    void framePresented();
    QOpenGLContext* context() const;
    bool makeCurrent();
    void doneCurrent();
    void readBackChangedRows();
    void drawAskedFrame();
    QRect drawReadBackFrame();

    GpuFrameCoordinator& coordinator();
    bool isRetryEligible() const;
    GLenum resetStatus();
    void pollSubmission();
    void releaseGL();
    // Starts the blink in its shown phase, or stops it there.
    void updateCursorBlinkTimer(bool shouldBlink);
    void scheduleBlinkTick();
    void printFrameRate();

    std::unique_ptr<GpuFrameSource> source_;
    FrameRendererHost& host_;
    Options options_;
    Presentation presentation_;
    GpuComposedTarget* composed_ = nullptr;
    std::unique_ptr<GpuReadBackTarget> readBack_;
    std::uint64_t readBackPixels_ = 0;
    std::uint64_t paintedPixels_ = 0;
    std::unique_ptr<GpuTerminalRenderer> renderer_;
    std::shared_ptr<GpuFrameCoordinator> coordinator_;
    std::shared_ptr<Submission> submission_;
    QMetaObject::Connection contextGone_;
    QTimer poll_;
    bool lost_ = false;
    bool drewFrame_ = false;
    bool frameAsked_ = true; // a frame was asked for since the last one was drawn
    bool frameQueued_ = false; // read back: a call to draw the asked frame is on its way
    bool ownFrameWanted_ = false; // asked for by the surface itself and not drawn since
    // When the frame owed was asked for, or drawn; owed no longer once long past.
    std::chrono::steady_clock::time_point owedSince_ = std::chrono::steady_clock::now();
    QTimer ownFrameHold_;
    using ResetStatusFunction = GLenum (*)();
    ResetStatusFunction driverResetStatus_ = nullptr;
    std::shared_ptr<Scheduler> blinkScheduler_;
    std::optional<Scheduler::Token> cursorBlinkTimer_;
    bool cursorBlinkOn_ = true;
    std::shared_ptr<GpuRecoveryClock> frameRateClock_;
    GpuFrameRateLine frameRate_;
};

} // namespace tervex
