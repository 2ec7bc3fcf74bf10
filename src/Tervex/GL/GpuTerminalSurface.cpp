#include <Tervex/GL/GpuTerminalSurface.h>

#include <Tervex/GL/GpuRendererProbe.h>
#include <Tervex/GL/GpuTerminalRenderer.h>
#include <Tervex/GL/TerminalViewGpuSource.h>
#include <Tervex/Qt/Drawing/FramePacer.h>
#include <Tervex/Qt/Support/GpuProfileTrace.h>
#include <Tervex/Qt/Support/QtScheduler.h>
#include <Tervex/Qt/View/TerminalView.h>

#include <QCoreApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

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

// A GL widget over the whole surface, whose frames Qt composes with the window's widgets.
class GpuComposedTarget : public QOpenGLWidget {
public:
    explicit GpuComposedTarget(GpuTerminalSurface& surface)
        : QOpenGLWidget(&surface)
        , surface_(surface)
    {
        setFormat(GpuTerminalSurface::requestedFormat());
        setUpdateBehavior(QOpenGLWidget::PartialUpdate);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        // Qt composes and swaps after refused frames too; the surface counts only drawn ones.
        connect(this, &QOpenGLWidget::frameSwapped, &surface, [this] { surface_.framePresented(); });
    }

protected:
    void initializeGL() override { surface_.initializeGL(*context()); }
    void resizeGL(int, int) override { surface_.targetRecreated(); }
    void paintGL() override { surface_.frame(defaultFramebufferObject(), size() * devicePixelRatioF()); }

private:
    GpuTerminalSurface& surface_;
};

// An offscreen framebuffer of the surface's device pixels, and the image of it the surface paints:
// each frame reads back only the pixels it drew.
class GpuReadBackTarget {
public:
    QOffscreenSurface offscreen;
    QOpenGLContext context;
    std::unique_ptr<QOpenGLFramebufferObject> framebuffer;
    QImage image; // top row first
    QRect readBack; // the image's pixels the last frame read back
    std::vector<uchar> rows; // GL's rows, bottom first
};

