/*
 * Checks that coroutines belonging to the main thread come back to it after work on another
 * thread, and that a cache load started on a pool thread asks its workspace on the main thread.
 * Each test compares the running thread with the one that owns the Qt application object.
 */
#include "KelvoApp/Text/FakeRemoteTextWorkspace.h"
#include "KelvoApp/UITestEnvironment.h"

#include <KelvoApp/Support/KelvoMainThreadExecutor.h>
#include <KelvoApp/Text/KelvoRemoteTextCache.h>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

namespace kelvo {
namespace {

bool onMainThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

asio::awaitable<void> offMainThread(bool& wasOff)
{
    wasOff = !onMainThread();
    co_return;
}

asio::awaitable<void> hopAndReturn(asio::thread_pool& pool, bool& wasOff, bool& resumedOnMain)
{
    // The inner task runs on the pool, but use_awaitable resumes this coroutine on its own
    // executor, which is what the next line records.
    co_await asio::co_spawn(pool, offMainThread(wasOff), asio::use_awaitable);
    resumedOnMain = onMainThread();
}

TEST(MainThreadExecutorTest, TasksResumeOnTheMainThreadAfterWorkElsewhere)
{
    asio::thread_pool pool(1);
    bool wasOff = false, resumedOnMain = false;
    test::runOnMainThread(hopAndReturn(pool, wasOff, resumedOnMain));
    EXPECT_TRUE(wasOff);
    EXPECT_TRUE(resumedOnMain);
}

// Records on which thread the host workspace is asked.
class ThreadCheckingWorkspace : public test::FakeRemoteTextWorkspace {
public:
    bool askedOnMainThread = false;

    asio::awaitable<KelvoDownloadDescriptor> beginRemoteFileDownload(std::string path) override
    {
        // Recorded inside the coroutine body, so it tells the thread the body runs on and not the
        // one that created it.
        askedOnMainThread = onMainThread();
        co_return co_await FakeRemoteTextWorkspace::beginRemoteFileDownload(std::move(path));
    }
};

TEST(MainThreadExecutorTest, CacheLoadsMoveToTheMainThread)
{
    KelvoRemoteTextCache cache(KelvoUUID::random());
    ThreadCheckingWorkspace workspace;
    workspace.files["/a.txt"] = test::FakeRemoteTextWorkspace::text("text");
    // Declared after the cache and the workspace, so its thread is joined before either is
    // destroyed.
    asio::thread_pool pool(1);
    bool done = false;
    // The load starts on the pool's thread. Its handler only queues the change of done to the main
    // thread, so the flag is written and read on one thread. The exception is not looked at; a
    // failed load shows as a missing document below.
    asio::co_spawn(pool, cache.load("/a.txt", workspace), [&](std::exception_ptr) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&] { done = true; }, Qt::QueuedConnection);
    });
    ASSERT_TRUE(test::processEventsUntil([&] { return done; }));
    EXPECT_TRUE(workspace.askedOnMainThread);
    ASSERT_NE(cache.document("/a.txt"), nullptr);
    EXPECT_EQ(cache.document("/a.txt")->lines, std::vector<std::string>{"text"});
}

} // namespace
} // namespace kelvo
