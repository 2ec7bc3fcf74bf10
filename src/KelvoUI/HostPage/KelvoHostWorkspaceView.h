#pragma once

// Qt first: moc cannot read the standard comparison header when it comes first.
#include <QPointer>
#include <QWidget>

#include <KelvoApp/Hosts/KelvoHostWorkspace.h>
#include <KelvoApp/Navigation/KelvoSidebarSelection.h>
#include <KelvoUI/HostPage/KelvoHostOverviewAction.h>
#include <KelvoUI/Tabs/KelvoTerminalTabItem.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>

class QAction;
class QDialog;
class QLineEdit;
class QMenu;
class QStackedWidget;

namespace kelvo {

class KelvoHostConnectScreen;
class KelvoHostOverview;
class KelvoPageAlert;
class KelvoRemoteFilesView;
class KelvoTerminalSurface;
class KelvoTerminalWorkspaceView;

// How a host page reads and writes the tab the window remembers for its host.
struct KelvoHostTabBinding {
    std::function<KelvoHostWorkspaceTabID()> get;
    std::function<void(const KelvoHostWorkspaceTabID&)> set;
};

// The page of one saved host: the connect screen until the host is connected, then a tab bar
// over its shells with a home overview of cards. Every action is an operation of the host
// workspace, started on the main thread and not awaited here; failures come back through the
// workspace's texts, which the page shows in its notice alert. Each modal presentation is open
// exactly while its value is set, and any way of closing it clears the value.
class KelvoHostWorkspaceView : public QWidget {
    Q_OBJECT

public:
    KelvoHostWorkspaceView(std::shared_ptr<KelvoHostWorkspace> workspace, KelvoHostTabBinding selectedTab,
        QWidget* parent = nullptr);
    ~KelvoHostWorkspaceView() override;

    const std::shared_ptr<KelvoHostWorkspace>& workspace() const { return workspace_; }
    KelvoHostConnectScreen& connectScreen() const { return *connectScreen_; }
    KelvoTerminalWorkspaceView& tabWorkspace() const { return *tabs_; }
    KelvoHostOverview& overview() const { return *overview_; }
    // The widget the page shows: the connect screen or the tab workspace.
    QWidget* currentContent() const;
    void setLeadingInset(double points);

    // The tabs and the selection as the tab bar gets them; tab ids are tabText() of their ids.
    std::vector<KelvoTerminalTabItem> unifiedTabs() const;
    std::optional<KelvoHostWorkspaceTabID> effectiveSelectedTab() const;
    static QString tabText(const KelvoHostWorkspaceTabID& tab);
    static std::optional<KelvoHostWorkspaceTabID> tabID(const QString& text);
    // The context menu of one tab.
    void fillTabMenu(QMenu& menu, const KelvoTerminalTabItem& item);

    // Shell actions, also used by the home overview.
    void openTerminal(const KelvoTerminalSummary& terminal);
    void createShell();
    // The title a shell's card and its confirmations use.
    std::string cardTitle(const KelvoTerminalSummary& terminal) const;
    // The files of the project tab shown, if one is.
    KelvoRemoteFilesView* filesView() const { return files_.get(); }

    // The modal presentations and their values.
    QPointer<KelvoPageAlert> noticeAlert() const { return noticeAlert_; }
    QPointer<QDialog> folderSheet() const { return folderSheet_; }
    void showFolderSheet();
    static QString noticeTitle(const std::optional<std::string>& error, const std::optional<std::string>& readOnly);
    const std::optional<KelvoTerminalSummary>& renameTarget() const { return renameTarget_; }
    QPointer<KelvoPageAlert> renameDialog() const { return renameDialog_; }
    QLineEdit* renameField() const;
    void saveRename();
    void cancelRename();
    const std::optional<KelvoHostOverviewAction>& pendingOverviewAction() const { return pendingOverviewAction_; }
    void setPendingOverviewAction(std::optional<KelvoHostOverviewAction> action);
    QPointer<KelvoPageAlert> confirmationDialog() const { return confirmationDialog_; }
    // The confirmation dialog's action button; "取消" is the dialog's other button.
    void confirmOverviewAction();
    void cancelOverviewAction();

private:
    void scheduleRebuild();
    void rebuild();
    void rebuildTabs();
    void showSelectedContent();
    void rebuildOverview();
    void syncNoticeAlert();
    void syncRenameDialog();
    void syncConfirmationDialog();
    void startRename(const KelvoTerminalSummary& terminal);
    void openChosenFolder(const std::string& path, const std::string& title);
    std::optional<KelvoTerminalSummary> terminalTab(const std::string& id) const;
    void start(asio::awaitable<void> task);

    std::shared_ptr<KelvoHostWorkspace> workspace_;
    KelvoHostTabBinding selectedTab_;
    QStackedWidget* stack_;
    KelvoHostConnectScreen* connectScreen_;
    KelvoTerminalWorkspaceView* tabs_;
    std::unique_ptr<KelvoHostOverview> overview_;
    std::unique_ptr<QWidget> opening_;
    std::unique_ptr<KelvoTerminalSurface> surface_;
    std::unique_ptr<KelvoRemoteFilesView> files_;
    QAction* connectAction_;
    bool rebuildScheduled_ = false;

    std::optional<KelvoTerminalSummary> renameTarget_;
    QString renameName_;
    std::set<KelvoUUID> detachedProjectIDs_;
    std::optional<KelvoHostOverviewAction> pendingOverviewAction_;
    QPointer<KelvoPageAlert> noticeAlert_;
    QPointer<KelvoPageAlert> renameDialog_;
    QPointer<QDialog> folderSheet_;
    QPointer<KelvoPageAlert> confirmationDialog_;
};

} // namespace kelvo
