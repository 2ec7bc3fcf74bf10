#include <Tervex/Qt/Support/QtScheduler.h>

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace tervex {

QtScheduler::QtScheduler() = default;

QtScheduler::~QtScheduler()
{
    for (auto& [token, timer] : timers_)
        delete timer;
}

Scheduler::Token QtScheduler::scheduleAfter(std::chrono::duration<double> delay, std::function<void()> work)
{
    const Token token = next_++;
    auto* timer = new QTimer(&context_);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, &context_, [this, token, work = std::move(work)] {
        if (auto found = timers_.find(token); found != timers_.end()) {
            found->second->deleteLater();
            timers_.erase(found);
        }
        work();
    });
    timers_.emplace(token, timer);
    // Qt counts whole milliseconds: a fraction is dropped, so that work never runs later than
    // asked (a 16.67 ms frame lands at 16 ms, not at 17 ms, one frame too late).
    timer->start(std::max(0, int(std::floor(delay.count() * 1000))));
    return token;
}

std::vector<int> QtScheduler::pendingIntervals() const
{
    std::vector<std::pair<Token, int>> pending;
    for (const auto& [token, timer] : timers_)
        pending.emplace_back(token, timer->interval());
    std::sort(pending.begin(), pending.end());
    std::vector<int> intervals;
    for (const auto& entry : pending)
        intervals.push_back(entry.second);
    return intervals;
}

void QtScheduler::cancel(Token token)
{
    if (auto found = timers_.find(token); found != timers_.end()) {
        found->second->stop();
        found->second->deleteLater();
        timers_.erase(found);
    }
}

} // namespace tervex
