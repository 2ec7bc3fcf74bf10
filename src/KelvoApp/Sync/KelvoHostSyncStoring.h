#pragma once

#include <KelvoApp/Sync/KelvoHostSyncSnapshot.h>

#include <asio/awaitable.hpp>

namespace kelvo {

// Where the application model synchronises its host records: given the local snapshot, it
// stores what the shared side lacks and returns the merge of both. Failures are thrown with a
// user text.
class KelvoHostSyncStoring {
public:
    virtual ~KelvoHostSyncStoring() = default;
    virtual asio::awaitable<KelvoHostSyncSnapshot> synchronize(KelvoHostSyncSnapshot local) = 0;
};

} // namespace kelvo
