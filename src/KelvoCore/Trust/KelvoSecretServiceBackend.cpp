/*
 * Stores and looks up items through libsecret's blocking calls. Each item operation takes the
 * mutex, connects and runs the shared search, whose status decides whether it goes on: update,
 * find and remove need a match, while add needs there to be none. Errors from the search and the
 * item calls pass through secretServiceStatus, which turns them into keychain statuses. The small
 * structs at the top own the GLib objects, so early returns release them. unlock() differs: it
 * takes no lock and hands the work to an asynchronous request.
 */
#include <KelvoCore/Trust/KelvoSecretServiceBackend.h>

#include <KelvoCore/Trust/KelvoSecretServiceStatus.h>
#include <KelvoCore/Trust/KelvoSecretServiceUnlock.h>

#include <libsecret/secret.h>

#include <memory>

namespace kelvo {

namespace {

using Status = KelvoKeychainStatus;

// These strings are stored with each item as its "store" attribute and matched by later searches,
// so changing one would make existing items impossible to find.
const char* storeName(KelvoKeychainStore store)
{
    switch (store) {
    case KelvoKeychainStore::synchronized:
        return "synchronized";
    case KelvoKeychainStore::dataProtection:
        return "dataProtection";
    case KelvoKeychainStore::legacy:
        break;
    }
    return "legacy";
}

struct GObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPointer = std::unique_ptr<T, GObjectDeleter>;

// GLib wants the pointer to be null when a call starts, so one Error can serve several calls only
// while the earlier ones have succeeded.
struct Error {
    ~Error()
    {
        if (error)
            g_error_free(error);
    }
    GError* error = nullptr;
};

// Holds the list and one reference to each item; item pointers taken from it are good only while
// it lives.
struct ItemList {
    ~ItemList() { g_list_free_full(items, g_object_unref); }
    GList* items = nullptr;
};

struct Schema {
    // With SECRET_SCHEMA_NONE the schema's name takes part in matching, so items stored under
    // another service name are not found even if their other attributes agree.
    explicit Schema(const std::string& service)
        : schema(secret_schema_new(service.c_str(), SECRET_SCHEMA_NONE, "service", SECRET_SCHEMA_ATTRIBUTE_STRING,
            "account", SECRET_SCHEMA_ATTRIBUTE_STRING, "store", SECRET_SCHEMA_ATTRIBUTE_STRING,
            "access-group", SECRET_SCHEMA_ATTRIBUTE_STRING, "description",
            SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr))
    {
    }
    ~Schema() { secret_schema_unref(schema); }
    SecretSchema* schema;
};

// Attribute tables hold pointers into the query, which outlives them.
struct Attributes {
    // An account or access group that is not set is left out of the table. In a search that
    // matches items with any value for it; in a creation the item simply lacks the attribute.
    explicit Attributes(const KelvoKeychainQuery& query)
        : table(g_hash_table_new(g_str_hash, g_str_equal))
    {
        set("service", query.service.c_str());
        set("store", storeName(query.store));
        if (query.account)
            set("account", query.account->c_str());
        if (query.accessGroup)
            set("access-group", query.accessGroup->c_str());
    }
    ~Attributes() { g_hash_table_unref(table); }
    void set(const char* name, const char* value) { g_hash_table_insert(table, const_cast<char*>(name), const_cast<char*>(value)); }
    GHashTable* table;
};

// The process-wide service proxy; absent with missingEntitlement when there is no session bus
// or nothing on it answers for the Secret Service.
GObjectPointer<SecretService> connect(Status& status)
{
    Error error;
    // A keyring that goes away must not take the application with it.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error.error)) {
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        g_object_unref(bus);
    } else {
        status = {Status::missingEntitlement, {}};
        return nullptr;
    }
    // The error is still null here, because the bus call above succeeded.
    GObjectPointer<SecretService> service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error.error));
    if (!service)
        status = {Status::missingEntitlement, {}};
    return service;
}

struct Search {
    Status status;
    ItemList list;
};

