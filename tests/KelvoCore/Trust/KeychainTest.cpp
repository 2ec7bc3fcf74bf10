/*
 * Pins down the keychain's rules against an in-memory backend that records each call and can be
 * told to fail a given operation on a given service and store. Tests plant items or create keys,
 * make the backend or the authenticator fail where needed, and then compare the records, the
 * stored items and the call log. Identities may lie in the synchronized, data protection or legacy
 * store. Listing merges the three, deleting goes through them all, and an unlock moves a key it
 * finds outside the synchronized store into it. Small tests of the error texts, the record JSON
 * and the UUID text stand beside them.
 */
#include "IdentityTestSupport.h"

#include <KelvoCore/Trust/KelvoIdentityImportError.h>
#include <KelvoCore/Trust/KelvoInMemoryKeychainBackend.h>
#include <KelvoCore/Trust/KelvoKeychain.h>
#include <KelvoCore/Trust/KelvoKeychainError.h>
#include <KelvoCore/Trust/KelvoScriptedOwnerAuthenticator.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

using namespace kelvo;
using Bytes = std::vector<std::uint8_t>;
using identity_test::bytesOf;
using Store = KelvoKeychainStore;
using Operation = KelvoInMemoryKeychainBackend::Operation;

namespace {

constexpr const char* identityService = "com.kelvo.apple.identity";
// The record of a key is a separate item under this service, with the same account as the identity
// item.
constexpr const char* metadataService = "com.kelvo.apple.identity.metadata";

class KeychainTest : public ::testing::Test {
protected:
    // An identity item as an earlier release or another program left it.
    void plantIdentity(Store store, const KelvoUUID& id, const KelvoIdentity& identity,
        std::optional<std::string> label = "old key", std::optional<std::string> description = std::nullopt)
    {
        // A missing description is replaced by the public key, so this helper cannot plant an item
        // without one. A missing label stays missing.
        backend->plant({identityService, store, std::nullopt,
            {id.uppercaseText(), std::move(label), description ? description : identity.authorizedKey(),
                KelvoSecretBytes(identity.rawRepresentation())}});
    }

    // The text is stored as given, so tests can plant records that do not parse.
    void plantMetadata(const std::string& account, const std::string& json)
    {
        backend->plant({metadataService, Store::synchronized, std::nullopt,
            {account, "label", std::nullopt, KelvoSecretBytes(bytesOf(json))}});
    }

    // Reads the record straight from the backend, past the keychain. An absent item, an item
    // without bytes and text that does not parse all give nullopt, so comparing the result with an
    // expected record fails in each case.
    std::optional<KelvoKeyRecord> metadataRecord(const KelvoUUID& id) const
    {
        auto item = backend->item(metadataService, Store::synchronized, id.uppercaseText());
        if (!item || !item->item.data)
            return std::nullopt;
        return KelvoKeyRecord::fromJSON(item->item.data->span());
    }

    // Runs the asynchronous unlock to its end; failures come back as the exception.
    KelvoIdentity unlock(const KelvoUUID& id, const std::string& reason = "连接到主机")
    {
        asio::io_context io;
        std::optional<KelvoIdentity> identity;
        // Carries the exception out of the coroutine, since detached would drop it.
        std::exception_ptr failure;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                try {
                    identity = co_await keychain.identity(id, reason);
                } catch (...) {
                    failure = std::current_exception();
                }
            },
            asio::detached);
        io.run();
        if (failure)
            std::rethrow_exception(failure);
        // Set whenever no failure was stored, because the coroutine has run to its end by now.
        return *identity;
    }

    // Counts calls of one kind over all services and stores, refused ones included. Tests compare
    // counts taken before and after a step to show that it wrote nothing.
    std::size_t callCount(Operation operation) const
    {
        std::size_t count = 0;
        for (const auto& call : backend->calls())
            count += call.operation == operation;
        return count;
    }

    // Shared with the keychain, so tests can arrange failures and look at the items while the
    // keychain uses the same objects. Both must be declared before keychain, which is built from
    // them.
    std::shared_ptr<KelvoInMemoryKeychainBackend> backend = std::make_shared<KelvoInMemoryKeychainBackend>();
    std::shared_ptr<KelvoScriptedOwnerAuthenticator> authenticator = std::make_shared<KelvoScriptedOwnerAuthenticator>();
    KelvoKeychain keychain{backend, authenticator};
};

