/*
 * Exercises the host list: what a start reads and writes, and how saving, deleting, selecting and
 * disconnecting move the list, the selection, the stored state and the workspaces together.
 * Settings are seeded before makeModel, because the model reads them during construction. The
 * workspaces are fakes that made keeps alive, so a test can still count the disconnects of one the
 * model has dropped. Setting holdDisconnect leaves a disconnect unfinished, which opens a window
 * for other calls while a save waits.
 */
#include "AppModelTestSupport.h"

#include <QCoreApplication>

#include <sys/stat.h>

using namespace kelvo;
using namespace kelvo::test;

namespace {

std::vector<std::string> names(const std::vector<KelvoHostProfile>& hosts)
{
    std::vector<std::string> result;
    for (const auto& each : hosts)
        result.push_back(each.name);
    return result;
}

} // namespace

TEST_F(AppModelTest, FirstStartWithNothingStored)
{
    KelvoAppModel& m = makeModel();
    EXPECT_TRUE(m.hosts().empty());
    EXPECT_TRUE(m.keys().empty());
    EXPECT_FALSE(m.selectedHostID());
    EXPECT_FALSE(m.selectedWorkspace());
    EXPECT_TRUE(made.empty());
    EXPECT_EQ(m.hostSyncStatus(), KelvoHostSyncStatus::localCache());
    // Even a start without hosts writes both stored forms, the list and the sync state.
    EXPECT_EQ(stored(KelvoAppModel::hostsKey), "[]");
    EXPECT_EQ(stored(KelvoAppModel::hostSyncStateKey), R"({"entries":[]})");
}

// Every write of the file waits for the disk, so a start writes what changed once, or nothing.
TEST_F(AppModelTest, AStartThatChangesNothingLeavesTheSettingsFileAlone)
{
    const std::string file = (folder / "settings.ini").string();
    // QSettings replaces an ini file instead of editing it in place, so a changed inode number
    // reveals a write.
    const auto fileIdentity = [&]() -> std::optional<ino_t> {
        struct stat status {};
        if (stat(file.c_str(), &status) != 0)
            return std::nullopt;
        return status.st_ino;
    };
    for (const bool withHosts : {false, true}) {
        SCOPED_TRACE(withHosts ? "with hosts" : "fresh");
        std::filesystem::remove(file);
        defaults = std::make_shared<QSettings>(QString::fromStdString(file), QSettings::IniFormat);
        if (withHosts) {
            // Stored out of order on purpose: the first start has a sorted list to write, and the
            // second must find nothing left to change.
            storeHosts({host("zeta"), host("Alpha")});
            defaults->sync();
        }
        makeModel();
        model.reset();
        // The settings object is still held here, so the file's presence shows that the write did
        // not wait for its destruction.
        const std::optional<ino_t> first = fileIdentity();
        ASSERT_TRUE(first);
        defaults = std::make_shared<QSettings>(QString::fromStdString(file), QSettings::IniFormat);
        KelvoAppModel& again = makeModel();
        EXPECT_EQ(again.hosts().size(), withHosts ? 2u : 0u);
        model.reset();
        // Letting the last holder go flushes whatever was still pending, so a late write would
        // show in the comparison below.
        defaults.reset();
        EXPECT_EQ(fileIdentity(), first);
    }
}

TEST_F(AppModelTest, UnreadableHostsAreSkippedReportedAndKept)
{
    KelvoHostProfile good = host("good");
    // The second entry has no id and cannot become a host.
    nlohmann::json list = nlohmann::json::array({good.json(), nlohmann::json{{"name", "no id"}}});
    storeData(KelvoAppModel::hostsKey, list.dump());

    KelvoAppModel& m = makeModel();
    ASSERT_EQ(m.hosts().size(), 1u);
    EXPECT_EQ(m.hosts()[0], good);
    ASSERT_TRUE(m.errorMessage());
    EXPECT_EQ(*m.errorMessage(), "有 1 个已保存的 Host 无法读取，已跳过；其余 Host 不受影响");
    // The whole original list is set aside under its own key; without that copy, rewriting the
    // host list with the one readable entry would lose the other for good.
    EXPECT_EQ(stored(KelvoAppModel::unreadableHostsKey), list.dump());
    EXPECT_EQ(nlohmann::json::parse(*stored(KelvoAppModel::hostsKey)).size(), 1u);
}

TEST_F(AppModelTest, ConstructionSelectsTheFirstHostWithoutConnecting)
{
    storeHosts({host("zeta"), host("Alpha")});
    KelvoAppModel& m = makeModel();
    EXPECT_EQ(names(m.hosts()), (std::vector<std::string>{"Alpha", "zeta"}));
    EXPECT_EQ(m.selectedHostID(), m.hosts()[0].id);
    // Only the selected host has a workspace; the other gets one when it is selected.
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(selected(), made[0].get());
    EXPECT_EQ(selected()->disconnects, 0);
    EXPECT_FALSE(m.isHostConnected(m.hosts()[0].id));
    EXPECT_FALSE(m.isHostConnected(m.hosts()[1].id));
}

