#include <KelvoUI/Window/KelvoFirstFrame.h>

#include <QEvent>
#include <QTimer>
#include <QWindow>

namespace kelvo {

namespace {

// Watches the window's paints and exposures; goes with the window or once it has run the work.
class FirstFrameWatch : public QObject {
public:
    FirstFrameWatch(QWidget& window, std::function<void()> work, int settleMilliseconds, int limitMilliseconds)
        : QObject(&window)
        , window_(window)
        , work_(std::move(work))
    {
        window.installEventFilter(this);
        if (QWindow* handle = window.windowHandle())
            handle->installEventFilter(this);
        settled_.setSingleShot(true);
        settled_.setInterval(settleMilliseconds);
        connect(&settled_, &QTimer::timeout, this, [this] {
            if (shown())
                run();
        });
        QTimer::singleShot(limitMilliseconds, this, &FirstFrameWatch::run);
    }

protected:
    // Every paint the window asks for, and its exposure, start the wait again.
    bool eventFilter(QObject*, QEvent* event) override
    {
        const auto type = event->type();
        if (type == QEvent::Paint || type == QEvent::UpdateRequest || type == QEvent::Expose)
            settled_.start();
        return false;
    }

private:
    // A frame painted before the window was exposed has not reached the screen yet.
    bool shown() const { return window_.windowHandle() && window_.windowHandle()->isExposed(); }

    void run()
    {
        if (!work_)
            return;
        window_.removeEventFilter(this);
        if (QWindow* handle = window_.windowHandle())
            handle->removeEventFilter(this);
        settled_.stop();
        const auto work = std::move(work_);
        work_ = nullptr;
        deleteLater();
        work();
    }

    QWidget& window_;
    std::function<void()> work_;
    QTimer settled_;
};

} // namespace

void afterFirstFrame(QWidget& window, std::function<void()> work, int settleMilliseconds, int limitMilliseconds)
{
    new FirstFrameWatch(window, std::move(work), settleMilliseconds, limitMilliseconds);
}

} // namespace kelvo
