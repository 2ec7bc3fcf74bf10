/*
 * Turns the workspace's shells and projects into tabs, overview cards and page content, and turns
 * clicks on them into workspace calls. The tab remembered through selectedTab_ is checked against
 * the workspace in effectiveSelectedTab(), and both the tab bar and the content area follow that
 * result. Tab handlers work from an item's text id, which tabID() converts back into a tab.
 * Opening or creating a shell runs as a coroutine that moves the remembered tab only after the
 * workspace call has finished, while going home or to a project moves it at once. Handlers that
 * move the remembered tab then call scheduleRebuild() rather than redrawing directly.
 */
#include <KelvoUI/HostPage/KelvoHostWorkspaceView.h>

#include <KelvoApp/Support/KelvoMainThreadExecutor.h>
#include <KelvoUI/HostPage/KelvoHostOverview.h>
#include <KelvoUI/Projects/KelvoRemoteFilesView.h>
#include <KelvoUI/Style/KelvoBackground.h>
#include <KelvoUI/Style/KelvoSymbol.h>
#include <KelvoUI/Style/KelvoTheme.h>
#include <KelvoUI/Support/KelvoQtText.h>
#include <KelvoUI/Tabs/KelvoTerminalWorkspaceView.h>
#include <KelvoUI/Terminal/KelvoTerminalSurface.h>

#include <QMenu>
#include <QPointer>

#include <asio/co_spawn.hpp>

