/*
 * Drives the frame coordinator through begin, submit, complete, refuse and invalidate on a manual
 * clock, so that retries and timeouts happen only when a test advances the scheduler. The fixture
 * records what the coordinator asks for through its callbacks: draws with their times, recovery
 * reports and idle notices. A token from beginFrame has to be completed or refused before the next
 * frame can begin, and most tests follow that cycle. Two plain tests at the end cover the recovery
 * policy's time window and the conversions of reasons and statuses.
 */
#include "ManualRecoveryClock.h"

#include <Tervex/GL/GpuFrameCoordinator.h>

#include <gtest/gtest.h>

#include <map>

using namespace tervex;
using Reason = GpuFrameRefusalReason;
using Status = GpuTrackedCommandBufferStatus;

namespace {

class Coordinator : public ::testing::Test {
protected:
    Coordinator()
    {
        // The callbacks capture this and only record. A requested draw doesn't begin a frame by
        // itself, so each test decides whether a retry is answered or left to repeat.
        GpuFrameCoordinator::Callbacks callbacks;
        callbacks.isRetryEligible = [this] { return eligible; };
        callbacks.requestDraw = [this](Reason reason) {
            draws.push_back(reason);
            drawTimes.push_back(clock->time);
        };
        callbacks.requestRecovery = [this](const MetalRendererRecoveryReport& report) { reports.push_back(report); };
        callbacks.becameIdle = [this] { ++idles; };
        coordinator = GpuFrameCoordinator::create(clock, scheduler, std::move(callbacks));
    }

    void submit(GpuFrameCoordinator::Token token, Status status = Status::committed)
    {
        // The first probe lets the coordinator ask for the status later, when a frame seems stuck;
        // it answers with the status fixed here. The second reports no error text.
        coordinator->didSubmit(
            token, [status] { return status; }, [] { return std::optional<std::string>(); });
    }

    // The clock has to be declared before the scheduler, which is built from it: members are
    // initialised in declaration order.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>(*clock);
    std::shared_ptr<GpuFrameCoordinator> coordinator;
    bool eligible = true;
    std::vector<Reason> draws;
    std::vector<double> drawTimes;
    std::vector<MetalRendererRecoveryReport> reports;
    int idles = 0;
};

TEST_F(Coordinator, OneFrameInFlightWithTokensInOrder)
{
    const auto first = coordinator->beginFrame();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->value(), 1u);
    EXPECT_FALSE(coordinator->beginFrame()) << "a frame is in flight";
    // The refused second begin is remembered rather than lost, and completing the first frame
    // turns it into one draw request with the reason activeFrame.
    EXPECT_TRUE(coordinator->hasPendingRedraw());
    submit(*first);
    coordinator->complete(*first, Status::completed, std::nullopt);
    EXPECT_EQ(idles, 1);
    EXPECT_EQ(draws, std::vector{Reason::activeFrame}) << "the collided draw is asked again";
    const auto second = coordinator->beginFrame();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->value(), 2u);
    EXPECT_TRUE(reports.empty());
}

TEST_F(Coordinator, RefusalsRetryWithGrowingDelaysAndReportOnce)
{
    const double start = clock->time;
    coordinator->refuse(*coordinator->beginFrame(), Reason::missingDrawable);
    EXPECT_EQ(idles, 1);
    // Nobody answers the draws, so the retries go on by themselves. The delays add up to 0.740 for
    // the sixth, and the extra 0.01 steps just past it without reaching a seventh.
    scheduler->advance(0.016 + 0.033 + 0.066 + 0.125 + 0.25 + 0.25 + 0.01);
    ASSERT_EQ(drawTimes.size(), 6u);
    const double expected[] = {0.016, 0.049, 0.115, 0.240, 0.490, 0.740};
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_NEAR(drawTimes[i] - start, expected[i], 1e-9);
    // A second refusal, 0.75 s into the episode, changes the reason but doesn't restart the
    // timing. Advancing by 0.3 reaches 1.05 s and crosses the one second limit, so the report
    // gives a duration of 1.0.
    coordinator->refuse(*coordinator->beginFrame(), Reason::missingCommandBuffer);
    scheduler->advance(0.3);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].reason, "missingCommandBuffer") << "the latest refusal's reason";
    EXPECT_NEAR(reports[0].failureDuration, 1.0, 1e-9);
    EXPECT_FALSE(reports[0].commandBufferStatus);
    coordinator->refuse(*coordinator->beginFrame(), Reason::missingCommandBuffer);
    scheduler->advance(3);
    EXPECT_EQ(reports.size(), 1u) << "one report per failure episode";
}

TEST_F(Coordinator, SubmissionEndsTheEpisode)
{
    coordinator->refuse(*coordinator->beginFrame(), Reason::missingDrawable);
    // Half a second stays below the reporting limit, so the episode is still open and unreported
    // when the submission ends it.
    scheduler->advance(0.5);
    const auto token = coordinator->beginFrame();
    ASSERT_TRUE(token);
    submit(*token);
    coordinator->complete(*token, Status::completed, std::nullopt);
    scheduler->advance(2);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(scheduler->livePending(), 0u) << "no retry left armed";
}

