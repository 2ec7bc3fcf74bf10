#pragma once

#include <KelvoCore/Trust/KelvoFileKeyStore.h>

#include <atomic>
#include <filesystem>
#include <memory>

namespace kelvo {

// The application's keyring: the Secret Service, and the 0600 file store once the user chose it.
// While a keyring service answers, the file store plays the legacy store, so its keys are listed,
// under the names their records give them, and move into the keyring on unlock. Where none runs,
// the chosen file store holds the keys and their metadata records itself; without the choice the
// missing keyring is reported as it is. The chosen files stand in the same way while the keyring
// has no default collection.
class KelvoSystemKeychainBackend : public KelvoKeychainBackend {
public:
    // Keys in `directory`, their metadata records in the sibling "identity-records".
    KelvoSystemKeychainBackend(std::shared_ptr<KelvoKeychainBackend> keyring, std::filesystem::path directory,
        bool fileStoreChosen);

    // The Secret Service and the default file folder, chosen when KELVO_KEYSTORE is "file".
    static std::shared_ptr<KelvoSystemKeychainBackend> shared();

    // False when no keyring service is reachable; asks the keyring each time.
    bool keyringAvailable();
    // False while a reachable keyring has no default collection for new keys.
    bool keyringHasPlaceForNewKeys();
    bool fileStoreChosen() const { return fileStoreChosen_; }
    void chooseFileStore() { fileStoreChosen_ = true; }
    const std::filesystem::path& fileStoreDirectory() const { return keys_->directory(); }

    KelvoKeychainStatus add(const KelvoKeychainQuery& item, const std::string& label,
        const std::optional<std::string>& description, std::span<const std::uint8_t> data) override;
    KelvoKeychainStatus update(const KelvoKeychainQuery& query, const std::string& label,
        std::span<const std::uint8_t> data) override;
    KelvoKeychainFound find(const KelvoKeychainQuery& query, bool withData) override;
    KelvoKeychainStatus remove(const KelvoKeychainQuery& query) override;
    void unlock(KelvoKeychainUnlockFinished finished) override;

private:
    // The file store for a query the keyring could not serve, with the query as it asks it.
    KelvoFileKeyStore* fileStoreInPlaceOfKeyring(KelvoKeychainQuery& query) const;
    KelvoFileKeyStore* legacyStore(const KelvoKeychainQuery& query) const;
    static KelvoKeychainQuery recordQuery(const std::optional<std::string>& account);
    void nameFromRecords(std::vector<KelvoKeychainItem>& items) const;

    template <typename Result, typename Operation>
    Result route(KelvoKeychainQuery query, Result notFound, Operation operation);

    std::shared_ptr<KelvoKeychainBackend> keyring_;
    std::shared_ptr<KelvoFileKeyStore> keys_;
    std::shared_ptr<KelvoFileKeyStore> records_;
    std::atomic<bool> fileStoreChosen_;
};

} // namespace kelvo
