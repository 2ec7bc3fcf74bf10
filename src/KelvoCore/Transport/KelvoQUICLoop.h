#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

namespace kelvo {

// One I/O thread and its io_context: every ngtcp2 and GnuTLS call of a connection runs
// here, one at a time. Shared by reference so that streams outliving their connection can
// still ask, and be told that the loop is gone.
class KelvoQUICLoop {
public:
    explicit KelvoQUICLoop(std::string threadName);
    ~KelvoQUICLoop();

    KelvoQUICLoop(const KelvoQUICLoop&) = delete;
    KelvoQUICLoop& operator=(const KelvoQUICLoop&) = delete;

    asio::io_context& context() { return context_; }

    // Runs `job` on the loop thread; false (and `job` dropped) once the loop has shut down.
    template <typename Job>
    bool post(Job&& job)
    {
        std::lock_guard lock(mutex_);
        if (!open_) {
            return false;
        }
        asio::post(context_, std::forward<Job>(job));
        return true;
    }

    // Refuses further jobs, runs `last` on the loop (it must cancel the loop's I/O), lets
    // the jobs already queued finish and joins the thread. Never call it from the loop.
    template <typename Job>
    void shutdown(Job&& last)
    {
        {
            std::lock_guard lock(mutex_);
            if (!open_) {
                return;
            }
            open_ = false;
            asio::post(context_, [this, job = std::forward<Job>(last)]() mutable {
                job();
                work_.reset();
            });
        }
        thread_.join();
    }

    bool isLoopThread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    asio::io_context context_{1};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::mutex mutex_;
    bool open_ = true;
    std::thread thread_;
};

} // namespace kelvo
