#pragma once

// The sync folder: versioned host records, their merge and their keyring store.

#include <KelvoApp/Sync/KelvoHostSyncEntry.h>

#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

// A list of host records, tombstones included. Any order and duplicates are allowed; a merge
// result holds one entry per host, sorted by host id.
struct KelvoHostSyncSnapshot {
    std::vector<KelvoHostSyncEntry> entries;

    // The profiles of the live entries, sorted by name (stable, case-insensitive, locale-aware).
    std::vector<KelvoHostProfile> activeHosts() const;

    // The newest version of every host of either snapshot; on an exact tie the one seen first
    // (the first snapshot's, or the earlier within one) stays.
    static KelvoHostSyncSnapshot merge(const KelvoHostSyncSnapshot& first, const KelvoHostSyncSnapshot& second);

    friend bool operator==(const KelvoHostSyncSnapshot&, const KelvoHostSyncSnapshot&) = default;

    // Compact JSON: {"entries":[...]}.
    std::string json() const;
    // Throws KelvoDecodingError for anything but such a document with only readable entries.
    static KelvoHostSyncSnapshot fromJSON(std::string_view text);
};

} // namespace kelvo
