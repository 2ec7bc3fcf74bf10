/*
 * Switches a view between a GPU surface laid over it and its own painting. setGpuEnabled starts or
 * stops the GPU path, buildSurface makes and wires the child surface, and from then on the
 * surface's signals drive status_, recover and fallBack. surface_ alone tells which path is in
 * use: while it is set, the event filter turns the view's paints into surface updates, and once it
 * is null the view paints itself. Replaced surfaces wait in retired_ until they are idle.
 */
#include <Tervex/GL/GpuSurfaceHost.h>

#include <QEvent>
#include <QLoggingCategory>
#include <QResizeEvent>

#include <cstdlib>

namespace tervex {

namespace {

Q_LOGGING_CATEGORY(hostLog, "tervex.gpu")

} // namespace

GpuSurfaceHost::GpuSurfaceHost(QWidget& view, GpuFrameSource& source, bool enabled,
    GpuTerminalSurface::Options surfaceOptions)
    : QObject(&view)
    , view_(view)
    , source_(source)
    , surfaceOptions_(std::move(surfaceOptions))
{
    view_.installEventFilter(this);
    // Nobody can be connected to statusChanged yet, so a creator has to read status() for the
    // outcome of this call.
    setGpuEnabled(enabled);
}

GpuSurfaceHost::~GpuSurfaceHost()
{
    view_.removeEventFilter(this);
    delete surface_;
    // A retired surface that was already destroyed reads as null here, and deleting null does
    // nothing.
    for (const auto& retired : retired_)
        delete retired.data();
}

bool GpuSurfaceHost::forcedToCpuByEnvironment()
{
    const char* value = std::getenv("TERVEX_FORCE_CPU_RENDERING");
    return value && std::string_view(value) == "1";
}

void GpuSurfaceHost::setGpuEnabled(bool enabled)
{
    if (enabled && forcedToCpuByEnvironment()) {
        lastFallbackReason_ = QStringLiteral("TERVEX_FORCE_CPU_RENDERING=1");
        enabled = false;
    }
    // After a fallback surface_ is null, so enabling again gets past this check and gives the GPU
    // another try.
    if (enabled == usesGpu())
        return;
    if (!enabled) {
        retireSurface();
        setState(GpuRendererStatus::State::disabled);
        view_.update();
        return;
    }
    policy_.reset();
    status_ = GpuRendererStatus{GpuRendererStatus::State::waitingForFirstFrame, 0, std::nullopt};
    emit statusChanged();
    if (auto reason = GpuTerminalSurface::contextUnavailableReason()) {
        fallBack(QString::fromStdString(*reason));
        return;
    }
    buildSurface();
}

void GpuSurfaceHost::buildSurface()
{
    auto* surface = new GpuTerminalSurface(source_, surfaceOptions_, &view_);
    surface_ = surface;
    surface->setGeometry(view_.rect());
    // A retired surface can still signal, so the handlers that change state first compare their
    // sender with the current surface.
    connect(surface, &GpuTerminalSurface::presented, this, [this, surface] {
        if (surface != surface_)
            return;
        // The count runs on across a recovery, because setState changes the state alone: after 40
        // frames, the replacement's first one makes 41.
        status_ = GpuRendererStatus{GpuRendererStatus::State::healthy, status_.presentedFrameCount + 1,
            std::chrono::steady_clock::now()};
        emit statusChanged();
    });
    connect(surface, &GpuTerminalSurface::requiresRecovery, this, [this, surface](const GpuRendererRecoveryReport& r) {
        if (surface == surface_)
            recover(r);
    });
    connect(surface, &GpuTerminalSurface::creationFailed, this, [this, surface](const QString& message) {
        if (surface == surface_)
            fallBack(message);
    });
    connect(surface, &GpuTerminalSurface::becameIdle, this, &GpuSurfaceHost::dropIdleRetired);
    surface->show();
    surface->raise();
    surface->update();
}

void GpuSurfaceHost::retireSurface()
{
    if (!surface_)
        return;
    GpuTerminalSurface* old = surface_;
    // Cleared before the old surface is invalidated, so that anything it signals from here on no
    // longer passes for the current one.
    surface_ = nullptr;
    old->invalidateForReplacement();
    old->hide();
    retired_.emplace_back(old);
    dropIdleRetired();
}

// A retired surface is kept until its frame in flight has finished.
void GpuSurfaceHost::dropIdleRetired()
{
    std::erase_if(retired_, [](const QPointer<GpuTerminalSurface>& retired) {
        if (!retired)
            return true;
        if (!retired->isIdle())
            return false;
        // This can run from the surface's own becameIdle signal, so the object must outlive the
        // call.
        retired->deleteLater();
        return true;
    });
}

void GpuSurfaceHost::recover(const GpuRendererRecoveryReport& report)
{
    qCWarning(hostLog, "GPU renderer needs recovery: reason=%s duration=%.3f status=%s error=%s",
        toString(report.reason).data(), report.failureDuration,
        report.commandBufferStatus ? toString(*report.commandBufferStatus).data() : "none",
        report.commandBufferError.value_or("none").c_str());
    if (policy_.action(gpuUptimeSeconds()) == GpuAutomaticRecoveryPolicy::Action::fallBackToCoreGraphics) {
        fallBack(QStringLiteral("repeated GPU failure within %1 s").arg(GpuAutomaticRecoveryPolicy::replacementWindow));
        return;
    }
    setState(GpuRendererStatus::State::recovering);
    // buildSurface overwrites surface_, so the old surface has to be in retired_ first or nothing
    // here would track it.
    retireSurface();
    buildSurface();
}

void GpuSurfaceHost::fallBack(const QString& reason)
{
    qCWarning(hostLog, "GPU renderer off; drawing with QPainter: %s", qPrintable(reason));
    lastFallbackReason_ = reason;
    // Retired before the state changes, so listeners to statusChanged already find usesGpu()
    // false.
    retireSurface();
    setState(GpuRendererStatus::State::fellBackToCoreGraphics);
    view_.update();
}

void GpuSurfaceHost::setState(GpuRendererStatus::State state)
{
    if (status_.state == state)
        return;
    status_.state = state;
    emit statusChanged();
}

void GpuSurfaceHost::requestFrame()
{
    if (surface_)
        surface_->update();
    else
        view_.update();
}

bool GpuSurfaceHost::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != &view_ || !surface_)
        return false;
    switch (event->type()) {
    // False lets the view handle its own resize as well.
    case QEvent::Resize: surface_->setGeometry(view_.rect()); return false;
    case QEvent::Paint:
        // The surface draws the whole view; the CPU painting under it would be wasted.
        surface_->update();
        return true;
    default: return false;
    }
}

} // namespace tervex