// Leaves the status at its default, success, only when something matched and no match is locked.
// One locked item among three fails the whole search with interactionNotAllowed, so callers do not
// act on a part of the matches.
void search(SecretService* service, const KelvoKeychainQuery& query, bool withData, Search& result)
{
    Schema schema(query.service);
    Attributes attributes(query);
    Error error;
    auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | (withData ? SECRET_SEARCH_LOAD_SECRETS : 0));
    result.list.items = secret_service_search_sync(service, schema.schema, attributes.table, flags, nullptr, &error.error);
    // A null list can mean a failure or no match, so the error has to be looked at first.
    if (error.error) {
        result.status = secretServiceStatus(error.error);
        return;
    }
    if (!result.list.items) {
        result.status = {Status::itemNotFound, {}};
        return;
    }
    for (GList* entry = result.list.items; entry; entry = entry->next) {
        if (secret_item_get_locked(SECRET_ITEM(entry->data))) {
            result.status = {Status::interactionNotAllowed, {}};
            return;
        }
    }
}

// The value belongs to the table, so it is copied into a string before the table is released.
std::optional<std::string> attribute(SecretItem* item, const char* name)
{
    GHashTable* attributes = secret_item_get_attributes(item);
    auto* value = static_cast<const char*>(g_hash_table_lookup(attributes, name));
    std::optional<std::string> result = value ? std::optional<std::string>(value) : std::nullopt;
    g_hash_table_unref(attributes);
    return result;
}

// An item without an account attribute gets an empty account, and an empty label is left unset, so
// callers can tell it from a real name.
KelvoKeychainItem itemOf(SecretItem* item, bool withData)
{
    KelvoKeychainItem result;
    result.account = attribute(item, "account").value_or("");
    result.description = attribute(item, "description");
    if (gchar* label = secret_item_get_label(item)) {
        if (*label)
            result.label = label;
        g_free(label);
    }
    if (withData) {
        if (SecretValue* value = secret_item_get_secret(item)) {
            gsize length = 0;
            const gchar* bytes = secret_value_get(value, &length);
            // Copied before the value is released, and by length, since a key may contain zero
            // bytes.
            result.data = KelvoSecretBytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes), length));
            secret_value_unref(value);
        }
    }
    return result;
}

} // namespace

KelvoKeychainStatus KelvoSecretServiceBackend::add(const KelvoKeychainQuery& item, const std::string& label,
    const std::optional<std::string>& description,
    std::span<const std::uint8_t> data)
{
    std::lock_guard lock(mutex_);
    Status status;
    auto service = connect(status);
    if (!service)
        return status;

    // The duplicate check ignores the access group: an account stored under group A blocks adding
    // the same account under group B in the same service and store.
    KelvoKeychainQuery sameItem = item;
    sameItem.accessGroup.reset();
    Search existing;
    search(service.get(), sameItem, false, existing);
    // A locked match is still a match, so it counts as a duplicate although it cannot be read.
    if (existing.status.ok() || existing.status.code == Status::interactionNotAllowed)
        return {Status::duplicateItem, {}};
    if (existing.status.code != Status::itemNotFound)
        return existing.status;

    Error error;
    GObjectPointer<SecretCollection> collection(
        secret_collection_for_alias_sync(service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error.error));
    // Null without an error means that the service answered but the default alias names no
    // collection.
    if (!collection)
        return error.error ? secretServiceStatus(error.error) : Status{Status::noDefaultKeychain, {}};
    // Checked before the creation, which on a locked collection would need the prompt that item
    // operations must not raise.
    if (secret_collection_get_locked(collection.get()))
        return {Status::interactionNotAllowed, {}};

    Schema schema(item.service);
    Attributes attributes(item);
    if (description)
        attributes.set("description", description->c_str());
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(data.data()), static_cast<gssize>(data.size()),
        "application/octet-stream");
    // Without the replace flag the service is not asked to overwrite an item that has the same
    // attributes.
    GObjectPointer<SecretItem> created(secret_item_create_sync(collection.get(), schema.schema, attributes.table,
        label.c_str(), value, SECRET_ITEM_CREATE_NONE, nullptr,
        &error.error));
    secret_value_unref(value);
    if (!created)
        return error.error ? secretServiceStatus(error.error) : Status{secretServiceInternalFailure, {}};
    return {};
}

