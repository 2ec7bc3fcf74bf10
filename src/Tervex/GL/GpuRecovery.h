#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tervex {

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

// Seconds on the monotonic clock.
double gpuUptimeSeconds();

} // namespace tervex
