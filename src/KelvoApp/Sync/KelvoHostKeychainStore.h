#pragma once

#include <KelvoApp/Sync/KelvoHostSyncStoring.h>
#include <KelvoCore/Trust/KelvoKeychainBackend.h>

#include <asio/thread_pool.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvo {

// The host records as keyring items, one per host under its upper-case id, each holding the
// host's newest entry as JSON. Items are only added or updated, never removed: a deleted host
// keeps its tombstone. The Secret Service keeps them on this machine; the merge, tombstones and
// writes of only what changed work as they would with a keyring that travels between devices.
// Every run happens on the store's own thread, one at a time.
class KelvoHostKeychainStore final : public KelvoHostSyncStoring {
public:
    static constexpr const char* defaultService = "app.kelvo-shell.hosts.v1";
    static constexpr const char* itemLabel = "Kelvo Host";

    // An empty access group counts as none.
    explicit KelvoHostKeychainStore(std::shared_ptr<KelvoKeychainBackend> backend, std::string service = defaultService,
        std::optional<std::string> accessGroup = std::nullopt);

    // Over the Secret Service, with the access group of the identity keychain.
    static std::shared_ptr<KelvoHostKeychainStore> shared();

    // Reads every stored entry, merges (local first, so an exact tie keeps the local entry),
    // writes each merged entry that differs from the stored one and returns the merge. The
    // first failing write ends the run; the writes before it stay.
    asio::awaitable<KelvoHostSyncSnapshot> synchronize(KelvoHostSyncSnapshot local) override;

private:
    KelvoHostSyncSnapshot synchronizeNow(const KelvoHostSyncSnapshot& local);
    std::vector<KelvoHostSyncEntry> loadEntries();
    void save(const KelvoHostSyncEntry& entry);
    KelvoKeychainQuery baseQuery(const KelvoUUID& id) const;
    void applyAccessGroup(KelvoKeychainQuery& query) const;
    static void check(const KelvoKeychainStatus& status);

    std::shared_ptr<KelvoKeychainBackend> backend_;
    std::string service_;
    std::optional<std::string> accessGroup_;
    asio::thread_pool thread_{1};
};

} // namespace kelvo
