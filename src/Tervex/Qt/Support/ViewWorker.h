#pragma once

#include <QObject>
#include <QThreadPool>

#include <functional>
#include <memory>

namespace tervex {

// Runs tasks on worker threads, started in the order given (so, with one thread, run in that
// order). A task's work gives back what is to run next on the thread that made the worker; that
// runs from its event loop, never after the worker is gone.
class ViewWorker {
public:
    using Work = std::function<std::function<void()>()>;

    explicit ViewWorker(int threads = 1);
    // A running task finishes unseen; the queued ones are dropped.
    ~ViewWorker();
    ViewWorker(const ViewWorker&) = delete;
    ViewWorker& operator=(const ViewWorker&) = delete;

    void run(Work work);

private:
    struct Mailbox;

    QObject context_;
    std::shared_ptr<Mailbox> mailbox_;
    QThreadPool pool_;
};

} // namespace tervex
