/*
 * Checks the key store that keeps each identity as a private key file with a JSON file beside it,
 * first alone and then behind the system backend and the keychain. The early tests call the store
 * directly and look at the disk for modes, leftovers and refused paths. The later ones build a
 * keychain over a system backend whose keyring is either in memory or absent, and watch where keys
 * are created and where an unlock leaves them. The state the objects share is the folder on disk,
 * so a second store opened on it can plant a key for the backend to find.
 */
#include "IdentityTestSupport.h"

#include <KelvoCore/Trust/KelvoFileKeyStore.h>
#include <KelvoCore/Trust/KelvoInMemoryKeychainBackend.h>
#include <KelvoCore/Trust/KelvoKeychain.h>
#include <KelvoCore/Trust/KelvoKeychainError.h>
#include <KelvoCore/Trust/KelvoScriptedOwnerAuthenticator.h>
#include <KelvoCore/Trust/KelvoSystemKeychainBackend.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kelvo;
using namespace identity_test;
using Store = KelvoKeychainStore;

namespace {

// Service name of identity items. The file store takes items of this service and refuses an add
// under another one.
constexpr const char* service = "com.kelvo.apple.identity";

// Gives the permission bits alone: a regular file with st_mode 0100600 yields 0600. lstat reports
// a link itself rather than its target. A path that cannot be read leaves info zeroed and yields
// 0, which matches none of the expected modes.
mode_t modeOf(const std::filesystem::path& path)
{
    struct stat info { };
    lstat(path.c_str(), &info);
    return info.st_mode & 0777;
}

class KeychainFileStoreTest : public ::testing::Test {
protected:
    // Names one item of the legacy store, the part the file store plays, with no access group.
    KelvoKeychainQuery query(const std::string& account) const { return {service, account, Store::legacy, std::nullopt}; }

    // The order of these members matters: folder is built from home, and store from folder.
    // Nothing here creates folder, since some tests check that it is still absent.
    TemporaryDirectory home;
    std::filesystem::path folder = home / "Kelvo" / "identities";
    KelvoFileKeyStore store{folder};
};

} // namespace

TEST_F(KeychainFileStoreTest, ItemsAreFilesOnlyTheOwnerCanRead)
{
    // The zero in the middle and the 255 would expose a store that treats the key as text or stops
    // at a terminator.
    const Bytes key{1, 2, 3, 0, 255};
    ASSERT_TRUE(store.add(query("ABCD-1"), "名字", "ssh-ed25519 AAAA kelvo-apple", key).ok());
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder / "ABCD-1.key"), 0600u);
    EXPECT_EQ(modeOf(folder / "ABCD-1.json"), 0600u);
    EXPECT_EQ(readBytes(folder / "ABCD-1.key"), key);
    // A second add under the same account is refused. The lookup below still finds the first
    // label, so the refusal must leave the stored item unchanged.
    EXPECT_EQ(store.add(query("ABCD-1"), "x", std::nullopt, key).code, KelvoKeychainStatus::duplicateItem);

    // A query without an account lists the items of the service. The second argument asks for the
    // key bytes as well.
    KelvoKeychainFound found = store.find({service, std::nullopt, Store::legacy, std::nullopt}, true);
    ASSERT_TRUE(found.status.ok());
    ASSERT_EQ(found.items.size(), 1u);
    EXPECT_EQ(found.items[0].account, "ABCD-1");
    EXPECT_EQ(found.items[0].label, "名字");
    EXPECT_EQ(found.items[0].description, "ssh-ed25519 AAAA kelvo-apple");
    EXPECT_EQ(found.items[0].data->bytes(), key);
    // Without the request for data the item still comes back, but with no key bytes in it.
    EXPECT_FALSE(store.find(query("ABCD-1"), false).items[0].data);

    // An update replaces the label and the bytes but takes no description, so the public key text
    // written by add has to survive it.
    ASSERT_TRUE(store.update(query("ABCD-1"), "renamed", Bytes{9}).ok());
    found = store.find(query("ABCD-1"), true);
    EXPECT_EQ(found.items[0].label, "renamed");
    EXPECT_EQ(found.items[0].description, "ssh-ed25519 AAAA kelvo-apple");
    EXPECT_EQ(found.items[0].data->bytes(), Bytes{9});

    EXPECT_TRUE(store.remove(query("ABCD-1")).ok());
    EXPECT_FALSE(std::filesystem::exists(folder / "ABCD-1.key"));
    EXPECT_FALSE(std::filesystem::exists(folder / "ABCD-1.json"));
    EXPECT_EQ(store.remove(query("ABCD-1")).code, KelvoKeychainStatus::itemNotFound);
    // Only temporary-free, final files remain.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST_F(KeychainFileStoreTest, OnlyServesLegacyIdentityItemsWithSafeNames)
{
    // Looking into a folder that does not exist is an ordinary miss, and a mere lookup must not
    // create the folder.
    EXPECT_EQ(store.find({service, std::nullopt, Store::legacy, std::nullopt}, false).status.code, KelvoKeychainStatus::itemNotFound);
    EXPECT_FALSE(std::filesystem::exists(folder));
    // The account becomes part of a file name, so one that holds a path separator is refused.
    EXPECT_FALSE(store.add(query("../escape"), "x", std::nullopt, Bytes{1}).ok());
    // The store and the service are checked too. An item accepted here for the synchronized store
    // would end up among the legacy keys.
    EXPECT_FALSE(store.add({service, "A", Store::synchronized, std::nullopt}, "x", std::nullopt, Bytes{1}).ok());
    EXPECT_FALSE(store.add({"other.service", "A", Store::legacy, std::nullopt}, "x", std::nullopt, Bytes{1}).ok());
    EXPECT_FALSE(std::filesystem::exists(home / "escape.key"));
}