TEST_F(Coordinator, StuckFramesReportWhatTheProbeSays)
{
    struct Case {
        bool submitted;
        Status status;
        std::size_t reports;
    };
    // One coordinator serves all four cases. A frame that was never submitted is reported without
    // a status, and a submitted one is reported with its probe's status unless the probe says it
    // completed.
    for (const Case& c : {Case{false, Status::committed, 1}, Case{true, Status::scheduled, 1},
             Case{true, Status::completed, 0}, Case{true, Status::error, 1}}) {
        reports.clear();
        const auto token = coordinator->beginFrame();
        ASSERT_TRUE(token);
        if (c.submitted)
            submit(*token, c.status);
        scheduler->advance(1.0);
        ASSERT_EQ(reports.size(), c.reports) << int(c.status);
        if (!reports.empty()) {
            EXPECT_EQ(reports[0].reason, "activeFrame");
            EXPECT_NEAR(reports[0].failureDuration, 1.0, 1e-9);
            EXPECT_EQ(reports[0].commandBufferStatus,
                c.submitted ? std::optional(std::string(toString(c.status))) : std::nullopt);
        }
        // Frees the slot even when the probe said error; without it the next round's beginFrame
        // would return no token.
        coordinator->complete(*token, Status::completed, std::nullopt);
        EXPECT_TRUE(coordinator->isIdle());
    }
}

TEST_F(Coordinator, HeldFrameReportsWithoutStatus)
{
    // Stands in for a frame that is never submitted or completed, so there is no token to finish
    // here and no status to report.
    coordinator->injectHeldFrameForTesting();
    scheduler->advance(1.0);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].commandBufferStatus);
    scheduler->advance(5);
    EXPECT_EQ(reports.size(), 1u) << "one report per frame";
}

TEST_F(Coordinator, FailedCommandBufferReportsAtOnceUnlessInvalidated)
{
    auto token = coordinator->beginFrame();
    submit(*token);
    // The scheduler isn't advanced: a failed command buffer is reported from within complete,
    // without waiting for the watchdog.
    coordinator->complete(*token, Status::error, "GPU hang");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].commandBufferStatus, "error");
    EXPECT_EQ(reports[0].commandBufferError, "GPU hang");

    token = coordinator->beginFrame();
    submit(*token);
    // Invalidation leaves a submitted frame in place. Its late error still frees the slot and
    // gives the idle notice, but no longer produces a report.
    coordinator->invalidate();
    EXPECT_FALSE(coordinator->isIdle()) << "a submitted frame stays until it completes";
    const int idlesBefore = idles;
    coordinator->complete(*token, Status::error, "late");
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(idles, idlesBefore + 1);
    EXPECT_FALSE(coordinator->beginFrame()) << "no frames after invalidation";
}

TEST_F(Coordinator, InvalidateReleasesABegunFrameAndStaleTokensDoNothing)
{
    const auto token = coordinator->beginFrame();
    // A begun but unsubmitted frame is released at once, which gives the single idle notice. The
    // token is stale from then on, so refusing or completing it must not give a second one.
    coordinator->invalidate();
    EXPECT_EQ(idles, 1);
    EXPECT_TRUE(coordinator->isIdle());
    coordinator->refuse(*token, Reason::missingDrawable);
    coordinator->complete(*token, Status::error, std::nullopt);
    scheduler->advance(5);
    EXPECT_EQ(idles, 1);
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(draws.empty());
}

TEST_F(Coordinator, IneligibleHostNeitherRetriesNorReports)
{
    eligible = false;
    coordinator->refuse(*coordinator->beginFrame(), Reason::missingDrawable);
    const auto token = coordinator->beginFrame();
    scheduler->advance(5);
    EXPECT_TRUE(draws.empty());
    EXPECT_TRUE(reports.empty());
    eligible = true;
    // Time spent ineligible doesn't count. The frame is already 5 s old, yet the report comes only
    // within the second after this colliding begin.
    EXPECT_FALSE(coordinator->beginFrame()) << "arms the watchdog for the frame in flight";
    scheduler->advance(1.0);
    EXPECT_EQ(reports.size(), 1u);
    coordinator->complete(*token, Status::completed, std::nullopt);
}

TEST(GpuRecovery, PolicyReplacesThenFallsBackWithinThirtySeconds)
{
    using Action = MetalAutomaticRecoveryPolicy::Action;
    MetalAutomaticRecoveryPolicy policy;
    EXPECT_EQ(policy.action(10), Action::replaceMetal);
    // The window runs from the last replacement at 10: 39.9 is 29.9 s later and falls back, while
    // 40 is exactly 30 s later and replaces again. A fallback doesn't move lastReplacementAt, or
    // 40 would fall back too.
    EXPECT_EQ(policy.action(39.9), Action::fallBackToCoreGraphics);
    EXPECT_EQ(policy.lastReplacementAt, 10);
    EXPECT_EQ(policy.action(40), Action::replaceMetal);
    EXPECT_EQ(policy.action(41), Action::fallBackToCoreGraphics);
    policy.reset();
    EXPECT_EQ(policy.action(41), Action::replaceMetal);
}

TEST(GpuRecovery, TextsAndPlatformValues)
{
    EXPECT_EQ(refusalReasonFromString("missingRenderEncoder"), Reason::missingRenderEncoder);
    EXPECT_FALSE(refusalReasonFromString("MissingRenderEncoder"));
    EXPECT_EQ(toString(Reason::missingRenderPassDescriptor), "missingRenderPassDescriptor");
    EXPECT_EQ(trackedStatusFromString("scheduled"), Status::scheduled);
    EXPECT_EQ(trackedStatusFromPlatform(4), Status::completed);
    // Platform values outside the known range, above or below, are taken as errors.
    EXPECT_EQ(trackedStatusFromPlatform(7), Status::error);
    EXPECT_EQ(trackedStatusFromPlatform(-1), Status::error);
    EXPECT_TRUE(isTerminal(Status::completed));
    EXPECT_FALSE(isTerminal(Status::scheduled));
}

} // namespace
