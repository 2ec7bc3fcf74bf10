#pragma once

#include <KelvoCore/Trust/KelvoKeychainBackend.h>

#include <functional>
#include <map>
#include <mutex>
#include <tuple>

namespace kelvo {

// A keyring held in memory, for tests: items can be planted in any store, any operation can be
// made to answer a chosen status, and every call is logged.
class KelvoInMemoryKeychainBackend : public KelvoKeychainBackend {
public:
    enum class Operation { add,
        update,
        find,
        remove };

    struct StoredItem {
        std::string service;
        KelvoKeychainStore store;
        std::optional<std::string> accessGroup;
        KelvoKeychainItem item;
    };

    struct Call {
        Operation operation;
        KelvoKeychainQuery query;
        bool withData = false;
    };

    // Places an item as another program (or an earlier release) would have; replaces an equal one.
    void plant(StoredItem item);
    // From now on `operation` on `service` in `store` answers `code` and changes nothing.
    void failWith(Operation operation, const std::string& service, KelvoKeychainStore store, std::int32_t code);
    // Runs before each operation, outside the backend's lock, so it may plant items.
    void setObserver(std::function<void(const Call&)> observer);

    std::vector<StoredItem> items() const;
    std::optional<StoredItem> item(const std::string& service, KelvoKeychainStore store, const std::string& account) const;
    std::vector<Call> calls() const;

    KelvoKeychainStatus add(const KelvoKeychainQuery& item, const std::string& label,
        const std::optional<std::string>& description, std::span<const std::uint8_t> data) override;
    KelvoKeychainStatus update(const KelvoKeychainQuery& query, const std::string& label,
        std::span<const std::uint8_t> data) override;
    KelvoKeychainFound find(const KelvoKeychainQuery& query, bool withData) override;
    KelvoKeychainStatus remove(const KelvoKeychainQuery& query) override;

private:
    std::optional<std::int32_t> begin(const Call& call);
    static bool matches(const StoredItem& stored, const KelvoKeychainQuery& query);

    mutable std::mutex mutex_;
    std::vector<StoredItem> items_;
    std::map<std::tuple<Operation, std::string, KelvoKeychainStore>, std::int32_t> failures_;
    std::function<void(const Call&)> observer_;
    std::vector<Call> calls_;
};

} // namespace kelvo