TEST_F(KeychainFileStoreTest, RefusesFoldersAndKeysOthersCanReach)
{
    ASSERT_TRUE(store.add(query("A"), "x", std::nullopt, Bytes{1}).ok());

    // Turns 0700 into 0750, so that the group can list and enter the folder.
    std::filesystem::permissions(folder, std::filesystem::perms::group_read | std::filesystem::perms::group_exec,
        std::filesystem::perm_options::add);
    // Both calls run while the list is built, before the first check of the loop. Reading and
    // writing are refused alike, and the message has to name the mode the folder should have.
    for (auto status : {store.find(query("A"), true).status, store.add(query("B"), "y", std::nullopt, Bytes{2})}) {
        EXPECT_FALSE(status.ok());
        EXPECT_NE(status.message.find("0700"), std::string::npos) << status.message;
    }
    // The refusal comes before anything is written.
    EXPECT_FALSE(std::filesystem::exists(folder / "B.key"));
    // Puts the folder back to 0700, so that the next refusal can come only from the mode of the
    // key file.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);

    // Turns 0600 into 0604, readable by everyone else on the machine.
    std::filesystem::permissions(folder / "A.key", std::filesystem::perms::others_read, std::filesystem::perm_options::add);
    KelvoKeychainStatus status = store.find(query("A"), true).status;
    EXPECT_FALSE(status.ok());
    EXPECT_NE(status.message.find("0600"), std::string::npos) << status.message;
    // Without a request for data the key file's mode does not matter, so the key can still be
    // listed while its bytes are refused.
    EXPECT_TRUE(store.find(query("A"), false).status.ok());

    // A folder reached through a link is refused too.
    std::filesystem::create_directory_symlink(folder, home / "link");
    // The target has mode 0700 again and would be accepted by its own path, so it is the link that
    // causes this refusal.
    KelvoFileKeyStore linked(home / "link");
    EXPECT_FALSE(linked.find(query("A"), false).status.ok());
}

TEST_F(KeychainFileStoreTest, IsUsedOnlyWhenChosen)
{
    {
        // The three blocks try no value, another store's name and the value that chooses files.
        // Each scope ends its setting before the next begins.
        ScopedEnvironment unset("KELVO_KEYSTORE", nullptr);
        EXPECT_FALSE(KelvoFileKeyStore::enabledByEnvironment());
    }
    {
        ScopedEnvironment other("KELVO_KEYSTORE", "secret-service");
        EXPECT_FALSE(KelvoFileKeyStore::enabledByEnvironment());
    }
    {
        ScopedEnvironment chosen("KELVO_KEYSTORE", "file");
        EXPECT_TRUE(KelvoFileKeyStore::enabledByEnvironment());
    }
    // The default directory is Kelvo/identities under XDG_DATA_HOME, which is exactly the
    // fixture's folder.
    ScopedEnvironment dataHome("XDG_DATA_HOME", home.path().c_str());
    EXPECT_EQ(KelvoFileKeyStore::defaultDirectory(), folder);

    // Without the choice the legacy store holds nothing, whatever files exist.
    ASSERT_TRUE(store.add(query("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"), "x", std::nullopt, Bytes(32, 1)).ok());
    // The last argument says whether the file store is chosen. It is false here, so the key added
    // just above in the same folder must stay unseen.
    KelvoSystemKeychainBackend unchosen(std::make_shared<KelvoInMemoryKeychainBackend>(), folder, false);
    EXPECT_EQ(unchosen.find({service, std::nullopt, Store::legacy, std::nullopt}, false).status.code,
        KelvoKeychainStatus::itemNotFound);
}

