#pragma once

// Qt first: moc cannot read the standard comparison header when it comes first.
#include <QObject>

#include <KelvoCore/Support/KelvoUUID.h>
#include <KelvoUI/Tabs/KelvoSessionTabs.h>

#include <memory>
#include <optional>
#include <vector>

namespace kelvo {

class KelvoLocalShellSession;

// The local shells of one window in tab order, with the selected one. New sessions are
// numbered by the count of open ones; nothing here is stored.
class KelvoLocalShellWorkspace : public QObject {
    Q_OBJECT

public:
    explicit KelvoLocalShellWorkspace(QObject* parent = nullptr);
    ~KelvoLocalShellWorkspace() override;

    const std::vector<std::shared_ptr<KelvoLocalShellSession>>& sessions() const { return tabs_.sessions(); }
    const std::optional<KelvoUUID>& selectedSessionID() const { return tabs_.selectedID(); }
    void setSelectedSessionID(std::optional<KelvoUUID> id);
    KelvoLocalShellSession* selectedSession() const;
    KelvoLocalShellSession* session(const KelvoUUID& id) const;

    // Makes sure there is at least one session.
    void activate();
    // Adds a session at the end and selects it.
    void newShell();
    // Ends the session's shell and removes it; the selection moves to its neighbour.
    void close(KelvoLocalShellSession& session);

signals:
    // The list or the selection changed, or a session's title or status.
    void changed();

private:
    KelvoSessionTabs<KelvoLocalShellSession> tabs_;
};

} // namespace kelvo