TEST_F(AppModelTest, SavingANewHostSortsSelectsRecordsAndSyncs)
{
    storeHosts({host("b"), host("B")});
    storeData(KelvoAppModel::legacyHostCloudStateKey, "{}");
    KelvoAppModel& m = makeModel();
    int hostsChanged = 0;
    QObject::connect(&m, &KelvoAppModel::hostsChanged, [&] { ++hostsChanged; });

    // Names equal but for case keep their relative order.
    std::vector<std::string> expected = names(m.hosts());
    // The order of b and B is taken from the model, so the check is that inserting a leaves the
    // pair as it was.
    expected.insert(expected.begin(), "a");
    KelvoHostProfile added = host("a");
    runOnMainThread(m.saveHost(added));
    EXPECT_EQ(names(m.hosts()), expected);
    EXPECT_GE(hostsChanged, 1);
    EXPECT_EQ(m.selectedHostID(), added.id);
    ASSERT_TRUE(selected());
    EXPECT_EQ(selected()->host, added);
    // A legacy state left behind could be read by a later start and undo this save.
    EXPECT_FALSE(defaults->contains(KelvoAppModel::legacyHostCloudStateKey));
    auto state = KelvoHostSyncSnapshot::fromJSON(*stored(KelvoAppModel::hostSyncStateKey));
    EXPECT_EQ(state.entries.size(), 3u);
    EXPECT_EQ(nlohmann::json::parse(*stored(KelvoAppModel::hostsKey))[0]["name"], "a");

    // The pass 250 ms later hands the new host to the store.
    ASSERT_TRUE(processEventsUntil([&] { return !store->received.empty(); }));
    // The exchange carries the full state, the two older hosts as well as the new one.
    EXPECT_EQ(store->received[0].entries.size(), 3u);
}

TEST_F(AppModelTest, SavingAnExistingHostAlwaysReplacesItsWorkspace)
{
    KelvoHostProfile saved = host("web");
    storeHosts({saved});
    KelvoAppModel& m = makeModel();
    FakeWorkspace* old = selected();
    old->currentStatus = KelvoWorkspaceStatus::connected();
    EXPECT_TRUE(m.isHostConnected(saved.id));
    // Held, the disconnect has been called but does not return, so the save below stays suspended
    // in the middle of its work.
    old->holdDisconnect = true;

    saved.name = "web-renamed";
    auto save = spawnOnMainThread(m.saveHost(saved));
    ASSERT_TRUE(processEventsUntil([&] { return old->disconnects == 1; }));
    // The old workspace is taken away before its disconnect ends, so nobody can go on using it.
    EXPECT_FALSE(m.selectedWorkspace());
    m.selectHost(saved.id); // still retiring: nothing is shown or made
    EXPECT_FALSE(m.selectedWorkspace());
    EXPECT_EQ(made.size(), 1u);
    old->holdDisconnect = false;
    ASSERT_TRUE(processEventsUntil([&] { return save->done; }));

    // One replacement in all: the selection made during the wait must not have added another.
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(selected(), made[1].get());
    EXPECT_EQ(selected()->host.name, "web-renamed");
    EXPECT_EQ(m.hosts()[0].name, "web-renamed");
    EXPECT_FALSE(m.isHostConnected(saved.id));
}

TEST_F(AppModelTest, SaveOfAHostDeletedDuringTheWaitDoesNotBringItBack)
{
    KelvoHostProfile saved = host("web");
    storeHosts({saved, host("other")});
    KelvoAppModel& m = makeModel();
    m.selectHost(saved.id);
    selected()->holdDisconnect = true;
    FakeWorkspace* old = selected();

    auto save = spawnOnMainThread(m.saveHost(saved));
    ASSERT_TRUE(processEventsUntil([&] { return old->disconnects == 1; }));
    // The host goes while the save is suspended. When it resumes, the save has to look at the list
    // again, since what it knew before the wait no longer holds.
    m.deleteHost(saved.id);
    old->holdDisconnect = false;
    ASSERT_TRUE(processEventsUntil([&] { return save->done; }));

    EXPECT_EQ(names(m.hosts()), std::vector<std::string>{"other"});
    ASSERT_TRUE(m.errorMessage());
    EXPECT_EQ(*m.errorMessage(), "这个 Host 已被删除，修改没有保存");
    auto state = KelvoHostSyncSnapshot::fromJSON(*stored(KelvoAppModel::hostSyncStateKey));
    // The deletion has to survive the resumed save; an active entry here would bring the host back
    // with the next sync.
    for (const auto& entry : state.entries) {
        if (entry.profile.id == saved.id) {
            EXPECT_TRUE(entry.isDeleted);
        }
    }
}

