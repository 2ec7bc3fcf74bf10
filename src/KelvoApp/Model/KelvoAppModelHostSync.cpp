/*
 * Keeps the model's hosts in step with a snapshot store. loadHostSyncState fills hostSyncEntries_
 * from saved data, and hosts_ is derived from its active entries. The periodic loop and the
 * delayed pass after an edit both end in synchronizeHosts, which runs one pass at a time, merges
 * the store's answer with the local entries and applies the result. Coroutines test a QPointer
 * before they touch the model again after a wait, since it may be destroyed while they are
 * suspended.
 */
#include <KelvoApp/Model/KelvoAppModel.h>

#include <KelvoApp/Support/KelvoDecodingError.h>
#include <KelvoApp/Support/KelvoLogger.h>
#include <KelvoApp/Support/KelvoMainThreadExecutor.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>

namespace kelvo {

namespace {

constexpr auto syncPeriod = std::chrono::seconds(30);
constexpr auto editDelay = std::chrono::milliseconds(250);

const KelvoLogger& logger()
{
    static const KelvoLogger shared("app.kelvo-shell", "HostSync");
    return shared;
}

// Missing and undecodable data both give nullopt, so a caller can simply go on to its next source.
std::optional<KelvoHostSyncSnapshot> decoded(const std::optional<QByteArray>& state)
{
    if (!state)
        return std::nullopt;
    try {
        return KelvoHostSyncSnapshot::fromJSON(std::string_view(state->constData(), static_cast<std::size_t>(state->size())));
    } catch (const KelvoDecodingError&) {
        return std::nullopt;
    }
}

// Only data this system did not write holds one host twice; the newer version counts.
KelvoHostSyncEntriesByHost keyedByHost(const KelvoHostSyncSnapshot& snapshot)
{
    KelvoHostSyncEntriesByHost entries;
    for (const KelvoHostSyncEntry& entry : snapshot.entries)
        keepNewestPerHost(entries, entry);
    return entries;
}

} // namespace

// The first source that decodes wins outright; sources are not merged. A readable current state
// with no entries still counts, so the legacy state cannot bring back hosts from it.
KelvoHostSyncSnapshot KelvoAppModel::initialHostSyncSnapshot(const std::optional<QByteArray>& currentState,
    const std::optional<QByteArray>& legacyCloudState,
    const std::vector<KelvoHostProfile>& hosts, double now)
{
    if (auto current = decoded(currentState))
        return *current;
    if (auto legacy = decoded(legacyCloudState))
        return *legacy;
    KelvoHostSyncSnapshot seeded;
    for (const KelvoHostProfile& host : hosts)
        seeded.entries.push_back(KelvoHostSyncEntry::active(host, now));
    return seeded;
}

// hosts_ must be filled before this call, because it is the last source. Returns true when neither
// stored state could be read and the entries were made from hosts_.
bool KelvoAppModel::loadHostSyncState()
{
    std::optional<QByteArray> current = storedData(hostSyncStateKey);
    std::optional<QByteArray> legacy = storedData(legacyHostCloudStateKey);
    const bool seededFromHosts = !decoded(current) && !decoded(legacy);
    hostSyncEntries_ = keyedByHost(initialHostSyncSnapshot(current, legacy, hosts_));
    setHosts(currentHostSyncSnapshot().activeHosts());
    persistHosts();
    return seededFromHosts;
}

KelvoHostSyncSnapshot KelvoAppModel::currentHostSyncSnapshot() const
{
    KelvoHostSyncSnapshot snapshot;
    snapshot.entries.reserve(hostSyncEntries_.size());
    for (const auto& [id, entry] : hostSyncEntries_)
        snapshot.entries.push_back(entry);
    return snapshot;
}

asio::awaitable<void> KelvoAppModel::runHostSyncLoop()
{
    // The guard is taken now, while the model surely exists: the loop's body first runs when
    // the executor gets to it, by which time the window that spawned it may have gone.
    return hostSyncLoop(QPointer<KelvoAppModel>(this));
}

asio::awaitable<void> KelvoAppModel::hostSyncLoop(QPointer<KelvoAppModel> alive)
{
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (alive) {
        asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
        // Stops a cancelled task before it starts another pass; a cancellation during the timer
        // wait arrives as system_error instead.
        if (state.cancelled() != asio::cancellation_type::none)
            co_return;
        // A pass that has begun runs to its end: it is not tied to this task's cancellation.
        co_await asio::co_spawn(KelvoMainThreadExecutor{}, synchronizeHostsIfAlive(alive),
            asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
        if (!alive)
            co_return;
        co_await reloadKeysAfterPass(alive);
        if (!alive)
            co_return;
        // Set after the pass, so the period is a pause between passes: if pass and key reload take
        // 5 s, starts lie 35 s apart.
        timer.expires_after(syncPeriod);
        try {
            co_await timer.async_wait(asio::use_awaitable);
        } catch (const std::system_error&) {
            co_return;
        }
    }
}

asio::awaitable<void> KelvoAppModel::synchronizeHostsIfAlive(QPointer<KelvoAppModel> model)
{
    if (model)
        co_await model->synchronizeHosts();
}

// A call made during a running pass only sets hostSyncPending_ and returns, so its return does not
// mean its edit is stored. Three such calls cause one further round, not three.
asio::awaitable<void> KelvoAppModel::synchronizeHosts()
{
    if (hostSyncInProgress_) {
        hostSyncPending_ = true;
        co_return;
    }
    QPointer<KelvoAppModel> alive(this);
    // This copy keeps the store alive through the wait even if the model is destroyed.
    const std::shared_ptr<KelvoHostSyncStoring> store = hostSyncStore_;
    hostSyncInProgress_ = true;
    hostSyncPending_ = false;
    setHostSyncStatus(KelvoHostSyncStatus::syncing());
    for (;;) {
        std::optional<KelvoHostSyncSnapshot> remote;
        std::string failure;
        try {
            remote = co_await store->synchronize(currentHostSyncSnapshot());
        } catch (const std::exception& error) {
            // An exception leaving here would keep hostSyncInProgress_ true, and later calls would
            // then never start a pass.
            failure = error.what();
        }
        if (!alive)
            co_return;
        if (remote) {
            // Local edits may have landed during the wait; the store lacks them until next time.
            KelvoHostSyncSnapshot merged = KelvoHostSyncSnapshot::merge(*remote, currentHostSyncSnapshot());
            // If the store has host A and B was added locally, the merge holds both, differs from
            // the remote and asks for a round that sends B.
            if (!(merged == *remote))
                hostSyncPending_ = true;
            co_await applyHostSyncSnapshot(std::move(merged));
            if (!alive)
                co_return;
            setHostSyncStatus(KelvoHostSyncStatus::ready());
            logger().info("Host configuration written to the system keyring (Secret Service)");
        } else {
            setHostSyncStatus(KelvoHostSyncStatus::unavailable(failure));
            logger().error("Host keyring synchronization failed: " + failure);
        }
        if (!hostSyncPending_)
            break;
        // Cleared before the round starts, so a request arriving during its waits is noticed
        // afterwards.
        hostSyncPending_ = false;
        setHostSyncStatus(KelvoHostSyncStatus::syncing());
    }
    hostSyncInProgress_ = false;
}

// Each call starts its own timer: edits at 0 and 100 ms ask for passes at 250 and 350 ms, and the
// second folds into the first if that is still running.
void KelvoAppModel::scheduleHostSync()
{
    asio::co_spawn(KelvoMainThreadExecutor{}, delayedHostSync(QPointer<KelvoAppModel>(this)), asio::detached);
}

asio::awaitable<void> KelvoAppModel::delayedHostSync(QPointer<KelvoAppModel> model)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, editDelay);
    try {
        co_await timer.async_wait(asio::use_awaitable);
    } catch (const std::system_error&) {
    }
    co_await synchronizeHostsIfAlive(model);
}

