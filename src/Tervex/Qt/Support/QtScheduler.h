#pragma once

#include <Tervex/Support/Scheduler.h>

#include <QObject>

#include <memory>
#include <unordered_map>
#include <vector>

class QTimer;

namespace tervex {

// Timers of the GUI thread's event loop. Work still pending when the scheduler goes is dropped.
class QtScheduler : public Scheduler {
public:
    QtScheduler();
    ~QtScheduler() override;

    Token scheduleAfter(std::chrono::duration<double> delay, std::function<void()> work) override;
    void cancel(Token token) override;
    std::size_t pendingCount() const { return timers_.size(); }
    // The milliseconds each pending timer was started with, oldest first.
    std::vector<int> pendingIntervals() const;

private:
    QObject context_;
    Token next_ = 1;
    std::unordered_map<Token, QTimer*> timers_;
};

} // namespace tervex
