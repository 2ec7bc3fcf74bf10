#pragma once

#include <Tervex/GL/GpuRecovery.h>
#include <Tervex/Qt/Drawing/FrameRenderer.h>

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tervex {

// Keeps at most one frame in flight, retries refused frames after growing delays, and asks for
// recovery when a frame or a run of refusals does not clear within a second. It knows nothing
// of drawing; everything it does outward goes through the four callables. `complete` may come
// from any thread; the callables are called with no lock held.
class GpuFrameCoordinator final : public std::enable_shared_from_this<GpuFrameCoordinator> {
public:
    class Token {
    public:
        friend bool operator==(const Token&, const Token&) = default;
        std::uint64_t value() const { return value_; }

    private:
        friend class GpuFrameCoordinator;
        explicit Token(std::uint64_t value)
            : value_(value)
        {
        }
        std::uint64_t value_;
    };

    struct Callbacks {
        std::function<bool()> isRetryEligible;
        std::function<void(GpuFrameRefusalReason)> requestDraw;
        std::function<void(const MetalRendererRecoveryReport&)> requestRecovery;
        std::function<void()> becameIdle = [] {};
    };

    static constexpr std::array<double, 5> retryDelays{0.016, 0.033, 0.066, 0.125, 0.25};
    static constexpr double watchdogDelay = 1.0;

    static std::shared_ptr<GpuFrameCoordinator> create(std::shared_ptr<GpuRecoveryClock> clock,
        std::shared_ptr<GpuRecoveryScheduler> scheduler, Callbacks callbacks);
    // The monotonic clock and the GUI-thread scheduler.
    static std::shared_ptr<GpuFrameCoordinator> create(Callbacks callbacks);

    std::optional<Token> beginFrame();
    void refuse(Token token, GpuFrameRefusalReason reason);
    void didSubmit(Token token, std::function<GpuTrackedCommandBufferStatus()> status,
        std::function<std::optional<std::string>()> error);
    void complete(Token token, GpuTrackedCommandBufferStatus status, std::optional<std::string> error);
    void invalidate();
    // Begins a frame that is never submitted, so that the watchdog path can be seen.
    void injectHeldFrameForTesting() { (void)beginFrame(); }

    bool isIdle() const;
    bool hasPendingRedraw() const;

private:
    struct Probe {
        std::function<GpuTrackedCommandBufferStatus()> status;
        std::function<std::optional<std::string>()> error;
    };
    struct ActiveFrame {
        Token token;
        double startedAt;
        std::optional<Probe> commandBuffer;
        bool pendingRedraw = false;
        bool recoveryRequested = false;
        std::shared_ptr<GpuRecoveryScheduledTask> watchdog;
    };

    GpuFrameCoordinator(std::shared_ptr<GpuRecoveryClock> clock, std::shared_ptr<GpuRecoveryScheduler> scheduler,
        Callbacks callbacks);

    std::shared_ptr<GpuRecoveryScheduledTask> scheduleFrameWatchdogLocked(Token token);
    void scheduleRetryLocked(GpuFrameRefusalReason reason);
    void retryFired(GpuFrameRefusalReason reason);
    void startFailureEpisodeLocked(GpuFrameRefusalReason reason);
    void resetFailureEpisodeLocked();
    void closeEpisodeLocked();
    void failureWatchdogFired();
    void frameWatchdogFired(Token token);
    template <typename Work>
    std::shared_ptr<GpuRecoveryScheduledTask> scheduleWeak(double delay, Work work);

    mutable std::mutex lock_;
    std::shared_ptr<GpuRecoveryClock> clock_;
    std::shared_ptr<GpuRecoveryScheduler> scheduler_;
    Callbacks callbacks_;
    std::uint64_t nextToken_ = 1;
    std::optional<ActiveFrame> activeFrame_;
    std::size_t retryIndex_ = 0;
    std::shared_ptr<GpuRecoveryScheduledTask> retryTask_;
    std::optional<double> failureStartedAt_;
    std::optional<GpuFrameRefusalReason> lastFailureReason_;
    std::shared_ptr<GpuRecoveryScheduledTask> failureWatchdog_;
    bool failureRecoveryRequested_ = false;
    bool invalidated_ = false;
};

} // namespace tervex
