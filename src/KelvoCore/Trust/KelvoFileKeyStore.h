#pragma once

#include <KelvoCore/Trust/KelvoKeychainBackend.h>

#include <filesystem>
#include <mutex>

namespace kelvo {

// Keys kept as files, for a desktop without a keyring service: "<account>.key" holds the key
// bytes and "<account>.json" the label and description. The key sits in the clear behind file
// permissions, as an unencrypted ~/.ssh key does, so the store is used only when the user asks
// for it. Beside a keyring it plays the legacy store: unlocking moves its keys into the keyring;
// where no keyring runs it stands in for it (KelvoSystemKeychainBackend).
// The folder is made 0700 and refused when it is a link, belongs to someone else or others may
// enter it; files are written 0600 through a temporary file and a rename.
class KelvoFileKeyStore : public KelvoKeychainBackend {
public:
    explicit KelvoFileKeyStore(std::filesystem::path directory, std::string service = "com.kelvo.apple.identity");

    // $XDG_DATA_HOME/Kelvo/identities.
    static std::filesystem::path defaultDirectory();
    // True when KELVO_KEYSTORE is "file".
    static bool enabledByEnvironment();

    const std::filesystem::path& directory() const { return directory_; }

    KelvoKeychainStatus add(const KelvoKeychainQuery& item, const std::string& label,
        const std::optional<std::string>& description, std::span<const std::uint8_t> data) override;
    KelvoKeychainStatus update(const KelvoKeychainQuery& query, const std::string& label,
        std::span<const std::uint8_t> data) override;
    KelvoKeychainFound find(const KelvoKeychainQuery& query, bool withData) override;
    KelvoKeychainStatus remove(const KelvoKeychainQuery& query) override;

private:
    bool serves(const KelvoKeychainQuery& query) const;
    KelvoKeychainStatus checkDirectory(bool create) const;
    std::vector<std::string> accounts(const KelvoKeychainQuery& query) const;
    KelvoKeychainStatus readItem(const std::string& account, bool withData, KelvoKeychainItem& item) const;
    KelvoKeychainStatus writeItem(const std::string& account, const std::optional<std::string>& label,
        const std::optional<std::string>& description, std::span<const std::uint8_t> data) const;

    std::filesystem::path directory_;
    std::string service_;
    std::mutex mutex_;
};

} // namespace kelvo
