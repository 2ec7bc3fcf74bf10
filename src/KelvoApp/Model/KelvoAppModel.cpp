/*
 * Keeps the host list, the selection, the workspaces and the sync entries of one window in step,
 * and stores hosts and sync state in the settings. A change to the hosts updates the list and its
 * sync entries, then persists both, then schedules a sync. Workspaces are made on selection or on
 * saving an existing host, and a removed one is disconnected by a coroutine that owns it. Since a
 * wait lets other main-thread code run, or the model end, coroutines that go on using the model
 * afterwards check a QPointer and look hosts up again.
 */
#include <KelvoApp/Model/KelvoAppModel.h>

#include <KelvoApp/Support/KelvoDecodingError.h>
#include <KelvoApp/Support/KelvoMainThreadExecutor.h>
#include <KelvoApp/Support/KelvoNameOrder.h>
#include <KelvoApp/Sync/KelvoHostKeychainStore.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace kelvo {

namespace {

// A workspace the model lets go of still holds a connection, and perhaps a reconnection that
// would keep logging in with the user's key; it is closed on its own.
asio::awaitable<void> disconnectReleased(std::shared_ptr<KelvoAppModelWorkspace> workspace)
{
    co_await workspace->disconnect();
}

void releaseWorkspace(std::shared_ptr<KelvoAppModelWorkspace> workspace)
{
    // The coroutine holds its own reference, so the disconnect goes on after the map entry, or the
    // whole model, is gone.
    asio::co_spawn(KelvoMainThreadExecutor{}, disconnectReleased(std::move(workspace)), asio::detached);
}

std::string unreadableHostsText(std::size_t count)
{
    return "有 " + std::to_string(count) + " 个已保存的 Host 无法读取，已跳过；其余 Host 不受影响";
}

} // namespace

// The order of the loads matters: the file store is chosen before keys are listed, and hosts are
// read before the sync state that they may have to seed. loading_ stays true until the end, so
// writes made on the way are set in the settings but not flushed.
KelvoAppModel::KelvoAppModel(KelvoKeychain keychain, std::shared_ptr<QSettings> defaults,
    std::shared_ptr<KelvoHostSyncStoring> hostSyncStore, KelvoWorkspaceFactory makeWorkspace,
    std::shared_ptr<KelvoSystemKeychainBackend> keyStore, QObject* parent, KeyListing keyListing)
    : QObject(parent)
    , keychain_(std::move(keychain))
    , keyStore_(std::move(keyStore))
    , keyListing_(keyListing)
    , defaults_(std::move(defaults))
    , hostSyncStore_(std::move(hostSyncStore))
    , makeWorkspace_(std::move(makeWorkspace))
{
    if (keyStore_ && defaults_->value(fileKeyStoreKey).toBool())
        keyStore_->chooseFileStore();
    loadHosts();
    // A readable sync state decides the host list; only a list that seeded it lost anything.
    if (loadHostSyncState() && unreadableHostCount_ > 0)
        setErrorMessage(unreadableHostsText(unreadableHostCount_));
    loadKeyMetadata();
    recoverReferencedKeyMetadataIfNeeded(false);
    if (keyListing_ == KeyListing::atOnce)
        reloadKeys();
    else
        publishKeys();
    if (!hosts_.empty())
        selectHost(hosts_.front().id);
    loading_ = false;
}

KelvoAppModel::KelvoAppModel(KelvoWorkspaceFactory makeWorkspace, QObject* parent)
    : KelvoAppModel(KelvoKeychain::shared(), standardDefaults(), KelvoHostKeychainStore::shared(),
        std::move(makeWorkspace), KelvoSystemKeychainBackend::shared(), parent, KeyListing::offMainThread)
{
}

KelvoAppModel::~KelvoAppModel()
{
    // Writes made while loading may still be waiting if nobody has called this since.
    flushDefaults();
    for (auto& [id, workspace] : workspaces_)
        releaseWorkspace(std::move(workspace));
}

std::shared_ptr<QSettings> KelvoAppModel::standardDefaults()
{
    return std::make_shared<QSettings>(QSettings::IniFormat, QSettings::UserScope, "Kelvo", "Kelvo Shell");
}

