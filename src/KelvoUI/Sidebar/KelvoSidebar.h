#pragma once

#include <KelvoApp/Model/KelvoHostProfile.h>
#include <KelvoApp/Navigation/KelvoSidebarSelection.h>

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <set>
#include <vector>

class QMenu;
class QPushButton;
class QVBoxLayout;

namespace kelvo {

class KelvoSidebarRow;

// The window's first column: the brand header with the key-manager, settings and application-menu
// buttons, the local entries and the saved hosts with the add-host row. It keeps no state: the
// window passes the hosts and the effective selection, and hears what the user does through the
// actions.
class KelvoSidebar : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void(const KelvoSidebarSelection&)> select;
        std::function<void()> addHost;
        std::function<void(const KelvoHostProfile&)> editHost;
        std::function<void(const KelvoHostProfile&)> askToDeleteHost;
        // The list's own delete of host rows, by their positions.
        std::function<void(const std::set<std::size_t>&)> deleteHosts;
        std::function<void(const KelvoUUID&)> disconnectHost;
        std::function<bool(const KelvoUUID&)> isHostConnected;
        std::function<void()> showKeyManager;
        std::function<void()> showSettings;
    };

    explicit KelvoSidebar(Actions actions, QWidget* parent = nullptr);

    void setContent(const std::vector<KelvoHostProfile>& hosts, const std::optional<KelvoSidebarSelection>& selection);

    KelvoSidebarRow& localShellRow() const { return *localShell_; }
    KelvoSidebarRow& serialRow() const { return *serial_; }
    const std::vector<KelvoSidebarRow*>& hostRows() const { return hostRows_; }
    QPushButton& addHostButton() const { return *addHost_; }
    QPushButton& keyManagerButton() const { return *keys_; }
    QPushButton& settingsButton() const { return *settings_; }
    // Opens the application's menu, which the window owns.
    QPushButton& applicationMenuButton() const { return *applicationMenu_; }
    void setApplicationMenu(QMenu* menu);
    // The context menu's items for a host row, as shown.
    void fillHostMenu(class QMenu& menu, const KelvoHostProfile& host);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Actions actions_;
    QVBoxLayout* hostList_;
    KelvoSidebarRow* localShell_;
    KelvoSidebarRow* serial_;
    std::vector<KelvoSidebarRow*> hostRows_;
    QPushButton* addHost_;
    QPushButton* keys_;
    QPushButton* settings_;
    QPushButton* applicationMenu_;
    QPointer<QMenu> menu_;
};

} // namespace kelvo