namespace {

bool heldByEnvironment()
{
    const char* value = std::getenv("TERVEX_TEST_METAL_FRAME_PERMIT_HELD");
    return value && std::string_view(value) == "1";
}

// The read-back target: a colour texture stored in the order it is read back in, so the driver
// may keep it so and read it back as a plain copy.
std::unique_ptr<QOpenGLFramebufferObject> makeReadBackFramebuffer(QOpenGLContext& context, QSize pixels)
{
    auto framebuffer = std::make_unique<QOpenGLFramebufferObject>(
        pixels, QOpenGLFramebufferObject::NoAttachment, GL_TEXTURE_2D, GL_RGBA8);
    QOpenGLFunctions* f = context.functions();
    f->glBindTexture(GL_TEXTURE_2D, framebuffer->texture());
    f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, pixels.width(), pixels.height(), 0, GL_BGRA,
        GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
    f->glBindTexture(GL_TEXTURE_2D, 0);
    return framebuffer;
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
    : QWidget(parent)
    , source_(std::move(source))
    , host_(host)
    , options_(std::move(options))
    , presentation_(options_.presentation.value_or(defaultPresentation()))
    , blinkScheduler_(options_.blinkScheduler ? options_.blinkScheduler : std::make_shared<QtScheduler>())
    , frameRateClock_(options_.frameRateClock ? options_.frameRateClock : std::make_shared<SystemGpuRecoveryClock>())
    , frameRate_(frameRateClock_->now())
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    if (presentation_ == Presentation::composed) {
        composed_ = new GpuComposedTarget(*this);
    } else {
        setAttribute(Qt::WA_OpaquePaintEvent);
        readBack_ = std::make_unique<GpuReadBackTarget>();
    }
    poll_.setInterval(2);
    connect(&poll_, &QTimer::timeout, this, &GpuTerminalSurface::pollSubmission);
    ownFrameHold_.setSingleShot(true);
    connect(&ownFrameHold_, &QTimer::timeout, this, [this] {
        if (ownFrameWanted_)
            requestOwnFrame();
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
    // The context goes after this object's members; nothing of them is left to release then.
    QObject::disconnect(contextGone_);
}

GpuTerminalSurface::Presentation GpuTerminalSurface::defaultPresentation()
{
    return isSoftwareRasteriser(rendererName()) ? Presentation::readBack : Presentation::composed;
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
        // Where a child process asks, this one loads no GL driver for a GPU it will not use.
        if (std::optional<std::string> answer = GpuRendererProbe::childRendererName())
            return *answer;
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

bool GpuTerminalSurface::prepareWindow(QWidget& window)
{
    // Frames read back are painted as widgets are: the window composes nothing.
    if (forcedToCpuByEnvironment() || isSoftwareRasteriser(rendererName()))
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
            throw MetalError(MetalError::Kind::deviceUnavailable, "TERVEX_FORCE_CPU_RENDERING=1 asks for the CPU");
        // Before the renderer is built, which on a software rasteriser compiles for a while.
        const bool allowSoftware = options.allowSoftwareRasteriser && options.allowSoftwareRasteriser();
        if (!allowSoftware && isSoftwareRasteriser(rendererName()))
            throw MetalError(MetalError::Kind::deviceUnavailable,
                "OpenGL here is the software rasteriser " + rendererName() + ", slower than QPainter");
        checkRendererBuilds();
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
    callbacks.requestDraw = [later](GpuFrameRefusalReason) { later([](GpuTerminalSurface& s) { s.requestFrame(); }); };
    // The host may drop the surface in either call, so nothing follows them.
    callbacks.requestRecovery = [later](const MetalRendererRecoveryReport& report) {
        later([report](GpuTerminalSurface& s) { s.host_.metalRendererRequiresRecovery(s, report); });
    };
    callbacks.becameIdle = [later] { later([](GpuTerminalSurface& s) { s.host_.metalRendererDidBecomeIdle(s); }); };
    coordinator_ = GpuFrameCoordinator::create(
        options_.recoveryClock ? options_.recoveryClock : std::make_shared<SystemGpuRecoveryClock>(),
        options_.recoveryScheduler ? options_.recoveryScheduler : std::make_shared<MainThreadGpuRecoveryScheduler>(),
        std::move(callbacks));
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
    markFrameAsked();
    if (!isVisible())
        requestFrame();
    else if (composed_)
        composed_->repaint();
    else
        repaint();
}

void GpuTerminalSurface::markFrameAsked()
{
    if (!std::exchange(frameAsked_, true))
        owedSince_ = std::chrono::steady_clock::now();
}

void GpuTerminalSurface::requestFrame()
{
    markFrameAsked();
    if (composed_) {
        composed_->update();
        return;
    }
    // Read back, the frame comes first and then only what it drew is painted again.
    if (!std::exchange(frameQueued_, true))
        QMetaObject::invokeMethod(this, &GpuTerminalSurface::drawAskedFrame, Qt::QueuedConnection);
}

// The surface's own frames keep to the pace of the view's: one asked for while a frame is on its
// way is left to that frame, and one asked for while the pace holds waits for it, unless a frame
// drawn meanwhile showed what it was for. Drawn at once, they would follow a dear frame back to
// back and take along all the output that came in since.
void GpuTerminalSurface::requestOwnFrame()
{
    ownFrameWanted_ = true;
    // The frame asked for shows it; the one drawn and not yet shown asks again once shown, or
    // once it is no longer owed.
    if (owesFrame()) {
        if (!frameAsked_)
            ownFrameHold_.start(std::chrono::ceil<std::chrono::milliseconds>(FramePacer::longestRest));
        return;
    }
    const std::chrono::nanoseconds wait = host_.metalRendererOwnFrameWait(*this);
    if (wait > std::chrono::nanoseconds::zero()) {
        ownFrameHold_.start(std::chrono::ceil<std::chrono::milliseconds>(wait));
        return;
    }
    requestFrame();
}

void GpuTerminalSurface::drawAskedFrame()
{
    frameQueued_ = false;
    // A hidden surface draws when it is shown and painted.
    if (!frameAsked_ || !isVisible())
        return;
    const QRect drawn = drawReadBackFrame();
    if (drawn.isEmpty())
        QMetaObject::invokeMethod(this, &GpuTerminalSurface::framePresented, Qt::QueuedConnection);
    else
        update(drawn);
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
        self->requestOwnFrame();
    });
}

// Asked for and still to be drawn, or drawn and still to be shown. A surface that cannot show a
// frame now owes none: it draws when shown again; nor one that has not come within the longest
// rest after its ask or its drawing, which are taken as lost.
bool GpuTerminalSurface::owesFrame() const
{
    return (frameAsked_ || drewFrame_) && isRetryEligible()
        && std::chrono::steady_clock::now() - owedSince_ < FramePacer::longestRest;
}

bool GpuTerminalSurface::isIdle() const { return !coordinator_ || coordinator_->isIdle(); }

void GpuTerminalSurface::markRowsDirty(std::int64_t firstRingRow, std::int64_t lastRingRow)
{
    if (renderer_)
        renderer_->markRowsDirty(firstRingRow, lastRingRow);
    requestFrame();
}

QOpenGLContext* GpuTerminalSurface::context() const
{
    if (composed_)
        return composed_->context();
    return readBack_->context.isValid() ? &readBack_->context : nullptr;
}

bool GpuTerminalSurface::makeCurrent()
{
    if (composed_) {
        composed_->makeCurrent();
        return composed_->context() != nullptr;
    }
    return readBack_->context.isValid() && readBack_->context.makeCurrent(&readBack_->offscreen);
}

void GpuTerminalSurface::doneCurrent()
{
    if (composed_)
        composed_->doneCurrent();
    else if (readBack_->context.isValid())
        readBack_->context.doneCurrent();
}

void GpuTerminalSurface::framePresented()
{
    if (!std::exchange(drewFrame_, false))
        return;
    // The host may drop the surface here.
    QPointer<GpuTerminalSurface> self(this);
    host_.metalRendererDidPresent(*this, std::chrono::system_clock::now());
    if (self && ownFrameWanted_)
        requestOwnFrame();
}

void GpuTerminalSurface::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (composed_)
        composed_->setGeometry(rect());
}

// Paints the asked part of the image read back, drawing a frame first when one was asked for
// or the image no longer fits the surface.
void GpuTerminalSurface::paintEvent(QPaintEvent* event)
{
    if (composed_)
        return;
    GpuReadBackTarget& target = *readBack_;
    const QSize pixels = size() * devicePixelRatioF();
    // A paint nobody asked a frame for (the view beneath repainted, an expose) shows the kept
    // image again.
    if (frameAsked_ || !target.framebuffer || target.framebuffer->size() != pixels) {
        const QRect drawn = drawReadBackFrame();
        if (!event->rect().contains(drawn))
            update(drawn);
    }
    if (!target.image.isNull()) {
        QPainter painter(this);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        const QRect asked = event->rect();
        const qreal ratio = devicePixelRatioF();
        painter.drawImage(asked, target.image, QRectF(QPointF(asked.topLeft()) * ratio, QSizeF(asked.size()) * ratio));
        paintedPixels_ += std::uint64_t(asked.width()) * std::uint64_t(asked.height());
    }
    // Reported from the event loop, after the window has flushed what was painted.
    QMetaObject::invokeMethod(this, &GpuTerminalSurface::framePresented, Qt::QueuedConnection);
}

// Draws a frame into the offscreen framebuffer, made first or again at the surface's size, and
// reads back what it drew; answers the widget's pixels that changed.
QRect GpuTerminalSurface::drawReadBackFrame()
{
    frameAsked_ = false;
    GpuReadBackTarget& target = *readBack_;
    if (!target.context.isValid()) {
        target.context.setFormat(requestedFormat());
        target.offscreen.setFormat(requestedFormat());
        target.offscreen.create();
        if (target.context.create() && makeCurrent())
            initializeGL(target.context);
    }
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = size() * ratio;
    target.readBack = QRect();
    if (!makeCurrent() || !renderer_ || pixels.isEmpty()) {
        frame(0, pixels);
        return QRect();
    }
    QRect changed;
    if (!target.framebuffer || target.framebuffer->size() != pixels) {
        target.framebuffer = makeReadBackFramebuffer(target.context, pixels);
        target.image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        target.image.fill(Qt::transparent);
        targetRecreated();
        changed = rect();
    }
    target.framebuffer->bind();
    frame(target.framebuffer->handle(), pixels);
    const QRectF readBack(target.readBack);
    return changed | QRectF(readBack.topLeft() / ratio, readBack.size() / ratio).toAlignedRect();
}

// Copies the pixels the last frame drew from the framebuffer into the image, turning GL's
// bottom-up rows over.
void GpuTerminalSurface::readBackChangedRows()
{
    GpuReadBackTarget& target = *readBack_;
    const QRect damage = renderer_->lastFrame().damage & target.image.rect();
    if (damage.isEmpty())
        return;
    const auto rowBytes = std::size_t(damage.width()) * 4;
    target.rows.resize(rowBytes * std::size_t(damage.height()));
    QOpenGLFunctions_3_3_Core& gl = renderer_->functions();
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, target.framebuffer->handle());
    // Whole 0xAARRGGBB words, as the image holds them, on either byte order.
    gl.glReadPixels(damage.x(), target.image.height() - 1 - damage.bottom(), damage.width(), damage.height(), GL_BGRA,
        GL_UNSIGNED_INT_8_8_8_8_REV, target.rows.data());
    for (int r = 0; r < damage.height(); ++r)
        std::memcpy(target.image.scanLine(damage.bottom() - r) + std::size_t(damage.x()) * 4,
            target.rows.data() + rowBytes * std::size_t(r), rowBytes);
    readBackPixels_ += std::uint64_t(damage.width()) * std::uint64_t(damage.height());
    target.readBack = damage;
}

