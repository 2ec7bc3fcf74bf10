#pragma once

// The trust folder: identities, key import, SSH wire encoding, the keychain and its backends,
// owner authentication and known hosts.

#include <KelvoCore/Trust/KelvoIdentity.h>
#include <KelvoCore/Trust/KelvoKeyRecord.h>
#include <KelvoCore/Trust/KelvoKeychainBackend.h>
#include <KelvoCore/Trust/KelvoOwnerAuthenticator.h>

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvo {

// The user's keys and their metadata records in the system keyring. Keys are written to the
// `synchronized` store only; keys found in the older stores are listed, moved there on unlock
// and deleted. Every operation but identity() runs on the caller's thread and blocks it.
// Failures are KelvoKeychainError, or the identity and import errors passed through.
class KelvoKeychain {
public:
    using Store = KelvoKeychainStore;

    static constexpr const char* identityService = "com.kelvo.apple.identity";
    static constexpr const char* identityMetadataService = "com.kelvo.apple.identity.metadata";

    // Empty text means no access group.
    KelvoKeychain(std::shared_ptr<KelvoKeychainBackend> backend, std::shared_ptr<KelvoOwnerAuthenticator> authenticator,
        std::optional<std::string> accessGroup = std::nullopt);

    // The process-wide store over KelvoSystemKeychainBackend::shared(), with
    // configuredAccessGroup() and the login-password check.
    static KelvoKeychain& shared();
    // KELVO_KEYCHAIN_ACCESS_GROUP; absent when unset or empty.
    static std::optional<std::string> configuredAccessGroup();

    const std::string& service() const { return service_; }
    const std::string& metadataService() const { return metadataService_; }
    const std::optional<std::string>& accessGroup() const { return accessGroup_; }

    KelvoKeyRecord create(const std::string& name, KelvoKeyAlgorithm algorithm = KelvoKeyAlgorithm::ed25519) const;
    KelvoKeyRecord importKey(std::span<const std::uint8_t> data, const std::string& name,
        const KelvoUUID& id = KelvoUUID::random()) const;
    // Every key of every store, sorted by name, ignoring case, in the user's locale.
    std::vector<KelvoKeyRecord> records() const;
    // Gives the key's metadata record a new name; the key itself is not touched.
    void rename(const KelvoKeyRecord& record, const std::string& name) const;
    // Tries every store and the metadata before reporting the first failure.
    void deleteKey(const KelvoUUID& id) const;
    // Asks the user to unlock the keyring through its own prompt and reports the answer on the
    // calling thread's GLib main context (the application's event loop).
    void unlockKeyring(KelvoKeychainUnlockFinished finished) const;

    // Authenticates the owner (every time, for every key) and then reads the key, moving it into
    // the synchronized store when it is still in an older one. The work runs on a thread of its
    // own; the caller's executor is free meanwhile, and cancelling the caller does not stop it.
    asio::awaitable<KelvoIdentity> identity(KelvoUUID id, std::string reason) const;

private:
    KelvoKeychainQuery baseQuery(const KelvoUUID& id, Store store) const;
    KelvoKeychainQuery metadataBaseQuery(const KelvoUUID& id) const;
    std::optional<std::string> accessGroupFor(Store store) const;

    KelvoKeyRecord saveSynchronized(const KelvoIdentity& identity, const KelvoUUID& id, const std::string& name) const;
    void saveSynchronizedMetadata(const KelvoKeyRecord& record) const;
    std::vector<KelvoKeyRecord> synchronizedMetadataRecords() const;
    std::vector<KelvoKeyRecord> records(Store store) const;

    KelvoIdentity unlock(const KelvoUUID& id, const std::string& reason) const;
    KelvoIdentity loadIdentity(const KelvoUUID& id) const;
    KelvoSecretBytes loadData(const KelvoUUID& id, Store store) const;
    KelvoIdentity migrateLocalIdentity(const KelvoUUID& id) const;

    std::shared_ptr<KelvoKeychainBackend> backend_;
    std::shared_ptr<KelvoOwnerAuthenticator> authenticator_;
    std::string service_ = identityService;
    std::string metadataService_ = identityMetadataService;
    std::optional<std::string> accessGroup_;
};

} // namespace kelvo
