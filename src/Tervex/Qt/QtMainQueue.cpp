#include <Tervex/Qt/QtMainQueue.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <memory>

namespace tervex {

namespace {

std::atomic<std::size_t> queuedWork{0};

// Counts itself out once it has run or was dropped unrun.
struct QueuedWork {
    explicit QueuedWork(std::function<void()> work)
        : work(std::move(work))
    {
        ++queuedWork;
    }
    ~QueuedWork() { --queuedWork; }
    QueuedWork(const QueuedWork&) = delete;
    QueuedWork& operator=(const QueuedWork&) = delete;

    std::function<void()> work;
};

} // namespace

void QtMainQueue::async(std::function<void()> work)
{
    auto queued = std::make_shared<QueuedWork>(std::move(work));
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [queued] { queued->work(); }, Qt::QueuedConnection);
}

void QtMainQueue::discardPending()
{
    // Qt deletes removed events outside its lock. Dropped work may queue more as it goes, so this
    // repeats, a bounded number of times.
    constexpr int mostPasses = 1000;
    for (int pass = 0; pass < mostPasses && queuedWork > 0; ++pass)
        QCoreApplication::removePostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
}

void QtMainQueue::install()
{
    DispatchQueue::setMain(std::make_shared<QtMainQueue>());
}

} // namespace tervex
