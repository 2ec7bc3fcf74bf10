/*
 * Checks that a scheduler runs delayed work once, drops cancelled work and keeps its delays as
 * whole milliseconds.
 */
#include "peers/TestLimits.h"

#include <Tervex/Qt/Support/QtScheduler.h>

#include <gtest/gtest.h>

#include <QTest>

using namespace tervex;
using namespace std::chrono_literals;

TEST(QtScheduler, RunsWorkOnceAfterItsDelayAndNotWhenCancelled)
{
    QtScheduler scheduler;
    int ran = 0;
    int cancelled = 0;
    scheduler.scheduleAfter(20ms, [&] { ++ran; });
    const auto token = scheduler.scheduleAfter(10ms, [&] { ++cancelled; });
    scheduler.cancel(token);
    // A fraction of a millisecond is dropped, so that a frame never lands late.
    scheduler.scheduleAfter(std::chrono::duration<double>(0.01667), [] {});
    // The cancelled 10 ms entry is gone at once. 0.01667 s is 16.67 ms and is listed as 16, after
    // the 20 scheduled before it.
    EXPECT_EQ(scheduler.pendingIntervals(), (std::vector<int>{20, 16}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran == 1 && scheduler.pendingCount() == 0; }, kelvo::test::liveWaitMilliseconds));
    QTest::qWait(30);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(cancelled, 0);
}