// Returns the keychain error the action throws, and lets other exception types pass through. If
// nothing is thrown, the failure is recorded first and missingData only fills the return value, so
// a test that expects missingData fails too.
template <typename Action>
KelvoKeychainError keychainError(Action action)
{
    try {
        action();
    } catch (const KelvoKeychainError& error) {
        return error;
    }
    ADD_FAILURE() << "no keychain error";
    return KelvoKeychainError::missingData();
}

} // namespace

TEST(KeychainErrorTest, Texts)
{
    // A known status has its own text, which wins over the message passed in: "dbus says no" does
    // not appear. An unknown status shows its message if there is one, as with 7, and otherwise
    // its number, as with -5.
    EXPECT_STREQ(KelvoKeychainError::status(KelvoKeychainStatus::missingEntitlement, "dbus says no").what(),
        "系统密钥环（Secret Service）不可用：请确认桌面会话中正在运行密钥环服务（例如 GNOME Keyring）");
    EXPECT_STREQ(KelvoKeychainError::status(-5).what(), "密钥环错误：-5");
    EXPECT_STREQ(KelvoKeychainError::status(7, "the message").what(), "the message");
    EXPECT_STREQ(KelvoKeychainError::status(KelvoKeychainStatus::duplicateItem).what(), "系统密钥环中已存在此项目");
    EXPECT_STREQ(KelvoKeychainError::missingData().what(), "密钥环返回了空密钥");
    EXPECT_STREQ(KelvoKeychainError::authenticationFailed().what(), "本地身份验证失败");
    EXPECT_STREQ(KelvoKeychainError::authenticationUnavailable().what(), "设备无法进行本地身份验证");
    EXPECT_STREQ(KelvoKeychainError::importedKeyMismatch().what(), "选择的私钥与这条 Key 记录的公钥不匹配");
    EXPECT_EQ(KelvoKeychainError::status(-5).statusCode(), -5);
}

TEST(KeyRecordTest, JSONRoundTripAndStrictReading)
{
    // The id is given in lower case and the name contains quotes, so the JSON has to show the id
    // in capitals and escape the quotes.
    KelvoKeyRecord record{*KelvoUUID::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"), "名字 \"quoted\"", "ssh-ed25519 AAAA kelvo-apple", true};
    std::string json = record.json();
    EXPECT_NE(json.find("\"id\":\"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D\""), std::string::npos);
    // The text is compact: no blank after a key's colon and no line break.
    EXPECT_EQ(json.find("\": "), std::string::npos);
    EXPECT_EQ(json.find('\n'), std::string::npos);
    EXPECT_EQ(KelvoKeyRecord::fromJSON(bytesOf(json)), record);
    // Reading also accepts an id in lower case, and an empty public key is valid.
    EXPECT_TRUE(KelvoKeyRecord::fromJSON(bytesOf(R"({"id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","name":"n","publicKey":"","biometricProtected":false})")));
    // In order: no id, a flag given as text, an id that is no UUID, a name given as a number, an
    // array in place of the object, a cut-off object and empty input. Each gives no record at all;
    // no field is filled with a default.
    for (const char* bad : {
             R"({"name":"n","publicKey":"","biometricProtected":false})",
             R"({"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","name":"n","publicKey":"","biometricProtected":"yes"})",
             R"({"id":"not a uuid","name":"n","publicKey":"","biometricProtected":false})",
             R"({"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","name":1,"publicKey":"","biometricProtected":false})",
             R"([])", "{", ""})
        EXPECT_FALSE(KelvoKeyRecord::fromJSON(bytesOf(bad))) << bad;
}

