/*
 * Creates main windows on request and tracks them without owning them: each window deletes itself
 * when closed, and the group's weak pointer to it turns null. A window's request for another one
 * leads back into the same opening path.
 */
#include <KelvoUI/Window/KelvoWindowGroup.h>

#include <KelvoUI/Window/KelvoMainWindow.h>

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>

namespace kelvo {

KelvoWindowGroup::KelvoWindowGroup(MakeWindow makeWindow, std::function<void(KelvoMainWindow&)> prepare)
    : makeWindow_(makeWindow ? std::move(makeWindow) : [] { return std::make_unique<KelvoMainWindow>(); })
    , prepare_(std::move(prepare))
{
}

// Windows still open close and go with the group, closed ones whose deletion is pending too.
KelvoWindowGroup::~KelvoWindowGroup()
{
    for (const QPointer<KelvoMainWindow>& window : windows_) {
        if (window)
            window->close();
    }
    // Closing a window only schedules its deletion, and the event loop may no longer run at this
    // point, so the pending deletions are carried out here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

KelvoMainWindow& KelvoWindowGroup::openWindow()
{
    // Ownership leaves the unique_ptr here and passes to delete-on-close, set on the next line.
    KelvoMainWindow* window = makeWindow_().release();
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setAttribute(Qt::WA_QuitOnClose);
    connect(window, &KelvoMainWindow::newWindowRequested, this, [this] { openWindow(); });
    // Entries of deleted windows are removed only here, so readers of `windows_` must still skip
    // null ones.
    std::erase_if(windows_, [](const QPointer<KelvoMainWindow>& open) { return open.isNull(); });
    windows_.emplace_back(window);
    if (prepare_)
        prepare_(*window);
    window->show();
    return *window;
}

std::vector<KelvoMainWindow*> KelvoWindowGroup::windows() const
{
    std::vector<KelvoMainWindow*> open;
    for (const QPointer<KelvoMainWindow>& window : windows_) {
        if (window)
            open.push_back(window.data());
    }
    return open;
}

} // namespace kelvo
