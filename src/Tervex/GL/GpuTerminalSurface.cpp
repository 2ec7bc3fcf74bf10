#include <Tervex/GL/GpuTerminalSurface.h>

#include <Tervex/GL/GpuTerminalRenderer.h>
#include <Tervex/GL/TerminalViewGpuSource.h>
#include <Tervex/Qt/GpuProfileTrace.h>
#include <Tervex/Qt/QtScheduler.h>
#include <Tervex/Qt/TerminalView.h>

#include <QCoreApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPointer>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <utility>

namespace tervex {


// A submitted frame's fence and the state last read from it; the probe reads it from any thread.
struct GpuTerminalSurface::Submission {
    std::mutex lock;
    GpuFrameCoordinator::Token token;
    GLsync fence = nullptr;
    GpuTrackedCommandBufferStatus status = GpuTrackedCommandBufferStatus::committed;
    std::optional<std::string> error;
    std::function<void()> recycleBuffers; // the renderer's pooled buffers of this frame

    explicit Submission(GpuFrameCoordinator::Token t)
        : token(t)
    {
    }
};

namespace {

bool heldByEnvironment()
{
    const char* value = std::getenv("TERVEX_TEST_METAL_FRAME_PERMIT_HELD");
    return value && std::string_view(value) == "1";
}

std::string resetText(GLenum status)
{
    switch (status) {
    case GL_GUILTY_CONTEXT_RESET: return "GL_GUILTY_CONTEXT_RESET";
    case GL_INNOCENT_CONTEXT_RESET: return "GL_INNOCENT_CONTEXT_RESET";
    case GL_UNKNOWN_CONTEXT_RESET: return "GL_UNKNOWN_CONTEXT_RESET";
    default: return "GL context lost";
    }
}

} // namespace

GpuTerminalSurface::GpuTerminalSurface(std::unique_ptr<GpuFrameSource> source, FrameRendererHost& host,
    Options options, QWidget* parent)
    : QOpenGLWidget(parent)
    , source_(std::move(source))
    , host_(host)
    , options_(std::move(options))
    , blinkScheduler_(options_.blinkScheduler ? options_.blinkScheduler : std::make_shared<QtScheduler>())
    , frameRateClock_(options_.frameRateClock ? options_.frameRateClock : std::make_shared<SystemGpuRecoveryClock>())
    , frameRate_(frameRateClock_->now())
{
    setFormat(requestedFormat());
    setUpdateBehavior(QOpenGLWidget::PartialUpdate);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    poll_.setInterval(2);
    connect(&poll_, &QTimer::timeout, this, &GpuTerminalSurface::pollSubmission);
    // Qt composes and swaps after refused frames too; only a drawn frame counts as presented.
    connect(this, &QOpenGLWidget::frameSwapped, this, [this] {
        if (std::exchange(drewFrame_, false))
            host_.metalRendererDidPresent(*this, std::chrono::system_clock::now());
    });
    if (options_.holdFirstFrame || heldByEnvironment())
        coordinator().injectHeldFrameForTesting();
}

GpuTerminalSurface::~GpuTerminalSurface()
{
    updateCursorBlinkTimer(false);
    if (coordinator_)
        coordinator_->invalidate();
    releaseGL();
}

QSurfaceFormat GpuTerminalSurface::requestedFormat()
{
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setOptions(QSurfaceFormat::ResetNotification);
    format.setAlphaBufferSize(8);
    return format;
}

std::optional<std::string> GpuTerminalSurface::contextUnavailableReason()
{
    QOpenGLContext context;
    context.setFormat(requestedFormat());
    if (!context.create())
        return MetalError(MetalError::Kind::deviceUnavailable).what();
    if (context.isOpenGLES() || context.format().version() < qMakePair(3, 3))
        return MetalError(MetalError::Kind::deviceUnavailable).what();
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!context.makeCurrent(&surface))
        return MetalError(MetalError::Kind::deviceUnavailable).what();
    context.doneCurrent();
    return std::nullopt;
}

bool GpuTerminalSurface::forcedToCpuByEnvironment()
{
    const char* value = std::getenv("TERVEX_FORCE_CPU_RENDERING");
    return value && std::string_view(value) == "1";
}

