#include "Tervex/Qt/ViewTestSupport.h"

#include "peers/TestLimits.h"

#include <Tervex/Qt/Support/QtMainQueue.h>

#include <QApplication>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>

namespace tervex {
namespace {

TEST(QtMainQueueTest, WorkFromAnyThreadRunsLaterOnTheEventLoopThread)
{
    QtMainQueue::install();
    auto queue = DispatchQueue::main();
    bool ranInline = true, ranOnMain = false, done = false;
    std::thread([&] { queue->async([&] { ranOnMain = QThread::currentThread() == qApp->thread(); }); }).join();
    queue->async([&] { done = true; });
    ranInline = done;
    for (int i = 0; i < 100 && !done; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    DispatchQueue::setMain(nullptr);
    EXPECT_FALSE(ranInline);
    EXPECT_TRUE(done);
    EXPECT_TRUE(ranOnMain);
}

// A widget leaves the event queue in its destructor. Held by work still queued when the application
// ends, it is dropped first, so the application's destructor does not deadlock on the queue's lock.
TEST(QtMainQueueDeathTest, WorkLeftQueuedWithAWidgetLetsTheApplicationEnd)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(unsigned(kelvo::test::liveWaitLimit.count()));
            QtMainQueue::install();
            auto widget = std::make_shared<QWidget>();
            DispatchQueue::main()->async([widget] {});
            widget.reset();
            QtMainQueue::discardPending();
            delete qApp;
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// A thread winding down may submit work after the final discard, holding the last reference to a
// widget. The application still ends, and the widget is not destroyed on that thread.
TEST(QtMainQueueDeathTest, WorkSubmittedAfterTheDiscardLetsTheApplicationEnd)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(unsigned(kelvo::test::liveWaitLimit.count()));
            QtMainQueue::install();
            QtMainQueue::discardPending();
            auto widget = std::make_shared<QWidget>();
            std::weak_ptr<QWidget> watched = widget;
            std::thread([held = std::move(widget)]() mutable {
                DispatchQueue::main()->async([held] {});
                held.reset();
            }).join();
            const bool kept = !watched.expired();
            delete qApp;
            _exit(kept ? 0 : 2);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace tervex
