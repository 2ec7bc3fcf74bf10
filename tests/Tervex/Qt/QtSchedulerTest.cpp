/*
 * Runs a scheduler on a live event loop and checks that delayed work runs once, not before its
 * delay, and that cancelled work neither runs nor stays counted as pending.
 */
#include <Tervex/Qt/QtScheduler.h>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>

using namespace tervex;
using namespace std::chrono_literals;

TEST(QtScheduler, RunsWorkOnceAfterItsDelayAndNotWhenCancelled)
{
    QtScheduler scheduler;
    int ran = 0;
    int cancelled = 0;
    QElapsedTimer clock;
    clock.start();
    scheduler.scheduleAfter(20ms, [&] { ++ran; });
    const auto token = scheduler.scheduleAfter(10ms, [&] { ++cancelled; });
    scheduler.cancel(token);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran == 1; }, 5000));
    EXPECT_GE(clock.elapsed(), 19);
    // Waits past both delays, so a second run or the cancelled work would show.
    QTest::qWait(30);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}