KelvoKeychainStatus KelvoSecretServiceBackend::update(const KelvoKeychainQuery& query, const std::string& label,
    std::span<const std::uint8_t> data)
{
    std::lock_guard lock(mutex_);
    Status status;
    auto service = connect(status);
    if (!service)
        return status;
    Search found;
    search(service.get(), query, false, found);
    if (!found.status.ok())
        return found.status;
    // Every match gets the new label and secret. The loop stops at the first failure, and items
    // handled before it keep their new values.
    for (GList* entry = found.list.items; entry; entry = entry->next) {
        auto* item = SECRET_ITEM(entry->data);
        Error error;
        SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(data.data()),
            static_cast<gssize>(data.size()), "application/octet-stream");
        // The label goes first, and a failure there skips the secret, so at most one call sets the
        // error.
        bool changed = secret_item_set_label_sync(item, label.c_str(), nullptr, &error.error)
            && secret_item_set_secret_sync(item, value, nullptr, &error.error);
        secret_value_unref(value);
        if (!changed)
            return error.error ? secretServiceStatus(error.error) : Status{secretServiceInternalFailure, {}};
    }
    return {};
}

// The items stay empty unless the status is a success; the secrets are loaded only when withData
// is set.
KelvoKeychainFound KelvoSecretServiceBackend::find(const KelvoKeychainQuery& query, bool withData)
{
    std::lock_guard lock(mutex_);
    KelvoKeychainFound result;
    auto service = connect(result.status);
    if (!service)
        return result;
    Search found;
    search(service.get(), query, withData, found);
    result.status = found.status;
    if (!found.status.ok())
        return result;
    for (GList* entry = found.list.items; entry; entry = entry->next)
        result.items.push_back(itemOf(SECRET_ITEM(entry->data), withData));
    return result;
}

KelvoKeychainStatus KelvoSecretServiceBackend::remove(const KelvoKeychainQuery& query)
{
    std::lock_guard lock(mutex_);
    Status status;
    auto service = connect(status);
    if (!service)
        return status;
    Search found;
    search(service.get(), query, false, found);
    if (!found.status.ok())
        return found.status;
    // Deletes every match, so a query without an account clears the whole service and store. A
    // failure ends the loop with the earlier items already gone.
    for (GList* entry = found.list.items; entry; entry = entry->next) {
        Error error;
        if (!secret_item_delete_sync(SECRET_ITEM(entry->data), nullptr, &error.error))
            return error.error ? secretServiceStatus(error.error) : Status{secretServiceInternalFailure, {}};
    }
    return {};
}

void KelvoSecretServiceBackend::unlock(KelvoKeychainUnlockFinished finished)
{
    unlockSecretServiceDefaultCollection(std::move(finished));
}

// Answers false only when the service is reached and reports, without an error, that there is no
// default collection. An unreachable service or a failed lookup gives true, which leaves it to the
// next item operation to report the real status.
bool KelvoSecretServiceBackend::hasPlaceForNewItems()
{
    std::lock_guard lock(mutex_);
    Status status;
    auto service = connect(status);
    if (!service)
        return true;
    Error error;
    GObjectPointer<SecretCollection> collection(
        secret_collection_for_alias_sync(service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error.error));
    return collection != nullptr || error.error;
}

// The error must not be null. The domain is compared before the code because codes are unique only
// within their domain. Take care when adding to the missingEntitlement cases:
// KelvoSystemKeychainBackend takes that status as its signal to turn to the key files.
KelvoKeychainStatus secretServiceStatus(const GError* error)
{
    if (error->domain == G_DBUS_ERROR
        && (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER
            || error->code == G_DBUS_ERROR_DISCONNECTED || error->code == G_DBUS_ERROR_NO_SERVER
            || error->code == G_DBUS_ERROR_SPAWN_FAILED || error->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED))
        return {KelvoKeychainStatus::missingEntitlement, {}};
    if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CLOSED)
        return {KelvoKeychainStatus::missingEntitlement, {}};
    if (error->domain == SECRET_ERROR) {
        if (error->code == SECRET_ERROR_IS_LOCKED)
            return {KelvoKeychainStatus::interactionNotAllowed, {}};
        if (error->code == SECRET_ERROR_NO_SUCH_OBJECT)
            return {KelvoKeychainStatus::itemNotFound, {}};
        if (error->code == SECRET_ERROR_ALREADY_EXISTS)
            return {KelvoKeychainStatus::duplicateItem, {}};
    }
    // Other errors share one code, so the message is what tells them apart.
    return {secretServiceInternalFailure, error->message ? error->message : ""};
}

} // namespace kelvo
