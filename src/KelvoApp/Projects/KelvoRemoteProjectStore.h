#pragma once

#include <KelvoApp/Projects/KelvoRemoteProjectState.h>
#include <KelvoCore/Support/KelvoUUID.h>

#include <QSettings>

#include <memory>

namespace kelvo {

// Each host's remote projects across launches: one snapshot document per host, stored as a
// data value in the user defaults. No cache: every load reads anew, every save replaces.
// Main thread only.
class KelvoRemoteProjectStore {
public:
    explicit KelvoRemoteProjectStore(std::shared_ptr<QSettings> defaults);

    // The host's normalised snapshot, or the empty one when nothing usable is stored (nothing,
    // a text value, a document that does not decode, or one of a later version). What cannot
    // be used is left stored until the next save for that host.
    KelvoRemoteWorkspaceSnapshot load(const KelvoUUID& hostID) const;
    // Stores the snapshot's normalised form for the host, replacing what was there.
    void save(const KelvoRemoteWorkspaceSnapshot& snapshot, const KelvoUUID& hostID);

private:
    QString key(const KelvoUUID& hostID) const;

    std::shared_ptr<QSettings> defaults_;
    const QString keyPrefix_ = QStringLiteral("kelvo.remote-projects.v1.");
};

} // namespace kelvo