void GpuTerminalSurface::checkRendererBuilds()
{
    static std::optional<std::string> contextFailure = contextUnavailableReason();
    if (contextFailure)
        throw MetalError(MetalError::Kind::deviceUnavailable);
    const std::size_t sourceKey = std::hash<std::string>{}(loadShaderSource());
    static std::mutex lock;
    static std::optional<std::pair<std::size_t, std::optional<MetalError>>> lastTried;
    std::lock_guard guard(lock);
    if (!lastTried || lastTried->first != sourceKey) {
        std::optional<MetalError> failure;
        QOpenGLContext context;
        context.setFormat(requestedFormat());
        QOffscreenSurface surface;
        surface.setFormat(requestedFormat());
        surface.create();
        if (!context.create() || !context.makeCurrent(&surface)) {
            failure = MetalError(MetalError::Kind::deviceUnavailable);
        } else {
            try {
                GpuTerminalRenderer probe(context);
            } catch (const MetalError& error) {
                failure = error;
            }
            context.doneCurrent();
        }
        lastTried = std::pair{sourceKey, failure};
    }
    if (lastTried->second)
        throw *lastTried->second;
}

bool GpuTerminalSurface::isSoftwareRasteriser(std::string_view glRenderer)
{
    const QString name = QString::fromUtf8(glRenderer.data(), qsizetype(glRenderer.size()));
    for (const char* software : {"llvmpipe", "softpipe", "swrast"})
        if (name.contains(QLatin1String(software), Qt::CaseInsensitive))
            return true;
    return false;
}

const std::string& GpuTerminalSurface::rendererName()
{
    static const std::string name = [] {
        QOpenGLContext context;
        context.setFormat(requestedFormat());
        QOffscreenSurface surface;
        surface.setFormat(requestedFormat());
        surface.create();
        if (!context.create() || !context.makeCurrent(&surface))
            return std::string();
        const auto* text = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
        std::string result = text ? text : "";
        context.doneCurrent();
        return result;
    }();
    return name;
}

bool GpuTerminalSurface::prepareWindow(QWidget& window, bool allowSoftwareRasteriser)
{
    if (forcedToCpuByEnvironment() || (!allowSoftwareRasteriser && isSoftwareRasteriser(rendererName())))
        return false;
    try {
        checkRendererBuilds();
    } catch (const MetalError&) {
        return false;
    }
    // A GL widget marks every ancestor as composing textures, hidden or not.
    auto* marker = new QOpenGLWidget(&window);
    marker->setObjectName(QStringLiteral("gpuCompositionMarker"));
    marker->hide();
    return true;
}

FrameRendererFactory GpuTerminalSurface::factory() { return factory(Options{}); }

FrameRendererFactory GpuTerminalSurface::factory(Options options)
{
    return [options](TerminalView& view, FrameRendererHost& host) -> std::unique_ptr<FrameRenderer> {
        if (forcedToCpuByEnvironment())
            throw MetalError(MetalError::Kind::deviceUnavailable);
        checkRendererBuilds();
        const bool allowSoftware = options.allowSoftwareRasteriser && options.allowSoftwareRasteriser();
        if (!allowSoftware && isSoftwareRasteriser(rendererName()))
            throw MetalError(MetalError::Kind::deviceUnavailable);
        return std::make_unique<GpuTerminalSurface>(std::make_unique<TerminalViewGpuSource>(view), host, options,
            &view);
    };
}

GpuFrameCoordinator& GpuTerminalSurface::coordinator()
{
    if (coordinator_)
        return *coordinator_;
    QPointer<GpuTerminalSurface> self(this);
    // Everything meant for the host goes through the event loop, never from inside a frame.
    const auto later = [self](auto work) {
        QMetaObject::invokeMethod(
            qApp,
            [self, work] {
                if (self)
                    work(*self);
            },
            Qt::QueuedConnection);
    };
    GpuFrameCoordinator::Callbacks callbacks;
    callbacks.isRetryEligible = [self] { return self && self->isRetryEligible(); };
    callbacks.requestDraw = [later](GpuFrameRefusalReason) { later([](GpuTerminalSurface& s) { s.update(); }); };
    // The host may drop the surface in either call, so nothing follows them.
    callbacks.requestRecovery = [later](const MetalRendererRecoveryReport& report) {
        later([report](GpuTerminalSurface& s) { s.host_.metalRendererRequiresRecovery(s, report); });
    };
    callbacks.becameIdle = [later] { later([](GpuTerminalSurface& s) { s.host_.metalRendererDidBecomeIdle(s); }); };
    coordinator_ = GpuFrameCoordinator::create(std::move(callbacks));
    return *coordinator_;
}

