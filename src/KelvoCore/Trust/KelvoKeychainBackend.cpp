/*
 * Sends each keychain operation to one of two backends, chosen by the store named in the query,
 * and hands that backend's answer back unchanged. Either backend may be null, and the operation
 * then ends in a status instead of a crash: lookups, updates and removals say itemNotFound, as an
 * empty keyring would, while an add says missingEntitlement.
 */
#include <KelvoCore/Trust/KelvoKeychainBackend.h>

namespace kelvo {

namespace {

KelvoKeychainStatus notFound()
{
    return {KelvoKeychainStatus::itemNotFound, {}};
}

} // namespace

KelvoRoutedKeychainBackend::KelvoRoutedKeychainBackend(std::shared_ptr<KelvoKeychainBackend> main,
    std::shared_ptr<KelvoKeychainBackend> legacy)
    : main_(std::move(main))
    , legacy_(std::move(legacy))
{
}

KelvoKeychainBackend* KelvoRoutedKeychainBackend::backendFor(const KelvoKeychainQuery& query) const
{
    // Items of dataProtection go to main_ together with the synchronized ones; only legacy is
    // split off. The pointer may be null and stays owned by this object.
    return query.store == KelvoKeychainStore::legacy ? legacy_.get() : main_.get();
}

KelvoKeychainStatus KelvoRoutedKeychainBackend::add(const KelvoKeychainQuery& item, const std::string& label,
    const std::optional<std::string>& description,
    std::span<const std::uint8_t> data)
{
    auto* backend = backendFor(item);
    return backend ? backend->add(item, label, description, data) : KelvoKeychainStatus{KelvoKeychainStatus::missingEntitlement, {}};
}

KelvoKeychainStatus KelvoRoutedKeychainBackend::update(const KelvoKeychainQuery& query, const std::string& label,
    std::span<const std::uint8_t> data)
{
    auto* backend = backendFor(query);
    return backend ? backend->update(query, label, data) : notFound();
}

KelvoKeychainFound KelvoRoutedKeychainBackend::find(const KelvoKeychainQuery& query, bool withData)
{
    auto* backend = backendFor(query);
    return backend ? backend->find(query, withData) : KelvoKeychainFound{notFound(), {}};
}

KelvoKeychainStatus KelvoRoutedKeychainBackend::remove(const KelvoKeychainQuery& query)
{
    auto* backend = backendFor(query);
    return backend ? backend->remove(query) : notFound();
}

} // namespace kelvo
