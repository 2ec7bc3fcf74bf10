#include <KelvoUI/Window/KelvoFirstFrame.h>

#include <QEvent>
#include <QPointer>
#include <QTimer>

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
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint || event->type() == QEvent::UpdateRequest)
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
