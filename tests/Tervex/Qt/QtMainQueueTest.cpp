/*
 * Checks that work queued on the main queue, from another thread or from the main one, waits for
 * the event loop and then runs on the application's thread.
 */
#include "Tervex/Qt/ViewTestSupport.h"

#include <Tervex/Qt/QtMainQueue.h>

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

namespace tervex {
namespace {

TEST(QtMainQueueTest, WorkFromAnyThreadRunsLaterOnTheEventLoopThread)
{
    QtMainQueue::install();
    auto queue = DispatchQueue::main();
    bool ranInline = true, ranOnMain = false, done = false;
    std::thread([&] { queue->async([&] { ranOnMain = QThread::currentThread() == qApp->thread(); }); }).join();
    queue->async([&] { done = true; });
    // Copied before any events are processed, so true would mean that async ran the work at once.
    ranInline = done;
    for (int i = 0; i < 100 && !done; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    DispatchQueue::setMain(nullptr);
    EXPECT_FALSE(ranInline);
    EXPECT_TRUE(done);
    EXPECT_TRUE(ranOnMain);
}

} // namespace
} // namespace tervex
