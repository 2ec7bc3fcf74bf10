/*
 * Stores each key as two keyring items under the same id: the private key in one service and a
 * JSON metadata record in another. New keys, imports and migrated keys all pass through
 * saveSynchronized(), which writes the key first and the record second. Listing merges the records
 * with the items of the three stores, without reading private keys. Unlocking authenticates first,
 * then reads the synchronized store, and falls back to migrateLocalIdentity() when the key is not
 * there.
 */
#include <KelvoCore/Trust/KelvoKeychain.h>

#include <KelvoCore/Trust/KelvoKeychainError.h>
#include <KelvoCore/Trust/KelvoPAMOwnerAuthenticator.h>
#include <KelvoCore/Trust/KelvoSystemKeychainBackend.h>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <thread>

namespace kelvo {

namespace {

using Status = KelvoKeychainStatus;

// Stands in for the label of an item that has none, both in listings and in migration.
constexpr const char* defaultKeyName = "Kelvo Key";
// The order matters: records() keeps the first entry it meets for an id, so the synchronized store
// takes precedence over the older two.
constexpr KelvoKeychainStore listingStores[] = {KelvoKeychainStore::synchronized, KelvoKeychainStore::dataProtection,
    KelvoKeychainStore::legacy};
constexpr KelvoKeychainStore deletionStores[] = {KelvoKeychainStore::synchronized, KelvoKeychainStore::dataProtection,
    KelvoKeychainStore::legacy};

void check(const Status& status)
{
    if (!status.ok())
        throw KelvoKeychainError::status(status.code, status.message);
}

std::span<const std::uint8_t> bytesOf(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void sortByName(std::vector<KelvoKeyRecord>& records)
{
    UErrorCode error = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getDefault(), error));
    if (U_FAILURE(error) || !collator) {
        // Without a collator the names are compared by bytes, so "Zed" comes before "alpha".
        std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        return;
    }
    // Secondary strength ignores case but not accents: "Work" and "work" compare equal, and the
    // stable sort then keeps their previous order.
    collator->setStrength(icu::Collator::SECONDARY);
    std::stable_sort(records.begin(), records.end(), [&](const KelvoKeyRecord& a, const KelvoKeyRecord& b) {
        UErrorCode compareError = U_ZERO_ERROR;
        return collator->compareUTF8(a.name, b.name, compareError) == UCOL_LESS;
    });
}

} // namespace

KelvoKeychain::KelvoKeychain(std::shared_ptr<KelvoKeychainBackend> backend,
    std::shared_ptr<KelvoOwnerAuthenticator> authenticator, std::optional<std::string> accessGroup)
    : backend_(std::move(backend))
    , authenticator_(std::move(authenticator))
    , accessGroup_(accessGroup && !accessGroup->empty() ? std::move(accessGroup) : std::nullopt)
{
}

KelvoKeychain& KelvoKeychain::shared()
{
    static KelvoKeychain keychain(KelvoSystemKeychainBackend::shared(), KelvoPAMOwnerAuthenticator::shared(),
        configuredAccessGroup());
    return keychain;
}

std::optional<std::string> KelvoKeychain::configuredAccessGroup()
{
    const char* group = std::getenv("KELVO_KEYCHAIN_ACCESS_GROUP");
    if (!group || !*group)
        return std::nullopt;
    return group;
}

std::optional<std::string> KelvoKeychain::accessGroupFor(Store store) const
{
    // Legacy items are looked up without a group, even when one is configured.
    return store == Store::legacy ? std::nullopt : accessGroup_;
}

KelvoKeychainQuery KelvoKeychain::baseQuery(const KelvoUUID& id, Store store) const
{
    return {service_, id.uppercaseText(), store, accessGroupFor(store)};
}

KelvoKeychainQuery KelvoKeychain::metadataBaseQuery(const KelvoUUID& id) const
{
    return {metadataService_, id.uppercaseText(), Store::synchronized, accessGroup_};
}

KelvoKeyRecord KelvoKeychain::create(const std::string& name, KelvoKeyAlgorithm algorithm) const
{
    KelvoIdentity identity(algorithm);
    return saveSynchronized(identity, KelvoUUID::random(), name);
}

KelvoKeyRecord KelvoKeychain::importKey(std::span<const std::uint8_t> data, const std::string& name,
    const KelvoUUID& id) const
{
    KelvoIdentity identity = KelvoIdentity::importPrivateKey(data);
    return saveSynchronized(identity, id, name);
}

KelvoKeyRecord KelvoKeychain::saveSynchronized(const KelvoIdentity& identity, const KelvoUUID& id,
    const std::string& name) const
{
    // The public key goes into the item's description, where records(store) finds it without
    // reading the secret. This add stands outside the try: if the id is already taken, it throws
    // before the rollback could remove the existing key.
    check(backend_->add(baseQuery(id, Store::synchronized), name, identity.authorizedKey(), identity.rawRepresentation()));
    KelvoKeyRecord record{id, name, identity.authorizedKey(), true};
    try {
        saveSynchronizedMetadata(record);
    } catch (...) {
        // Takes back the key just added, so that no key is left behind without its record. The
        // status is not checked, and the caller gets the original exception.
        backend_->remove(baseQuery(id, Store::synchronized));
        throw;
    }
    return record;
}

