#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

class QWidget;

namespace tervex {

class TerminalView;

// Health of the GPU drawing path of a view.
struct MetalRendererStatus {
    enum class State { disabled,
        waitingForFirstFrame,
        healthy,
        recovering,
        fellBackToCoreGraphics };

    State state = State::disabled;
    std::uint64_t presentedFrameCount = 0;
    std::optional<std::chrono::system_clock::time_point> lastFramePresentedAt;

    bool operator==(const MetalRendererStatus&) const = default;
};

// How the GPU renderer keeps its per-row data; read by the renderer only.
enum class MetalBufferingMode { perRowPersistent,
    perFrameAggregated };

// Why a renderer could not be built or could not go on.
class MetalError : public std::runtime_error {
public:
    enum class Kind {
        shaderLibraryLoadFailed,
        shaderFunctionMissing,
        shaderSourceMissing,
        shaderCompilationFailed,
        pipelineCreationFailed,
        metalKitUnavailable,
        deviceUnavailable,
        commandQueueUnavailable,
        atlasUnavailable,
        shaderLibraryMissing,
        samplerUnavailable,
    };

    explicit MetalError(Kind kind, const std::string& detail = {});
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// What a renderer reports when it gives up on a failure episode.
struct MetalRendererRecoveryReport {
    std::string reason; // "activeFrame", "missingDrawable", ... or a GPU-specific text
    double failureDuration = 0; // seconds
    std::optional<std::string> commandBufferStatus;
    std::optional<std::string> commandBufferError;

    bool operator==(const MetalRendererRecoveryReport&) const = default;
};

// Replace a failed renderer, unless the last replacement was less than 30 s ago.
struct MetalAutomaticRecoveryPolicy {
    enum class Action { replaceMetal,
        fallBackToCoreGraphics };

    std::optional<double> lastReplacementAt; // seconds of uptime

    Action action(double now);
    void reset() { lastReplacementAt.reset(); }
};

class FrameRenderer;

// What a renderer calls on the view that hosts it; every call on the GUI thread.
class FrameRendererHost {
public:
    virtual ~FrameRendererHost() = default;
    virtual bool isMetalRendererEligibleForRetry() const = 0;
    virtual void metalRendererDidPresent(FrameRenderer& renderer, std::chrono::system_clock::time_point at) = 0;
    virtual void metalRendererRequiresRecovery(FrameRenderer& renderer, const MetalRendererRecoveryReport& report) = 0;
    virtual void metalRendererDidBecomeIdle(FrameRenderer& renderer) = 0;
    // The renderer would draw a frame of its own (a blink, images come in): how long that waits
    // for the pace of the view's frames. Zero when it may draw it now; the view then times it as
    // one of its own.
    virtual std::chrono::nanoseconds metalRendererOwnFrameWait(FrameRenderer& renderer) = 0;
    // The scale to draw at, never below 1.
    virtual double metalRenderingScaleFactor() const = 0;
};

// A drawing surface laid over a terminal view that draws the view's frames on its own. The view
// reads its state (terminal, fonts, cell size, blink phase, focus) from the view it was made for.
class FrameRenderer {
public:
    virtual ~FrameRenderer() = default;
    // The child widget that shows the frames; the view places and sizes it over itself.
    virtual QWidget* surface() = 0;
    // Asks for a frame soon (coalesced by the renderer).
    virtual void requestDisplay() = 0;
    // Asks for a frame that keeps to the pace of the view's frames, and that a frame drawn
    // meanwhile makes needless.
    virtual void requestPacedDisplay() { requestDisplay(); }
    // Draws a frame at once.
    virtual void drawNow() = 0;
    // A frame asked for or drawn that the surface is still to show, and will show.
    virtual bool owesFrame() const { return false; }
    // Stops retries, watchdogs and recovery requests; a frame in flight still completes and still
    // reports idle.
    virtual void invalidateForReplacement() = 0;
    // No frame in flight and none pending.
    virtual bool isIdle() const = 0;
};

// Builds a renderer for one view, its surface a child of `view`; throws MetalError when it cannot.
using FrameRendererFactory = std::function<std::unique_ptr<FrameRenderer>(TerminalView& view, FrameRendererHost& host)>;

} // namespace tervex
