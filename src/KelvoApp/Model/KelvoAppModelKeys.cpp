/*
 * Maintains the model's key list and carries out key creation, import, renaming and deletion.
 * keyMetadata_ is the shared state: edits and key store listings go into it, publishKeys makes the
 * sorted list from it, and persistKeyMetadata saves it. A listing is first gathered in a
 * KeyStoreReading, on the calling thread or on a worker, and then applied to the model.
 * keyMetadataGeneration_ rises with each save, which tells a background reading that it has been
 * overtaken.
 */
#include <KelvoApp/Model/KelvoAppModel.h>

#include <KelvoApp/Support/KelvoBackgroundWork.h>
#include <KelvoApp/Support/KelvoNameOrder.h>
#include <KelvoCore/Support/KelvoCryptoThreadPool.h>
#include <KelvoCore/Trust/KelvoIdentity.h>
#include <KelvoCore/Trust/KelvoKeychainError.h>

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <nlohmann/json.hpp>

namespace kelvo {

namespace {

constexpr const char* placeholderSuffix = " 的 Key";

// Key generation (slow for RSA), its keyring write and background listings stay off the main thread.
KelvoCryptoThreadPool& keyWorkThreads()
{
    static KelvoCryptoThreadPool pool(2);
    return pool;
}

std::string errorText(const std::exception& error)
{
    return error.what();
}

} // namespace

// Records that do not read are left out; the others stay.
void KelvoAppModel::loadKeyMetadata()
{
    std::optional<QByteArray> stored = storedData(keysKey);
    if (!stored)
        return;
    // With exceptions off, malformed text gives a discarded value, which is not an array, so
    // keyMetadata_ stays as it was.
    nlohmann::json list = nlohmann::json::parse(stored->begin(), stored->end(), nullptr, false);
    if (!list.is_array())
        return;
    std::map<KelvoUUID, KelvoKeyRecord> metadata;
    for (const nlohmann::json& element : list) {
        const std::string text = element.dump();
        std::optional<KelvoKeyRecord> record = KelvoKeyRecord::fromJSON(
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        // When two records share an id, the first one is kept.
        if (record)
            metadata.try_emplace(record->id, std::move(*record));
    }
    keyMetadata_ = std::move(metadata);
}

// Gives a placeholder record to each key that a host names but the metadata lacks: host "dev"
// yields "dev 的 Key". If two hosts share the key, the first names it. The empty public key marks
// it as not yet known, which importDestinationID and renameKey rely on. Without force this runs
// only until the flag is set.
void KelvoAppModel::recoverReferencedKeyMetadataIfNeeded(bool force)
{
    if (!force && defaults_->value(keyMetadataInitializedKey).toBool())
        return;
    for (const KelvoHostProfile& host : hosts_) {
        if (!keyMetadata_.contains(host.keyID))
            keyMetadata_.emplace(host.keyID, KelvoKeyRecord{host.keyID, host.name + placeholderSuffix, "", true});
    }
    writeFlag(keyMetadataInitializedKey);
    persistKeyMetadata();
}

// Blocks the calling thread until the key store has answered.
void KelvoAppModel::reloadKeys()
{
    applyKeyStoreReading(keyStoreReader()());
}

// Reads again until no save happened during the reading. If the generation was 7 at the start and
// is 8 at the end, the result is dropped and a new reading begins.
asio::awaitable<void> KelvoAppModel::reloadKeysOffMainThread(QPointer<KelvoAppModel> model)
{
    for (;;) {
        if (!model)
            co_return;
        const std::uint64_t generation = model->keyMetadataGeneration_;
        KeyStoreReading reading = co_await model->readKeyStoreOffMainThread();
        if (!model)
            co_return;
        // An edit meanwhile listed the keys itself, and this reading may predate it.
        if (model->keyMetadataGeneration_ == generation) {
            model->applyKeyStoreReading(std::move(reading));
            co_return;
        }
    }
}

// Not a coroutine itself: g++ 12 destroys a lambda made inside a co_await expression twice.
asio::awaitable<KelvoAppModel::KeyStoreReading> KelvoAppModel::readKeyStoreOffMainThread() const
{
    return runBlocking(keyWorkThreads().get_executor(), keyStoreReader());
}

// The closure owns copies of both handles and never touches the model, so it can run on a worker
// and outlive the model.
std::function<KelvoAppModel::KeyStoreReading()> KelvoAppModel::keyStoreReader() const
{
    return [keychain = keychain_, keyStore = keyStore_] {
        KeyStoreReading reading;
        reading.status = keyStoreStatusOf(keyStore.get());
        try {
            reading.records = keychain.records();
        } catch (const std::exception& error) {
            const auto* keychainError = dynamic_cast<const KelvoKeychainError*>(&error);
            reading.failure = errorText(error);
            // Only this one keychain status counts as locked; other errors are reported as plain
            // failures.
            reading.locked = keychainError && keychainError->isStatus(KelvoKeychainStatus::interactionNotAllowed);
        }
        return reading;
    };
}

// Listed records are added or replace known ones, but none are removed, so placeholders and keys
// absent from the listing stay. After a failure the known keys are still published and saved.
void KelvoAppModel::applyKeyStoreReading(KeyStoreReading reading)
{
    setKeyStoreStatus(reading.status);
    const bool wasLocked = keyringLocked_;
    if (!reading.failure) {
        for (const KelvoKeyRecord& record : reading.records)
            keyMetadata_.insert_or_assign(record.id, record);
        lastKeyListingError_.reset();
        keyringLocked_ = false;
    } else {
        // Known before the alert shows, so that it can offer the unlock.
        keyringLocked_ = reading.locked;
        // A locked keyring fails every reload the same way: shown once, until the failure changes.
        if (lastKeyListingError_ != reading.failure)
            setErrorMessage(reading.failure);
        lastKeyListingError_ = reading.failure;
    }
    if (keyringLocked_ != wasLocked)
        emit keyStoreChanged();
    publishKeys();
    persistKeyMetadata();
}

void KelvoAppModel::publishKeys()
{
    std::vector<KelvoKeyRecord> keys;
    keys.reserve(keyMetadata_.size());
    for (const auto& [id, record] : keyMetadata_)
        keys.push_back(record);
    sortByName(keys, [](const KelvoKeyRecord& record) -> const std::string& { return record.name; });
    setKeys(std::move(keys));
}

// A missing keyring is checked before a missing collection, and a chosen file store is reported
// only in those two cases. With a working keyring, or no key store object at all, the answer is
// keyring.
KelvoAppModel::KeyStoreStatus KelvoAppModel::keyStoreStatusOf(KelvoSystemKeychainBackend* keyStore)
{
    if (keyStore && !keyStore->keyringAvailable())
        return keyStore->fileStoreChosen() ? KeyStoreStatus::fileStore : KeyStoreStatus::keyringMissing;
    if (keyStore && !keyStore->keyringHasPlaceForNewKeys())
        return keyStore->fileStoreChosen() ? KeyStoreStatus::fileStore : KeyStoreStatus::keyringWithoutCollection;
    return KeyStoreStatus::keyring;
}

void KelvoAppModel::updateKeyStoreStatus()
{
    setKeyStoreStatus(keyStoreStatusOf(keyStore_.get()));
}

void KelvoAppModel::setKeyStoreStatus(KeyStoreStatus status)
{
    if (status == keyStoreStatus_)
        return;
    keyStoreStatus_ = status;
    emit keyStoreChanged();
}

std::filesystem::path KelvoAppModel::fileKeyStoreDirectory() const
{
    return keyStore_ ? keyStore_->fileStoreDirectory() : std::filesystem::path();
}

void KelvoAppModel::chooseFileKeyStore()
{
    if (!keyStore_)
        return;
    keyStore_->chooseFileStore();
    defaults_->setValue(fileKeyStoreKey, true);
    // Written out at once, so the choice is stored before the keys are listed again.
    defaults_->sync();
    reloadKeys();
}

asio::awaitable<void> KelvoAppModel::unlockKeyring()
{
    QPointer<KelvoAppModel> alive(this);
    // The keyring answers on this thread's event loop, for as long as its prompt is up.
    auto askKeyring = [keychain = keychain_](auto handler) {
        // The handler can only be moved, so a shared pointer lets the callback be copied and still
        // reach it.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        keychain.unlockKeyring([shared](KelvoKeychainStatus status) {
            // Posted rather than called directly, so the coroutine resumes from its executor and
            // not inside the keyring's callback.
            asio::post(asio::get_associated_executor(*shared),
                [shared, status = std::move(status)]() mutable { std::move (*shared)(std::move(status)); });
        });
    };
    const KelvoKeychainStatus status
        = co_await asio::async_initiate<decltype(asio::use_awaitable), void(KelvoKeychainStatus)>(askKeyring, asio::use_awaitable);
    if (!alive)
        co_return;
    // The user asked: a keyring still locked is reported again, with the offer.
    lastKeyListingError_.reset();
    reloadKeys();
    // If the keyring is still locked, the reload has just shown that error, and a second message
    // would replace it.
    if (status.ok() || keyringLocked_)
        co_return;
    if (keyStoreStatus_ == KeyStoreStatus::keyringWithoutCollection)
        setErrorMessage("密钥环没有创建默认的密钥集合。可以再试一次，或改用本机文件保存 Key");
    else
        setErrorMessage(errorText(KelvoKeychainError::status(status.code, status.message)));
}