// Read with the coordinator's lock held, so it only reads widget flags. A hidden surface or a
// view that shows no frames neither retries nor reports.
bool GpuTerminalSurface::isRetryEligible() const
{
    return isVisible() && width() > 0 && height() > 0 && host_.isMetalRendererEligibleForRetry();
}

void GpuTerminalSurface::drawNow()
{
    if (isVisible())
        repaint();
    else
        update();
}

void GpuTerminalSurface::invalidateForReplacement()
{
    coordinator().invalidate();
    poll_.stop();
    updateCursorBlinkTimer(false);
}

void GpuTerminalSurface::updateCursorBlinkTimer(bool shouldBlink)
{
    if (!shouldBlink) {
        if (cursorBlinkTimer_)
            blinkScheduler_->cancel(*std::exchange(cursorBlinkTimer_, std::nullopt));
        cursorBlinkOn_ = true;
        return;
    }
    if (cursorBlinkTimer_)
        return;
    cursorBlinkOn_ = true;
    scheduleBlinkTick();
}

void GpuTerminalSurface::scheduleBlinkTick()
{
    QPointer<GpuTerminalSurface> self(this);
    cursorBlinkTimer_ = blinkScheduler_->scheduleAfter(std::chrono::duration<double>(blinkInterval), [self] {
        if (!self)
            return;
        self->cursorBlinkOn_ = !self->cursorBlinkOn_;
        self->scheduleBlinkTick();
        self->update();
    });
}

bool GpuTerminalSurface::isIdle() const { return !coordinator_ || coordinator_->isIdle(); }

void GpuTerminalSurface::markRowsDirty(std::int64_t firstRingRow, std::int64_t lastRingRow)
{
    if (renderer_)
        renderer_->markRowsDirty(firstRingRow, lastRingRow);
    update();
}

void GpuTerminalSurface::initializeGL()
{
    QOpenGLContext* current = context();
    connect(current, &QOpenGLContext::aboutToBeDestroyed, this, [this] {
        // A context that goes away takes the renderer with it; frames are refused from here on.
        lost_ = true;
        releaseGL();
    });
    driverResetStatus_ = reinterpret_cast<ResetStatusFunction>(current->getProcAddress("glGetGraphicsResetStatus"));
    if (!driverResetStatus_)
        driverResetStatus_ = reinterpret_cast<ResetStatusFunction>(current->getProcAddress("glGetGraphicsResetStatusARB"));
    try {
        renderer_ = std::make_unique<GpuTerminalRenderer>(*current);
        // A new context (the view moved to another window) starts afresh.
        lost_ = false;
    } catch (const MetalError& error) {
        // Frames are refused from here on; the host replaces the surface or falls back.
        lost_ = true;
        MetalRendererRecoveryReport report{"missingCommandBuffer", 0, std::nullopt, error.what()};
        QPointer<GpuTerminalSurface> self(this);
        QMetaObject::invokeMethod(
            qApp,
            [self, report] {
                if (self)
                    self->host_.metalRendererRequiresRecovery(*self, report);
            },
            Qt::QueuedConnection);
    }
}

// Qt made the framebuffer again: what the renderer drew into the old one is gone.
void GpuTerminalSurface::resizeGL(int, int)
{
    if (renderer_)
        renderer_->forgetTarget();
}

GLenum GpuTerminalSurface::resetStatus()
{
    if (options_.resetStatus)
        return options_.resetStatus();
    return driverResetStatus_ ? driverResetStatus_() : GL_NO_ERROR;
}

