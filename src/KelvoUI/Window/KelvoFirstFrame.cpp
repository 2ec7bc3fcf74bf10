#include <KelvoUI/Window/KelvoFirstFrame.h>

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWindow>

namespace kelvo {

namespace {

// Watches the window's paints; goes with the window or once it has run the work.
class FirstFrameWatch : public QObject {
public:
    FirstFrameWatch(QWidget& window, std::function<void()> work, int limitMilliseconds)
        : QObject(&window)
        , work_(std::move(work))
    {
        window.installEventFilter(this);
        QTimer::singleShot(limitMilliseconds, this, [this] { runSoon(); });
    }

protected:
    // Qt asks for an update as the window shows, before it is exposed and can draw: only a
    // request to an exposed window paints.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QWindow* handle = static_cast<QWidget*>(watched)->windowHandle();
        if ((event->type() == QEvent::Paint || event->type() == QEvent::UpdateRequest) && handle
            && handle->isExposed())
            runSoon();
        return false;
    }

private:
    // The paint under way ends, and its frame is handed to the display, before the work runs.
    void runSoon()
    {
        if (scheduled_)
            return;
        scheduled_ = true;
        QTimer::singleShot(0, this, [this] {
            parent()->removeEventFilter(this);
            const auto work = std::move(work_);
            deleteLater();
            work();
        });
    }

    std::function<void()> work_;
    bool scheduled_ = false;
};

} // namespace

void afterFirstFrame(QWidget& window, std::function<void()> work, int limitMilliseconds)
{
    new FirstFrameWatch(window, std::move(work), limitMilliseconds);
}

} // namespace kelvo