TEST(UUIDTest, TextForms)
{
    auto id = KelvoUUID::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->uppercaseText(), "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    // Ids compare by value, so the same UUID read from capitals or from small letters is equal.
    EXPECT_EQ(KelvoUUID::parse(id->uppercaseText()), id);
    // Only the plain form with dashes is read. Missing dashes, surrounding braces, a trailing
    // blank and a final g that is no hex digit are each refused.
    for (const char* bad : {"0a1b2c3d4e5f4a6b8c7d9e0f1a2b3c4d", "{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}",
             "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d ", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4g"})
        EXPECT_FALSE(KelvoUUID::parse(bad)) << bad;
    KelvoUUID random = KelvoUUID::random();
    EXPECT_NE(random, KelvoUUID::random());
    // Version 4, RFC 4122 variant, whatever the random bytes.
    for (int i = 0; i < 64; ++i) {
        // In the 8-4-4-4-12 layout the third group starts at index 8+1+4+1 = 14 and holds the
        // version digit. The fourth starts at 14+4+1 = 19, where the variant bits 10 leave only 8,
        // 9, a or b.
        const std::string text = KelvoUUID::random().lowercaseText();
        EXPECT_EQ(text[14], '4') << text;
        EXPECT_NE(std::string_view("89ab").find(text[19]), std::string_view::npos) << text;
    }
}

TEST_F(KeychainTest, CreateWritesIdentityItemAndRecord)
{
    KelvoKeyRecord record = keychain.create("laptop");
    EXPECT_EQ(record.name, "laptop");
    EXPECT_TRUE(record.biometricProtected);
    auto item = backend->item(identityService, Store::synchronized, record.id.uppercaseText());
    ASSERT_TRUE(item);
    EXPECT_EQ(item->item.label, "laptop");
    // The public key is kept as the description, so it can be listed without reading the secret.
    EXPECT_EQ(item->item.description, record.publicKey);
    ASSERT_TRUE(item->item.data);
    // Rebuilding the identity from the stored bytes shows that they belong to the public key in
    // the record.
    KelvoIdentity identity(item->item.data->span());
    EXPECT_EQ(identity.authorizedKey(), record.publicKey);
    EXPECT_EQ(metadataRecord(record.id), record);
    // One identity item and one metadata item, and nothing else.
    EXPECT_EQ(backend->items().size(), 2u);
    EXPECT_FALSE(item->accessGroup);
}

TEST_F(KeychainTest, AccessGroupGoesOnEveryItemButTheLegacyStore)
{
    // Works on the fixture's backend, so its items and calls show up in the same log.
    KelvoKeychain grouped(backend, authenticator, "team.kelvo");
    KelvoKeyRecord record = grouped.create("k");
    for (const auto& item : backend->items())
        EXPECT_EQ(item.accessGroup, "team.kelvo");
    // Deleting goes through each identity store, so the log now has queries for the legacy store
    // as well. Those must carry no group, while the others must.
    grouped.deleteKey(record.id);
    for (const auto& call : backend->calls()) {
        if (call.query.store == Store::legacy)
            EXPECT_FALSE(call.query.accessGroup);
        else
            EXPECT_EQ(call.query.accessGroup, "team.kelvo");
    }
    // An empty group counts as none.
    EXPECT_FALSE(KelvoKeychain(backend, authenticator, "").accessGroup());

    // An empty variable and an absent one both mean that no group is configured.
    for (const char* unset : {"", static_cast<const char*>(nullptr)}) {
        identity_test::ScopedEnvironment group("KELVO_KEYCHAIN_ACCESS_GROUP", unset);
        EXPECT_FALSE(KelvoKeychain::configuredAccessGroup());
    }
    identity_test::ScopedEnvironment group("KELVO_KEYCHAIN_ACCESS_GROUP", "team.kelvo");
    EXPECT_EQ(KelvoKeychain::configuredAccessGroup(), "team.kelvo");
}

TEST_F(KeychainTest, FailedWritesLeaveNothingBehind)
{
    // Refuses the write of the record alone. The identity item must not be left behind either, or
    // a key would stay that its creator was told does not exist.
    backend->failWith(Operation::add, metadataService, Store::synchronized, -61);
    EXPECT_EQ(keychainError([&] { keychain.create("k"); }).statusCode(), -61);
    EXPECT_TRUE(backend->items().empty());

    backend->failWith(Operation::add, identityService, Store::synchronized, -34018);
    EXPECT_EQ(keychainError([&] { keychain.create("k"); }).statusCode(), -34018);
    // Three adds over both attempts: one was refused at its first write and stopped there, the
    // other got as far as its second.
    EXPECT_EQ(callCount(Operation::add), 3u);
    EXPECT_TRUE(backend->items().empty());
}

TEST_F(KeychainTest, ExistingMetadataIsUpdated)
{
    KelvoUUID id = KelvoUUID::random();
    // A leftover record without an identity item, and with text that cannot be read. The import
    // must replace it and must not fail on it.
    plantMetadata(id.uppercaseText(), "not json");
    KelvoKeyRecord record = keychain.importKey(KelvoIdentity().rawRepresentation(), "imported", id);
    EXPECT_EQ(metadataRecord(id), record);
    // The item's label is renewed along with its contents.
    EXPECT_EQ(backend->item(metadataService, Store::synchronized, id.uppercaseText())->item.label, "imported");
}

TEST_F(KeychainTest, ImportUnderAnExistingIdChangesNothing)
{
    // No id is given, so the keychain assigns one, which the next import then reuses.
    KelvoKeyRecord first = keychain.importKey(KelvoIdentity().rawRepresentation(), "first");
    auto before = backend->items();
    // A fresh key under an id that is taken. The refusal must come before the record is written,
    // since the first key's record has to stay as it was.
    KelvoKeychainError error = keychainError([&] { keychain.importKey(KelvoIdentity().rawRepresentation(), "second", first.id); });
    EXPECT_TRUE(error.isStatus(KelvoKeychainStatus::duplicateItem));
    EXPECT_STREQ(error.what(), "系统密钥环中已存在此项目");
    EXPECT_EQ(backend->items().size(), before.size());
    EXPECT_EQ(metadataRecord(first.id), first);

    // Ten bytes are no private key. That is an import error and not a keychain error, and it is
    // raised before anything is stored.
    EXPECT_THROW(keychain.importKey(Bytes(10, 1), "bad"), KelvoIdentityImportError);
    EXPECT_EQ(backend->items().size(), before.size());
}

TEST_F(KeychainTest, RecordsMergeEveryStore)
{
    KelvoIdentity identity;
    KelvoUUID named = KelvoUUID::random(), unreadable = KelvoUUID::random(), legacy = KelvoUUID::random(),
              bare = KelvoUUID::random(), both = KelvoUUID::random();
    // The label "B" and the real public key disagree with the record on purpose. The record wins,
    // so the listing shows "A" and "pk".
    plantIdentity(Store::synchronized, named, identity, "B");
    plantMetadata(named.uppercaseText(), KelvoKeyRecord{named, "A", "pk", true}.json());
    // Here the record cannot be parsed, so the name comes from the item's label and the key counts
    // as protected because of its store.
    plantIdentity(Store::synchronized, unreadable, identity, "from label");
    plantMetadata(unreadable.uppercaseText(), "{broken");
    plantIdentity(Store::legacy, legacy, identity, "legacy key");
    plantIdentity(Store::dataProtection, bare, identity, std::nullopt, std::nullopt);
    // Replaces the item planted just above, whose helper filled in the public key as description.
    // With neither label nor description, the record gets the name "Kelvo Key" and an empty public
    // key.
    backend->plant({identityService, Store::dataProtection, std::nullopt, {bare.uppercaseText(), std::nullopt, std::nullopt, {}}});
    // The same id in two stores gives one record, and the data protection store goes before the
    // legacy one.
    plantIdentity(Store::dataProtection, both, identity, "in data protection");
    plantIdentity(Store::legacy, both, identity, "in legacy");
    // An account that is no UUID cannot belong to a key. It is skipped without an error, so the
    // six accounts planted here give five records.
    backend->plant({identityService, Store::synchronized, std::nullopt, {"not-a-uuid", "x", "y", {}}});

    std::vector<KelvoKeyRecord> records = keychain.records();
    // The ids are random, so the records are looked up by id and not by position. The size check
    // uses the list itself, because the map would hide a duplicate.
    std::map<KelvoUUID, KelvoKeyRecord> byID;
    for (const auto& record : records)
        byID.emplace(record.id, record);
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(byID.at(named).name, "A");
    EXPECT_EQ(byID.at(named).publicKey, "pk");
    EXPECT_EQ(byID.at(unreadable).name, "from label");
    EXPECT_TRUE(byID.at(unreadable).biometricProtected);
    EXPECT_FALSE(byID.at(legacy).biometricProtected);
    EXPECT_EQ(byID.at(bare).name, "Kelvo Key");
    EXPECT_EQ(byID.at(bare).publicKey, "");
    EXPECT_EQ(byID.at(both).name, "in data protection");
    EXPECT_TRUE(byID.at(both).biometricProtected);
}

TEST_F(KeychainTest, RecordsAreSortedByNameIgnoringCase)
{
    // Created out of order, so the sorted result cannot come from the order of insertion.
    for (const char* name : {"beta", "gamma", "Alpha"})
        keychain.create(name);
    std::vector<std::string> names;
    for (const auto& record : keychain.records())
        names.push_back(record.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "gamma"}));
}

