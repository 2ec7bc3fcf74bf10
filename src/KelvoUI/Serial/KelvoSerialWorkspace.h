#pragma once

// Qt first: moc cannot read the standard comparison header when it comes first.
#include <QObject>

#include <KelvoApp/Serial/KelvoSerialConfiguration.h>
#include <KelvoCore/Support/KelvoUUID.h>
#include <KelvoUI/Tabs/KelvoSessionTabs.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvo {

class KelvoSerialSession;

// The serial sessions of one window in tab order, the selected one, and the devices the
// connect sheet offers.
class KelvoSerialWorkspace : public QObject {
    Q_OBJECT

public:
    using PortLister = std::function<std::vector<std::string>()>;

    // The system's serial devices; tests pass their own lister and device prefixes.
    explicit KelvoSerialWorkspace(PortLister listPorts = {}, std::vector<std::string> devicePrefixes = {},
        QObject* parent = nullptr);
    ~KelvoSerialWorkspace() override;

    const std::vector<std::shared_ptr<KelvoSerialSession>>& sessions() const { return tabs_.sessions(); }
    const std::optional<KelvoUUID>& selectedSessionID() const { return tabs_.selectedID(); }
    void setSelectedSessionID(std::optional<KelvoUUID> id);
    KelvoSerialSession* selectedSession() const;
    KelvoSerialSession* session(const KelvoUUID& id) const;
    const std::vector<std::string>& availablePorts() const { return availablePorts_; }

    // Lists the devices again. Nothing is listed before the first call: the page and the connect
    // sheet list them as they show, so a window that never shows them never scans.
    void refreshPorts();
    // Opens a session at the end and selects it.
    void connect(const KelvoSerialConfiguration& configuration);
    // Closes the session's port and removes it; the selection moves to its neighbour.
    void close(KelvoSerialSession& session);

signals:
    void changed();
    void availablePortsChanged();

private:
    PortLister listPorts_;
    std::vector<std::string> devicePrefixes_;
    KelvoSessionTabs<KelvoSerialSession> tabs_;
    std::vector<std::string> availablePorts_;
};

} // namespace kelvo