// The whole list is turned into text before anything is written, so a record that cannot be
// encoded leaves the stored list untouched.
void KelvoAppModel::persistKeyMetadata()
{
    // The map's order by UUID bytes is the order of the ids' upper-case text.
    std::string bytes;
    try {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& [id, record] : keyMetadata_)
            list.push_back(nlohmann::json::parse(record.json()));
        bytes = list.dump();
    } catch (const nlohmann::json::exception&) {
        return;
    }
    writeData(keysKey, bytes);
    flushDefaults();
    // Makes a background reading that began before this save start over.
    ++keyMetadataGeneration_;
}

void KelvoAppModel::rememberKey(const KelvoKeyRecord& record)
{
    keyMetadata_.insert_or_assign(record.id, record);
    persistKeyMetadata();
}

// The arguments are taken by value because the coroutine may outlive its caller's variables.
asio::awaitable<void> KelvoAppModel::createKey(std::string name, KelvoKeyAlgorithm algorithm)
{
    QPointer<KelvoAppModel> alive(this);
    std::optional<KelvoKeyRecord> created;
    std::string failure;
    // Named here rather than written inside the co_await expression, for the g++ 12 reason given
    // at readKeyStoreOffMainThread.
    auto create = [keychain = keychain_, name, algorithm] { return keychain.create(name, algorithm); };
    try {
        created = co_await runBlocking(keyWorkThreads().get_executor(), std::move(create));
    } catch (const std::exception& error) {
        failure = errorText(error);
    }
    if (!alive)
        co_return;
    if (!created) {
        // The failure may be the keyring's missing default collection, which the sheet offers to mend.
        updateKeyStoreStatus();
        setErrorMessage(failure);
        co_return;
    }
    // Recorded before the reload, so the new key is listed even if that reading fails.
    rememberKey(*created);
    reloadKeys();
}