TEST_F(KeychainTest, RecordsStatusBranches)
{
    KelvoIdentity identity;
    KelvoUUID synchronized = KelvoUUID::random(), legacy = KelvoUUID::random();
    plantIdentity(Store::synchronized, synchronized, identity);
    plantIdentity(Store::legacy, legacy, identity);

    // A store without a reachable service is skipped; a locked one gives no records.
    backend->failWith(Operation::find, identityService, Store::dataProtection, KelvoKeychainStatus::missingEntitlement);
    backend->failWith(Operation::find, identityService, Store::legacy, KelvoKeychainStatus::interactionNotAllowed);
    // Without reachable metadata the listing falls back to what the identity items say about
    // themselves.
    backend->failWith(Operation::find, metadataService, Store::synchronized, KelvoKeychainStatus::missingEntitlement);
    auto records = keychain.records();
    // The synchronized key alone is left: the legacy store holds a key too, but it is locked.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].id, synchronized);

    backend->failWith(Operation::find, identityService, Store::dataProtection, KelvoKeychainStatus::interactionNotAllowed);
    // A locked data protection store does not end the listing either, and the synchronized key is
    // still returned.
    EXPECT_EQ(keychain.records().size(), 1u);

    // A locked synchronized store gives no records either; any other status ends the listing.
    backend->failWith(Operation::find, identityService, Store::synchronized, KelvoKeychainStatus::interactionNotAllowed);
    EXPECT_TRUE(keychain.records().empty());
    backend->failWith(Operation::find, identityService, Store::legacy, -50);
    // A status that means neither missing nor locked must surface, so that a broken store is not
    // taken for an empty one.
    EXPECT_EQ(keychainError([&] { keychain.records(); }).statusCode(), -50);
    // A locked metadata store is treated differently from a locked identity store: it ends the
    // listing with an error, while an unreachable one was passed over above.
    backend->failWith(Operation::find, metadataService, Store::synchronized, KelvoKeychainStatus::interactionNotAllowed);
    EXPECT_EQ(keychainError([&] { keychain.records(); }).statusCode(), KelvoKeychainStatus::interactionNotAllowed);
}

