/*
 * Keeps a window's shell sessions and tells listeners when to read them again. Each session's
 * changed() is passed on as the workspace's own, so a view needs only one connection for list,
 * selection, title and status.
 */
#include <KelvoUI/LocalShell/KelvoLocalShellWorkspace.h>

#include <KelvoUI/LocalShell/KelvoLocalShellSession.h>

namespace kelvo {

KelvoLocalShellWorkspace::KelvoLocalShellWorkspace(QObject* parent)
    : QObject(parent)
{
}

KelvoLocalShellWorkspace::~KelvoLocalShellWorkspace()
{
    for (const auto& session : tabs_.sessions())
        session->terminate();
}

void KelvoLocalShellWorkspace::setSelectedSessionID(std::optional<KelvoUUID> id)
{
    tabs_.select(id);
    emit changed();
}

KelvoLocalShellSession* KelvoLocalShellWorkspace::selectedSession() const
{
    return tabs_.selected();
}

KelvoLocalShellSession* KelvoLocalShellWorkspace::session(const KelvoUUID& id) const
{
    return tabs_.find(id);
}

void KelvoLocalShellWorkspace::activate()
{
    if (tabs_.sessions().empty())
        newShell();
}

void KelvoLocalShellWorkspace::newShell()
{
    // The number is taken before the session is added: with two open, the new one is "Local 3".
    auto session = std::make_shared<KelvoLocalShellSession>(int(tabs_.sessions().size()) + 1);
    connect(session.get(), &KelvoLocalShellSession::changed, this, &KelvoLocalShellWorkspace::changed);
    tabs_.add(std::move(session));
    emit changed();
}

void KelvoLocalShellWorkspace::close(KelvoLocalShellSession& session)
{
    session.terminate();
    // The returned pointer keeps the session alive until the end of this method, even if the list
    // held the last other owner.
    const auto closed = tabs_.remove(session.id());
    if (!closed)
        return;
    // A late exit report from the closed session must no longer reach the workspace's listeners.
    closed->disconnect(this);
    emit changed();
}

} // namespace kelvo