asio::awaitable<void> KelvoAppModel::applyHostSyncSnapshot(KelvoHostSyncSnapshot snapshot)
{
    QPointer<KelvoAppModel> alive(this);
    // Copies, because setHosts replaces the profiles they are compared with.
    std::map<KelvoUUID, KelvoHostProfile> previous;
    for (const KelvoHostProfile& host : hosts_)
        previous.emplace(host.id, host);
    hostSyncEntries_ = keyedByHost(snapshot);
    setHosts(currentHostSyncSnapshot().activeHosts());
    std::map<KelvoUUID, const KelvoHostProfile*> active;
    for (const KelvoHostProfile& host : hosts_)
        active.emplace(host.id, &host);

    // Ids are collected first, since workspaces_ may change while a workspace is being retired.
    std::vector<KelvoUUID> retired;
    for (const auto& [id, workspace] : workspaces_) {
        auto now = active.find(id);
        auto before = previous.find(id);
        // A workspace stays only if its host was there before and is equal now. A changed port
        // retires it; a name that differs only in how an accent is composed does not.
        if (now == active.end() || before == previous.end() || !(before->second == *now->second))
            retired.push_back(id);
    }
    active.clear(); // retiring waits, and hosts_ may change meanwhile
    for (const KelvoUUID& id : retired) {
        co_await retireWorkspace(id);
        if (!alive)
            co_return;
    }
    persistHosts();

    auto isActive = [&](const KelvoUUID& id) {
        return std::any_of(hosts_.begin(), hosts_.end(), [&](const auto& host) { return host.id == id; });
    };
    // A selected host that is gone gives way to the first one left, or to none. One that remains
    // but has lost its workspace is selected again.
    if (selectedHostID_ && !isActive(*selectedHostID_))
        selectHost(hosts_.empty() ? std::nullopt : std::optional(hosts_.front().id));
    else if (selectedHostID_ && !workspaces_.contains(*selectedHostID_))
        selectHost(selectedHostID_);
    // Forced, because merged hosts may refer to keys that have no record here yet.
    recoverReferencedKeyMetadataIfNeeded(true);
    co_await reloadKeysAfterPass(alive);
}

asio::awaitable<void> KelvoAppModel::reloadKeysAfterPass(QPointer<KelvoAppModel> model)
{
    if (model && model->keyListing_ == KeyListing::offMainThread)
        co_await reloadKeysOffMainThread(model);
    else if (model)
        model->reloadKeys();
}

} // namespace kelvo
