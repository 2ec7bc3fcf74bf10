#pragma once

#include <Tervex/GL/GpuFrameCoordinator.h>
#include <Tervex/GL/GpuFrameSource.h>
#include <Tervex/GL/GpuRecovery.h>

#include <QOpenGLWidget>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tervex {

class GpuTerminalRenderer;

// The GL child of a terminal view. `paintGL` is one frame: it asks the coordinator for a token,
// refuses the frame when the context, the framebuffer or the context's health is missing, and
// otherwise submits it with a fence whose state the coordinator watches. It reports to its host
// only through its signals, always from the event loop.
class GpuTerminalSurface : public QOpenGLWidget {
    Q_OBJECT

public:
    struct Options {
        // A seam for the context's health: answers a graphics reset status other than
        // GL_NO_ERROR to play a lost context. Unset, the driver is asked.
        std::function<GLenum()> resetStatus;
        // Holds one frame from the start, as "TERVEX_TEST_METAL_FRAME_PERMIT_HELD=1" does.
        bool holdFirstFrame = false;
    };

    GpuTerminalSurface(GpuFrameSource& source, Options options, QWidget* parent = nullptr);
    ~GpuTerminalSurface() override;

    // The format the surface asks for: 3.3 core, with reset notification.
    static QSurfaceFormat requestedFormat();
    // Whether a context of that format can be made here at all; the reason when not.
    static std::optional<std::string> contextUnavailableReason();

    // Stops admitting frames; the host keeps the surface until `isIdle()`.
    void invalidateForReplacement();
    bool isIdle() const;
    bool hasRenderer() const { return renderer_ != nullptr; }
    GpuTerminalRenderer* renderer() { return renderer_.get(); }
    void markRowsDirty(std::int64_t firstRingRow, std::int64_t lastRingRow);

signals:
    void presented();
    void requiresRecovery(const tervex::GpuRendererRecoveryReport& report);
    void becameIdle();
    // The renderer could not be made (no context, too old a GL, a shader that does not build).
    void creationFailed(const QString& message);

protected:
    void initializeGL() override;
    void paintGL() override;

private:
    struct Submission;

    GpuFrameCoordinator& coordinator();
    bool isRetryEligible() const;
    GLenum resetStatus();
    void pollSubmission();
    void releaseGL();
    void printFrameRate();

    GpuFrameSource& source_;
    Options options_;
    std::unique_ptr<GpuTerminalRenderer> renderer_;
    std::shared_ptr<GpuFrameCoordinator> coordinator_;
    std::shared_ptr<Submission> submission_;
    QTimer poll_;
    bool lost_ = false;
    bool drewFrame_ = false;
    using ResetStatusFunction = GLenum (*)();
    ResetStatusFunction driverResetStatus_ = nullptr;
    int framesThisSecond_ = 0;
    int rowsRebuiltThisSecond_ = 0;
    int rowsDrawnThisSecond_ = 0;
    double secondStartedAt_ = 0;
};

} // namespace tervex
