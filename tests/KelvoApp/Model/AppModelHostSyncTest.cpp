/*
 * Exercises how the model takes its host list from stored sync state and keeps it in step with a
 * store. Some tests seed the settings and look at what construction makes of them; the others run
 * the sync loop on the main thread against the fixture's store, where hold, failure and stored
 * steer a pass and received records the exchanges. Those tests finish by cancelling the loop and
 * waiting for done, since the signal they pass by address is a local variable.
 */
#include "AppModelTestSupport.h"

#include <asio/cancellation_signal.hpp>

using namespace kelvo;
using namespace kelvo::test;

namespace {

KelvoHostSyncSnapshot snapshotOf(std::vector<KelvoHostSyncEntry> entries)
{
    return KelvoHostSyncSnapshot{std::move(entries)};
}

std::optional<QByteArray> data(const std::string& text)
{
    return QByteArray::fromStdString(text);
}

} // namespace

TEST_F(AppModelTest, InitialSnapshotPrefersTheCurrentThenTheLegacyState)
{
    KelvoHostProfile saved = host("saved");
    auto current = snapshotOf({KelvoHostSyncEntry::active(host("current"), 1)});
    auto legacy = snapshotOf({KelvoHostSyncEntry::active(host("legacy"), 1)});
    struct Case {
        const char* name;
        std::optional<QByteArray> current;
        std::optional<QByteArray> legacy;
        std::string expectedHost;
    };
    // State that does not decode counts as absent: the current state yields to the legacy one, and
    // when that is unreadable too, the saved hosts are turned into entries.
    const Case cases[] = {
        {"current", data(current.json()), data(legacy.json()), "current"},
        {"undecodable current", data("{\"entries\":[{}]}"), data(legacy.json()), "legacy"},
        {"only legacy", std::nullopt, data(legacy.json()), "legacy"},
        {"neither", std::nullopt, data("garbage"), "saved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KelvoHostSyncSnapshot result = KelvoAppModel::initialHostSyncSnapshot(c.current, c.legacy, {saved}, 42);
        ASSERT_EQ(result.entries.size(), 1u);
        EXPECT_EQ(result.entries[0].profile.name, c.expectedHost);
    }
    // Hosts seeded from the plain list all carry the time passed in.
    auto seeded = KelvoAppModel::initialHostSyncSnapshot(std::nullopt, std::nullopt, {saved, host("x")}, 42);
    EXPECT_EQ(seeded.entries[0].modifiedAt, 42);
    EXPECT_EQ(seeded.entries[1].modifiedAt, 42);
    // A readable state without entries is an answer, not a gap, so the saved host must not come
    // back.
    EXPECT_TRUE(KelvoAppModel::initialHostSyncSnapshot(data(R"({"entries":[]})"), std::nullopt, {saved}, 1).entries.empty());
}

TEST_F(AppModelTest, LegacyStateIsMigratedOnce)
{
    storeHosts({host("from list")});
    auto legacy = snapshotOf({KelvoHostSyncEntry::active(host("from legacy"), 1)});
    storeData(KelvoAppModel::legacyHostCloudStateKey, legacy.json());
    KelvoAppModel& m = makeModel();
    ASSERT_EQ(m.hosts().size(), 1u);
    EXPECT_EQ(m.hosts()[0].name, "from legacy");
    // The text moves to the current key unchanged and the legacy key goes, which leaves a later
    // start nothing to migrate.
    EXPECT_EQ(stored(KelvoAppModel::hostSyncStateKey), legacy.json());
    EXPECT_FALSE(defaults->contains(KelvoAppModel::legacyHostCloudStateKey));
}

TEST_F(AppModelTest, StoredStateWithNoEntriesEmptiesTheHostList)
{
    storeHosts({host("a")});
    storeData(KelvoAppModel::hostSyncStateKey, R"({"entries":[]})");
    EXPECT_TRUE(makeModel().hosts().empty());
    // The plain list is rewritten to agree with the state, or the two stored forms would
    // contradict each other.
    EXPECT_EQ(stored(KelvoAppModel::hostsKey), "[]");
}

TEST_F(AppModelTest, RequestsDuringAPassFoldIntoOneMoreExchange)
{
    KelvoAppModel& m = makeModel();
    // While hold is set the store records an exchange but does not finish it, so the first pass
    // stays in progress.
    store->hold = true;
    asio::cancellation_signal cancel;
    auto loop = spawnOnMainThread(m.runHostSyncLoop(), &cancel);
    ASSERT_TRUE(processEventsUntil([&] { return store->received.size() == 1; }));
    EXPECT_EQ(m.hostSyncStatus(), KelvoHostSyncStatus::syncing());

    // Two edits while the store is busy: both wait for one further exchange.
    runOnMainThread(m.saveHost(host("one")));
    runOnMainThread(m.saveHost(host("two")));
    ASSERT_TRUE(processEventsUntil([&] { return m.hosts().size() == 2; }));
    // Give both delayed requests time to fire against the running pass.
    auto waited = spawnOnMainThread([]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(400));
        co_await timer.async_wait(asio::use_awaitable);
    }());
    ASSERT_TRUE(processEventsUntil([&] { return waited->done; }));
    // Both requests have fired by now, yet neither started an exchange beside the running one.
    EXPECT_EQ(store->received.size(), 1u);
    store->hold = false;

    // The exchange is recorded before it finishes, so its arrival alone would not prove that the
    // pass has ended; the status is awaited as well.
    ASSERT_TRUE(processEventsUntil([&] { return store->received.size() == 2 && m.hostSyncStatus() == KelvoHostSyncStatus::ready(); }));
    EXPECT_EQ(store->received[1].entries.size(), 2u);
    EXPECT_EQ(store->stored.activeHosts().size(), 2u);

    // Cancelled during its 30-second sleep, the loop ends without another pass.
    cancelTask(cancel);
    ASSERT_TRUE(processEventsUntil([&] { return loop->done; }));
    EXPECT_EQ(store->received.size(), 2u);
}

