/*
 * Lets a test drive recovery timing by hand: time moves only when the test sets it or calls
 * advance, and scheduled work runs inside that call, in order of its due time. The scheduler keeps
 * a reference to the clock, which must outlive it.
 */
#pragma once

#include <Tervex/GL/GpuRecovery.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

namespace tervex {

class ManualClock final : public GpuRecoveryClock {
public:
    double now() const override { return time; }
    double time = 100;
};

// Runs scheduled work when the test moves the clock past it.
class ManualScheduler final : public GpuRecoveryScheduler {
public:
    struct Task final : GpuRecoveryScheduledTask {
        void cancel() override { cancelled = true; }
        bool cancelled = false;
    };

    explicit ManualScheduler(ManualClock& clock)
        : clock_(clock)
    {
    }

    std::shared_ptr<GpuRecoveryScheduledTask> schedule(double delay, std::function<void()> work) override
    {
        auto task = std::make_shared<Task>();
        // Work due at the same moment keeps the order in which it was scheduled.
        pending_.emplace(clock_.time + delay, std::pair(task, std::move(work)));
        return task;
    }

    void advance(double seconds)
    {
        const double end = clock_.time + seconds;
        while (!pending_.empty() && pending_.begin()->first <= end + 1e-9) {
            // Taken out before it runs, so the work may schedule more. In an advance from 100 to
            // 105, work due at 102 that schedules one second ahead has its follow-up run at 103,
            // in the same call.
            auto node = pending_.extract(pending_.begin());
            clock_.time = node.key();
            if (!node.mapped().first->cancelled)
                node.mapped().second();
        }
        clock_.time = end;
    }

    std::size_t livePending() const
    {
        return std::size_t(std::count_if(
            pending_.begin(), pending_.end(), [](const auto& entry) { return !entry.second.first->cancelled; }));
    }

private:
    ManualClock& clock_;
    std::multimap<double, std::pair<std::shared_ptr<Task>, std::function<void()>>> pending_;
};

} // namespace tervex
