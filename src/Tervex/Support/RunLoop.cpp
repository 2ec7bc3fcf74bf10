/*
 * Keeps blocks in a deque that async fills and the draining calls empty through runOne, on the
 * calling thread. runOne expects the lock held, frees it while the block runs so that the block
 * can queue more, and holds it again on return. Once stop() has been called, run() returns without
 * taking another block.
 */
#include <Tervex/Support/RunLoop.h>

#include <algorithm>

namespace tervex {

namespace {
constexpr auto recheckInterval = std::chrono::milliseconds(2);
}

void RunLoop::async(std::function<void()> work)
{
    {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
    }
    wake_.notify_all();
}

bool RunLoop::runOne(std::unique_lock<std::mutex>& lock)
{
    if (work_.empty())
        return false;
    auto work = std::move(work_.front());
    work_.pop_front();
    lock.unlock();
    work();
    lock.lock();
    return true;
}

bool RunLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    for (;;) {
        lock.unlock();
        bool finished = done();
        lock.lock();
        if (finished)
            return true;
        if (runOne(lock))
            continue;
        // The deadline is looked at only when the queue is empty, so a steady flow of blocks can
        // outlast the timeout.
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            lock.unlock();
            return done();
        }
        // `done` may turn true without any work arriving, so it is asked again now and then.
        wake_.wait_until(lock, std::min(deadline, now + recheckInterval));
    }
}

void RunLoop::run()
{
    std::unique_lock lock(mutex_);
    while (!stopped_) {
        if (!runOne(lock))
            wake_.wait(lock, [&] { return stopped_ || !work_.empty(); });
    }
}

void RunLoop::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    wake_.notify_all();
}

int RunLoop::runPending()
{
    std::unique_lock lock(mutex_);
    int ran = 0;
    // The count is fixed first: with two blocks queued and the first adding another, two run and
    // one stays.
    for (auto n = work_.size(); n > 0 && runOne(lock); --n)
        ++ran;
    return ran;
}

} // namespace tervex
