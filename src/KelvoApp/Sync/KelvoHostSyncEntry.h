#pragma once

#include <KelvoApp/Model/KelvoHostProfile.h>

#include <map>

namespace kelvo {

// One version of a host's record, live or deleted (a tombstone). Times are seconds since
// 00:00:00 UTC on 1 January 2001.
struct KelvoHostSyncEntry {
    KelvoHostProfile profile;
    double modifiedAt = 0;
    KelvoUUID mutationID;
    bool isDeleted = false;

    static double currentTime();

    // A live version of the profile with a fresh mutation id.
    static KelvoHostSyncEntry active(KelvoHostProfile profile, double at = currentTime());
    // A tombstone of this record with a fresh mutation id; the profile stays.
    KelvoHostSyncEntry deleting(double at = currentTime()) const;

    // Later modifiedAt wins; on a tie, the mutation id that sorts later.
    bool isNewerThan(const KelvoHostSyncEntry& other) const;

    friend bool operator==(const KelvoHostSyncEntry&, const KelvoHostSyncEntry&) = default;

    nlohmann::json json() const;
    // Throws KelvoDecodingError when a key is missing or of the wrong kind.
    static KelvoHostSyncEntry fromJSON(const nlohmann::json& object);
};

using KelvoHostSyncEntriesByHost = std::map<KelvoUUID, KelvoHostSyncEntry>;

// Records the entry under its host unless a newer one of that host is there already.
void keepNewestPerHost(KelvoHostSyncEntriesByHost& byHost, const KelvoHostSyncEntry& entry);

} // namespace kelvo
