/*
 * Decides for each operation whether the keyring or a file store handles it. The four item
 * operations pass a lambda to route(), which runs it on the chosen backend with a query that may
 * have been rewritten to suit the files. Keys and their records live in two separate file stores,
 * and neither is consulted unless fileStoreChosen_ is set. For legacy queries, find and remove
 * also consult the records, so that names and deletions stay in step with the key files.
 */
#include <KelvoCore/Trust/KelvoSystemKeychainBackend.h>

#include <KelvoCore/Trust/KelvoKeychain.h>
#include <KelvoCore/Trust/KelvoSecretServiceBackend.h>

namespace kelvo {

namespace {

using Status = KelvoKeychainStatus;

// These overloads let route() read the status of either result type.
const Status& statusOf(const Status& status) { return status; }
const Status& statusOf(const KelvoKeychainFound& found) { return found.status; }

} // namespace

// The records go beside the key directory, not inside it: keys in "/a/keys" put them in
// "/a/identity-records".
KelvoSystemKeychainBackend::KelvoSystemKeychainBackend(std::shared_ptr<KelvoKeychainBackend> keyring,
    std::filesystem::path directory, bool fileStoreChosen)
    : keyring_(std::move(keyring))
    , keys_(std::make_shared<KelvoFileKeyStore>(directory, KelvoKeychain::identityService))
    , records_(std::make_shared<KelvoFileKeyStore>(directory.parent_path() / "identity-records",
          KelvoKeychain::identityMetadataService))
    , fileStoreChosen_(fileStoreChosen)
{
}

std::shared_ptr<KelvoSystemKeychainBackend> KelvoSystemKeychainBackend::shared()
{
    // Built once, on the first call, so later changes to the environment do not alter the choice
    // of store.
    static auto backend = std::make_shared<KelvoSystemKeychainBackend>(std::make_shared<KelvoSecretServiceBackend>(),
        KelvoFileKeyStore::defaultDirectory(), KelvoFileKeyStore::enabledByEnvironment());
    return backend;
}

// An empty or locked keyring counts as available; the probe reads no secrets.
bool KelvoSystemKeychainBackend::keyringAvailable()
{
    KelvoKeychainQuery probe{KelvoKeychain::identityService, std::nullopt, KelvoKeychainStore::synchronized, std::nullopt};
    return keyring_->find(probe, false).status.code != Status::missingEntitlement;
}

bool KelvoSystemKeychainBackend::keyringHasPlaceForNewKeys() { return keyring_->hasPlaceForNewItems(); }

// Only keys are served as legacy items; a legacy query for records gets nullptr.
KelvoFileKeyStore* KelvoSystemKeychainBackend::legacyStore(const KelvoKeychainQuery& query) const
{
    return fileStoreChosen_ && query.service == KelvoKeychain::identityService ? keys_.get() : nullptr;
}

// Gives nullptr when the files may not stand in, as for the dataProtection store or an unknown
// service. It rewrites its argument, so route() passes a copy while the keyring may still be
// tried.
KelvoFileKeyStore* KelvoSystemKeychainBackend::fileStoreInPlaceOfKeyring(KelvoKeychainQuery& query) const
{
    if (!fileStoreChosen_ || query.store != KelvoKeychainStore::synchronized)
        return nullptr;
    KelvoFileKeyStore* store = query.service == KelvoKeychain::identityService ? keys_.get()
        : query.service == KelvoKeychain::identityMetadataService              ? records_.get()
                                                                               : nullptr;
    // The files know one store and no access groups.
    query.store = KelvoKeychainStore::legacy;
    query.accessGroup.reset();
    return store;
}

template <typename Result, typename Operation>
Result KelvoSystemKeychainBackend::route(KelvoKeychainQuery query, Result notFound, Operation operation)
{
    // Legacy queries do not reach the keyring; without a file store for them the caller's notFound
    // is the answer.
    if (query.store == KelvoKeychainStore::legacy) {
        KelvoFileKeyStore* store = legacyStore(query);
        return store ? operation(*store, query) : notFound;
    }
    // A keyring without a default collection could take no new key: the chosen files stand in
    // for it whole, as for a missing keyring, so that keys never straddle the two.
    if (fileStoreChosen_ && !keyring_->hasPlaceForNewItems()) {
        KelvoKeychainQuery inPlace = query;
        if (KelvoFileKeyStore* store = fileStoreInPlaceOfKeyring(inPlace))
            return operation(*store, inPlace);
    }
    // Only missingEntitlement leads on to the files; a locked keyring's interactionNotAllowed is
    // returned as it is. With no session bus, hasPlaceForNewItems() answers true, so the operation
    // fails here first and then runs on the files.
    Result result = operation(*keyring_, query);
    if (statusOf(result).code != Status::missingEntitlement)
        return result;
    KelvoFileKeyStore* store = fileStoreInPlaceOfKeyring(query);
    return store ? operation(*store, query) : result;
}

KelvoKeychainStatus KelvoSystemKeychainBackend::add(const KelvoKeychainQuery& item, const std::string& label,
    const std::optional<std::string>& description, std::span<const std::uint8_t> data)
{
    // With no file store to take a legacy item, an add reports missingEntitlement, where the other
    // operations report itemNotFound.
    return route(item, Status{Status::missingEntitlement, {}},
        [&](KelvoKeychainBackend& backend, const KelvoKeychainQuery& query) {
            return backend.add(query, label, description, data);
        });
}

KelvoKeychainStatus KelvoSystemKeychainBackend::update(const KelvoKeychainQuery& query, const std::string& label,
    std::span<const std::uint8_t> data)
{
    return route(query, Status{Status::itemNotFound, {}},
        [&](KelvoKeychainBackend& backend, const KelvoKeychainQuery& routed) {
            return backend.update(routed, label, data);
        });
}

KelvoKeychainFound KelvoSystemKeychainBackend::find(const KelvoKeychainQuery& query, bool withData)
{
    KelvoKeychainFound found = route(query, KelvoKeychainFound{{Status::itemNotFound, {}}, {}},
        [&](KelvoKeychainBackend& backend, const KelvoKeychainQuery& routed) { return backend.find(routed, withData); });
    // Tests the caller's query, not the rewritten one, so names are replaced only when the key
    // files were asked for directly.
    if (query.store == KelvoKeychainStore::legacy && legacyStore(query))
        nameFromRecords(found.items);
    return found;
}

KelvoKeychainStatus KelvoSystemKeychainBackend::remove(const KelvoKeychainQuery& query)
{
    Status status = route(query, Status{Status::itemNotFound, {}},
        [&](KelvoKeychainBackend& backend, const KelvoKeychainQuery& routed) { return backend.remove(routed); });
    // A key leaving the files, deleted or moved into the keyring, leaves no record behind that
    // would list it again once the files stand in for the keyring.
    if (status.ok() && query.store == KelvoKeychainStore::legacy && legacyStore(query))
        records_->remove(recordQuery(query.account));
    // The result of removing the record is dropped, so a key that had no record still counts as
    // removed.
    return status;
}

KelvoKeychainQuery KelvoSystemKeychainBackend::recordQuery(const std::optional<std::string>& account)
{
    // The store is legacy and the access group empty because fileStoreInPlaceOfKeyring() rewrites
    // queries that way before records reach the files.
    return {KelvoKeychain::identityMetadataService, account, KelvoKeychainStore::legacy, std::nullopt};
}

// A rename while the files stood in for the keyring reached only the key's record, so its name
// wins over the label the key file was written with.
void KelvoSystemKeychainBackend::nameFromRecords(std::vector<KelvoKeychainItem>& items) const
{
    for (KelvoKeychainItem& item : items) {
        KelvoKeychainFound record = records_->find(recordQuery(item.account), false);
        // A key without a record, or whose record has no label, keeps its own label. front()
        // relies on a successful find returning at least one item.
        if (record.status.ok() && record.items.front().label)
            item.label = record.items.front().label;
    }
}

void KelvoSystemKeychainBackend::unlock(KelvoKeychainUnlockFinished finished)
{
    // Goes to the keyring even when the file store is chosen.
    keyring_->unlock(std::move(finished));
}

} // namespace kelvo