void KelvoAppModel::setErrorMessage(std::optional<std::string> message)
{
    errorMessage_ = std::move(message);
    emit errorMessageChanged();
}

std::shared_ptr<KelvoAppModelWorkspace> KelvoAppModel::workspace(const KelvoUUID& hostID) const
{
    auto found = workspaces_.find(hostID);
    return found == workspaces_.end() ? nullptr : found->second;
}

// The setters assign before they emit, so a connected slot already reads the new value.
void KelvoAppModel::setHosts(std::vector<KelvoHostProfile> hosts)
{
    hosts_ = std::move(hosts);
    emit hostsChanged();
}

void KelvoAppModel::setKeys(std::vector<KelvoKeyRecord> keys)
{
    keys_ = std::move(keys);
    emit keysChanged();
}

void KelvoAppModel::setSelectedHostID(std::optional<KelvoUUID> id)
{
    selectedHostID_ = id;
    emit selectedHostIDChanged();
}

void KelvoAppModel::setSelectedWorkspace(std::shared_ptr<KelvoAppModelWorkspace> workspace)
{
    selectedWorkspace_ = std::move(workspace);
    emit selectedWorkspaceChanged();
}

void KelvoAppModel::setHostSyncStatus(KelvoHostSyncStatus status)
{
    hostSyncStatus_ = std::move(status);
    emit hostSyncStatusChanged();
}

