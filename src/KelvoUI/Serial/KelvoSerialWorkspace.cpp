/*
 * Owns a window's serial sessions and the last port listing, and tells its listeners when either
 * changes. Each session's changed signal is relayed as the workspace's own, so a view needs only
 * one connection to follow tabs, selection and status.
 */
#include <KelvoUI/Serial/KelvoSerialWorkspace.h>

#include <KelvoApp/Serial/KelvoSerialConnection.h>
#include <KelvoApp/Serial/KelvoSerialPortDiscovery.h>
#include <KelvoUI/Serial/KelvoSerialSession.h>

namespace kelvo {

// An empty lister or prefix list selects the system default, so an empty prefix list cannot mean
// that no device is allowed.
KelvoSerialWorkspace::KelvoSerialWorkspace(PortLister listPorts, std::vector<std::string> devicePrefixes, QObject* parent)
    : QObject(parent)
    , listPorts_(listPorts ? std::move(listPorts) : PortLister([] { return KelvoSerialPortDiscovery::availablePorts(); }))
    , devicePrefixes_(devicePrefixes.empty() ? KelvoSerialConnection::serialDevicePrefixes() : std::move(devicePrefixes))
{
}

KelvoSerialWorkspace::~KelvoSerialWorkspace()
{
    // Releasing a window lets go of its ports.
    for (const auto& session : tabs_.sessions())
        session->close();
}

void KelvoSerialWorkspace::setSelectedSessionID(std::optional<KelvoUUID> id)
{
    tabs_.select(id);
    emit changed();
}

KelvoSerialSession* KelvoSerialWorkspace::selectedSession() const
{
    return tabs_.selected();
}

KelvoSerialSession* KelvoSerialWorkspace::session(const KelvoUUID& id) const
{
    return tabs_.find(id);
}

void KelvoSerialWorkspace::refreshPorts()
{
    availablePorts_ = listPorts_();
    emit availablePortsChanged();
}

void KelvoSerialWorkspace::connect(const KelvoSerialConfiguration& configuration)
{
    auto session = std::make_shared<KelvoSerialSession>(configuration, devicePrefixes_);
    // Connected before the session is added, so no change of a listed session goes unrelayed.
    QObject::connect(session.get(), &KelvoSerialSession::changed, this, &KelvoSerialWorkspace::changed);
    tabs_.add(std::move(session));
    emit changed();
    refreshPorts();
}

void KelvoSerialWorkspace::close(KelvoSerialSession& session)
{
    session.close();
    // The returned pointer keeps the session alive to the end of this function, even if the tabs
    // were its last owner.
    const auto closed = tabs_.remove(session.id());
    if (!closed)
        return;
    // A session still held elsewhere must no longer report through this workspace.
    closed->disconnect(this);
    emit changed();
}

} // namespace kelvo
