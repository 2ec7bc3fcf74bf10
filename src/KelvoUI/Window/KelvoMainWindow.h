#pragma once

// Qt first: moc cannot read the standard comparison header when it comes first.
#include <QPointer>
#include <QWidget>

#include <KelvoApp/Model/KelvoAppModel.h>
#include <KelvoApp/Navigation/KelvoHostNavigationState.h>
#include <KelvoApp/Navigation/KelvoSidebarSelection.h>
#include <KelvoUI/Serial/KelvoSerialWorkspace.h>
#include <KelvoUI/Window/KelvoRestart.h>

#include <asio/cancellation_signal.hpp>

#include <memory>
#include <optional>
#include <set>

class QMenu;
class QMessageBox;
class QSplitter;
class QStackedWidget;

namespace kelvo {

class KelvoAppModelWorkspace;
class KelvoConnectionsOverview;
class KelvoHostEditor;
class KelvoKeyManagerSheet;
class KelvoLocalShellWorkspace;
class KelvoLocalShellWorkspaceView;

class KelvoSerialWorkspaceView;
class KelvoSettingsView;
class KelvoSidebar;

// One main window: the sidebar and the page of its selection side by side, with the window's
// sheets, error alert and delete confirmation. It owns its application model and its local
// shells, and runs host sync while it lives.
class KelvoMainWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr int minimumWidth = 980;
    static constexpr int minimumHeight = 620;
    static constexpr int defaultWidth = 1220;
    static constexpr int defaultHeight = 780;

    // `model` none makes the application's own, `serialWorkspace` none lists the system's ports.
    explicit KelvoMainWindow(std::unique_ptr<KelvoAppModel> model = nullptr,
        std::unique_ptr<KelvoSerialWorkspace> serialWorkspace = nullptr, QWidget* parent = nullptr);
    ~KelvoMainWindow() override;

    KelvoAppModel& model() const { return *model_; }
    KelvoLocalShellWorkspace& localShellWorkspace() const { return *localShellWorkspace_; }
    KelvoSidebar& sidebar() const { return *sidebar_; }
    KelvoConnectionsOverview& overview() const { return *overview_; }
    KelvoLocalShellWorkspaceView& localShellPage() const { return *localShellPage_; }
    KelvoSerialWorkspace& serialWorkspace() const { return *serialWorkspace_; }
    KelvoSerialWorkspaceView& serialPage() const { return *serialPage_; }
    QSplitter& splitter() const { return *splitter_; }
    // The page the detail column shows.
    QWidget* detailPage() const;
    QPointer<KelvoHostEditor> hostEditor() const { return hostEditor_; }
    QPointer<KelvoKeyManagerSheet> keyManager() const { return keyManager_; }
    void showKeyManager();
    QPointer<KelvoSettingsView> settings() const { return settings_; }
    void showSettings();
    QPointer<QMessageBox> errorAlert() const { return errorAlert_; }
    QPointer<QMessageBox> deleteConfirmation() const { return deleteConfirmation_; }

    const std::optional<KelvoSidebarSelection>& sidebarSelection() const { return sidebarSelection_; }
    std::optional<KelvoSidebarSelection> effectiveSelection() const;
    void select(const std::optional<KelvoSidebarSelection>& selection);
    KelvoHostNavigationState& hostNavigationState() { return hostNavigationState_; }

    void editHost(const std::optional<KelvoHostProfile>& host);
    void askToDeleteHost(const KelvoHostProfile& host);
    // Asks, then starts a new instance and quits this one.
    void restart();
    void setRestartSteps(KelvoRestartSteps steps) { restartSteps_ = std::move(steps); }
    QPointer<QMessageBox> restartConfirmation() const { return restartConfirmation_; }
    QPointer<QMessageBox> restartFailure() const { return restartFailure_; }
    // New window, restart, then quit, as the sidebar's menu button shows them.
    QMenu& applicationMenu() const { return *applicationMenu_; }

signals:
    // The user asked for another window (Ctrl+Shift+N or the application menu).
    void newWindowRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void firstSelection();
    void selectedHostChanged();
    void hostsChanged();
    void deleteHostsAt(const std::set<std::size_t>& offsets);
    void showError();
    // A locked keyring's alert offers the keyring's own unlock prompt.
    void offerKeyringUnlock();
    void refresh();
    void refreshDetail();
    void updateLeadingInset();
    void launchNewInstance();

    std::unique_ptr<KelvoAppModel> model_;
    std::unique_ptr<KelvoLocalShellWorkspace> localShellWorkspace_;
    std::unique_ptr<KelvoSerialWorkspace> serialWorkspace_;
    std::optional<KelvoSidebarSelection> sidebarSelection_;
    KelvoHostNavigationState hostNavigationState_;
    QSplitter* splitter_;
    KelvoSidebar* sidebar_;
    QStackedWidget* detail_;
    KelvoConnectionsOverview* overview_;
    KelvoLocalShellWorkspaceView* localShellPage_;
    KelvoSerialWorkspaceView* serialPage_;
    QPointer<QWidget> hostPage_;
    std::weak_ptr<KelvoAppModelWorkspace> hostPageWorkspace_;
    QPointer<KelvoHostEditor> hostEditor_;
    QPointer<KelvoKeyManagerSheet> keyManager_;
    QPointer<KelvoSettingsView> settings_;
    QPointer<QMessageBox> errorAlert_;
    QPointer<QMessageBox> deleteConfirmation_;
    QMenu* applicationMenu_;
    KelvoRestartSteps restartSteps_ = KelvoRestartSteps::application();
    QPointer<QMessageBox> restartConfirmation_;
    QPointer<QMessageBox> restartFailure_;
    std::shared_ptr<asio::cancellation_signal> hostSyncCancel_;
};

} // namespace kelvo
