#pragma once

#include <KelvoApp/Support/KelvoLogger.h>
#include <KelvoApp/Support/KelvoMainThreadExecutor.h>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <memory>
#include <string>

namespace kelvo {

// A unit of main-thread work that can be cancelled and waited for by any number of callers.
// Cancellation is cooperative: the work asks cancelled() and sleeps through sleep(), which a
// cancel wakes at once.
class KelvoMainThreadTask : public std::enable_shared_from_this<KelvoMainThreadTask> {
public:
    KelvoMainThreadTask()
        : finishedTimer_(KelvoMainThreadExecutor{})
        , sleepTimer_(KelvoMainThreadExecutor{})
    {
        finishedTimer_.expires_at(std::chrono::steady_clock::time_point::max());
    }

    template <typename Work>
    static std::shared_ptr<KelvoMainThreadTask> start(Work work)
    {
        auto task = std::make_shared<KelvoMainThreadTask>();
        asio::co_spawn(KelvoMainThreadExecutor{}, task->run(work(task)), [](std::exception_ptr) {});
        return task;
    }

    bool cancelled() const { return cancelled_; }
    bool finished() const { return finished_; }

    void cancel()
    {
        cancelled_ = true;
        sleepTimer_.cancel();
    }

    // Marks the task ended and wakes its waiters; for a task that runs no work of its own.
    void finish()
    {
        finished_ = true;
        finishedTimer_.cancel();
    }

    // False when the task was cancelled before or during the wait.
    asio::awaitable<bool> sleep(std::chrono::nanoseconds duration)
    {
        if (cancelled_)
            co_return false;
        sleepTimer_.expires_after(duration);
        std::error_code ignored;
        co_await sleepTimer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        co_return !cancelled_;
    }

    // Returns once the work has ended, however it ended. Never fails.
    asio::awaitable<void> wait()
    {
        auto self = shared_from_this();
        while (!finished_) {
            std::error_code ignored;
            co_await finishedTimer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        }
    }

private:
    asio::awaitable<void> run(asio::awaitable<void> work)
    {
        auto self = shared_from_this();
        try {
            co_await std::move(work);
        } catch (const std::exception& error) {
            // The work reports through state; a stray failure only ends it, but is logged, since
            // nothing else would show why the work stopped.
            KelvoLogger("app.kelvo-shell", "Task").error(std::string("task ended by a failure: ") + error.what());
        } catch (...) {
            KelvoLogger("app.kelvo-shell", "Task").error("task ended by a failure");
        }
        finish();
    }

    bool cancelled_ = false;
    bool finished_ = false;
    asio::steady_timer finishedTimer_;
    asio::steady_timer sleepTimer_;
};

} // namespace kelvo