std::optional<QByteArray> KelvoAppModel::storedData(const char* key) const
{
    QVariant value = defaults_->value(key);
    // A value of another type counts as absent, so callers see either stored bytes or nothing.
    if (value.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return value.toByteArray();
}

void KelvoAppModel::writeData(const char* key, const std::string& bytes)
{
    QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
    // An absent value differs from an empty one, so empty bytes are still written the first time.
    if (storedData(key) == data)
        return;
    defaults_->setValue(key, std::move(data));
    unflushedDefaults_ = true;
}

void KelvoAppModel::writeFlag(const char* key)
{
    if (defaults_->value(key).toBool())
        return;
    defaults_->setValue(key, true);
    unflushedDefaults_ = true;
}

void KelvoAppModel::removeStored(const char* key)
{
    if (!defaults_->contains(key))
        return;
    defaults_->remove(key);
    unflushedDefaults_ = true;
}

void KelvoAppModel::flushDefaults()
{
    // During loading the flag stays set, so a later call still puts the changes on disk.
    if (loading_ || !unflushedDefaults_)
        return;
    // QSettings writes lazily; quitting runs no code that would flush it.
    defaults_->sync();
    unflushedDefaults_ = false;
}

// Hosts that do not read are skipped, not the whole list; the stored list is kept aside so
// that the start-up write cannot lose them.
void KelvoAppModel::loadHosts()
{
    std::optional<QByteArray> stored = storedData(hostsKey);
    if (!stored)
        return;
    // With exceptions switched off, malformed text gives a discarded value, which is no array and
    // so counts as one unreadable host below.
    nlohmann::json list = nlohmann::json::parse(stored->begin(), stored->end(), nullptr, false);
    std::vector<KelvoHostProfile> hosts;
    std::size_t unreadable = 0;
    if (list.is_array()) {
        for (const nlohmann::json& element : list) {
            try {
                hosts.push_back(KelvoHostProfile::fromJSON(element));
            } catch (const KelvoDecodingError&) {
                ++unreadable;
            }
        }
    } else {
        unreadable = 1;
    }
    if (unreadable > 0) {
        // The whole original text is kept, readable hosts included, before any later
        // persistHosts() replaces it with the shorter list.
        writeData(unreadableHostsKey, stored->toStdString());
        unreadableHostCount_ = unreadable;
    }
    setHosts(std::move(hosts));
}

void KelvoAppModel::persistHosts()
{
    std::string hosts;
    std::string state;
    try {
        nlohmann::json list = nlohmann::json::array();
        for (const KelvoHostProfile& host : hosts_)
            list.push_back(host.json());
        // dump() throws on text that is not valid UTF-8; returning here leaves the stored list and
        // state as they were.
        hosts = list.dump();
    } catch (const nlohmann::json::exception&) {
        return;
    }
    writeData(hostsKey, hosts);
    // The host list is already set at this point, so a state that cannot be written costs only the
    // state. The legacy state is removed only after the new one has been set, so one of them
    // remains readable.
    try {
        state = currentHostSyncSnapshot().json();
    } catch (const nlohmann::json::exception&) {
        flushDefaults();
        return;
    }
    writeData(hostSyncStateKey, state);
    removeStored(legacyHostCloudStateKey);
    flushDefaults();
}

void KelvoAppModel::sortHosts()
{
    sortByName(hosts_, [](const KelvoHostProfile& host) -> const std::string& { return host.name; });
}

std::shared_ptr<KelvoAppModelWorkspace> KelvoAppModel::makeWorkspace(const KelvoHostProfile& host)
{
    // A released workspace can outlive the model while it disconnects, so the callback holds a
    // QPointer and does nothing once the model is gone. The host is captured by value because the
    // list may change in the meantime.
    QPointer<KelvoAppModel> model(this);
    KelvoIdentityUnlocked unlocked = [model, host](const KelvoUUID& keyID, const std::string& publicKey) {
        if (model)
            model->rememberUnlockedKey(keyID, publicKey, host.name);
    };
    return makeWorkspace_(host, keychain_, defaults_, std::move(unlocked));
}

void KelvoAppModel::selectHost(std::optional<KelvoUUID> id)
{
    setSelectedHostID(id);
    auto host = id ? std::find_if(hosts_.begin(), hosts_.end(), [&](const auto& each) { return each.id == *id; })
                   : hosts_.end();
    // Without an id the search result is end(), so the first test also guards the dereference of
    // id. While the old workspace is still disconnecting the host stays selected but shows no
    // workspace, and no second one is made beside it.
    if (host == hosts_.end() || retiringWorkspaceIDs_.contains(*id)) {
        setSelectedWorkspace(nullptr);
        return;
    }
    // The lookup inserts a null pointer for a host not used yet, which is filled right away.
    auto& workspace = workspaces_[*id];
    if (!workspace)
        workspace = makeWorkspace(*host);
    setSelectedWorkspace(workspace);
}

// A new host is added without a wait. An existing one first has its workspace retired, since that
// was made from the old profile, and only then takes the new values.
asio::awaitable<void> KelvoAppModel::saveHost(KelvoHostProfile host)
{
    QPointer<KelvoAppModel> alive(this);
    const KelvoUUID id = host.id;
    auto sameID = [&](const KelvoHostProfile& each) { return each.id == id; };
    if (std::none_of(hosts_.begin(), hosts_.end(), sameID)) {
        hosts_.push_back(host);
        sortHosts();
        emit hostsChanged();
    } else {
        co_await retireWorkspace(id);
        if (!alive)
            co_return;
        // Deleted here or on another device during the wait: a live record now would bring the
        // host back everywhere.
        auto existing = std::find_if(hosts_.begin(), hosts_.end(), sameID);
        if (existing == hosts_.end()) {
            setErrorMessage("这个 Host 已被删除，修改没有保存");
            co_return;
        }
        *existing = host;
        workspaces_[id] = makeWorkspace(host);
        sortHosts();
        emit hostsChanged();
    }
    // The entry is replaced before persisting, as persistHosts() stores the sync snapshot along
    // with the list.
    hostSyncEntries_.insert_or_assign(id, KelvoHostSyncEntry::active(host));
    persistHosts();
    selectHost(id);
    scheduleHostSync();
}

// Takes the workspace out of the map, disconnects it and returns once that has ended. A second
// caller for the same host waits on the timer, which never expires by itself: cancelling it is the
// signal that the retirement is over.
asio::awaitable<void> KelvoAppModel::retireWorkspace(KelvoUUID id)
{
    QPointer<KelvoAppModel> alive(this);
    auto found = workspaces_.find(id);
    if (found == workspaces_.end()) {
        // Another caller is retiring it: a new workspace made now could not be shown.
        if (auto pending = retirementsDone_.find(id); pending != retirementsDone_.end()) {
            const auto done = pending->second;
            // The cancellation arrives as an error code; without the redirect it would be thrown
            // into the waiting caller.
            std::error_code cancelled;
            co_await done->async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
        }
        co_return;
    }
    std::shared_ptr<KelvoAppModelWorkspace> workspace = std::move(found->second);
    workspaces_.erase(found);
    // The id is marked before the selection is cleared, so a slot that selects this host again on
    // the signal gets no new workspace.
    retiringWorkspaceIDs_.insert(id);
    const auto done = std::make_shared<asio::steady_timer>(
        co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    retirementsDone_[id] = done;
    if (selectedWorkspace_ == workspace)
        setSelectedWorkspace(nullptr);
    co_await workspace->disconnect();
    // Both entries go before the waiters wake, so they find the host free for a new workspace. The
    // timer is held locally and is cancelled even when the model is gone, so no waiter stays
    // suspended.
    if (alive) {
        retiringWorkspaceIDs_.erase(id);
        retirementsDone_.erase(id);
    }
    done->cancel();
}

void KelvoAppModel::deleteHosts(const std::set<std::size_t>& offsets)
{
    // The profiles are copied first because the positions refer to the list as it was: offsets 0
    // and 2 of A, B, C remove A and C and leave B. Offsets past the end are ignored.
    std::vector<KelvoHostProfile> removed;
    for (std::size_t offset : offsets) {
        if (offset < hosts_.size())
            removed.push_back(hosts_[offset]);
    }
    std::vector<KelvoHostProfile> remaining;
    for (std::size_t index = 0; index < hosts_.size(); ++index) {
        if (!offsets.contains(index))
            remaining.push_back(hosts_[index]);
    }
    setHosts(std::move(remaining));
    for (const KelvoHostProfile& profile : removed) {
        auto record = hostSyncEntries_.find(profile.id);
        // The tombstone is derived from the recorded entry where there is one, else from an entry
        // made from the profile.
        KelvoHostSyncEntry live = record != hostSyncEntries_.end() ? record->second : KelvoHostSyncEntry::active(profile);
        hostSyncEntries_.insert_or_assign(profile.id, live.deleting());
    }
    for (const KelvoHostProfile& profile : removed) {
        // extract() gives an empty handle for a host without a workspace, which is skipped. The
        // disconnect runs by itself, so deleting does not wait for it.
        if (auto workspace = workspaces_.extract(profile.id))
            releaseWorkspace(std::move(workspace.mapped()));
    }
    persistHosts();
    // The selection moves only when the selected host was deleted, to the first remaining host or
    // to none.
    bool selectedRemoved = selectedHostID_ && std::any_of(removed.begin(), removed.end(), [&](const auto& profile) {
        return profile.id == *selectedHostID_;
    });
    if (selectedRemoved)
        selectHost(hosts_.empty() ? std::nullopt : std::optional(hosts_.front().id));
    scheduleHostSync();
}

void KelvoAppModel::deleteHost(const KelvoUUID& id)
{
    auto found = std::find_if(hosts_.begin(), hosts_.end(), [&](const auto& host) { return host.id == id; });
    // An unknown id changes nothing, and no sync is scheduled.
    if (found != hosts_.end())
        deleteHosts({static_cast<std::size_t>(found - hosts_.begin())});
}

asio::awaitable<void> KelvoAppModel::disconnectHost(KelvoUUID id)
{
    // The local reference keeps the workspace alive during the wait, even if it is removed from
    // the map; the model is not touched afterwards.
    if (std::shared_ptr<KelvoAppModelWorkspace> found = workspace(id))
        co_await found->disconnect();
}

bool KelvoAppModel::isHostConnected(const KelvoUUID& id) const
{
    std::shared_ptr<KelvoAppModelWorkspace> found = workspace(id);
    // A host without a workspace counts as not connected, and asking does not create one.
    return found && found->status() == KelvoWorkspaceStatus::connected();
}

} // namespace kelvo