TEST_F(KeychainTest, DeleteTriesEverythingAndReportsTheFirstFailure)
{
    // Deleting a key that is in no store succeeds without an error.
    keychain.deleteKey(KelvoUUID::random());

    KelvoKeyRecord record = keychain.create("k");
    KelvoUUID id = record.id;
    // A second copy under the same id, so that the deletion has something to remove after its
    // first failure.
    plantIdentity(Store::legacy, id, KelvoIdentity());
    // The synchronized store and the metadata fail with different codes, which shows which of the
    // two is reported. The missing data protection service between them does not count as a
    // failure.
    backend->failWith(Operation::remove, identityService, Store::synchronized, -1);
    backend->failWith(Operation::remove, identityService, Store::dataProtection, KelvoKeychainStatus::missingEntitlement);
    backend->failWith(Operation::remove, metadataService, Store::synchronized, -2);
    std::size_t before = backend->calls().size();
    EXPECT_EQ(keychainError([&] { keychain.deleteKey(id); }).statusCode(), -1);
    auto calls = backend->calls();
    // Four calls: one for each of the three identity stores and one for the metadata. A deletion
    // that stopped at the first error would make fewer.
    ASSERT_EQ(calls.size() - before, 4u);
    // The legacy copy is gone although an error was thrown, so an error from deleteKey does not
    // mean that nothing was deleted.
    EXPECT_FALSE(backend->item(identityService, Store::legacy, id.uppercaseText()));
}