// Adds the record or, if there is one already, overwrites it. That lets rename() and migration use
// it without knowing whether the key has a record yet.
void KelvoKeychain::saveSynchronizedMetadata(const KelvoKeyRecord& record) const
{
    std::string json = record.json();
    Status status = backend_->add(metadataBaseQuery(record.id), record.name, std::nullopt, bytesOf(json));
    if (status.code == Status::duplicateItem)
        status = backend_->update(metadataBaseQuery(record.id), record.name, bytesOf(json));
    check(status);
}

std::vector<KelvoKeyRecord> KelvoKeychain::records() const
{
    // Metadata records go in first and try_emplace() never replaces, so they win over what the key
    // items say. A key labelled "Old" whose record says "New" is listed once, as "New".
    std::map<KelvoUUID, KelvoKeyRecord> byID;
    for (KelvoKeyRecord& record : synchronizedMetadataRecords())
        byID.try_emplace(record.id, std::move(record));
    for (Store store : listingStores) {
        std::vector<KelvoKeyRecord> found;
        try {
            found = records(store);
        } catch (const KelvoKeychainError& error) {
            // A store this process has no entitlement for is skipped; any other failure ends the
            // whole listing.
            if (error.isStatus(Status::missingEntitlement))
                continue;
            throw;
        }
        for (KelvoKeyRecord& record : found)
            byID.try_emplace(record.id, std::move(record));
    }
    std::vector<KelvoKeyRecord> records;
    // The map yields records in id order, so keys with equal names keep a fixed order after the
    // stable sort.
    for (auto& [id, record] : byID)
        records.push_back(std::move(record));
    sortByName(records);
    return records;
}

std::vector<KelvoKeyRecord> KelvoKeychain::synchronizedMetadataRecords() const
{
    KelvoKeychainFound found = backend_->find({metadataService_, std::nullopt, Store::synchronized, accessGroup_}, true);
    if (found.status.code == Status::itemNotFound || found.status.code == Status::missingEntitlement)
        return {};
    check(found.status);
    std::vector<KelvoKeyRecord> records;
    for (const KelvoKeychainItem& item : found.items) {
        if (!item.data)
            continue;
        // An item that does not parse is left out, and its key can still be listed from the
        // stores.
        if (std::optional<KelvoKeyRecord> record = KelvoKeyRecord::fromJSON(item.data->span()))
            records.push_back(std::move(*record));
    }
    return records;
}

std::vector<KelvoKeyRecord> KelvoKeychain::records(Store store) const
{
    // Asks for no data, so listing never fetches private keys.
    KelvoKeychainFound found = backend_->find({service_, std::nullopt, store, accessGroupFor(store)}, false);
    // A store that does not allow interaction now counts as empty here, so listing carries on with
    // the others. A missing entitlement is thrown by check() and handled in records().
    if (found.status.code == Status::itemNotFound || found.status.code == Status::interactionNotAllowed)
        return {};
    check(found.status);
    std::vector<KelvoKeyRecord> records;
    for (const KelvoKeychainItem& item : found.items) {
        std::optional<KelvoUUID> id = KelvoUUID::parse(item.account);
        // Items whose account is not a UUID cannot be addressed by the other methods, so they are
        // not listed.
        if (!id)
            continue;
        records.push_back({*id, item.label.value_or(defaultKeyName), item.description.value_or(""),
            store != Store::legacy});
    }
    return records;
}

void KelvoKeychain::rename(const KelvoKeyRecord& record, const std::string& name) const
{
    // For a key still in an older store this creates its first synchronized record; migration
    // later takes the name from there.
    saveSynchronizedMetadata({record.id, name, record.publicKey, record.biometricProtected});
}

void KelvoKeychain::deleteKey(const KelvoUUID& id) const
{
    std::optional<Status> firstFailure;
    auto remember = [&](const Status& status) {
        // An absent item or an unavailable store counts as done, because a key normally lies in
        // only some of the places tried. Other failures are kept until every removal has been
        // attempted.
        bool done = status.ok() || status.code == Status::itemNotFound || status.code == Status::missingEntitlement;
        if (!done && !firstFailure)
            firstFailure = status;
    };
    for (Store store : deletionStores)
        remember(backend_->remove(baseQuery(id, store)));
    remember(backend_->remove(metadataBaseQuery(id)));
    if (firstFailure)
        check(*firstFailure);
}

void KelvoKeychain::unlockKeyring(KelvoKeychainUnlockFinished finished) const
{
    backend_->unlock(std::move(finished));
}

