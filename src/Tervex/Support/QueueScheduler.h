#pragma once

#include <Tervex/Support/DispatchQueue.h>
#include <Tervex/Support/Scheduler.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace tervex {

// Timers for a terminal driven by a DispatchQueue without a toolkit: a small timer thread waits
// for each deadline and hands the work to the queue. schedule and cancel belong to the queue's
// thread; cancelled work never runs, and nothing runs once the scheduler is gone.
class QueueScheduler : public Scheduler {
public:
    explicit QueueScheduler(std::shared_ptr<DispatchQueue> queue);
    ~QueueScheduler() override;
    QueueScheduler(const QueueScheduler&) = delete;
    QueueScheduler& operator=(const QueueScheduler&) = delete;

    Token scheduleAfter(std::chrono::duration<double> delay, std::function<void()> work) override;
    void cancel(Token token) override;

private:
    struct Shared;
    void timerLoop();

    std::shared_ptr<DispatchQueue> queue_;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

} // namespace tervex