TEST_F(KeychainTest, UnlockPromptsEveryTimeAndReadsTheSynchronizedKey)
{
    KelvoKeyRecord record = keychain.create("k");
    // Creating the key has already added items, so the unlocks are measured against this count.
    std::size_t writes = callCount(Operation::add);
    KelvoIdentity first = unlock(record.id, "登录 host");
    KelvoIdentity second = unlock(record.id);
    EXPECT_EQ(first.authorizedKey(), record.publicKey);
    EXPECT_EQ(second.authorizedKey(), record.publicKey);
    // One prompt for each unlock, in order and with the reason that was passed in: a successful
    // authentication is not remembered for the next unlock.
    EXPECT_EQ(authenticator->reasons(), (std::vector<std::string>{"登录 host", "连接到主机"}));
    EXPECT_EQ(callCount(Operation::add), writes);
    // Unlocking a key that is already in the synchronized store is a pure read.
    EXPECT_EQ(callCount(Operation::update) + callCount(Operation::remove), 0u);
}

TEST_F(KeychainTest, UnlockOfAnUnprotectedRecordStillPrompts)
{
    KelvoUUID id = KelvoUUID::random();
    plantIdentity(Store::synchronized, id, KelvoIdentity());
    // The record says the key is not protected. The flag must not switch off the prompt, since it
    // is merely stored data.
    plantMetadata(id.uppercaseText(), KelvoKeyRecord{id, "n", "", false}.json());
    unlock(id);
    EXPECT_EQ(authenticator->reasons().size(), 1u);
}

TEST_F(KeychainTest, FailedAuthenticationReadsNothing)
{
    KelvoKeyRecord record = keychain.create("k");
    std::size_t before = backend->calls().size();
    // The scripted answers are used up in order: the first unlock is cancelled and the second
    // finds no way to authenticate.
    authenticator->script(std::make_exception_ptr(KelvoOwnerAuthenticationError(KelvoOwnerAuthenticationError::Case::cancelled)));
    authenticator->script(std::make_exception_ptr(KelvoKeychainError::authenticationUnavailable()));
    try {
        unlock(record.id);
        // Reached only if the unlock wrongly succeeds.
        FAIL();
    } catch (const KelvoOwnerAuthenticationError& error) {
        // The authenticator's own error reaches the caller unchanged, so a cancelled prompt can be
        // told apart from a keychain error.
        EXPECT_EQ(error.errorCase(), KelvoOwnerAuthenticationError::Case::cancelled);
    }
    EXPECT_EQ(keychainError([&] { unlock(record.id); }).errorCase(), KelvoKeychainError::Case::authenticationUnavailable);
    // Not a single backend call was made, so authentication comes before any lookup and not just
    // before the key is handed out.
    EXPECT_EQ(backend->calls().size(), before);

    // A keychain without an authenticator must refuse to unlock and must not skip the prompt. The
    // unlock helper works on the fixture's keychain, so the coroutine is spelled out here.
    KelvoKeychain withoutAuthenticator(backend, nullptr);
    EXPECT_THROW(
        {
            asio::io_context io;
            std::exception_ptr failure;
            asio::co_spawn(
                io,
                [&]() -> asio::awaitable<void> {
                    try {
                        co_await withoutAuthenticator.identity(record.id, "r");
                    } catch (...) {
                        failure = std::current_exception();
                    }
                },
                asio::detached);
            io.run();
            std::rethrow_exception(failure);
        },
        KelvoKeychainError);
}