// The file store plays the legacy store: its keys are listed and move into the keyring on unlock.
TEST_F(KeychainFileStoreTest, KeysMoveIntoTheKeyringOnUnlock)
{
    // The keyring starts empty. The separate store on the same folder plays the earlier owner of
    // the key, and the backend meets that key through the files alone.
    auto keyring = std::make_shared<KelvoInMemoryKeychainBackend>();
    auto files = std::make_shared<KelvoFileKeyStore>(folder);
    KelvoKeychain keychain(std::make_shared<KelvoSystemKeychainBackend>(keyring, folder, true),
        std::make_shared<KelvoScriptedOwnerAuthenticator>());
    KelvoIdentity identity;
    KelvoUUID id = KelvoUUID::random();
    // The account is the uppercase text of the id, from which the listing recovers the id. The
    // description carries the public key, so listing needs no secret bytes.
    ASSERT_TRUE(files->add(query(id.uppercaseText()), "file key", identity.authorizedKey(), identity.rawRepresentation()).ok());

    auto records = keychain.records();
    ASSERT_EQ(records.size(), 1u);
    // The last field is false while the key sits in the legacy store, and turns true once the key
    // has moved.
    EXPECT_EQ(records[0], (KelvoKeyRecord{id, "file key", identity.authorizedKey(), false}));

    asio::io_context io;
    std::optional<KelvoIdentity> unlocked;
    // co_spawn only queues the coroutine and run drives it to its end, so the references it
    // captures stay valid. An exception would be dropped by detached and show up as an empty
    // result.
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { unlocked = co_await keychain.identity(id, "r"); }, asio::detached);
    io.run();
    ASSERT_TRUE(unlocked);
    EXPECT_EQ(unlocked->rawRepresentation(), identity.rawRepresentation());
    // The unlock is what moves the key: the file is gone and the keyring has an item under the
    // same account.
    EXPECT_FALSE(std::filesystem::exists(folder / (id.uppercaseText() + ".key")));
    EXPECT_TRUE(keyring->item(service, Store::synchronized, id.uppercaseText()));
    records = keychain.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].biometricProtected);
}

namespace {

// A session without a keyring service.
class NoKeyring : public KelvoKeychainBackend {
public:
    KelvoKeychainStatus add(const KelvoKeychainQuery&, const std::string&, const std::optional<std::string>&,
        std::span<const std::uint8_t>) override
    {
        return missing();
    }
    KelvoKeychainStatus update(const KelvoKeychainQuery&, const std::string&, std::span<const std::uint8_t>) override
    {
        return missing();
    }
    // The list is empty as well, so a caller that skips the status finds no items.
    KelvoKeychainFound find(const KelvoKeychainQuery&, bool) override { return {missing(), {}}; }
    KelvoKeychainStatus remove(const KelvoKeychainQuery&) override { return missing(); }

private:
    // The status the keychain also reports when no keyring service can be reached.
    static KelvoKeychainStatus missing() { return {KelvoKeychainStatus::missingEntitlement, {}}; }
};

// Waits for an unlock on an event loop of its own. Use it only for keys that must unlock: detached
// drops an exception, and then there would be no identity to return.
KelvoIdentity unlockNow(const KelvoKeychain& keychain, const KelvoUUID& id)
{
    asio::io_context io;
    std::optional<KelvoIdentity> unlocked;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { unlocked = co_await keychain.identity(id, "r"); }, asio::detached);
    io.run();
    return std::move(*unlocked);
}

} // namespace

