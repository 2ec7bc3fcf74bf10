#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tervex {

// Where the GPU path of a view stands.
struct GpuRendererStatus {
    enum class State { disabled,
        waitingForFirstFrame,
        healthy,
        recovering,
        fellBackToCoreGraphics };

    State state = State::disabled;
    std::uint64_t presentedFrameCount = 0;
    std::optional<std::chrono::steady_clock::time_point> lastFramePresentedAt;

    friend bool operator==(const GpuRendererStatus&, const GpuRendererStatus&) = default;
};

// Why a frame was not drawn.
enum class GpuFrameRefusalReason {
    activeFrame,
    missingDrawable,
    missingRenderPassDescriptor,
    missingCommandBuffer,
    missingRenderEncoder,
};

std::string_view toString(GpuFrameRefusalReason reason);
std::optional<GpuFrameRefusalReason> refusalReasonFromString(std::string_view text);

// The state of a submitted frame's GPU work.
enum class GpuTrackedCommandBufferStatus { notEnqueued,
    enqueued,
    committed,
    scheduled,
    completed,
    error };

std::string_view toString(GpuTrackedCommandBufferStatus status);
std::optional<GpuTrackedCommandBufferStatus> trackedStatusFromString(std::string_view text);
// Platform values 0 to 5 in order; anything else is an error.
GpuTrackedCommandBufferStatus trackedStatusFromPlatform(std::int64_t value);
inline bool isTerminal(GpuTrackedCommandBufferStatus status)
{
    return status == GpuTrackedCommandBufferStatus::completed || status == GpuTrackedCommandBufferStatus::error;
}

struct GpuRendererRecoveryReport {
    GpuFrameRefusalReason reason = GpuFrameRefusalReason::activeFrame;
    double failureDuration = 0; // seconds, never negative
    std::optional<GpuTrackedCommandBufferStatus> commandBufferStatus;
    std::optional<std::string> commandBufferError;

    friend bool operator==(const GpuRendererRecoveryReport&, const GpuRendererRecoveryReport&) = default;
};

// Replace the renderer on the first failure; fall back to the CPU path on a second failure
// within 30 s of the last replacement.
struct GpuAutomaticRecoveryPolicy {
    enum class Action { replaceGpu,
        fallBackToCoreGraphics };
    static constexpr double replacementWindow = 30.0;

    std::optional<double> lastReplacementAt;

    Action action(double now);
    void reset() { lastReplacementAt.reset(); }
};

// Time in seconds; only differences matter.
class GpuRecoveryClock {
public:
    virtual ~GpuRecoveryClock() = default;
    virtual double now() const = 0;
};

class GpuRecoveryScheduledTask {
public:
    virtual ~GpuRecoveryScheduledTask() = default;
    // After this the work does not start; safe from any thread and more than once.
    virtual void cancel() = 0;
};

// Runs work once, no earlier than the delay, unless cancelled.
class GpuRecoveryScheduler {
public:
    virtual ~GpuRecoveryScheduler() = default;
    virtual std::shared_ptr<GpuRecoveryScheduledTask> schedule(double delay, std::function<void()> work) = 0;
};

// The monotonic clock, which does not advance while the machine sleeps.
class SystemGpuRecoveryClock final : public GpuRecoveryClock {
public:
    double now() const override;
};

// Runs every piece of work on the GUI thread's event loop.
class MainThreadGpuRecoveryScheduler final : public GpuRecoveryScheduler {
public:
    std::shared_ptr<GpuRecoveryScheduledTask> schedule(double delay, std::function<void()> work) override;
};

// Seconds on the monotonic clock, as the policy reads them.
double gpuUptimeSeconds();

} // namespace tervex