TEST_F(AppModelTest, DeletingHostsLeavesTombstonesAndClosesTheirWorkspaces)
{
    storeHosts({host("a"), host("b"), host("c")});
    KelvoAppModel& m = makeModel();
    // The ids are copied first, because positions shift with each deletion.
    const KelvoUUID a = m.hosts()[0].id;
    const KelvoUUID c = m.hosts()[2].id;
    m.selectHost(c);
    // The start selected a, so it has a workspace even though c is the selected host now.
    FakeWorkspace* workspaceA = workspaceOf(a);
    ASSERT_TRUE(workspaceA);

    m.deleteHosts({0}); // not selected: the selection stays
    EXPECT_EQ(m.selectedHostID(), c);
    EXPECT_FALSE(m.workspace(a));
    // A dropped workspace is still disconnected, so that nothing keeps using the key.
    ASSERT_TRUE(processEventsUntil([&] { return made[0]->disconnects == 1; }));

    m.deleteHost(c); // the selected one: the first remaining host is selected
    EXPECT_EQ(names(m.hosts()), std::vector<std::string>{"b"});
    EXPECT_EQ(m.selectedHostID(), m.hosts()[0].id);
    ASSERT_TRUE(selected());
    EXPECT_EQ(selected()->host.name, "b");

    auto state = KelvoHostSyncSnapshot::fromJSON(*stored(KelvoAppModel::hostSyncStateKey));
    // Deleted hosts keep their entries. A merge treats a missing entry as no news, so merely
    // dropping it would let another copy restore the host.
    ASSERT_EQ(state.entries.size(), 3u);
    int tombstones = 0;
    for (const auto& entry : state.entries)
        tombstones += entry.isDeleted ? 1 : 0;
    EXPECT_EQ(tombstones, 2);

    // With the last host gone there is nothing to fall back on, and the selection becomes empty.
    m.deleteHost(m.hosts()[0].id);
    EXPECT_FALSE(m.selectedHostID());
    EXPECT_FALSE(m.selectedWorkspace());

    // An id the model does not know must leave no tombstone behind.
    const auto before = stored(KelvoAppModel::hostSyncStateKey);
    m.deleteHost(KelvoUUID::random());
    EXPECT_EQ(stored(KelvoAppModel::hostSyncStateKey), before);
}

TEST_F(AppModelTest, DisconnectKeepsTheWorkspaceSelected)
{
    storeHosts({host("a"), host("b")});
    KelvoAppModel& m = makeModel();
    FakeWorkspace* workspace = selected();
    workspace->currentStatus = KelvoWorkspaceStatus::connected();
    runOnMainThread(m.disconnectHost(m.hosts()[0].id));
    EXPECT_EQ(workspace->disconnects, 1);
    // Unlike a save, a disconnect does not replace the workspace: the same object stays in place.
    EXPECT_EQ(selected(), workspace);
    runOnMainThread(m.disconnectHost(m.hosts()[1].id)); // no workspace: nothing happens
    EXPECT_EQ(made.size(), 1u);

    // A connection still being made or remade does not count as connected.
    for (auto status : {KelvoWorkspaceStatus::connecting(), KelvoWorkspaceStatus::reconnecting(1)}) {
        workspace->currentStatus = status;
        EXPECT_FALSE(m.isHostConnected(m.hosts()[0].id));
    }

    // Clearing the selection only hides the workspace; the model goes on holding it for its host.
    m.selectHost(std::nullopt);
    EXPECT_FALSE(m.selectedWorkspace());
    EXPECT_TRUE(m.workspace(m.hosts()[0].id));
    KelvoUUID unknown = KelvoUUID::random();
    m.selectHost(unknown);
    // The id is accepted as the selection although no host has it, but no workspace comes of it.
    EXPECT_EQ(m.selectedHostID(), unknown);
    EXPECT_FALSE(m.selectedWorkspace());
}

namespace kelvo::test {

TEST_F(AppModelTest, SaveDuringAnotherRetirementWaitsForItAndShowsTheHost)
{
    KelvoHostProfile saved = host("web");
    storeHosts({saved});
    KelvoAppModel& m = makeModel();
    m.selectHost(saved.id);
    FakeWorkspace* old = selected();
    old->holdDisconnect = true;

    saved.name = "first";
    auto first = spawnOnMainThread(m.saveHost(saved));
    ASSERT_TRUE(processEventsUntil([&] { return old->disconnects == 1; }));
    saved.name = "second";
    // This save starts while the first one's disconnect is held, so it has to wait for a
    // retirement it did not begin.
    auto second = spawnOnMainThread(m.saveHost(saved));
    // There is no event that says a save is still waiting, so a few turns of the queue give it the
    // chance to finish too early.
    for (int turn = 0; turn < 10; ++turn)
        QCoreApplication::processEvents();
    // The second save may not finish on a workspace that is still going away.
    EXPECT_FALSE(second->done);

    old->holdDisconnect = false;
    ASSERT_TRUE(processEventsUntil([&] { return first->done && second->done; }));
    ASSERT_TRUE(m.selectedWorkspace());
    // The later save decides, both for the stored profile and for the workspace made from it.
    EXPECT_EQ(selected()->host.name, "second");
    EXPECT_EQ(m.hosts()[0].name, "second");
}

} // namespace kelvo::test