// The key is parsed and its id chosen before the keychain is written, so an unreadable or
// mismatched key changes nothing.
void KelvoAppModel::importKey(std::span<const std::uint8_t> data, const std::string& name, std::optional<KelvoUUID> replacing)
{
    try {
        KelvoIdentity identity = KelvoIdentity::importPrivateKey(data);
        KelvoUUID id = importDestinationID(identity.authorizedKey(), replacing, keyMetadata_);
        rememberKey(keychain_.importKey(data, name, id));
    } catch (const std::exception& error) {
        setErrorMessage(errorText(error));
        return;
    }
    reloadKeys();
}

// A known key named by replacing keeps its id if its public key is empty or the same; a different
// one throws. If replacing is absent or unknown, a record with the same public key lends its id,
// so importing a key twice makes no second entry. Otherwise the id is new.
KelvoUUID KelvoAppModel::importDestinationID(const std::string& publicKey, const std::optional<KelvoUUID>& replacing,
    const std::map<KelvoUUID, KelvoKeyRecord>& metadata)
{
    if (replacing) {
        auto named = metadata.find(*replacing);
        if (named != metadata.end()) {
            if (named->second.publicKey.empty() || KelvoIdentity::sameKey(named->second.publicKey, publicKey))
                return *replacing;
            throw KelvoKeychainError::importedKeyMismatch();
        }
    }
    for (const auto& [id, record] : metadata) {
        if (!record.publicKey.empty() && KelvoIdentity::sameKey(record.publicKey, publicKey))
            return id;
    }
    return KelvoUUID::random();
}

void KelvoAppModel::deleteKey(const KelvoKeyRecord& record)
{
    try {
        keychain_.deleteKey(record.id);
    } catch (const std::exception& error) {
        setErrorMessage(errorText(error));
        return;
    }
    // The reload never removes records, so the key must be erased here. This comes after the
    // keychain call, so a failed deletion keeps the record.
    keyMetadata_.erase(record.id);
    persistKeyMetadata();
    reloadKeys();
}

void KelvoAppModel::renameKey(const KelvoKeyRecord& record, const std::string& name)
{
    const QString trimmed = QString::fromStdString(name).trimmed();
    auto known = keyMetadata_.find(record.id);
    if (trimmed.isEmpty() || known == keyMetadata_.end())
        return;
    // Starts from the stored record, as the caller's copy may be out of date.
    KelvoKeyRecord renamed = known->second;
    renamed.name = trimmed.toStdString();
    // A placeholder has no public key, so only its metadata is renamed.
    if (!renamed.publicKey.empty()) {
        try {
            keychain_.rename(renamed, renamed.name);
        } catch (const std::exception& error) {
            setErrorMessage(errorText(error));
            return;
        }
    }
    rememberKey(renamed);
    reloadKeys();
}

// Fills in the public key of a placeholder or adds a new record. A known key keeps its name; the
// host's name is used only for an unknown one.
void KelvoAppModel::rememberUnlockedKey(const KelvoUUID& id, const std::string& publicKey, const std::string& hostName)
{
    auto known = keyMetadata_.find(id);
    std::string name = known != keyMetadata_.end() ? known->second.name : hostName + placeholderSuffix;
    rememberKey(KelvoKeyRecord{id, std::move(name), publicKey, true});
    reloadKeys();
}

} // namespace kelvo
