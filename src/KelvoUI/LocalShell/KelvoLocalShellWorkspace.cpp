#include <KelvoUI/LocalShell/KelvoLocalShellWorkspace.h>

#include <KelvoUI/LocalShell/KelvoLocalShellSession.h>

#include <algorithm>

namespace kelvo {

KelvoLocalShellWorkspace::KelvoLocalShellWorkspace(QObject* parent)
    : QObject(parent)
{
}

KelvoLocalShellWorkspace::~KelvoLocalShellWorkspace()
{
    for (const auto& session : sessions_)
        session->terminate();
}

void KelvoLocalShellWorkspace::setSelectedSessionID(std::optional<KelvoUUID> id)
{
    selectedSessionID_ = id;
    emit changed();
}

KelvoLocalShellSession* KelvoLocalShellWorkspace::selectedSession() const
{
    return selectedSessionID_ ? session(*selectedSessionID_) : nullptr;
}

KelvoLocalShellSession* KelvoLocalShellWorkspace::session(const KelvoUUID& id) const
{
    const auto found = std::find_if(sessions_.begin(), sessions_.end(), [&](const auto& s) { return s->id() == id; });
    return found == sessions_.end() ? nullptr : found->get();
}

void KelvoLocalShellWorkspace::activate()
{
    if (sessions_.empty())
        newShell();
}

void KelvoLocalShellWorkspace::newShell()
{
    auto session = std::make_shared<KelvoLocalShellSession>(int(sessions_.size()) + 1);
    connect(session.get(), &KelvoLocalShellSession::changed, this, &KelvoLocalShellWorkspace::changed);
    sessions_.push_back(session);
    selectedSessionID_ = session->id();
    emit changed();
}

void KelvoLocalShellWorkspace::close(KelvoLocalShellSession& session)
{
    session.terminate();
    const auto found
        = std::find_if(sessions_.begin(), sessions_.end(), [&](const auto& s) { return s->id() == session.id(); });
    if (found == sessions_.end())
        return;
    const auto index = std::size_t(found - sessions_.begin());
    // Kept alive until the list no longer names it.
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
