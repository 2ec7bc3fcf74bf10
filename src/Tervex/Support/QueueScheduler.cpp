/*
 * Delays work in two stages: a timer thread sleeps until the earliest deadline and posts a block
 * to the queue, and that block takes the work out of a map and runs it. One mutex guards both the
 * deadlines and the work. Cancelling erases only the work, so a deadline may outlive it and is
 * dropped when its time comes.
 */
#include <Tervex/Support/QueueScheduler.h>

#include <unordered_map>
#include <vector>

namespace tervex {

struct QueueScheduler::Shared {
    using Clock = std::chrono::steady_clock;

    std::mutex mutex;
    std::condition_variable wake;
    bool stopped = false;
    Token next = 1;
    std::multimap<Clock::time_point, Token> deadlines;
    std::unordered_map<Token, std::function<void()>> work;
};

// The thread starts last, since thread_ is declared after queue_ and shared_, which timerLoop uses
// at once.
QueueScheduler::QueueScheduler(std::shared_ptr<DispatchQueue> queue)
    : queue_(std::move(queue))
    , shared_(std::make_shared<Shared>())
    , thread_([this] { timerLoop(); })
{
}

QueueScheduler::~QueueScheduler()
{
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopped = true;
        // A block already posted then finds no work, even if it locked its weak pointer before
        // shared_ goes away.
        shared_->work.clear();
    }
    shared_->wake.notify_all();
    thread_.join();
}

Scheduler::Token QueueScheduler::scheduleAfter(std::chrono::duration<double> delay, std::function<void()> work)
{
    const auto deadline = Shared::Clock::now() + std::chrono::duration_cast<Shared::Clock::duration>(delay);
    Token token;
    {
        std::lock_guard lock(shared_->mutex);
        token = shared_->next++;
        shared_->deadlines.emplace(deadline, token);
        shared_->work.emplace(token, std::move(work));
    }
    shared_->wake.notify_all();
    return token;
}

void QueueScheduler::cancel(Token token)
{
    std::lock_guard lock(shared_->mutex);
    shared_->work.erase(token);
}

void QueueScheduler::timerLoop()
{
    std::unique_lock lock(shared_->mutex);
    while (!shared_->stopped) {
        if (shared_->deadlines.empty()) {
            shared_->wake.wait(lock);
            continue;
        }
        const auto first = shared_->deadlines.begin();
        if (Shared::Clock::now() < first->first) {
            // Waiting lets go of the mutex, but `first` stays valid because only this thread
            // erases deadlines.
            shared_->wake.wait_until(lock, first->first);
            continue;
        }
        const Token token = first->second;
        shared_->deadlines.erase(first);
        if (!shared_->work.contains(token))
            continue;
        // The work is taken on the queue, so a cancel that comes before it runs still holds.
        std::weak_ptr<Shared> weak = shared_;
        queue_->async([weak, token] {
            auto shared = weak.lock();
            if (!shared)
                return;
            std::function<void()> work;
            {
                std::lock_guard guard(shared->mutex);
                auto found = shared->work.find(token);
                if (found == shared->work.end())
                    return;
                work = std::move(found->second);
                shared->work.erase(found);
            }
            // Run with the mutex free, so the work may itself call scheduleAfter or cancel.
            work();
        });
    }
}

} // namespace tervex