TEST_F(KeychainTest, LegacyKeyMovesIntoTheSynchronizedStore)
{
    KelvoIdentity identity;
    KelvoUUID id = KelvoUUID::random();
    // No record is planted, so the move has only the item itself to take the name and the public
    // key from.
    plantIdentity(Store::legacy, id, identity, "from the old store");
    KelvoIdentity unlocked = unlock(id);
    EXPECT_EQ(unlocked.rawRepresentation(), identity.rawRepresentation());
    // The source is deleted once the synchronized store has the key.
    EXPECT_FALSE(backend->item(identityService, Store::legacy, id.uppercaseText()));
    auto moved = backend->item(identityService, Store::synchronized, id.uppercaseText());
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->item.label, "from the old store");
    // The move also writes a record, now marked as protected, with the name from the old label.
    EXPECT_EQ(metadataRecord(id), (KelvoKeyRecord{id, "from the old store", identity.authorizedKey(), true}));

    // The second unlock finds the key in the synchronized store, so it must not write again.
    std::size_t writes = callCount(Operation::add);
    EXPECT_EQ(unlock(id).rawRepresentation(), identity.rawRepresentation());
    EXPECT_EQ(callCount(Operation::add), writes);
}

// A rename while the key waited in the old store lives in its record, and the move keeps it.
TEST_F(KeychainTest, LegacyKeyRenamedBeforeItMovesKeepsTheNewName)
{
    KelvoIdentity identity;
    KelvoUUID id = KelvoUUID::random();
    plantIdentity(Store::legacy, id, identity, "from the old store");
    // The record is passed in as a listing would give it, unprotected because the key is still in
    // the legacy store.
    keychain.rename({id, "from the old store", identity.authorizedKey(), false}, "renamed");
    unlock(id);
    // The source item's own label must not win over the record, or the rename would be undone by
    // the first unlock.
    EXPECT_EQ(backend->item(identityService, Store::synchronized, id.uppercaseText())->item.label, "renamed");
    EXPECT_EQ(metadataRecord(id), (KelvoKeyRecord{id, "renamed", identity.authorizedKey(), true}));
}

TEST_F(KeychainTest, DataProtectionKeyWithoutLabelMigratesAsKelvoKey)
{
    KelvoIdentity identity;
    KelvoUUID id = KelvoUUID::random();
    // Without label and record there is no name to carry over, so the move has to supply one, and
    // it has to be the same in the item and in the record.
    plantIdentity(Store::dataProtection, id, identity, std::nullopt);
    unlock(id);
    EXPECT_EQ(metadataRecord(id)->name, "Kelvo Key");
    EXPECT_EQ(backend->item(identityService, Store::synchronized, id.uppercaseText())->item.label, "Kelvo Key");
    EXPECT_FALSE(backend->item(identityService, Store::dataProtection, id.uppercaseText()));
}

// Keys of the file store cannot move while the system keyring is unreachable, and stay put.
TEST_F(KeychainTest, MigrationWithoutReachableKeyringFailsAndKeepsTheSource)
{
    KelvoUUID id = KelvoUUID::random();
    plantIdentity(Store::legacy, id, KelvoIdentity());
    // The lookup and the write both answer as they would without a keyring service.
    for (auto operation : {Operation::find, Operation::add})
        backend->failWith(operation, identityService, Store::synchronized, KelvoKeychainStatus::missingEntitlement);
    EXPECT_TRUE(keychainError([&] { unlock(id); }).isStatus(KelvoKeychainStatus::missingEntitlement));
    // The source may be deleted only after the write has succeeded. Otherwise this failure would
    // destroy the only copy of the key.
    EXPECT_TRUE(backend->item(identityService, Store::legacy, id.uppercaseText()));
}

TEST_F(KeychainTest, KeyInNoStore)
{
    KelvoUUID id = KelvoUUID::random();
    // A key found nowhere is reported as waiting for synchronization and not as a plain
    // itemNotFound.
    EXPECT_EQ(keychainError([&] { unlock(id); }).errorCase(), KelvoKeychainError::Case::synchronizationPending);

    backend->failWith(Operation::find, identityService, Store::dataProtection, KelvoKeychainStatus::missingEntitlement);
    // An unreachable store counts as one that does not have the key, so the answer stays the same.
    EXPECT_EQ(keychainError([&] { unlock(id); }).errorCase(), KelvoKeychainError::Case::synchronizationPending);

    backend->failWith(Operation::find, identityService, Store::dataProtection, KelvoKeychainStatus::itemNotFound);
    // The legacy store is locked and might hold the key, so the lock is reported; saying that the
    // key is still to arrive could be wrong.
    backend->failWith(Operation::find, identityService, Store::legacy, KelvoKeychainStatus::interactionNotAllowed);
    EXPECT_TRUE(keychainError([&] { unlock(id); }).isStatus(KelvoKeychainStatus::interactionNotAllowed));
}

