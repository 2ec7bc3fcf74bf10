#include <Tervex/Qt/Support/QtMainQueue.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <deque>
#include <mutex>
#include <vector>

namespace tervex {

struct QtMainQueue::State {
    std::mutex mutex;
    std::deque<std::function<void()>> pending;
    bool closed = false;

    // Runs the oldest work; one wake-up is posted per work, so nested event loops keep the order.
    void runNext()
    {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex);
            if (closed || pending.empty())
                return;
            work = std::move(pending.front());
            pending.pop_front();
        }
        work();
    }
};

QtMainQueue::QtMainQueue()
    : state_(std::make_shared<State>())
{
}

QtMainQueue::~QtMainQueue() = default;

void QtMainQueue::async(std::function<void()> work)
{
    auto* application = QCoreApplication::instance();
    std::unique_lock lock(state_->mutex);
    if (!application && !state_->closed) {
        // No event loop will ever run it; dropped here, outside the lock.
        lock.unlock();
        return;
    }
    state_->pending.push_back(std::move(work));
    if (state_->closed)
        return;
    QMetaObject::invokeMethod(
        application,
        [state = std::weak_ptr<State>(state_)] {
            if (auto alive = state.lock())
                alive->runNext();
        },
        Qt::QueuedConnection);
}

void QtMainQueue::close()
{
    // Dropped work may queue more as it goes, so this repeats, a bounded number of times. The
    // work is destroyed outside the lock, as it may submit more.
    constexpr int mostPasses = 1000;
    for (int pass = 0; pass < mostPasses; ++pass) {
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->closed = true;
            dropped.swap(state_->pending);
        }
        if (dropped.empty())
            break;
    }
    // Late work stays held by a state that outlives the program, never destroyed elsewhere:
    // the states of closed queues are kept where the program's end never reaches.
    static auto* const closedStates = new std::vector<std::shared_ptr<State>>();
    closedStates->push_back(state_);
}

void QtMainQueue::discardPending()
{
    auto queue = std::dynamic_pointer_cast<QtMainQueue>(DispatchQueue::main());
    if (queue)
        queue->close();
    if (auto* application = QCoreApplication::instance())
        QCoreApplication::removePostedEvents(application, QEvent::MetaCall);
}

void QtMainQueue::install()
{
    DispatchQueue::setMain(std::make_shared<QtMainQueue>());
}

} // namespace tervex
