#pragma once

#include <KelvoCore/Trust/KelvoSecretBytes.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelvo {

// Where an item lives. The system writes only `synchronized`; the other two are older stores
// that are still read, migrated and deleted.
enum class KelvoKeychainStore { synchronized,
    dataProtection,
    legacy };

// A backend's answer. The codes the keychain algorithms branch on keep their keychain values.
struct KelvoKeychainStatus {
    static constexpr std::int32_t success = 0;
    static constexpr std::int32_t duplicateItem = -25299;
    static constexpr std::int32_t itemNotFound = -25300;
    static constexpr std::int32_t interactionNotAllowed = -25308; // the item is locked
    static constexpr std::int32_t missingEntitlement = -34018; // no keyring service is reachable
    static constexpr std::int32_t noDefaultKeychain = -25307; // the keyring has nowhere to put a new item

    std::int32_t code = success;
    std::string message; // the backend's description of a failure; may be empty

    bool ok() const { return code == success; }
};

using KelvoKeychainUnlockFinished = std::function<void(KelvoKeychainStatus)>;

// Selects items: every item of the service in the store, or the one of an account. Without an
// access group a query matches items of any group.
struct KelvoKeychainQuery {
    std::string service;
    std::optional<std::string> account;
    KelvoKeychainStore store = KelvoKeychainStore::synchronized;
    std::optional<std::string> accessGroup;
};

struct KelvoKeychainItem {
    std::string account;
    std::optional<std::string> label;
    std::optional<std::string> description;
    std::optional<KelvoSecretBytes> data; // only when asked for, and only when the item gives it
};

struct KelvoKeychainFound {
    KelvoKeychainStatus status;
    std::vector<KelvoKeychainItem> items; // not empty when the status is success
};

// Generic-password items of one keyring. No operation ever prompts the user: a locked item is
// reported as interactionNotAllowed.
class KelvoKeychainBackend {
public:
    virtual ~KelvoKeychainBackend() = default;

    // duplicateItem when an item with the query's service, account and store exists already.
    virtual KelvoKeychainStatus add(const KelvoKeychainQuery& item, const std::string& label,
        const std::optional<std::string>& description,
        std::span<const std::uint8_t> data)
        = 0;
    // Replaces label and data of the matching items; itemNotFound when there is none.
    virtual KelvoKeychainStatus update(const KelvoKeychainQuery& query, const std::string& label,
        std::span<const std::uint8_t> data)
        = 0;
    // itemNotFound when nothing matches.
    virtual KelvoKeychainFound find(const KelvoKeychainQuery& query, bool withData) = 0;
    // Removes the matching items; itemNotFound when there is none.
    virtual KelvoKeychainStatus remove(const KelvoKeychainQuery& query) = 0;
    // Asks the user, through the keyring's own prompt, to unlock it (or to make the place new
    // items go, when there is none), and reports the answer: interactionNotAllowed when the user
    // declines. A keyring without locks has nothing to do.
    virtual void unlock(KelvoKeychainUnlockFinished finished) { finished({}); }
    // False while add() could only answer noDefaultKeychain.
    virtual bool hasPlaceForNewItems() { return true; }
};

} // namespace kelvo