TEST_F(KeychainTest, ConcurrentMigrationKeepsTheSynchronizedKey)
{
    // Two different keys under one id, so the bytes returned show which store's key was used.
    KelvoIdentity legacyIdentity, synchronizedIdentity;
    KelvoUUID id = KelvoUUID::random();
    plantIdentity(Store::legacy, id, legacyIdentity, "legacy name");
    // Another unlock stores the key in the synchronized store just before this one does.
    backend->setObserver([&](const KelvoInMemoryKeychainBackend::Call& call) {
        // Limited to the identity service, so the later write of the record does not trigger it.
        // The key planted here makes the add that follows meet an existing item.
        if (call.operation == Operation::add && call.query.service == identityService)
            plantIdentity(Store::synchronized, id, synchronizedIdentity, "other");
    });
    KelvoIdentity unlocked = unlock(id);
    // The clash is no error for the caller: the key that got there first is read back and
    // returned.
    EXPECT_EQ(unlocked.rawRepresentation(), synchronizedIdentity.rawRepresentation());
    // The record keeps the name of the key being moved but takes the public key of the one really
    // stored, so it matches what an unlock returns.
    EXPECT_EQ(metadataRecord(id), (KelvoKeyRecord{id, "legacy name", synchronizedIdentity.authorizedKey(), true}));
    // The legacy copy stays, because its bytes never reached the synchronized store and deleting
    // it would lose that key.
    EXPECT_TRUE(backend->item(identityService, Store::legacy, id.uppercaseText()));
}

TEST_F(KeychainTest, MigrationFailures)
{
    KelvoIdentity identity;
    KelvoUUID id = KelvoUUID::random();

    // The source disappearing before its deletion is no failure.
    plantIdentity(Store::legacy, id, identity);
    // The deletion reports that the item is already gone, which is the state it was meant to
    // reach, so the unlock still returns the key.
    backend->failWith(Operation::remove, identityService, Store::legacy, KelvoKeychainStatus::itemNotFound);
    EXPECT_EQ(unlock(id).rawRepresentation(), identity.rawRepresentation());

    // Any other deletion failure is reported, with the key already moved.
    KelvoUUID second = KelvoUUID::random();
    plantIdentity(Store::legacy, second, identity);
    backend->failWith(Operation::remove, identityService, Store::legacy, -9);
    // The unlock throws although the key was found and moved. The caller gets no identity this
    // time, but nothing is lost.
    EXPECT_EQ(keychainError([&] { unlock(second); }).statusCode(), -9);
    EXPECT_TRUE(backend->item(identityService, Store::synchronized, second.uppercaseText()));
    // The next unlock reads the moved key and no longer depends on the source that could not be
    // deleted.
    EXPECT_EQ(unlock(second).rawRepresentation(), identity.rawRepresentation());

    // A failed write leaves the source where it was.
    KelvoUUID third = KelvoUUID::random();
    plantIdentity(Store::legacy, third, identity);
    backend->failWith(Operation::add, identityService, Store::synchronized, -3);
    // The write comes before the deletion, so an error here leaves the only copy in place.
    EXPECT_EQ(keychainError([&] { unlock(third); }).statusCode(), -3);
    EXPECT_TRUE(backend->item(identityService, Store::legacy, third.uppercaseText()));

    // Items without key bytes.
    KelvoUUID empty = KelvoUUID::random();
    // The item exists but carries no bytes. That is reported as missing data, apart from a key
    // that is in no store.
    backend->plant({identityService, Store::legacy, std::nullopt, {empty.uppercaseText(), "x", std::nullopt, std::nullopt}});
    EXPECT_EQ(keychainError([&] { unlock(empty); }).errorCase(), KelvoKeychainError::Case::missingData);
    // The same holds for the synchronized store, where no move is involved: an item without bytes
    // there ends the unlock with the same error.
    backend->plant({identityService, Store::synchronized, std::nullopt, {empty.uppercaseText(), "x", std::nullopt, std::nullopt}});
    EXPECT_EQ(keychainError([&] { unlock(empty); }).errorCase(), KelvoKeychainError::Case::missingData);
}
