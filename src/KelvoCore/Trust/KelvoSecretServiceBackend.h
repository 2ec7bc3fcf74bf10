#pragma once

#include <KelvoCore/Trust/KelvoKeychainBackend.h>

#include <mutex>

namespace kelvo {

// Items in the default collection of the Secret Service (GNOME Keyring, KWallet ...) on the
// session bus. Each item carries the attributes "service", "account", "store" and, when set,
// "access-group" and "description", under a schema named after its service; the label is the
// item's label and the data its secret. Locked items are never unlocked by the item operations:
// the daemon's prompt would stall the caller, so they are reported as interactionNotAllowed;
// only unlock() asks for it. A session without a reachable service reports missingEntitlement, a
// service without a default collection noDefaultKeychain; unlock() then asks the service to
// create that collection.
class KelvoSecretServiceBackend : public KelvoKeychainBackend {
public:
    KelvoKeychainStatus add(const KelvoKeychainQuery& item, const std::string& label,
        const std::optional<std::string>& description, std::span<const std::uint8_t> data) override;
    KelvoKeychainStatus update(const KelvoKeychainQuery& query, const std::string& label,
        std::span<const std::uint8_t> data) override;
    KelvoKeychainFound find(const KelvoKeychainQuery& query, bool withData) override;
    KelvoKeychainStatus remove(const KelvoKeychainQuery& query) override;
    // Unlocks or creates the default collection, on the calling thread's GLib main context.
    void unlock(KelvoKeychainUnlockFinished finished) override;
    bool hasPlaceForNewItems() override;

private:
    // The Secret Service has no "add unless present", so the check and the creation run under
    // one lock. Other processes can still race between the two.
    std::mutex mutex_;
};

} // namespace kelvo