namespace kelvo {

namespace {

// Gives the card text for a session that is over. Every other status yields nullopt, which lets
// rebuildOverview() keep the waiting or running text it has already chosen.
std::optional<QString> endedState(const std::string& status)
{
    if (status == "disconnected")
        return QStringLiteral("已断开");
    if (status == "exited")
        return QStringLiteral("已退出");
    if (status == "error")
        return QStringLiteral("出错");
    return std::nullopt;
}

// Coroutines with their state in parameters: a coroutine lambda's captures die with the lambda.
asio::awaitable<void> openThenSelect(QPointer<KelvoHostWorkspaceView> page, std::shared_ptr<KelvoHostWorkspace> workspace,
    KelvoTerminalSummary terminal, std::function<void()> select)
{
    co_await workspace->selectTerminal(terminal);
    // The page can be destroyed during the await, and select holds a raw pointer to it, so page is
    // tested before the call. A session under the terminal's id is the sign that opening worked;
    // without one the remembered tab stays as it was.
    if (page && workspace->session(terminal.id))
        select();
}

asio::awaitable<void> createThenSelect(QPointer<KelvoHostWorkspaceView> page,
    std::shared_ptr<KelvoHostWorkspace> workspace, std::function<void(const std::string&)> select)
{
    co_await workspace->newShell();
    // The shell's id is read from the workspace's selection after the await, so the order matters.
    // As in openThenSelect, the page must still exist because select uses it.
    if (page && workspace->selectedSessionID())
        select(*workspace->selectedSessionID());
}

} // namespace

// Builds the text id that tabID() reads back, so the prefixes here and there must change together.
// A shell "a1" becomes "terminal:a1"; a project uses the lowercase form of its UUID.
QString KelvoHostWorkspaceView::tabText(const KelvoHostWorkspaceTabID& tab)
{
    if (const auto* terminal = tab.terminalTab())
        return QStringLiteral("terminal:") + qtText(terminal->id);
    if (const auto* project = tab.projectTab())
        return QStringLiteral("project:") + qtText(project->id.lowercaseText());
    return QStringLiteral("home");
}

std::optional<KelvoHostWorkspaceTabID> KelvoHostWorkspaceView::tabID(const QString& value)
{
    if (value == QStringLiteral("home"))
        return KelvoHostWorkspaceTabID::home();
    // 9 is the length of "terminal:", so "terminal:a1" gives "a1". The rest is taken as it stands,
    // colons included, whereas a project id must also parse as a UUID or the result is nullopt.
    if (value.startsWith(QStringLiteral("terminal:")))
        return KelvoHostWorkspaceTabID::terminal(value.mid(9).toStdString());
    if (value.startsWith(QStringLiteral("project:")))
        if (const auto id = KelvoUUID::parse(value.mid(8).toStdString()))
            return KelvoHostWorkspaceTabID::project(*id);
    return std::nullopt;
}

// Lists shells first and projects after them, each in the workspace's order. Home is not an item
// here; rebuildTabs() reports it separately through isHomeSelected.
std::vector<KelvoTerminalTabItem> KelvoHostWorkspaceView::unifiedTabs() const
{
    std::vector<KelvoTerminalTabItem> tabs;
    for (const auto& summary : workspace_->terminalTabs()) {
        const auto session = workspace_->session(summary.id);
        KelvoTerminalTabItem item;
        item.id = tabText(KelvoHostWorkspaceTabID::terminal(summary.id));
        if (summary.customName)
            item.title = qtText(*summary.customName);
        else
            item.title = qtText(session ? session->displayTitle() : KelvoShellSession::initialDisplayTitle(summary));
        // An open session's values win over the summary's, which serve only while there is no
        // session.
        const std::string status = session ? session->status() : summary.status;
        const bool interactive = session ? session->interactive() : summary.interactive;
        // Only "running" is split in two, by whether the shell accepts input: running and
        // interactive gives "interactive", running and not interactive gives "busy". Another
        // status, such as "exited", passes through unchanged.
        item.status = status == "running" ? (interactive ? QStringLiteral("interactive") : QStringLiteral("busy")) : qtText(status);
        item.icon = QStringLiteral("terminal");
        item.readOnly = session && session->readOnly();
        item.claimingInput = session && session->claimingInput();
        // A custom name hides the program's own title, so that title moves to the hover text.
        // Without a custom name the hover title is left unset.
        if (summary.customName)
            item.hoverTitle = qtText(session ? session->programTitle() : summary.name);
        tabs.push_back(std::move(item));
    }
    for (const auto& project : workspace_->remoteProjects()) {
        // A detached project is still in the workspace and keeps its overview card; only its tab
        // is left out. Opening the card erases the id from this set and brings the tab back.
        if (detachedProjectIDs_.contains(project.id))
            continue;
        tabs.push_back({tabText(KelvoHostWorkspaceTabID::project(project.id)), qtText(project.displayName),
            QStringLiteral("project"), QStringLiteral("folder")});
    }
    return tabs;
}

// Picks the tab to show without writing the choice back. A remembered tab counts only while its
// shell or project still exists; otherwise the workspace's selected session is used, then its
// selected project, then nothing. If the remembered project was closed while session "a1" is
// selected, the result is the terminal tab "a1".
std::optional<KelvoHostWorkspaceTabID> KelvoHostWorkspaceView::effectiveSelectedTab() const
{
    const KelvoHostWorkspaceTabID remembered = selectedTab_.get();
    if (remembered.isHome())
        return remembered;
    if (const auto* terminal = remembered.terminalTab(); terminal && terminalTab(terminal->id))
        return remembered;
    if (const auto* project = remembered.projectTab()) {
        const auto& projects = workspace_->remoteProjects();
        if (std::any_of(projects.begin(), projects.end(), [&](const auto& each) { return each.id == project->id; }))
            return remembered;
    }
    if (const auto& selected = workspace_->selectedSessionID())
        return KelvoHostWorkspaceTabID::terminal(*selected);
    if (const auto& project = workspace_->selectedRemoteProjectID())
        return KelvoHostWorkspaceTabID::project(*project);
    return std::nullopt;
}

void KelvoHostWorkspaceView::rebuildTabs()
{
    const auto effective = effectiveSelectedTab();
    KelvoTerminalWorkspaceState state;
    state.tabs = unifiedTabs();
    // Home has no item in the tab list, so selectedID stays unset for it and isHomeSelected
    // carries the selection.
    if (effective && !effective->isHome())
        state.selectedID = tabText(*effective);
    state.canCreate = workspace_->status().statusCase() == KelvoWorkspaceStatus::Case::connected;
    state.closeHelp = QStringLiteral("关闭标签");
    state.showsTabBar = true;
    state.select = [this](const KelvoTerminalTabItem& item) {
        const auto tab = tabID(item.id);
        if (!tab)
            return;
        if (tab->isHome()) {
            selectedTab_.set(*tab);
            scheduleRebuild();
        } else if (const auto* terminal = tab->terminalTab()) {
            // The summary is looked up at click time, so a shell that has left the tabs since the
            // last rebuild is ignored. The remembered tab is not set here, because openTerminal()
            // does that once the session exists.
            if (const auto summary = terminalTab(terminal->id))
                openTerminal(*summary);
        } else if (const auto* project = tab->projectTab()) {
            selectedTab_.set(*tab);
            workspace_->selectRemoteProject(project->id);
            scheduleRebuild();
        }
    };
    state.close = [this](const KelvoTerminalTabItem& item) {
        const auto tab = tabID(item.id);
        if (const auto* terminal = tab ? tab->terminalTab() : nullptr) {
            // Closing a shell's tab makes the same closeTab() call that the tab menu offers as
            // detaching the client only. Ending the remote process is a separate call,
            // terminateTerminal().
            if (const auto summary = terminalTab(terminal->id))
                start(workspace_->closeTab(*summary));
        } else if (const auto* project = tab ? tab->projectTab() : nullptr) {
            workspace_->closeRemoteProject(project->id);
        }
    };
    state.create = [this] { createShell(); };
    state.home = [this] {
        selectedTab_.set(KelvoHostWorkspaceTabID::home());
        scheduleRebuild();
    };
    state.isHomeSelected = effective && effective->isHome();
    state.createShell = [this] { createShell(); };
    state.createFiles = [this] { showFolderSheet(); };
    state.claimInput = [this](const KelvoTerminalTabItem& item) {
        const auto tab = tabID(item.id);
        const auto* terminal = tab ? tab->terminalTab() : nullptr;
        // Nothing happens for a project tab or for a shell without a session, since input is
        // claimed on a session.
        if (auto session = terminal ? workspace_->session(terminal->id) : nullptr) {
            // The warning asked for this click.
            if (workspace_->readOnlyInputWarning())
                workspace_->setReadOnlyInputWarning(std::nullopt);
            start(workspace_->claimInput(session));
        }
    };
    state.tabMenu = [this](QMenu& menu, const KelvoTerminalTabItem& item) { fillTabMenu(menu, item); };
    tabs_->setState(state);
}

// Puts the widget for the effective tab into the tab area. The overview, file view and terminal
// surface are owned by this page's unique_ptrs, so a widget being replaced is taken out of the tab
// area before it is destroyed.
void KelvoHostWorkspaceView::showSelectedContent()
{
    const auto effective = effectiveSelectedTab();
    if (effective && effective->isHome()) {
        rebuildOverview();
        tabs_->setContent(overview_.get());
        return;
    }
    if (const auto* projectTab = effective ? effective->projectTab() : nullptr) {
        const KelvoRemoteProjectState* project = workspace_->remoteProject(projectTab->id);
        // Each project has a view of its own, kept while it stays the one shown.
        if (!project) {
            // The content is cleared before files_ is reset, so the tab area is not left showing a
            // destroyed view.
            tabs_->setContent(nullptr);
            files_.reset();
        } else {
            // Going to a shell or home and back to the same project reuses the view, because
            // files_ is replaced only when the project id differs.
            if (!files_ || files_->projectID() != project->id) {
                tabs_->setContent(nullptr);
                files_ = std::make_unique<KelvoRemoteFilesView>(workspace_, *project);
            }
            tabs_->setContent(files_.get());
        }
        return;
    }
    // Reached for a terminal tab and also when there is no effective tab. The session comes from
    // the workspace's selection, not from the tab's id; until there is one, the opening
    // placeholder is shown.
    auto session = workspace_->selectedSession();
    if (!session) {
        tabs_->setContent(opening_.get());
        return;
    }
    // A shell opened again after a detach is a new session under the same id, with its own bridge.
    if (!surface_ || surface_->bridge() != session->terminalBridge()) {
        auto surface = std::make_unique<KelvoTerminalSurface>(session->terminalBridge());
        surface->setObjectName(QStringLiteral("terminalSurface"));
        fillBackground(surface.get(), KelvoTheme::terminal());
        // The new surface is installed first; the assignment after it then destroys the old one,
        // which is no longer the content.
        tabs_->setContent(surface.get());
        surface_ = std::move(surface);
        return;
    }
    tabs_->setContent(surface_.get());
}

void KelvoHostWorkspaceView::openTerminal(const KelvoTerminalSummary& terminal)
{
    // The id is copied into the callback because the caller's summary may be gone when the
    // coroutine resumes.
    start(openThenSelect(this, workspace_, terminal, [this, id = terminal.id] {
        selectedTab_.set(KelvoHostWorkspaceTabID::terminal(id));
        scheduleRebuild();
    }));
}

void KelvoHostWorkspaceView::createShell()
{
    start(createThenSelect(this, workspace_, [this](const std::string& id) {
        selectedTab_.set(KelvoHostWorkspaceTabID::terminal(id));
        scheduleRebuild();
    }));
}

// Menus act at once, without confirmation.
void KelvoHostWorkspaceView::fillTabMenu(QMenu& menu, const KelvoTerminalTabItem& item)
{
    // The menu depends on the tab's kind and, for shells, on the host's protocol. An id that does
    // not parse, or a shell no longer among the tabs, adds no entries. Entries capture copies of
    // the id or summary, since they run after this method's locals are gone.
    const auto tab = tabID(item.id);
    if (const auto* project = tab ? tab->projectTab() : nullptr) {
        menu.addAction(kelvoSymbolIcon(QStringLiteral("xmark"), QColor(Qt::red)), QStringLiteral("关闭项目"), this,
            [this, id = project->id] { workspace_->closeRemoteProject(id); });
        return;
    }
    const auto* terminal = tab ? tab->terminalTab() : nullptr;
    if (!terminal)
        return;
    const auto summary = terminalTab(terminal->id);
    if (!summary)
        return;
    const QColor plain = palette().color(QPalette::WindowText);
    const QColor red(Qt::red);
    // With this protocol a shell can be renamed, detached or ended. With others the single entry
    // ends it through terminateTerminal().
    if (workspace_->host().connectionProtocol == KelvoHostProtocol::kelvo) {
        menu.addAction(kelvoSymbolIcon(QStringLiteral("pencil"), plain), QStringLiteral("编辑名称"), this,
            [this, shell = *summary] { startRename(shell); });
        menu.addSeparator();
        menu.addAction(kelvoSymbolIcon(QStringLiteral("rectangle.portrait.and.arrow.right"), plain),
            QStringLiteral("只分离客户端"), this,
            [this, shell = *summary] { start(workspace_->closeTab(shell)); });
        menu.addSeparator();
        menu.addAction(kelvoSymbolIcon(QStringLiteral("stop.circle"), red), QStringLiteral("结束远端进程"), this,
            [this, shell = *summary] { start(workspace_->terminateTerminal(shell)); });
        return;
    }
    menu.addAction(kelvoSymbolIcon(QStringLiteral("stop.circle"), red), QStringLiteral("关闭 SSH Shell"), this,
        [this, shell = *summary] { start(workspace_->terminateTerminal(shell)); });
}

// Uses the same order as the tab titles in unifiedTabs(): custom name, then the session's title,
// then the initial title from the summary. Keep the two in step so a shell has one name in both
// places.
std::string KelvoHostWorkspaceView::cardTitle(const KelvoTerminalSummary& terminal) const
{
    if (terminal.customName)
        return *terminal.customName;
    if (const auto session = workspace_->session(terminal.id))
        return session->displayTitle();
    return KelvoShellSession::initialDisplayTitle(terminal);
}

void KelvoHostWorkspaceView::rebuildOverview()
{
    KelvoHostOverviewContent content;
    // Cards are built from remoteTerminals(), while the tab bar reads terminalTabs(), so the two
    // lists need not match.
    for (const auto& terminal : workspace_->remoteTerminals()) {
        const auto session = workspace_->session(terminal.id);
        const bool interactive = session ? session->interactive() : terminal.interactive;
        const std::string title = cardTitle(terminal);
        QStringList arguments;
        for (const auto& argument : terminal.arguments)
            arguments << qtText(argument);
        KelvoHostOverviewContent::Card card;
        card.title = qtText(title);
        card.symbol = QStringLiteral("terminal.fill");
        card.symbolColor = interactive ? KelvoTheme::success() : KelvoTheme::warning();
        card.state = interactive ? QStringLiteral("等待输入") : QStringLiteral("运行中");
        // A shell whose session has ended waits for nothing.
        if (const auto ended = endedState(session ? session->status() : std::string())) {
            card.symbolColor = palette().color(QPalette::PlaceholderText);
            card.state = *ended;
        }
        card.detail = arguments.join(QLatin1Char(' '));
        // A displayID of 0 means there is no number to show; 3 gives "Shell #3".
        card.footer = terminal.displayID != 0 ? QStringLiteral("Shell #") + QString::number(terminal.displayID)
                                              : QStringLiteral("Legacy Shell");
        card.open = [this, terminal] { openTerminal(terminal); };
        // Detach and remove on a card only record a pending action, which the confirmation dialog
        // presents. The tab menu, by contrast, calls the workspace directly.
        card.detach = [this, id = terminal.id, title] {
            setPendingOverviewAction(KelvoHostOverviewAction::detachTerminal(id, title));
        };
        card.remove = [this, id = terminal.id, title] {
            setPendingOverviewAction(KelvoHostOverviewAction::terminateTerminal(id, title));
        };
        content.shells.push_back(std::move(card));
    }
    for (const auto& project : workspace_->remoteProjects()) {
        KelvoHostOverviewContent::Card card;
        card.title = qtText(project.displayName);
        card.symbol = QStringLiteral("folder.fill");
        card.symbolColor = KelvoTheme::accent();
        // The path's bytes are decoded as UTF-8 with an explicit length; invalid sequences show as
        // replacement characters.
        card.detail = QString::fromUtf8(project.rootPath.data(), qsizetype(project.rootPath.size()));
        card.footer = QString::number(project.openFiles.size()) + QStringLiteral(" 个已打开文件");
        card.open = [this, id = project.id] {
            // The id leaves the detached set before the rebuild is scheduled, so that
            // unifiedTabs() lists the project again and the newly selected tab has an item.
            detachedProjectIDs_.erase(id);
            selectedTab_.set(KelvoHostWorkspaceTabID::project(id));
            workspace_->selectRemoteProject(id);
            scheduleRebuild();
        };
        card.detach = [this, id = project.id, name = project.displayName] {
            setPendingOverviewAction(KelvoHostOverviewAction::detachProject(id, name));
        };
        card.remove = [this, id = project.id, name = project.displayName] {
            setPendingOverviewAction(KelvoHostOverviewAction::deleteProject(id, name));
        };
        content.projects.push_back(std::move(card));
    }
    content.createShell = [this] { createShell(); };
    content.openFolder = [this] { showFolderSheet(); };
    overview_->setContent(std::move(content));
}

} // namespace kelvo
