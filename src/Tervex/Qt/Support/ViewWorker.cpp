#include <Tervex/Qt/Support/ViewWorker.h>

#include <mutex>

namespace tervex {

// Where the worker leaves what is to run next: the owner's context while the worker lives.
struct ViewWorker::Mailbox {
    std::mutex lock;
    QObject* context = nullptr;
};

ViewWorker::ViewWorker(int threads)
    : mailbox_(std::make_shared<Mailbox>())
{
    mailbox_->context = &context_;
    pool_.setMaxThreadCount(threads);
}

ViewWorker::~ViewWorker()
{
    {
        std::lock_guard guard(mailbox_->lock);
        mailbox_->context = nullptr;
    }
    pool_.clear();
    pool_.waitForDone();
}

void ViewWorker::run(Work work)
{
    pool_.start([mailbox = mailbox_, work = std::move(work)] {
        std::function<void()> next = work();
        std::lock_guard guard(mailbox->lock);
        if (mailbox->context && next)
            QMetaObject::invokeMethod(mailbox->context, std::move(next), Qt::QueuedConnection);
    });
}

} // namespace tervex
