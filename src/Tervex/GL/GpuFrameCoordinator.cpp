/*
 * Follows a frame from beginFrame, which hands out a token, through didSubmit to complete or
 * refuse, which free the slot for the next one; a call with an outdated token does nothing. A
 * frame that stays active and a run of refusals each have their own watchdog, and retries run
 * beside both. State is guarded by lock_, which functions ending in Locked expect to be held.
 * requestDraw, requestRecovery and becameIdle run after it is released, so they may call back in;
 * isRetryEligible runs under it and must not.
 */
#include <Tervex/GL/GpuFrameCoordinator.h>

#include <algorithm>

namespace tervex {

namespace {

// Also empties the slot, because an empty slot is what tells the other methods that no such timer
// is pending.
void cancel(std::shared_ptr<GpuRecoveryScheduledTask>& task)
{
    if (task)
        task->cancel();
    task.reset();
}

// What the view reads of a failure episode: the texts of the reason and the probed status.
MetalRendererRecoveryReport recoveryReport(GpuFrameRefusalReason reason, double duration,
    std::optional<GpuTrackedCommandBufferStatus> status, std::optional<std::string> error)
{
    return MetalRendererRecoveryReport{std::string(toString(reason)), std::max(0.0, duration),
        status ? std::optional(std::string(toString(*status))) : std::nullopt, std::move(error)};
}

} // namespace

GpuFrameCoordinator::GpuFrameCoordinator(std::shared_ptr<GpuRecoveryClock> clock,
    std::shared_ptr<GpuRecoveryScheduler> scheduler, Callbacks callbacks)
    : clock_(std::move(clock))
    , scheduler_(std::move(scheduler))
    , callbacks_(std::move(callbacks))
{
    if (!callbacks_.becameIdle)
        callbacks_.becameIdle = [] {};
}

std::shared_ptr<GpuFrameCoordinator> GpuFrameCoordinator::create(std::shared_ptr<GpuRecoveryClock> clock,
    std::shared_ptr<GpuRecoveryScheduler> scheduler, Callbacks callbacks)
{
    // The constructor is private, which rules out make_shared. Shared ownership is required, as
    // scheduleWeak relies on weak_from_this.
    return std::shared_ptr<GpuFrameCoordinator>(
        new GpuFrameCoordinator(std::move(clock), std::move(scheduler), std::move(callbacks)));
}

std::shared_ptr<GpuFrameCoordinator> GpuFrameCoordinator::create(Callbacks callbacks)
{
    return create(std::make_shared<SystemGpuRecoveryClock>(), std::make_shared<MainThreadGpuRecoveryScheduler>(),
        std::move(callbacks));
}

// A pending timer does not keep the coordinator alive, and does nothing once it is gone. The
// scheduler must not run the work inside schedule: callers hold lock_, and the work takes it
// again.
template <typename Work>
std::shared_ptr<GpuRecoveryScheduledTask> GpuFrameCoordinator::scheduleWeak(double delay, Work work)
{
    std::weak_ptr<GpuFrameCoordinator> weak = weak_from_this();
    return scheduler_->schedule(delay, [weak, work] {
        if (auto self = weak.lock())
            work(*self);
    });
}

std::shared_ptr<GpuRecoveryScheduledTask> GpuFrameCoordinator::scheduleFrameWatchdogLocked(Token token)
{
    return scheduleWeak(watchdogDelay, [token](GpuFrameCoordinator& self) { self.frameWatchdogFired(token); });
}

std::optional<GpuFrameCoordinator::Token> GpuFrameCoordinator::beginFrame()
{
    std::lock_guard guard(lock_);
    if (!activeFrame_) {
        if (invalidated_)
            return std::nullopt;
        const Token token(nextToken_++);
        ActiveFrame frame{token, clock_->now(), std::nullopt, false, false, nullptr};
        if (callbacks_.isRetryEligible())
            frame.watchdog = scheduleFrameWatchdogLocked(token);
        activeFrame_ = std::move(frame);
        return token;
    }
    // The request is remembered, and complete turns it into a requestDraw.
    activeFrame_->pendingRedraw = true;
    // A frame begun while retries were not eligible has no watchdog yet, so it gets one here, with
    // its delay counted from now. Once recovery was requested for the frame, none is set again.
    if (!activeFrame_->watchdog && !activeFrame_->recoveryRequested && callbacks_.isRetryEligible())
        activeFrame_->watchdog = scheduleFrameWatchdogLocked(activeFrame_->token);
    scheduleRetryLocked(GpuFrameRefusalReason::activeFrame);
    return std::nullopt;
}

void GpuFrameCoordinator::refuse(Token token, GpuFrameRefusalReason reason)
{
    {
        std::lock_guard guard(lock_);
        if (!activeFrame_ || !(activeFrame_->token == token))
            return;
        cancel(activeFrame_->watchdog);
        activeFrame_.reset();
        startFailureEpisodeLocked(reason);
        scheduleRetryLocked(reason);
    }
    callbacks_.becameIdle();
}

// A submitted frame ends the run of refusals, so the retry and its growing delay start over. Both
// functions are called later by the watchdog, without the lock, and must stay callable even if the
// frame completes meanwhile.
void GpuFrameCoordinator::didSubmit(Token token, std::function<GpuTrackedCommandBufferStatus()> status,
    std::function<std::optional<std::string>()> error)
{
    std::lock_guard guard(lock_);
    if (!activeFrame_ || !(activeFrame_->token == token))
        return;
    activeFrame_->commandBuffer = Probe{std::move(status), std::move(error)};
    resetFailureEpisodeLocked();
}

void GpuFrameCoordinator::complete(Token token, GpuTrackedCommandBufferStatus status, std::optional<std::string> error)
{
    std::optional<MetalRendererRecoveryReport> report;
    bool pendingRedraw = false;
    {
        std::lock_guard guard(lock_);
        if (!activeFrame_ || !(activeFrame_->token == token))
            return;
        pendingRedraw = activeFrame_->pendingRedraw;
        const double startedAt = activeFrame_->startedAt;
        cancel(activeFrame_->watchdog);
        activeFrame_.reset();
        // A failed frame leads to a recovery request in place of the pending redraw; after
        // invalidate it leads to neither.
        if (status == GpuTrackedCommandBufferStatus::error && !invalidated_)
            report = recoveryReport(GpuFrameRefusalReason::activeFrame, clock_->now() - startedAt,
                GpuTrackedCommandBufferStatus::error, std::move(error));
    }
    callbacks_.becameIdle();
    if (report) {
        callbacks_.requestRecovery(*report);
        return;
    }
    if (!pendingRedraw)
        return;
    // Read again, because becameIdle ran without the lock and may have led to invalidate.
    bool invalidated;
    {
        std::lock_guard guard(lock_);
        invalidated = invalidated_;
    }
    if (!invalidated)
        callbacks_.requestDraw(GpuFrameRefusalReason::activeFrame);
}

void GpuFrameCoordinator::invalidate()
{
    bool idle = false;
    {
        std::lock_guard guard(lock_);
        invalidated_ = true;
        cancel(retryTask_);
        cancel(failureWatchdog_);
        // A frame not yet submitted is dropped at once. A submitted one stays active until its
        // completion arrives, so isIdle remains false and becameIdle comes from complete.
        if (activeFrame_ && !activeFrame_->commandBuffer) {
            cancel(activeFrame_->watchdog);
            activeFrame_.reset();
            idle = true;
        }
    }
    if (idle)
        callbacks_.becameIdle();
}

bool GpuFrameCoordinator::isIdle() const
{
    std::lock_guard guard(lock_);
    return !activeFrame_;
}

bool GpuFrameCoordinator::hasPendingRedraw() const
{
    std::lock_guard guard(lock_);
    return activeFrame_ && activeFrame_->pendingRedraw;
}

void GpuFrameCoordinator::scheduleRetryLocked(GpuFrameRefusalReason reason)
{
    // One retry is pending at a time, so a burst of refusals moves the delay on by one step only.
    if (invalidated_ || retryTask_ || !callbacks_.isRetryEligible())
        return;
    const std::size_t last = retryDelays.size() - 1;
    const double delay = retryDelays[std::min(retryIndex_, last)];
    // The index stops at the last entry: waits go 16, 33, 66, 125 and 250 ms, then stay at 250.
    retryIndex_ = std::min(retryIndex_ + 1, last);
    retryTask_ = scheduleWeak(delay, [reason](GpuFrameCoordinator& self) { self.retryFired(reason); });
}

void GpuFrameCoordinator::retryFired(GpuFrameRefusalReason reason)
{
    {
        std::lock_guard guard(lock_);
        retryTask_.reset();
        if (invalidated_ || !callbacks_.isRetryEligible())
            return;
    }
    callbacks_.requestDraw(reason);
    std::lock_guard guard(lock_);
    // Keeps asking even if requestDraw led to no frame at all. When a refusal inside it has
    // already scheduled a retry, this does nothing.
    scheduleRetryLocked(reason);
}

void GpuFrameCoordinator::startFailureEpisodeLocked(GpuFrameRefusalReason reason)
{
    lastFailureReason_ = reason;
    // Time spent ineligible must not count towards recovery, so the episode is forgotten.
    if (!callbacks_.isRetryEligible()) {
        failureStartedAt_.reset();
        cancel(failureWatchdog_);
        failureRecoveryRequested_ = false;
        retryIndex_ = 0;
        return;
    }
    // Later refusals update the reason but not the start: with refusals at 0, 0.3 and 0.9 s the
    // watchdog still fires at 1 s, and reports the reason of the last.
    if (failureStartedAt_)
        return;
    failureStartedAt_ = clock_->now();
    failureRecoveryRequested_ = false;
    failureWatchdog_ = scheduleWeak(watchdogDelay, [](GpuFrameCoordinator& self) { self.failureWatchdogFired(); });
}

void GpuFrameCoordinator::resetFailureEpisodeLocked()
{
    cancel(retryTask_);
    retryIndex_ = 0;
    cancel(failureWatchdog_);
    failureStartedAt_.reset();
    lastFailureReason_.reset();
    failureRecoveryRequested_ = false;
}

// Leaves the timers alone, unlike resetFailureEpisodeLocked: the watchdog calling it has already
// emptied its own slot, and a pending retry checks eligibility itself when it fires.
void GpuFrameCoordinator::closeEpisodeLocked()
{
    failureStartedAt_.reset();
    lastFailureReason_.reset();
    failureRecoveryRequested_ = false;
    retryIndex_ = 0;
}

void GpuFrameCoordinator::failureWatchdogFired()
{
    std::optional<MetalRendererRecoveryReport> report;
    {
        std::lock_guard guard(lock_);
        failureWatchdog_.reset();
        if (!invalidated_ && !callbacks_.isRetryEligible()) {
            closeEpisodeLocked();
            return;
        }
        if (!invalidated_ && !failureRecoveryRequested_ && failureStartedAt_ && lastFailureReason_) {
            // Together with the start time, which is kept, this limits an episode to one report; a
            // submitted frame or a refusal while ineligible clears it.
            failureRecoveryRequested_ = true;
            report = recoveryReport(*lastFailureReason_, clock_->now() - *failureStartedAt_, std::nullopt, std::nullopt);
        }
    }
    if (report)
        callbacks_.requestRecovery(*report);
}

void GpuFrameCoordinator::frameWatchdogFired(Token token)
{
    std::optional<Probe> probe;
    double startedAt = 0;
    {
        std::lock_guard guard(lock_);
        if (!activeFrame_ || !(activeFrame_->token == token) || activeFrame_->recoveryRequested || invalidated_)
            return;
        activeFrame_->watchdog.reset();
        // The slot is empty and recoveryRequested still false, so a later beginFrame can set a new
        // watchdog for this frame.
        if (!callbacks_.isRetryEligible())
            return;
        activeFrame_->recoveryRequested = true;
        // Copied so that the probe can be called without the lock, while another thread may be
        // completing the frame.
        probe = activeFrame_->commandBuffer;
        startedAt = activeFrame_->startedAt;
    }
    const std::optional<GpuTrackedCommandBufferStatus> status
        = probe ? std::optional(probe->status()) : std::nullopt;
    std::optional<std::string> error = probe ? probe->error() : std::nullopt;
    // The frame had finished but its completion has not come through, so it is completed here;
    // should that still arrive, its token no longer matches.
    if (status == GpuTrackedCommandBufferStatus::completed) {
        complete(token, *status, std::nullopt);
        return;
    }
    if (status == GpuTrackedCommandBufferStatus::error) {
        complete(token, *status, std::move(error));
        return;
    }
    // Still running, or never submitted, in which case the status is absent. The frame stays
    // active, and a late complete can still free it.
    callbacks_.requestRecovery(
        recoveryReport(GpuFrameRefusalReason::activeFrame, clock_->now() - startedAt, status, std::move(error)));
}

} // namespace tervex
