/*
 * Turns the recovery enums into text and back, reads the monotonic clock, and runs delayed work on
 * the GUI thread. Scheduled work passes through two steps, a queued call to the application object
 * and then a timer there, and both share one cancel flag with the caller.
 */
#include <Tervex/GL/GpuRecovery.h>

#include <QCoreApplication>
#include <QTimer>

#include <array>
#include <atomic>
#include <cmath>

namespace tervex {

namespace {

// Indexed by the enum's value, so the order must match the declaration, here and in statusTexts.
constexpr std::array<std::string_view, 5> refusalTexts{
    "activeFrame", "missingDrawable", "missingRenderPassDescriptor", "missingCommandBuffer", "missingRenderEncoder"};
constexpr std::array<std::string_view, 6> statusTexts{
    "notEnqueued", "enqueued", "committed", "scheduled", "completed", "error"};

class MainThreadTask final : public GpuRecoveryScheduledTask {
public:
    // Atomic because the caller may cancel from another thread than the one that reads the flag.
    void cancel() override { cancelled.store(true); }
    std::atomic<bool> cancelled{false};
};

} // namespace

std::string_view toString(GpuFrameRefusalReason reason) { return refusalTexts[std::size_t(reason)]; }

std::optional<GpuFrameRefusalReason> refusalReasonFromString(std::string_view text)
{
    for (std::size_t i = 0; i < refusalTexts.size(); ++i)
        if (refusalTexts[i] == text)
            return GpuFrameRefusalReason(i);
    return std::nullopt;
}

std::string_view toString(GpuTrackedCommandBufferStatus status) { return statusTexts[std::size_t(status)]; }

std::optional<GpuTrackedCommandBufferStatus> trackedStatusFromString(std::string_view text)
{
    for (std::size_t i = 0; i < statusTexts.size(); ++i)
        if (statusTexts[i] == text)
            return GpuTrackedCommandBufferStatus(i);
    return std::nullopt;
}

GpuTrackedCommandBufferStatus trackedStatusFromPlatform(std::int64_t value)
{
    if (value < 0 || value > 5)
        return GpuTrackedCommandBufferStatus::error;
    return GpuTrackedCommandBufferStatus(value);
}

double gpuUptimeSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double SystemGpuRecoveryClock::now() const { return gpuUptimeSeconds(); }

std::shared_ptr<GpuRecoveryScheduledTask> MainThreadGpuRecoveryScheduler::schedule(double delay,
    std::function<void()> work)
{
    auto task = std::make_shared<MainThreadTask>();
    // Rounded up so that a fraction of a millisecond does not shorten the wait: 0.0161 s becomes
    // 17 ms. A negative delay counts as zero.
    const int ms = int(std::ceil(std::max(0.0, delay) * 1000));
    // The timer needs a thread with an event loop, so it is made on the application's thread,
    // whichever thread calls.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [task, ms, work = std::move(work)]() mutable {
            QTimer::singleShot(ms, QCoreApplication::instance(), [task, work = std::move(work)] {
                // Read only when the timer fires, so a cancel at any earlier point still stops the
                // work.
                if (!task->cancelled.load())
                    work();
            });
        },
        Qt::QueuedConnection);
    return task;
}

} // namespace tervex
