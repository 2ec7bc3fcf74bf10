/*
 * Keeps keyring items in one vector and answers the four keychain operations from it. Each
 * operation first goes through begin(), which logs the call, runs the observer and looks for a
 * preset failure; only then does it take the lock and touch the items. A mutex guards the items,
 * failures, observer and log, so the object may be used from several threads.
 */
#include <KelvoCore/Trust/KelvoInMemoryKeychainBackend.h>

#include <algorithm>

namespace kelvo {

void KelvoInMemoryKeychainBackend::plant(StoredItem item)
{
    std::lock_guard lock(mutex_);
    // The access group counts here, so the same account planted under two groups gives two items.
    // A replaced item moves to the end of the vector.
    std::erase_if(items_, [&](const StoredItem& stored) {
        return stored.service == item.service && stored.store == item.store && stored.item.account == item.item.account
            && stored.accessGroup == item.accessGroup;
    });
    items_.push_back(std::move(item));
}

void KelvoInMemoryKeychainBackend::failWith(Operation operation, const std::string& service, KelvoKeychainStore store,
    std::int32_t code)
{
    std::lock_guard lock(mutex_);
    // The entry stays in force for later calls; setting the same operation, service and store
    // again replaces its code.
    failures_[{operation, service, store}] = code;
}

void KelvoInMemoryKeychainBackend::setObserver(std::function<void(const Call&)> observer)
{
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

std::vector<KelvoInMemoryKeychainBackend::StoredItem> KelvoInMemoryKeychainBackend::items() const
{
    std::lock_guard lock(mutex_);
    return items_;
}

std::optional<KelvoInMemoryKeychainBackend::StoredItem>
KelvoInMemoryKeychainBackend::item(const std::string& service, KelvoKeychainStore store, const std::string& account) const
{
    std::lock_guard lock(mutex_);
    for (const StoredItem& stored : items_) {
        // The access group is not compared, so of two items differing only in group the one stored
        // earlier is returned.
        if (stored.service == service && stored.store == store && stored.item.account == account)
            return stored;
    }
    return std::nullopt;
}

std::vector<KelvoInMemoryKeychainBackend::Call> KelvoInMemoryKeychainBackend::calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

// Returns the preset failure code, if there is one. Callers must not hold the mutex, since it is
// taken here twice and std::mutex is not recursive.
std::optional<std::int32_t> KelvoInMemoryKeychainBackend::begin(const Call& call)
{
    std::function<void(const Call&)> observer;
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
        // The observer is copied so that it can run unlocked; it may then call plant() or
        // failWith() without deadlock.
        observer = observer_;
    }
    if (observer)
        observer(call);
    std::lock_guard lock(mutex_);
    // Looked up after the observer has run, so a failure the observer sets already applies to this
    // call.
    auto failure = failures_.find({call.operation, call.query.service, call.query.store});
    if (failure != failures_.end())
        return failure->second;
    return std::nullopt;
}

// An absent account or access group in the query matches anything. A group that is set does not
// match an item stored without one.
bool KelvoInMemoryKeychainBackend::matches(const StoredItem& stored, const KelvoKeychainQuery& query)
{
    return stored.service == query.service && stored.store == query.store
        && (!query.account || stored.item.account == *query.account)
        && (!query.accessGroup || stored.accessGroup == query.accessGroup);
}

KelvoKeychainStatus KelvoInMemoryKeychainBackend::add(const KelvoKeychainQuery& item, const std::string& label,
    const std::optional<std::string>& description,
    std::span<const std::uint8_t> data)
{
    if (auto failure = begin({Operation::add, item, false}))
        return {*failure, {}};
    std::lock_guard lock(mutex_);
    KelvoKeychainQuery sameItem = item;
    // Duplicates are judged without the group: adding account A under group "g2" is refused while
    // A exists under "g1".
    sameItem.accessGroup.reset();
    if (std::any_of(items_.begin(), items_.end(), [&](const StoredItem& stored) { return matches(stored, sameItem); }))
        return {KelvoKeychainStatus::duplicateItem, {}};
    items_.push_back({item.service, item.store, item.accessGroup,
        {item.account.value_or(""), label, description, KelvoSecretBytes(data)}});
    return {};
}

KelvoKeychainStatus KelvoInMemoryKeychainBackend::update(const KelvoKeychainQuery& query, const std::string& label,
    std::span<const std::uint8_t> data)
{
    if (auto failure = begin({Operation::update, query, false}))
        return {*failure, {}};
    std::lock_guard lock(mutex_);
    bool updated = false;
    // Changes the label and data of every match; the account, group and description stay as they
    // were.
    for (StoredItem& stored : items_) {
        if (matches(stored, query)) {
            stored.item.label = label;
            stored.item.data = KelvoSecretBytes(data);
            updated = true;
        }
    }
    return updated ? KelvoKeychainStatus{} : KelvoKeychainStatus{KelvoKeychainStatus::itemNotFound, {}};
}

KelvoKeychainFound KelvoInMemoryKeychainBackend::find(const KelvoKeychainQuery& query, bool withData)
{
    if (auto failure = begin({Operation::find, query, withData}))
        return {{*failure, {}}, {}};
    std::lock_guard lock(mutex_);
    KelvoKeychainFound found;
    for (const StoredItem& stored : items_) {
        if (matches(stored, query)) {
            KelvoKeychainItem item = stored.item;
            // Only the returned copy loses its data; the stored item keeps it.
            if (!withData)
                item.data.reset();
            found.items.push_back(std::move(item));
        }
    }
    if (found.items.empty())
        found.status.code = KelvoKeychainStatus::itemNotFound;
    return found;
}

KelvoKeychainStatus KelvoInMemoryKeychainBackend::remove(const KelvoKeychainQuery& query)
{
    if (auto failure = begin({Operation::remove, query, false}))
        return {*failure, {}};
    std::lock_guard lock(mutex_);
    auto removed = std::erase_if(items_, [&](const StoredItem& stored) { return matches(stored, query); });
    return removed ? KelvoKeychainStatus{} : KelvoKeychainStatus{KelvoKeychainStatus::itemNotFound, {}};
}

} // namespace kelvo
