/*
 * Merges a local snapshot of hosts with the entries kept in the keychain and writes back those
 * that differ. The blocking work runs on the executor of thread_: it loads and checks the stored
 * items, merges, then saves. One unreadable item fails the whole call before anything is written.
 * A failure while saving leaves the earlier saves in place.
 */
#include <KelvoApp/Sync/KelvoHostKeychainStore.h>

#include <KelvoApp/Support/KelvoBackgroundWork.h>
#include <KelvoApp/Support/KelvoDecodingError.h>
#include <KelvoApp/Sync/KelvoHostSyncError.h>
#include <KelvoCore/Trust/KelvoKeychain.h>
#include <KelvoCore/Trust/KelvoSecretServiceBackend.h>

#include <nlohmann/json.hpp>

#include <map>

namespace kelvo {

// An empty access group counts as none, so queries then carry no group.
KelvoHostKeychainStore::KelvoHostKeychainStore(std::shared_ptr<KelvoKeychainBackend> backend, std::string service,
    std::optional<std::string> accessGroup)
    : backend_(std::move(backend))
    , service_(std::move(service))
    , accessGroup_(accessGroup && !accessGroup->empty() ? std::move(accessGroup) : std::nullopt)
{
}

std::shared_ptr<KelvoHostKeychainStore> KelvoHostKeychainStore::shared()
{
    static const auto store = std::make_shared<KelvoHostKeychainStore>(
        std::make_shared<KelvoSecretServiceBackend>(), defaultService, KelvoKeychain::configuredAccessGroup());
    return store;
}

// The lambda owns its copy of the snapshot but only borrows this, so the store must stay alive
// until the work ends, even if the waiting caller is cancelled.
asio::awaitable<KelvoHostSyncSnapshot> KelvoHostKeychainStore::synchronize(KelvoHostSyncSnapshot local)
{
    // Not a coroutine itself: g++ 12 mishandles a coroutine parameter moved into a capture.
    return runBlocking(thread_.get_executor(), [this, local = std::move(local)] { return synchronizeNow(local); });
}

KelvoHostSyncSnapshot KelvoHostKeychainStore::synchronizeNow(const KelvoHostSyncSnapshot& local)
{
    std::vector<KelvoHostSyncEntry> stored = loadEntries();
    KelvoHostSyncSnapshot merged = KelvoHostSyncSnapshot::merge(local, KelvoHostSyncSnapshot{stored});
    // Several items of one host can come back only from several access groups; the newest counts.
    KelvoHostSyncEntriesByHost storedByID;
    for (const KelvoHostSyncEntry& entry : stored)
        keepNewestPerHost(storedByID, entry);
    for (const KelvoHostSyncEntry& entry : merged.entries) {
        auto known = storedByID.find(entry.profile.id);
        // Entries equal to the newest stored one are skipped, so only new or changed hosts cause a
        // write.
        if (known != storedByID.end() && known->second == entry)
            continue;
        save(entry);
    }
    return merged;
}

std::vector<KelvoHostSyncEntry> KelvoHostKeychainStore::loadEntries()
{
    // The query names no account, so that it covers the items of all hosts.
    KelvoKeychainQuery query{service_, std::nullopt, KelvoKeychainStore::synchronized, std::nullopt};
    applyAccessGroup(query);
    KelvoKeychainFound found = backend_->find(query, true);
    // Finding nothing is a normal result and must be caught before check, which would throw.
    if (found.status.code == KelvoKeychainStatus::itemNotFound)
        return {};
    check(found.status);
    std::vector<KelvoHostSyncEntry> entries;
    entries.reserve(found.items.size());
    for (const KelvoKeychainItem& item : found.items) {
        if (!item.data)
            throw KelvoHostSyncError::invalidRecord();
        const std::vector<std::uint8_t>& bytes = item.data->bytes();
        KelvoHostSyncEntry entry;
        try {
            nlohmann::json object = nlohmann::json::parse(bytes.begin(), bytes.end());
            entry = KelvoHostSyncEntry::fromJSON(object);
        } catch (const std::exception&) {
            throw KelvoHostSyncError::invalidRecord();
        }
        // save files each entry under its own id, so an item whose account disagrees would not be
        // the one it updates.
        if (entry.profile.id.uppercaseText() != item.account)
            throw KelvoHostSyncError::invalidRecord();
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Adds first and updates only when the item turns out to exist, so new and known hosts need no
// separate lookup.
void KelvoHostKeychainStore::save(const KelvoHostSyncEntry& entry)
{
    const std::string json = entry.json().dump();
    // The span borrows the text's buffer, so json has to outlive both backend calls.
    std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(json.data()), json.size());
    KelvoKeychainQuery item = baseQuery(entry.profile.id);
    KelvoKeychainStatus added = backend_->add(item, itemLabel, std::nullopt, data);
    if (added.code == KelvoKeychainStatus::duplicateItem) {
        check(backend_->update(item, itemLabel, data));
        return;
    }
    check(added);
}

KelvoKeychainQuery KelvoHostKeychainStore::baseQuery(const KelvoUUID& id) const
{
    KelvoKeychainQuery query{service_, id.uppercaseText(), KelvoKeychainStore::synchronized, std::nullopt};
    applyAccessGroup(query);
    return query;
}

void KelvoHostKeychainStore::applyAccessGroup(KelvoKeychainQuery& query) const
{
    if (accessGroup_)
        query.accessGroup = accessGroup_;
}

// Turns any status that is not ok into an exception; codes with an expected meaning, such as
// duplicateItem, are handled before calling it.
void KelvoHostKeychainStore::check(const KelvoKeychainStatus& status)
{
    if (!status.ok())
        throw KelvoHostSyncError::status(status.code, status.message);
}

} // namespace kelvo
