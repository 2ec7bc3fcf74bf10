#pragma once

#include <Tervex/Support/DispatchQueue.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace tervex {

// A DispatchQueue whose work runs on whichever thread drains it: the main loop of a program
// without a toolkit, or of a test.
class RunLoop : public DispatchQueue {
public:
    void async(std::function<void()> work) override;

    // Runs queued work, waiting for more, until `done` holds or `timeout` has passed; `done` is
    // asked after every block and every few milliseconds.
    // Answers whether `done` held.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

    // Runs queued work until stop() is called (from a block or another thread).
    void run();
    void stop();

    // Runs what is queued now, without waiting; answers how many blocks ran.
    int runPending();

private:
    bool runOne(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> work_;
    bool stopped_ = false;
};

} // namespace tervex