TEST_F(AppModelTest, FailedPassReportsTheStoreTextAndKeepsEverything)
{
    storeHosts({host("kept")});
    KelvoAppModel& m = makeModel();
    store->failure = "系统密钥环当前不可用；Host 修改已保存在本机";
    asio::cancellation_signal cancel;
    auto loop = spawnOnMainThread(m.runHostSyncLoop(), &cancel);
    // A failed pass shows in the sync status, with the store's text as its detail, and not as an
    // error message.
    ASSERT_TRUE(processEventsUntil([&] { return m.hostSyncStatus().statusCase() == KelvoHostSyncStatus::Case::unavailable; }));
    EXPECT_EQ(m.hostSyncStatus().detail(), store->failure);
    EXPECT_EQ(m.hosts().size(), 1u);
    EXPECT_FALSE(m.errorMessage());
    cancelTask(cancel);
    ASSERT_TRUE(processEventsUntil([&] { return loop->done; }));
}

TEST_F(AppModelTest, RemoteChangesRetireWorkspacesAndRepairTheSelection)
{
    KelvoHostProfile web = host("web");
    KelvoHostProfile db = host("db");
    KelvoHostProfile cache = host("cache");
    storeHosts({web, db, cache});
    KelvoAppModel& m = makeModel();
    // Selecting each host in turn gives all three a workspace; web comes last and is therefore the
    // selected one when the remote change arrives.
    m.selectHost(db.id);
    m.selectHost(cache.id);
    m.selectHost(web.id);
    FakeWorkspace* oldWeb = selected();
    FakeWorkspace* oldDB = workspaceOf(db.id);
    FakeWorkspace* oldCache = workspaceOf(cache.id);
    oldWeb->currentStatus = KelvoWorkspaceStatus::connected();

    // Another device moved web's port, renamed db and left cache alone; a new key is referenced.
    KelvoHostProfile movedWeb = web;
    movedWeb.port = 2022;
    movedWeb.keyID = KelvoUUID::random();
    KelvoHostProfile renamedDB = db;
    renamedDB.name = "database";
    // The store has no entry for cache. Absence is not deletion: cache stays in the list, whereas
    // web later goes through an entry marked as deleted.
    store->stored = snapshotOf({KelvoHostSyncEntry::active(movedWeb, 1e9), KelvoHostSyncEntry::active(renamedDB, 1e9)});
    asio::cancellation_signal cancel;
    auto loop = spawnOnMainThread(m.runHostSyncLoop(), &cancel);
    ASSERT_TRUE(processEventsUntil([&] { return m.hostSyncStatus() == KelvoHostSyncStatus::ready(); }));

    // The rename retires db's workspace just as the new port retires web's, while the unchanged
    // cache keeps the very same object.
    EXPECT_EQ(oldWeb->disconnects, 1);
    EXPECT_EQ(oldDB->disconnects, 1);
    EXPECT_EQ(oldCache->disconnects, 0);
    EXPECT_EQ(workspaceOf(cache.id), oldCache);
    ASSERT_TRUE(selected());
    EXPECT_NE(selected(), oldWeb);
    EXPECT_EQ(selected()->host, movedWeb);
    // The old workspace was connected, but its replacement starts out unconnected.
    EXPECT_FALSE(m.isHostConnected(web.id));
    // No record describes the new key id yet, so it gets a placeholder named after the host, with
    // an empty public key.
    bool placeholder = std::any_of(m.keys().begin(), m.keys().end(), [&](const KelvoKeyRecord& key) {
        return key.id == movedWeb.keyID && key.name == "web 的 Key" && key.publicKey.empty() && key.biometricProtected;
    });
    EXPECT_TRUE(placeholder);

    // The selected host is then deleted elsewhere: the first remaining host is selected.
    store->stored = KelvoHostSyncSnapshot::merge(store->stored, snapshotOf({KelvoHostSyncEntry::active(movedWeb, 1e9).deleting(2e9)}));
    // The loop sleeps between passes; ending it and starting another brings the next exchange at
    // once.
    cancelTask(cancel);
    ASSERT_TRUE(processEventsUntil([&] { return loop->done; }));
    asio::cancellation_signal cancelAgain;
    auto again = spawnOnMainThread(m.runHostSyncLoop(), &cancelAgain);
    // The status may still read ready from the earlier loop, so the shorter host list is awaited
    // first.
    ASSERT_TRUE(processEventsUntil([&] { return m.hosts().size() == 2; }));
    ASSERT_TRUE(processEventsUntil([&] { return m.hostSyncStatus() == KelvoHostSyncStatus::ready(); }));
    EXPECT_EQ(m.selectedHostID(), m.hosts()[0].id);
    ASSERT_TRUE(selected());
    EXPECT_EQ(selected()->host, m.hosts()[0]);
    cancelTask(cancelAgain);
    ASSERT_TRUE(processEventsUntil([&] { return again->done; }));
}

TEST_F(AppModelTest, StoredStateHoldingOneHostTwiceKeepsTheNewer)
{
    KelvoHostProfile older = host("older");
    KelvoHostProfile newer = older;
    newer.name = "newer";
    // The newer entry stands first, so code that simply let the last one win would end up with the
    // older name.
    storeData(KelvoAppModel::hostSyncStateKey,
        snapshotOf({KelvoHostSyncEntry::active(newer, 20), KelvoHostSyncEntry::active(older, 10)}).json());
    KelvoAppModel& m = makeModel();
    ASSERT_EQ(m.hosts().size(), 1u);
    EXPECT_EQ(m.hosts()[0], newer);
    // The duplicate is removed from the stored state too, not just from the list in memory.
    EXPECT_EQ(KelvoHostSyncSnapshot::fromJSON(*stored(KelvoAppModel::hostSyncStateKey)).entries.size(), 1u);
}
