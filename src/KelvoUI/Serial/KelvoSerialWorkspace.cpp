#include <KelvoUI/Serial/KelvoSerialWorkspace.h>

#include <KelvoApp/Serial/KelvoSerialConnection.h>
#include <KelvoApp/Serial/KelvoSerialPortDiscovery.h>
#include <KelvoUI/Serial/KelvoSerialSession.h>

#include <algorithm>

namespace kelvo {

KelvoSerialWorkspace::KelvoSerialWorkspace(PortLister listPorts, std::vector<std::string> devicePrefixes, QObject* parent)
    : QObject(parent)
    , listPorts_(listPorts ? std::move(listPorts) : PortLister([] { return KelvoSerialPortDiscovery::availablePorts(); }))
    , devicePrefixes_(devicePrefixes.empty() ? KelvoSerialConnection::serialDevicePrefixes() : std::move(devicePrefixes))
{
    refreshPorts();
}

KelvoSerialWorkspace::~KelvoSerialWorkspace()
{
    // Releasing a window lets go of its ports.
    for (const auto& session : sessions_)
        session->close();
}

void KelvoSerialWorkspace::setSelectedSessionID(std::optional<KelvoUUID> id)
{
    selectedSessionID_ = id;
    emit changed();
}

KelvoSerialSession* KelvoSerialWorkspace::selectedSession() const
{
    return selectedSessionID_ ? session(*selectedSessionID_) : nullptr;
}

KelvoSerialSession* KelvoSerialWorkspace::session(const KelvoUUID& id) const
{
    const auto found = std::find_if(sessions_.begin(), sessions_.end(), [&](const auto& s) { return s->id() == id; });
    return found == sessions_.end() ? nullptr : found->get();
}

void KelvoSerialWorkspace::refreshPorts()
{
    availablePorts_ = listPorts_();
    emit availablePortsChanged();
}

void KelvoSerialWorkspace::connect(const KelvoSerialConfiguration& configuration)
{
    auto session = std::make_shared<KelvoSerialSession>(configuration, devicePrefixes_);
    QObject::connect(session.get(), &KelvoSerialSession::changed, this, &KelvoSerialWorkspace::changed);
    sessions_.push_back(session);
    selectedSessionID_ = session->id();
    emit changed();
    refreshPorts();
}

void KelvoSerialWorkspace::close(KelvoSerialSession& session)
{
    session.close();
    const auto found
        = std::find_if(sessions_.begin(), sessions_.end(), [&](const auto& s) { return s->id() == session.id(); });
    if (found == sessions_.end())
        return;
    const auto index = std::size_t(found - sessions_.begin());
    const auto closed = *found;
    sessions_.erase(found);
    if (selectedSessionID_ == closed->id()) {
        if (index < sessions_.size())
            selectedSessionID_ = sessions_[index]->id();
        else if (!sessions_.empty())
            selectedSessionID_ = sessions_.back()->id();
        else
            selectedSessionID_.reset();
    }
    closed->disconnect(this);
    emit changed();
}

} // namespace kelvo
