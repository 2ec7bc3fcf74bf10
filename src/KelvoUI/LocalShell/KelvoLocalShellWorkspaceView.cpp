/*
 * Shows the workspace's sessions as tabs with the selected terminal below. Every change in the
 * workspace leads to rebuild(), which refreshes the tab bar and swaps the content only when
 * another session is selected. A session's shell is started when its terminal is first put into
 * the page. The page borrows the workspace and the terminal views and must not outlive the
 * workspace.
 */
#include <KelvoUI/LocalShell/KelvoLocalShellWorkspaceView.h>

#include <KelvoUI/LocalShell/KelvoLocalProcessTerminalView.h>
#include <KelvoUI/LocalShell/KelvoLocalShellSession.h>
#include <KelvoUI/LocalShell/KelvoLocalShellWorkspace.h>
#include <KelvoUI/Style/KelvoBackground.h>
#include <KelvoUI/Style/KelvoEmptyState.h>
#include <KelvoUI/Style/KelvoTheme.h>
#include <KelvoUI/Tabs/KelvoSessionTabs.h>
#include <KelvoUI/Tabs/KelvoTerminalWorkspaceView.h>

#include <QTimer>
#include <QVBoxLayout>

namespace kelvo {

KelvoLocalShellWorkspaceView::KelvoLocalShellWorkspaceView(KelvoLocalShellWorkspace& workspace, QWidget* parent)
    : QWidget(parent)
    , workspace_(workspace)
    , tabs_(new KelvoTerminalWorkspaceView(this))
    , empty_(std::make_unique<KelvoEmptyState>(QStringLiteral("terminal"), QStringLiteral("没有本地 Shell"), QString(),
          KelvoEmptyState::Action{QStringLiteral("新建 Shell"), [&workspace] { workspace.newShell(); }}))
{
    fillBackground(this, KelvoTheme::background());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(tabs_);
    connect(&workspace_, &KelvoLocalShellWorkspace::changed, this, &KelvoLocalShellWorkspaceView::rebuild);
    rebuild();
}

KelvoLocalShellWorkspaceView::~KelvoLocalShellWorkspaceView()
{
    // The content belongs to a session or to empty_, so it is taken out before this page's child
    // widgets are destroyed.
    tabs_->setContent(nullptr);
}

void KelvoLocalShellWorkspaceView::setLeadingInset(double points)
{
    tabs_->setLeadingInset(points);
}

void KelvoLocalShellWorkspaceView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // On an empty workspace this adds a shell, whose changed() runs rebuild(). Closing the last
    // tab does not come through here, so the empty state then stays until the user asks for a
    // shell or the page is shown again.
    workspace_.activate();
}

void KelvoLocalShellWorkspaceView::rebuild()
{
    KelvoTerminalWorkspaceState state;
    fillSessionTabs(state, workspace_, [](const KelvoLocalShellSession& session) { return session.status(); });
    state.canCreate = true;
    state.closeHelp = QStringLiteral("结束本地进程");
    state.create = [this] { workspace_.newShell(); };
    tabs_->setState(state);

    auto* session = workspace_.selectedSession();
    if (!session) {
        tabs_->setContent(empty_.get());
        return;
    }
    auto& view = session->terminalView();
    // Title and status changes also end up here; stopping keeps them from taking the keyboard
    // focus from another widget.
    if (tabs_->content() == &view)
        return;
    // Must come before startIfNeeded(), whose changed() re-enters rebuild(): the nested call then
    // finds the content in place and returns.
    tabs_->setContent(&view);
    session->startIfNeeded();
    // A tab chosen with a key takes the keys typed right after it; a page that is still being
    // shown gives them once it shows.
    if (view.isVisible())
        view.setFocus();
    // The timer is bound to the view, so it does not fire if the view is destroyed first.
    // Visibility is tested again because the selection may have moved on.
    QTimer::singleShot(0, &view, [&view] {
        if (view.isVisible())
            view.setFocus();
    });
}

} // namespace kelvo