TEST_F(KeychainFileStoreTest, WithoutKeyringTheChosenFileStoreHoldsKeysAndRecords)
{
    // With false the file store is not chosen at first, so there is no place at all for a new key.
    auto backend = std::make_shared<KelvoSystemKeychainBackend>(std::make_shared<NoKeyring>(), folder, false);
    KelvoKeychain keychain(backend, std::make_shared<KelvoScriptedOwnerAuthenticator>());
    EXPECT_FALSE(backend->keyringAvailable());
    try {
        // With neither a keyring nor a chosen file store, create has to throw and must not fall
        // back to files by itself.
        keychain.create("k");
        ADD_FAILURE() << "created without a store";
    } catch (const KelvoKeychainError& error) {
        EXPECT_TRUE(error.isStatus(KelvoKeychainStatus::missingEntitlement));
    }
    EXPECT_FALSE(std::filesystem::exists(folder));

    // The keychain holds this same backend, so the choice takes effect without building a new
    // keychain.
    backend->chooseFileStore();
    KelvoKeyRecord created = keychain.create("laptop");
    const std::string account = created.id.uppercaseText();
    EXPECT_EQ(modeOf(folder / (account + ".key")), 0600u);
    // Records get a folder of their own beside the key folder, with the same modes. Their files
    // end in .key too, although they hold the record and not the private key.
    EXPECT_EQ(modeOf(home / "Kelvo" / "identity-records"), 0700u);
    EXPECT_EQ(modeOf(home / "Kelvo" / "identity-records" / (account + ".key")), 0600u);
    KelvoIdentity imported;
    KelvoKeyRecord second = keychain.importKey(imported.rawRepresentation(), "imported");

    // The name now differs from the one given at creation, so the listing below shows whether the
    // record was rewritten.
    keychain.rename(created, "renamed");
    std::vector<KelvoKeyRecord> records = keychain.records();
    ASSERT_EQ(records.size(), 2u);
    // Records are sorted by name, so "imported" comes before "renamed" although it was stored
    // later.
    EXPECT_EQ(records[0], second);
    EXPECT_EQ(records[1], (KelvoKeyRecord{created.id, "renamed", created.publicKey, true}));
    EXPECT_EQ(unlockNow(keychain, second.id).rawRepresentation(), imported.rawRepresentation());
    // An unlock leaves the key where it is: there is nowhere else to move it.
    EXPECT_TRUE(std::filesystem::exists(folder / (second.id.uppercaseText() + ".key")));

    // Deleting has to remove both files, or a record would be left without its key.
    keychain.deleteKey(created.id);
    EXPECT_FALSE(std::filesystem::exists(folder / (account + ".key")));
    EXPECT_FALSE(std::filesystem::exists(home / "Kelvo" / "identity-records" / (account + ".key")));
    ASSERT_EQ(keychain.records().size(), 1u);
}

TEST_F(KeychainFileStoreTest, BesideAKeyringTheChosenFileStoreOnlyFeedsMigration)
{
    // Unlike the test above there is a working keyring here, and the file store is chosen as well
    // through the last argument.
    auto keyring = std::make_shared<KelvoInMemoryKeychainBackend>();
    auto backend = std::make_shared<KelvoSystemKeychainBackend>(keyring, folder, true);
    KelvoKeychain keychain(backend, std::make_shared<KelvoScriptedOwnerAuthenticator>());
    EXPECT_TRUE(backend->keyringAvailable());
    KelvoIdentity old;
    KelvoUUID oldID = KelvoUUID::random();
    // The fixture's store writes to the same folder and plants a key left over from before the
    // keyring.
    ASSERT_TRUE(store.add(query(oldID.uppercaseText()), "old", old.authorizedKey(), old.rawRepresentation()).ok());

    KelvoKeyRecord created = keychain.create("new");
    // A new key goes to the keyring even though files are chosen, and no key file is made for it.
    EXPECT_TRUE(keyring->item(service, Store::synchronized, created.id.uppercaseText()));
    EXPECT_FALSE(std::filesystem::exists(folder / (created.id.uppercaseText() + ".key")));
    // One key is in the keyring and one still in the files, and the listing covers both.
    EXPECT_EQ(keychain.records().size(), 2u);
    // Called for its side effect, which moves the old key out of the files.
    unlockNow(keychain, oldID);
    EXPECT_FALSE(std::filesystem::exists(folder / (oldID.uppercaseText() + ".key")));
    EXPECT_TRUE(keyring->item(service, Store::synchronized, oldID.uppercaseText()));
}