asio::awaitable<KelvoIdentity> KelvoKeychain::identity(KelvoUUID id, std::string reason) const
{
    // A copy: the unlock may outlive this object, and the store keeps only shared handles.
    auto unlockInBackground = [keychain = *this, id, reason = std::move(reason)](auto handler) mutable {
        // The guard keeps the caller's executor from running out of work while the thread is busy;
        // otherwise its run loop could end before the result is posted.
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        std::thread([keychain = std::move(keychain), id, reason = std::move(reason), handler = std::move(handler),
                        work = std::move(work)]() mutable {
            // Linux limits thread names to 15 characters; a longer one would be refused.
            pthread_setname_np(pthread_self(), "kelvo-unlock");
            std::exception_ptr failure;
            std::optional<KelvoIdentity> identity;
            try {
                identity = keychain.unlock(id, reason);
            } catch (...) {
                // An exception leaving a std::thread function would terminate the process, so it
                // is carried to the handler instead.
                failure = std::current_exception();
            }
            auto executor = work.get_executor();
            // Posting resumes the coroutine on its own executor and not on this thread.
            asio::post(executor, [handler = std::move(handler), failure, identity = std::move(identity)]() mutable {
                std::move(handler)(failure, std::move(identity));
            });
        }).detach();
    };
    std::optional<KelvoIdentity> identity = co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, std::optional<KelvoIdentity>)>(
        std::move(unlockInBackground), asio::use_awaitable);
    // A stored exception is rethrown by co_await above, so the optional holds an identity whenever
    // this line is reached.
    co_return std::move(*identity);
}

KelvoIdentity KelvoKeychain::unlock(const KelvoUUID& id, const std::string& reason) const
{
    if (!authenticator_)
        throw KelvoKeychainError::authenticationUnavailable();
    // A refusal has to arrive as an exception: the key is read as soon as this call returns.
    authenticator_->authenticate(reason);
    return loadIdentity(id);
}

KelvoIdentity KelvoKeychain::loadIdentity(const KelvoUUID& id) const
{
    try {
        KelvoSecretBytes data = loadData(id, Store::synchronized);
        return KelvoIdentity(data.span());
    } catch (const KelvoKeychainError& error) {
        // Only these two statuses mean that the key may still be in an older store. Any other
        // keychain failure is passed on, so a passing error does not start a migration.
        if (error.isStatus(Status::itemNotFound) || error.isStatus(Status::missingEntitlement))
            return migrateLocalIdentity(id);
        throw;
    }
}

KelvoSecretBytes KelvoKeychain::loadData(const KelvoUUID& id, Store store) const
{
    KelvoKeychainFound found = backend_->find(baseQuery(id, store), true);
    check(found.status);
    if (found.items.empty() || !found.items.front().data)
        throw KelvoKeychainError::missingData();
    return std::move(*found.items.front().data);
}

// Moves a key from an older store to the synchronized one and returns it. The source is deleted
// last, after the new copy has been written and read back, so a failure on the way leaves the key
// where it was.
KelvoIdentity KelvoKeychain::migrateLocalIdentity(const KelvoUUID& id) const
{
    Status lastFailure{Status::itemNotFound, {}};
    std::optional<Store> sourceStore;
    KelvoKeychainItem source;
    // Data protection is tried before legacy, and the search stops at the first store that has the
    // item.
    for (Store store : {Store::dataProtection, Store::legacy}) {
        KelvoKeychainFound found = backend_->find(baseQuery(id, store), true);
        if (found.status.ok() && !found.items.empty()) {
            sourceStore = store;
            source = std::move(found.items.front());
            break;
        }
        lastFailure = found.status;
    }
    if (!sourceStore) {
        // The status of the last store tried decides the error. If legacy also answers "not
        // found", the key is in no store here and is reported as not yet synchronized.
        if (lastFailure.code == Status::itemNotFound)
            throw KelvoKeychainError::synchronizationPending();
        check(lastFailure);
    }
    if (!source.data)
        throw KelvoKeychainError::missingData();
    // Parsing before anything is written means that unreadable source data throws here and changes
    // no store.
    KelvoIdentity identity(source.data->span());
    std::string name = source.label.value_or(defaultKeyName);
    // A rename while the key waited in the older store is kept only in its record.
    for (const KelvoKeyRecord& record : synchronizedMetadataRecords()) {
        if (record.id == id)
            name = record.name;
    }

    bool alreadySynchronized = false;
    try {
        saveSynchronized(identity, id, name);
    } catch (const KelvoKeychainError& error) {
        // A duplicate can only come from adding the key, since a duplicate metadata record is
        // turned into an update.
        if (!error.isStatus(Status::duplicateItem))
            throw;
        alreadySynchronized = true;
    }
    if (alreadySynchronized) {
        // Another unlock (or device) got there first: its key wins, and the source stays.
        KelvoIdentity synchronized(loadData(id, Store::synchronized).span());
        // The record must describe the key being returned, so its public key comes from the
        // synchronized copy and not from the source.
        saveSynchronizedMetadata({id, name, synchronized.authorizedKey(), true});
        return synchronized;
    }
    // The result is dropped on purpose: the call throws if the new copy cannot be read, which
    // keeps the source from being deleted.
    loadData(id, Store::synchronized);
    Status removed = backend_->remove(baseQuery(id, *sourceStore));
    // A source that is already gone is fine. After any other failure the key exists in both
    // stores, and the next unlock finds the synchronized one first.
    if (!removed.ok() && removed.code != Status::itemNotFound)
        check(removed);
    return identity;
}

} // namespace kelvo
