#include <Tervex/Qt/View/TerminalView.h>

#include <Tervex/Qt/Support/GpuProfileTrace.h>
#include <Tervex/Qt/View/CaretView.h>

#include <QLoggingCategory>
#include <QPointer>
#include <QScrollBar>
#include <QWindow>

#include <cstdlib>
#include <cstring>

namespace tervex {

namespace {

// Debug lines are off unless the logging rules ask for them.
Q_LOGGING_CATEGORY(gpuLog, "tervex.gpu", QtInfoMsg)

double steadyUptime()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

FrameRendererFactory& defaultRendererFactory()
{
    static FrameRendererFactory factory;
    return factory;
}

bool liveResizeThrottle()
{
    static const bool enabled = TerminalView::metalLiveResizeThrottleEnabled(std::getenv("TERVEX_METAL_LIVE_RESIZE_THROTTLE"));
    return enabled;
}

} // namespace

void TerminalView::setDefaultFrameRendererFactory(FrameRendererFactory factory)
{
    defaultRendererFactory() = std::move(factory);
}

bool TerminalView::metalLiveResizeThrottleEnabled(const char* value)
{
    if (!value)
        return true;
    return std::strcmp(value, "0") != 0 && std::strcmp(value, "false") != 0 && std::strcmp(value, "FALSE") != 0;
}

void TerminalView::setUseMetal(bool value)
{
    if (value == useMetalRenderer_) {
        if (!value && metalRendererStatus_.state != MetalRendererStatus::State::disabled)
            updateMetalRendererStatus(MetalRendererStatus::State::disabled);
        return;
    }
    if (!value) {
        updateMetalRenderer(false);
        useMetalRenderer_ = false;
        updateMetalRendererStatus(MetalRendererStatus::State::disabled);
        return;
    }
    updateMetalRenderer(true); // throws MetalError, leaving everything as it was
    useMetalRenderer_ = true;
    automaticMetalRecoveryPolicy_.reset();
    setMetalRendererStatus({MetalRendererStatus::State::waitingForFirstFrame, 0, std::nullopt});
}

void TerminalView::updateMetalRenderer(bool enabled)
{
    if (enabled) {
        if (metalRenderer_)
            return;
        const FrameRendererFactory& factory = rendererFactory_ ? rendererFactory_ : defaultRendererFactory();
        if (!factory)
            throw MetalError(MetalError::Kind::deviceUnavailable);
        std::unique_ptr<FrameRenderer> renderer = factory(*this, *this);
        if (!renderer)
            throw MetalError(MetalError::Kind::deviceUnavailable);
        insertMetalView(*renderer);
        metalRenderer_ = std::move(renderer);
        metalRenderer_->requestDisplay();
        updateCursorPosition();
        return;
    }
    retireMetalRenderer(std::move(metalRenderer_));
    paintBackground();
    updateCaretView();
    update();
}

// The surface goes under the view's other children; the scroller stays clickable over it.
void TerminalView::insertMetalView(FrameRenderer& renderer)
{
    QWidget* surface = renderer.surface();
    if (!surface)
        return;
    surface->setParent(this);
    surface->setGeometry(metalSurfaceRect());
    surface->show();
    surface->lower();
    if (caretView_) {
        caretView_->disableAnimations();
        caretView_->setShown(false);
    }
    if (scroller_)
        scroller_->raise();
}

void TerminalView::retireMetalRenderer(std::unique_ptr<FrameRenderer> renderer)
{
    if (!renderer)
        return;
    renderer->invalidateForReplacement();
    if (QWidget* surface = renderer->surface())
        surface->hide();
    if (!renderer->isIdle())
        retiredMetalRenderers_.push_back(std::move(renderer));
}

bool TerminalView::isMetalRendererEligibleForRetry() const
{
    if (!useMetalRenderer_ || !metalRenderer_)
        return false;
    const QWidget* top = window();
    if (!top || !top->windowHandle() || !top->isVisible() || top->isMinimized())
        return false;
    if (top->windowHandle()->isExposed() == false)
        return false;
    return isVisible() && width() > 0 && height() > 0;
}

void TerminalView::metalRendererDidPresent(FrameRenderer& renderer, std::chrono::system_clock::time_point at)
{
    if (&renderer != metalRenderer_.get() || !useMetalRenderer_)
        return;
    if (metalRendererStatus_.presentedFrameCount == 0)
        qCDebug(gpuLog, "Tervex: GPU renderer presented its first frame");
    GpuRecoveryTrace::end(std::exchange(openRecoveryTrace_, std::nullopt));
    // Timed from the ask, which the event loop may keep waiting behind parsing: an upper bound.
    const auto now = displayClock();
    if (const auto asked = std::exchange(metalFrameAskedAt_, std::nullopt))
        framePacer_.frameDrawn(*asked, now);
    // One asked for since this was drawn is drawn from here on.
    if (renderer.owesFrame())
        metalFrameAskedAt_ = now;
    setMetalRendererStatus({MetalRendererStatus::State::healthy, metalRendererStatus_.presentedFrameCount + 1, at});
}

void TerminalView::metalRendererRequiresRecovery(FrameRenderer& renderer, const MetalRendererRecoveryReport& report)
{
    if (&renderer != metalRenderer_.get() || !useMetalRenderer_)
        return;
    const auto action = automaticMetalRecoveryPolicy_.action(uptime ? uptime() : steadyUptime());
    const bool fallBack = action == MetalAutomaticRecoveryPolicy::Action::fallBackToCoreGraphics;
    qCCritical(gpuLog, "Tervex GPU recovery reason=%s duration=%.3f status=%s error=%s action=%s", report.reason.c_str(),
        report.failureDuration, report.commandBufferStatus.value_or("none").c_str(),
        report.commandBufferError.value_or("none").c_str(), fallBack ? "core-graphics" : "replace-metal");
    if (!openRecoveryTrace_)
        openRecoveryTrace_ = GpuRecoveryTrace::begin();
    updateMetalRendererStatus(MetalRendererStatus::State::recovering);
    if (fallBack)
        disableMetalRendererAfterFailure("repeated GPU failure within 30 s");
    else
        replaceMetalRendererAfterFailure();
}

void TerminalView::metalRendererDidBecomeIdle(FrameRenderer& renderer)
{
    std::erase_if(retiredMetalRenderers_, [&](const auto& retired) { return retired.get() == &renderer; });
}

void TerminalView::replaceMetalRendererAfterFailure()
{
    const FrameRendererFactory& factory = rendererFactory_ ? rendererFactory_ : defaultRendererFactory();
    if (!metalRenderer_ || !factory) {
        disableMetalRendererAfterFailure(MetalError(MetalError::Kind::deviceUnavailable).what());
        return;
    }
    if (failNextMetalRendererReplacementForTesting) {
        failNextMetalRendererReplacementForTesting = false;
        disableMetalRendererAfterFailure(
            MetalError(MetalError::Kind::pipelineCreationFailed, "injected replacement failure").what());
        return;
    }
    std::unique_ptr<FrameRenderer> replacement;
    try {
        replacement = factory(*this, *this);
    } catch (const MetalError& error) {
        disableMetalRendererAfterFailure(error.what());
        return;
    }
    if (!replacement) {
        disableMetalRendererAfterFailure(MetalError(MetalError::Kind::deviceUnavailable).what());
        return;
    }
    insertMetalView(*replacement);
    std::unique_ptr<FrameRenderer> old = std::exchange(metalRenderer_, std::move(replacement));
    retireMetalRenderer(std::move(old));
    metalRenderer_->drawNow();
    metalRenderer_->requestDisplay();
}

// Back to drawing with QPainter until the owner switches the GPU path on again. The background
// is restored here too, so no area shows what lies beneath the view.
void TerminalView::disableMetalRendererAfterFailure(const std::string& reason)
{
    qCCritical(gpuLog, "Tervex: GPU renderer failed; falling back to QPainter: %s", reason.c_str());
    GpuRecoveryTrace::end(std::exchange(openRecoveryTrace_, std::nullopt));
    retireMetalRenderer(std::move(metalRenderer_));
    useMetalRenderer_ = false;
    paintBackground();
    updateCaretView();
    update();
    updateMetalRendererStatus(MetalRendererStatus::State::fellBackToCoreGraphics);
}

void TerminalView::updateMetalRendererStatus(MetalRendererStatus::State state)
{
    if (metalRendererStatus_.state == state)
        return;
    MetalRendererStatus status = metalRendererStatus_;
    status.state = state;
    setMetalRendererStatus(status);
}

void TerminalView::setMetalRendererStatus(const MetalRendererStatus& status)
{
    metalRendererStatus_ = status;
    emit metalRendererStatusChanged();
}

std::chrono::nanoseconds TerminalView::metalRendererOwnFrameWait(FrameRenderer& renderer)
{
    const auto now = displayClock();
    const auto wait = framePacer_.waitFor(now, std::chrono::nanoseconds::zero());
    // It asks only while it owes no frame: an ask still kept is of a frame that did not come.
    if (wait == std::chrono::nanoseconds::zero() && &renderer == metalRenderer_.get())
        metalFrameAskedAt_ = now;
    return wait;
}

double TerminalView::metalRenderingScaleFactor() const
{
    return std::max(1.0, metalScaleFactorOverride_.value_or(backingScaleFactor()));
}

void TerminalView::setMetalScaleFactorOverride(std::optional<double> value)
{
    const bool changed = value != metalScaleFactorOverride_;
    metalScaleFactorOverride_ = value;
    if (changed && useMetalRenderer_)
        requestMetalDisplay();
}

void TerminalView::drawMetalFrameNow()
{
    if (useMetalRenderer_ && metalRenderer_)
        metalRenderer_->drawNow();
}

void TerminalView::queueMetalDisplay()
{
    if (!metalRenderer_ || pendingMetalDisplay_)
        return;
    pendingMetalDisplay_ = true;
    QPointer<TerminalView> self(this);
    scheduler_.scheduleAfter(displayCoalescingDelay, [self] {
        if (!self)
            return;
        self->pendingMetalDisplay_ = false;
        self->requestMetalDisplay();
    });
}

// Resizes redraw the surface at most once a frame unless the environment turns that off.
void TerminalView::metalSurfaceResized()
{
    if (!metalRenderer_)
        return;
    if (liveResizeThrottle())
        queueMetalDisplay();
    else
        requestMetalDisplay();
}

// Every frame asked for is timed, for the pace of the next: whatever asked for it, it draws the
// output that came in meanwhile. An ask while a frame is owed is that frame's; one the surface
// does not owe (hidden) is not timed, nor kept to time a frame shown much later.
void TerminalView::requestMetalDisplay()
{
    if (!metalRenderer_)
        return;
    const bool owed = metalRenderer_->owesFrame();
    metalRenderer_->requestDisplay();
    if (!owed || !metalFrameAskedAt_)
        metalFrameAskedAt_ = metalRenderer_->owesFrame() ? std::optional(displayClock()) : std::nullopt;
}

// Qt's forms of the window's occlusion and un-minimising notices: its native window exposed
// again, and its widget leaving the minimised state. Both stay inert while the surface is not
// eligible for a frame.
void TerminalView::updateMetalWindowRecoveryObservers()
{
    QWidget* top = window() != this ? window() : nullptr;
    QWindow* handle = window()->windowHandle();
    if (top == observedTop_ && handle == observedWindow_)
        return;
    for (QObject* watched : {static_cast<QObject*>(observedTop_.data()), static_cast<QObject*>(observedWindow_.data())}) {
        if (watched)
            watched->removeEventFilter(this);
    }
    observedTop_ = top;
    observedWindow_ = handle;
    for (QObject* watched : {static_cast<QObject*>(top), static_cast<QObject*>(handle)}) {
        if (watched)
            watched->installEventFilter(this);
    }
}

bool TerminalView::eventFilter(QObject* watched, QEvent* event)
{
    if ((event->type() == QEvent::Expose || event->type() == QEvent::WindowStateChange) && isMetalRendererEligibleForRetry())
        requestMetalDisplay();
    return QWidget::eventFilter(watched, event);
}

} // namespace tervex
