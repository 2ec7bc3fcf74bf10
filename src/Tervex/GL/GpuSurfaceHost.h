#pragma once

#include <Tervex/GL/GpuFrameSource.h>
#include <Tervex/GL/GpuRecovery.h>
#include <Tervex/GL/GpuTerminalSurface.h>

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

namespace tervex {

// Puts a GPU surface over a view that paints itself with QPainter, and keeps the view drawn
// whatever the GPU does: a surface that cannot be made, or asks for recovery twice within the
// policy's window, gives way to the view's own painting. The view's paint requests are turned
// into GPU frames while the surface is up.
class GpuSurfaceHost : public QObject {
    Q_OBJECT

public:
    // "TERVEX_FORCE_CPU_RENDERING=1", or `enabled` false, keeps the view on its own painting.
    GpuSurfaceHost(QWidget& view, GpuFrameSource& source, bool enabled = true,
        GpuTerminalSurface::Options surfaceOptions = {});
    ~GpuSurfaceHost() override;

    static bool forcedToCpuByEnvironment();

    void setGpuEnabled(bool enabled);
    bool usesGpu() const { return surface_ != nullptr; }
    GpuTerminalSurface* surface() const { return surface_; }
    const GpuRendererStatus& status() const { return status_; }
    std::size_t retiredCount() const { return retired_.size(); }
    // Why the view last left the GPU path, for its log.
    const QString& lastFallbackReason() const { return lastFallbackReason_; }
    void setSurfaceOptions(GpuTerminalSurface::Options options) { surfaceOptions_ = std::move(options); }
    void requestFrame();

signals:
    void statusChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildSurface();
    void retireSurface();
    void fallBack(const QString& reason);
    void recover(const GpuRendererRecoveryReport& report);
    void setState(GpuRendererStatus::State state);
    void dropIdleRetired();

    QWidget& view_;
    GpuFrameSource& source_;
    GpuTerminalSurface::Options surfaceOptions_;
    GpuTerminalSurface* surface_ = nullptr;
    std::vector<QPointer<GpuTerminalSurface>> retired_;
    GpuRendererStatus status_;
    GpuAutomaticRecoveryPolicy policy_;
    QString lastFallbackReason_;
};

} // namespace tervex
