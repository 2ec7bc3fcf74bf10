/*
 * Checks what a host sync store reads from a keyring, how it merges that with a local snapshot,
 * and which writes follow. Most tests plant items directly in an in-memory backend, run one
 * synchronization to its end through a blocking helper, then look at the merged snapshot, the
 * backend's call log or the stored items. Failures arrive as thrown sync errors, which the tests
 * compare by their user-facing text. The last test takes the same path through a real Secret
 * Service session, where two stores sharing one service name stand for two devices.
 */
#include "KelvoApp/UITestEnvironment.h"
#include "KelvoApp/TestUUID.h"
#include <peers/SecretServiceSession.h>

#include <KelvoApp/Sync/KelvoHostKeychainStore.h>
#include <KelvoApp/Sync/KelvoHostSyncError.h>
#include <KelvoCore/Trust/KelvoInMemoryKeychainBackend.h>
#include <KelvoCore/Trust/KelvoSecretServiceBackend.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace kelvo;
using Backend = KelvoInMemoryKeychainBackend;

namespace {

// The fixture's store is built without a service name, so planted items must be filed under the
// default one to be found.
constexpr const char* service = KelvoHostKeychainStore::defaultService;

using kelvo::test::uuid;

// Each call draws a random mutation ID, so two calls with equal arguments still make different
// versions. Tests that need the same version twice copy an entry instead of calling this again.
KelvoHostSyncEntry entry(const char* id, double at, bool deleted = false)
{
    KelvoHostProfile profile{uuid(id), std::string("host ") + id, "example", 22, "u",
        uuid("F0000000-0000-4000-8000-000000000000"), KelvoHostProtocol::ssh};
    return {profile, at, KelvoUUID::random(), deleted};
}

KelvoSecretBytes bytesOf(const std::string& text)
{
    return KelvoSecretBytes(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Takes raw text rather than an entry, so that a test can also plant data that doesn't decode.
void plant(Backend& backend, const std::string& account, const std::string& data)
{
    backend.plant({service, KelvoKeychainStore::synchronized, std::nullopt,
        KelvoKeychainItem{account, "Kelvo Host", std::nullopt, bytesOf(data)}});
}

// Files the entry under its upper-case ID, the account form the store itself writes; the
// lower-case form counts as unreadable.
void plant(Backend& backend, const KelvoHostSyncEntry& stored)
{
    plant(backend, stored.profile.id.uppercaseText(), stored.json().dump());
}

KelvoHostSyncSnapshot synchronize(KelvoHostKeychainStore& store, KelvoHostSyncSnapshot local)
{
    KelvoHostSyncSnapshot result;
    // The lambda captures nothing and gets what it needs as parameters, because a coroutine keeps
    // its parameters in its frame while captures would stay in the lambda object, a temporary
    // here. The store and result are passed by reference and must outlive the run. Errors have to
    // come out of this call, since errorText catches them around it.
    test::runOnMainThread([](KelvoHostKeychainStore& s, KelvoHostSyncSnapshot l, KelvoHostSyncSnapshot& r)
                              -> asio::awaitable<void> { r = co_await s.synchronize(std::move(l)); }(store, std::move(local), result));
    return result;
}

// Keeps the log's order and leaves out reads. Attempts count whatever their outcome: an add that
// finds an existing item or fails is listed too, so replacing one stored entry shows up as two
// writes.
std::vector<Backend::Call> writes(const Backend& backend)
{
    std::vector<Backend::Call> result;
    for (const Backend::Call& call : backend.calls()) {
        if (call.operation == Backend::Operation::add || call.operation == Backend::Operation::update)
            result.push_back(call);
    }
    return result;
}

// Catches only the sync error type; another exception type escapes and fails the test.
std::string errorText(KelvoHostKeychainStore& store, const KelvoHostSyncSnapshot& local)
{
    try {
        synchronize(store, local);
    } catch (const KelvoHostSyncError& error) {
        return error.what();
    }
    return "no error";
}

// The store keeps the backend it was built with. A test that assigns a new backend must therefore
// build its own store as well, or the two would no longer share items. The backend is declared
// first because members are initialized in declaration order and the store's initializer uses it.
class HostKeychainStoreTest : public ::testing::Test {
protected:
    std::shared_ptr<Backend> backend = std::make_shared<Backend>();
    KelvoHostKeychainStore store{backend};
    // The IDs ascend from a to c and the times are equal, so a version only becomes newer when a
    // test raises its time above 10.
    const KelvoHostSyncEntry a = entry("0A000000-0000-4000-8000-000000000000", 10);
    const KelvoHostSyncEntry b = entry("0B000000-0000-4000-8000-000000000000", 10);
    const KelvoHostSyncEntry c = entry("0C000000-0000-4000-8000-000000000000", 10);
};

} // namespace

// The input order c, a, b must come out as a, b, c, both in the merged snapshot and in the writes,
// which are compared index by index.
TEST_F(HostKeychainStoreTest, EmptyKeyringReceivesEveryEntryInIDOrder)
{
    KelvoHostSyncSnapshot merged = synchronize(store, {{c, a, b}});
    EXPECT_EQ(merged, KelvoHostSyncSnapshot::merge({{c, a, b}}, {}));
    std::vector<Backend::Call> written = writes(*backend);
    ASSERT_EQ(written.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(written[i].operation, Backend::Operation::add);
        EXPECT_EQ(written[i].query.account, merged.entries[i].profile.id.uppercaseText());
        EXPECT_EQ(written[i].query.store, KelvoKeychainStore::synchronized);
        EXPECT_FALSE(written[i].query.accessGroup);
    }
    auto item = backend->item(service, KelvoKeychainStore::synchronized, a.profile.id.uppercaseText());
    ASSERT_TRUE(item);
    EXPECT_EQ(item->item.label, "Kelvo Host");

    // The same state again writes nothing.
    KelvoHostSyncSnapshot again = synchronize(store, {{a, b, c}});
    EXPECT_EQ(again, merged);
    // The log accumulates over both runs, so a count still at 3 means the second run added none.
    EXPECT_EQ(writes(*backend).size(), 3u);
}

// Each side wins once: the keyring's a at 20 beats the local one at 10 and needs no write, while
// the local deletion of b at 30 beats the stored version at 10 and must replace it.
TEST_F(HostKeychainStoreTest, OnlyTheNewerSideIsWritten)
{
    KelvoHostSyncEntry storedNewer = a;
    storedNewer.modifiedAt = 20;
    storedNewer.profile.port = 2200;
    plant(*backend, storedNewer);
    plant(*backend, b);
    KelvoHostSyncEntry tombstone = b.deleting(30);

    KelvoHostSyncSnapshot merged = synchronize(store, {{a, tombstone}});
    ASSERT_EQ(merged.entries.size(), 2u);
    EXPECT_EQ(merged.entries[0], storedNewer);
    EXPECT_EQ(merged.entries[1], tombstone);
    std::vector<Backend::Call> written = writes(*backend);
    ASSERT_EQ(written.size(), 2u); // the add that finds the item, then its update
    EXPECT_EQ(written[0].operation, Backend::Operation::add);
    EXPECT_EQ(written[1].operation, Backend::Operation::update);
    EXPECT_EQ(written[1].query.account, b.profile.id.uppercaseText());
    auto item = backend->item(service, KelvoKeychainStore::synchronized, b.profile.id.uppercaseText());
    ASSERT_TRUE(item && item->item.data);
    const auto& bytes = item->item.data->bytes();
    // Compares the decoded entry instead of the stored text, so the order of JSON keys doesn't
    // matter.
    EXPECT_EQ(KelvoHostSyncEntry::fromJSON(nlohmann::json::parse(bytes.begin(), bytes.end())), tombstone);
}

// The local entry a is absent from the keyring and would normally be added. An empty write list
// therefore shows that the bad item stopped the run before that add.
TEST_F(HostKeychainStoreTest, UnreadableItemsFailTheRunBeforeAnyWrite)
{
    const std::vector<std::pair<const char*, std::function<void()>>> breakages = {
        {"lower-case account", [&] { plant(*backend, b.profile.id.lowercaseText(), b.json().dump()); }},
        {"not JSON", [&] { plant(*backend, b.profile.id.uppercaseText(), "{oops"); }},
        {"another host's entry", [&] { plant(*backend, c.profile.id.uppercaseText(), b.json().dump()); }},
        {"no data", [&] {
             backend->plant({service, KelvoKeychainStore::synchronized, std::nullopt,
                 KelvoKeychainItem{b.profile.id.uppercaseText(), "Kelvo Host", std::nullopt, std::nullopt}});
         }},
    };
    for (const auto& [name, breakage] : breakages) {
        SCOPED_TRACE(name);
        // The breakages read the backend member when they are called, so the new backend must be
        // in place before breakage() plants into it.
        backend = std::make_shared<Backend>();
        KelvoHostKeychainStore fresh(backend);
        breakage();
        EXPECT_EQ(errorText(fresh, {{a}}), "系统密钥环中的 Host 配置无法读取");
        EXPECT_TRUE(writes(*backend).empty());
    }
}

// The failure is armed only when the add of b is seen, so the add of a has already succeeded and
// stays stored: a failed run isn't rolled back. The failed add of b is logged too, which makes two
// writes.
TEST_F(HostKeychainStoreTest, FirstFailingWriteEndsTheRun)
{
    backend->setObserver([&](const Backend::Call& call) {
        if (call.operation == Backend::Operation::add && call.query.account == b.profile.id.uppercaseText())
            backend->failWith(Backend::Operation::add, service, KelvoKeychainStore::synchronized, -25308);
    });
    EXPECT_EQ(errorText(store, {{a, b, c}}), "系统密钥环已锁定，请先解锁登录密钥环");
    EXPECT_TRUE(backend->item(service, KelvoKeychainStore::synchronized, a.profile.id.uppercaseText()));
    EXPECT_FALSE(backend->item(service, KelvoKeychainStore::synchronized, b.profile.id.uppercaseText()));
    EXPECT_EQ(writes(*backend).size(), 2u); // c is not attempted
}

TEST_F(HostKeychainStoreTest, AccessGroupGoesIntoEveryQueryWhenSet)
{
    for (std::optional<std::string> group : {std::optional<std::string>("team.kelvo"), std::optional<std::string>("")}) {
        backend = std::make_shared<Backend>();
        KelvoHostKeychainStore grouped(backend, service, group);
        // An empty group counts as no group, so the queries must then carry none rather than an
        // empty string.
        std::optional<std::string> expected = group && !group->empty() ? group : std::nullopt;
        backend->plant({service, KelvoKeychainStore::synchronized, expected,
            KelvoKeychainItem{a.profile.id.uppercaseText(), "Kelvo Host", std::nullopt, bytesOf(a.json().dump())}});
        // At 50 against the stored 10, a takes the update path, while b, not yet stored, takes the
        // plain add.
        KelvoHostSyncEntry newer = a;
        newer.modifiedAt = 50;
        synchronize(grouped, {{newer, b}});
        ASSERT_GE(backend->calls().size(), 4u); // find, add + update of a, add of b
        for (const Backend::Call& call : backend->calls())
            EXPECT_EQ(call.query.accessGroup, expected);
    }
}

// One account can occur twice because the items sit in different access groups, and this store
// names no group. The copy at 99 beats both the other copy and the local entry at 10, and the
// outdated copy is left alone.
TEST_F(HostKeychainStoreTest, DuplicateItemsOfOneHostCountByTheNewer)
{
    KelvoHostSyncEntry older = a;
    KelvoHostSyncEntry newer = a;
    newer.modifiedAt = 99;
    backend->plant({service, KelvoKeychainStore::synchronized, "one",
        KelvoKeychainItem{a.profile.id.uppercaseText(), "Kelvo Host", std::nullopt, bytesOf(newer.json().dump())}});
    backend->plant({service, KelvoKeychainStore::synchronized, "two",
        KelvoKeychainItem{a.profile.id.uppercaseText(), "Kelvo Host", std::nullopt, bytesOf(older.json().dump())}});
    KelvoHostSyncSnapshot merged = synchronize(store, {{older}});
    EXPECT_EQ(merged.entries, std::vector<KelvoHostSyncEntry>{newer});
    EXPECT_TRUE(writes(*backend).empty());
}

// Covers statuses with a fixed text, a status whose supplied message is shown as it is, and
// statuses without either, where the number itself is shown, negative or positive.
TEST(HostSyncErrorTest, TextsOfEveryStatus)
{
    EXPECT_EQ(std::string(KelvoHostSyncError::status(-25291).what()), "系统密钥环当前不可用；Host 修改已保存在本机");
    EXPECT_EQ(std::string(KelvoHostSyncError::status(KelvoKeychainStatus::missingEntitlement).what()),
        "系统密钥环当前不可用；Host 修改已保存在本机");
    EXPECT_EQ(std::string(KelvoHostSyncError::status(-2070, "No such secret collection").what()),
        "No such secret collection");
    EXPECT_EQ(std::string(KelvoHostSyncError::status(KelvoKeychainStatus::noDefaultKeychain).what()),
        "系统密钥环中没有默认的密钥集合，Host 无法同步；Host 修改已保存在本机");
    EXPECT_EQ(std::string(KelvoHostSyncError::status(-1234).what()), "Host 密钥环错误：-1234");
    EXPECT_EQ(std::string(KelvoHostSyncError::status(7).what()), "Host 密钥环错误：7");
    EXPECT_EQ(KelvoHostSyncError::invalidRecord().errorCase(), KelvoHostSyncError::Case::invalidRecord);
}

TEST(HostKeychainStoreSecretServiceTest, SynchronizesThroughARealKeyring)
{
    auto& session = test::SecretServiceSession::shared();
    const std::string testService = "app.kelvo-shell.hosts.test";
    KelvoHostKeychainStore store(std::make_shared<KelvoSecretServiceBackend>(), testService);
    // The fractions .25 here and .5 below are exact in binary, so the comparisons after the trip
    // through the keyring can demand equality.
    KelvoHostSyncEntry live = entry("0D000000-0000-4000-8000-000000000000", 787'000'000.25);
    KelvoHostSyncEntry other = entry("0E000000-0000-4000-8000-000000000000", 5);

    KelvoHostSyncSnapshot first = synchronize(store, {{live, other}});
    EXPECT_EQ(first.entries.size(), 2u);

    // A second device's view: it knows only the deletion, and gets the other host back.
    KelvoHostKeychainStore elsewhere(std::make_shared<KelvoSecretServiceBackend>(), testService);
    KelvoHostSyncEntry tombstone = live.deleting(787'000'100.5);
    KelvoHostSyncSnapshot second = synchronize(elsewhere, {{tombstone}});
    ASSERT_EQ(second.entries.size(), 2u);
    EXPECT_EQ(second.entries[0], tombstone);
    EXPECT_EQ(second.entries[1], other);
    EXPECT_TRUE(second.activeHosts().size() == 1 && second.activeHosts()[0] == other.profile);

    auto [status, listed] = session.run("secret-tool search --all service " + testService);
    EXPECT_EQ(status, 0) << listed;
    // The deleted host's item is still listed: the tombstone replaces the data under the same
    // account instead of removing the item.
    EXPECT_NE(listed.find("attribute.account = " + live.profile.id.uppercaseText()), std::string::npos) << listed;
    EXPECT_NE(listed.find("label = Kelvo Host"), std::string::npos) << listed;

    // Nothing changed since: the store writes nothing and hands back what it holds.
    EXPECT_EQ(synchronize(store, {}), second);
}