void GpuTerminalSurface::paintGL()
{
    if (!renderer_ && !lost_)
        return;
    GpuTraceInterval drawInterval("Metal.Draw");
    pollSubmission();
    const std::optional<GpuFrameCoordinator::Token> token = coordinator().beginFrame();
    if (!token)
        return;
    auto& frames = coordinator();
    updateCursorBlinkTimer(source_->caretShouldBlink());
    bool hasDrawable = false;
    {
        GpuTraceInterval interval("Metal.CurrentDrawable");
        hasDrawable = context() && context()->isValid() && window()->windowHandle();
    }
    GLuint framebuffer = 0;
    QSize pixels;
    {
        GpuTraceInterval interval("Metal.RenderPass");
        framebuffer = defaultFramebufferObject();
        pixels = size() * devicePixelRatioF();
    }
    if (!hasDrawable) {
        frames.refuse(*token, GpuFrameRefusalReason::missingDrawable);
        return;
    }
    if (framebuffer == 0 || pixels.isEmpty()) {
        frames.refuse(*token, GpuFrameRefusalReason::missingRenderPassDescriptor);
        return;
    }
    const GLenum reset = resetStatus();
    if (lost_ || !renderer_ || reset != GL_NO_ERROR) {
        lost_ = true;
        frames.refuse(*token, GpuFrameRefusalReason::missingCommandBuffer);
        return;
    }
    QOpenGLFunctions_3_3_Core& gl = renderer_->functions();
    if (gl.glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        frames.refuse(*token, GpuFrameRefusalReason::missingRenderPassDescriptor);
        return;
    }
    auto submission = std::make_shared<Submission>(*token);
    frames.didSubmit(
        *token,
        [submission] {
            std::lock_guard guard(submission->lock);
            return submission->status;
        },
        [submission] {
            std::lock_guard guard(submission->lock);
            return submission->error;
        });
    renderer_->setCursorBlinkOn(cursorBlinkOn_);
    if (!renderer_->draw(*source_, framebuffer, pixels)) {
        frames.refuse(*token, GpuFrameRefusalReason::missingRenderEncoder);
        return;
    }
    GpuTraceInterval commitInterval("Metal.Commit");
    {
        std::lock_guard guard(submission->lock);
        submission->fence = gl.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        submission->status = GpuTrackedCommandBufferStatus::scheduled;
    }
    submission->recycleBuffers = renderer_->commitFrameBuffers();
    gl.glFlush();
    commitInterval.end();
    submission_ = submission;
    drewFrame_ = true;
    poll_.start();
    printFrameRate();
}

// Reads the submitted frame's fence without waiting and hands a finished one to the coordinator.
void GpuTerminalSurface::pollSubmission()
{
    if (!submission_ || !renderer_)
        return;
    makeCurrent();
    QOpenGLFunctions_3_3_Core& gl = renderer_->functions();
    GpuTrackedCommandBufferStatus status;
    std::optional<std::string> error;
    const GLenum reset = resetStatus();
    if (reset != GL_NO_ERROR) {
        status = GpuTrackedCommandBufferStatus::error;
        error = resetText(reset);
    } else {
        const GLenum wait = gl.glClientWaitSync(submission_->fence, 0, 0);
        if (wait == GL_TIMEOUT_EXPIRED)
            return;
        status = wait == GL_WAIT_FAILED ? GpuTrackedCommandBufferStatus::error : GpuTrackedCommandBufferStatus::completed;
        if (wait == GL_WAIT_FAILED)
            error = "GL_WAIT_FAILED";
    }
    std::shared_ptr<Submission> done = std::move(submission_);
    {
        std::lock_guard guard(done->lock);
        gl.glDeleteSync(done->fence);
        done->fence = nullptr;
        done->status = status;
        done->error = error;
    }
    poll_.stop();
    coordinator().complete(done->token, status, error);
    if (done->recycleBuffers)
        done->recycleBuffers();
}

void GpuTerminalSurface::releaseGL()
{
    if (!renderer_ && !submission_)
        return;
    poll_.stop();
    if (context() && context()->isValid())
        makeCurrent();
    if (submission_ && renderer_) {
        renderer_->functions().glDeleteSync(submission_->fence);
        const std::shared_ptr<Submission> done = std::move(submission_);
        if (coordinator_)
            coordinator_->complete(done->token, GpuTrackedCommandBufferStatus::error, "GL context destroyed");
        if (done->recycleBuffers)
            done->recycleBuffers();
    }
    renderer_.reset();
    if (context())
        doneCurrent();
}

void GpuTerminalSurface::printFrameRate()
{
    const GpuFrameStats& frame = renderer_->lastFrame();
    const std::optional<std::string> line = frameRate_.frameDrawn(frameRateClock_->now(), frame.rowsRebuilt, frame.rowsShown);
    if (!line)
        return;
    if (options_.frameRateSink) {
        options_.frameRateSink(*line);
        return;
    }
    std::printf("%s\n", line->c_str());
    std::fflush(stdout);
}

} // namespace tervex
