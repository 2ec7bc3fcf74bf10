/*
 * Keeps one QApplication and its main queue alive around the whole test run, and drives asio tasks
 * by turning the Qt event loop. Registration during static initialisation lets gtest call SetUp
 * before the first test and TearDown after the last. runOnMainThread hands its task to
 * spawnOnMainThread, whose completion handler fills a shared SpawnedTask, and processEventsUntil
 * turns the loop until that says done. The cache path is shared state: SetUp writes it, and
 * TearDown and exitTestChild remove the folder it names.
 */
#include "UITestEnvironment.h"

#include <Tervex/Qt/Support/QtMainQueue.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace kelvo::test {

namespace {

std::filesystem::path& cacheHome()
{
    static std::filesystem::path path;
    return path;
}

class UITestEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so it needs the string's own writable
        // buffer.
        std::string folder = (std::filesystem::temp_directory_path() / "kelvo-ui-tests-XXXXXX").string();
        ASSERT_NE(::mkdtemp(folder.data()), nullptr);
        // The variables are set before the QApplication exists, because Qt picks its platform
        // plugin while constructing it. The final 0 lets a platform chosen by the caller stand.
        cacheHome() = folder;
        ::setenv("XDG_CACHE_HOME", folder.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // QApplication keeps a reference to argc and the argv pointer, so both must outlive it.
        static int argc = 1;
        static char name[] = "KelvoUITests";
        static char* argv[] = {name, nullptr};
        application_ = std::make_unique<QApplication>(argc, argv);
        tervex::QtMainQueue::install();
    }

    void TearDown() override
    {
        // As the application does when its loop ends: the tests' cancelled tasks end while the
        // queue is still there, then what is left queued goes while the objects it holds can
        // still leave the queue. Work posted afterwards, while static objects go away, is
        // dropped unrun.
        for (int turn = 0; turn < 10; ++turn)
            QCoreApplication::processEvents();
        tervex::QtMainQueue::discardPending();
        application_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(cacheHome(), ignored);
    }

private:
    std::unique_ptr<QApplication> application_;
};

// gtest takes ownership of the environment and deletes it, so nothing here may.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new UITestEnvironment);

} // namespace

std::filesystem::path testCacheHome()
{
    return cacheHome();
}

void exitTestChild(int status)
{
    std::error_code ignored;
    std::filesystem::remove_all(cacheHome(), ignored);
    // _exit does not flush stdio buffers.
    std::fflush(stderr);
    ::_exit(status);
}

std::shared_ptr<SpawnedTask> spawnOnMainThread(asio::awaitable<void> task, asio::cancellation_signal* cancel)
{
    // The handler holds its own share of the result, so it can still write there after a caller
    // has given up waiting.
    auto spawned = std::make_shared<SpawnedTask>();
    auto finished = [spawned](std::exception_ptr failure) {
        spawned->failure = failure;
        spawned->done = true;
    };
    if (cancel)
        asio::co_spawn(KelvoMainThreadExecutor{}, std::move(task), asio::bind_cancellation_slot(cancel->slot(), finished));
    else
        asio::co_spawn(KelvoMainThreadExecutor{}, std::move(task), finished);
    return spawned;
}

std::string failureText(const std::exception_ptr& failure)
{
    if (!failure)
        return "no failure";
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown failure";
    }
}

bool processEventsUntil(const std::function<bool()>& condition, int timeoutMilliseconds)
{
    QElapsedTimer clock;
    clock.start();
    QTimer tick; // wakes the wait below, so that the time limit holds
    tick.start(50);
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // limit of 0.
    while (!condition()) {
        if (clock.elapsed() > timeoutMilliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void runOnMainThread(asio::awaitable<void> task, std::source_location where)
{
    const auto spawned = spawnOnMainThread(std::move(task));
    // A timeout only ends the wait; the task is not cancelled.
    if (!processEventsUntil([&] { return spawned->done; }))
        throw std::runtime_error(std::string("the task run at ") + where.file_name() + ":" + std::to_string(where.line())
            + " did not end in " + std::to_string(liveWaitLimit.count()) + " s");
    if (spawned->failure)
        std::rethrow_exception(spawned->failure);
}

} // namespace kelvo::test