QImage GpuTerminalSurface::grabFramebuffer()
{
    if (composed_)
        return composed_->grabFramebuffer();
    repaint();
    QImage image = readBack_->image.copy();
    image.setDevicePixelRatio(devicePixelRatioF());
    return image;
}

void GpuTerminalSurface::initializeGL(QOpenGLContext& current)
{
    contextGone_ = connect(&current, &QOpenGLContext::aboutToBeDestroyed, this, [this] {
        // A context that goes away takes the renderer with it; frames are refused from here on.
        lost_ = true;
        releaseGL();
    });
    driverResetStatus_ = reinterpret_cast<ResetStatusFunction>(current.getProcAddress("glGetGraphicsResetStatus"));
    if (!driverResetStatus_)
        driverResetStatus_ = reinterpret_cast<ResetStatusFunction>(current.getProcAddress("glGetGraphicsResetStatusARB"));
    try {
        renderer_ = std::make_unique<GpuTerminalRenderer>(current);
        renderer_->setImageDecodedHandler([this] { requestOwnFrame(); });
        warmUpRenderer(current);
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

// Before the shell's first output: the first frames then spend nothing on building the
// rasteriser's code for their drawing states. Into a small framebuffer of the target's format.
void GpuTerminalSurface::warmUpRenderer(QOpenGLContext& current)
{
    QOpenGLFunctions_3_3_Core& gl = renderer_->functions();
    GLint bound = 0;
    gl.glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    const QSize pixels(8, 8);
    const std::unique_ptr<QOpenGLFramebufferObject> scratch = composed_
        ? std::make_unique<QOpenGLFramebufferObject>(pixels, QOpenGLFramebufferObject::NoAttachment, GL_TEXTURE_2D, GL_RGBA8)
        : makeReadBackFramebuffer(current, pixels);
    renderer_->warmUp(scratch->handle(), pixels);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, GLuint(bound));
}

// What the renderer drew into the old framebuffer is gone.
void GpuTerminalSurface::targetRecreated()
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

void GpuTerminalSurface::frame(GLuint framebuffer, QSize pixels)
{
    frameAsked_ = false;
    ownFrameWanted_ = false;
    ownFrameHold_.stop();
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
    bool hasRenderPass = false;
    {
        GpuTraceInterval interval("Metal.RenderPass");
        hasRenderPass = framebuffer != 0 && !pixels.isEmpty();
    }
    if (!hasDrawable) {
        frames.refuse(*token, GpuFrameRefusalReason::missingDrawable);
        return;
    }
    if (!hasRenderPass) {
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
    if (!renderer_->beginPass(framebuffer, pixels)) {
        frames.refuse(*token, GpuFrameRefusalReason::missingRenderEncoder);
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
    renderer_->draw(*source_, framebuffer, pixels);
    GpuTraceInterval commitInterval("Metal.Commit");
    if (readBack_)
        readBackChangedRows();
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
    owedSince_ = std::chrono::steady_clock::now();
    poll_.start();
    printFrameRate();
    if (renderer_->lastFrame().imagesUploading)
        requestOwnFrame();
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
    if (readBack_)
        readBack_->framebuffer.reset();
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
