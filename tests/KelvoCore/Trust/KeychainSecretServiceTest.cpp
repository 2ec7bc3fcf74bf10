/*
 * Runs the keychain against a real Secret Service on a test session bus, with a scripted
 * authenticator in place of the owner. Tests of the fixture share one session and clean up the
 * items they add. Tests that lock the keyring, drop its default collection or break the bus
 * address run in a child process, where they fold their checks into one flag and report it as the
 * exit code. Answers to an unlock request arrive on the GLib main context, which has to be
 * iterated until the callback has run.
 */
#include "IdentityTestSupport.h"

#include <peers/SecretServiceSession.h>

#include <KelvoCore/Trust/KelvoKeychain.h>
#include <KelvoCore/Trust/KelvoKeychainError.h>
#include <KelvoCore/Trust/KelvoScriptedOwnerAuthenticator.h>
#include <KelvoCore/Trust/KelvoSecretServiceBackend.h>
#include <KelvoCore/Trust/KelvoSystemKeychainBackend.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <glib.h>
#include <gtest/gtest.h>

using namespace kelvo;
using namespace identity_test;

namespace {

using test::SecretServiceSession;

// Runs the asynchronous unlock to its end on a local loop. The exception is caught inside the
// coroutine because detached would drop it, and is thrown again once the loop has stopped, so
// callers see an ordinary throwing call.
KelvoIdentity unlock(const KelvoKeychain& keychain, const KelvoUUID& id)
{
    asio::io_context io;
    std::optional<KelvoIdentity> identity;
    std::exception_ptr failure;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            try {
                identity = co_await keychain.identity(id, "解锁");
            } catch (...) {
                failure = std::current_exception();
            }
        },
        asio::detached);
    io.run();
    if (failure)
        std::rethrow_exception(failure);
    // Reached only without a failure, and then the coroutine has set the identity.
    return *identity;
}

// The session comes from shared(), so items left by one test would be seen by the next in this
// process. That is why each test removes what it stored.
class KeychainSecretServiceTest : public ::testing::Test {
protected:
    void SetUp() override { session = &SecretServiceSession::shared(); }

    SecretServiceSession* session = nullptr;
    // Member initialisers run before SetUp, so the backend is built before the fixture asks for
    // the session.
    std::shared_ptr<KelvoSecretServiceBackend> backend = std::make_shared<KelvoSecretServiceBackend>();
    KelvoKeychain keychain{backend, std::make_shared<KelvoScriptedOwnerAuthenticator>()};
};

} // namespace

TEST_F(KeychainSecretServiceTest, CreateListUnlockDeleteRoundTrip)
{
    // The name is not ASCII, so it also checks that labels pass through the bus and the keyring
    // unchanged.
    KelvoKeyRecord created = keychain.create("服务器密钥");
    std::vector<KelvoKeyRecord> records = keychain.records();
    // Exactly one record is expected, which holds only while the shared keyring has no identities
    // from another test.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], created);

    // The items are in the keyring as other tools see them.
    auto [status, listed] = session->run("secret-tool search --all service com.kelvo.apple.identity");
    // The account, the label and the store name are checked from outside, through the search
    // attributes, so renaming an attribute in the backend fails here.
    EXPECT_NE(listed.find("attribute.account = " + created.id.uppercaseText()), std::string::npos) << listed;
    EXPECT_NE(listed.find("label = 服务器密钥"), std::string::npos) << listed;
    EXPECT_NE(listed.find("attribute.store = synchronized"), std::string::npos) << listed;

    KelvoIdentity identity = unlock(keychain, created.id);
    EXPECT_EQ(identity.authorizedKey(), created.publicKey);

    // No id is passed, so the keychain picks one and cannot collide with the first key.
    EXPECT_TRUE(keychain.importKey(KelvoIdentity().rawRepresentation(), "second").biometricProtected);
    EXPECT_EQ(keychain.records().size(), 2u);
    // Imports a different key under the id already in use, so only the id can cause the clash. If
    // nothing is thrown, the lambda returns missingData, which is not the expected status, and the
    // check below fails.
    KelvoKeychainError duplicate = [&] {
        try {
            keychain.importKey(KelvoIdentity().rawRepresentation(), "again", created.id);
        } catch (const KelvoKeychainError& error) {
            return error;
        }
        return KelvoKeychainError::missingData();
    }();
    EXPECT_TRUE(duplicate.isStatus(KelvoKeychainStatus::duplicateItem));

    keychain.deleteKey(created.id);
    records = keychain.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name, "second");
    // The helper throws the failure again, so a deleted key shows up here as a keychain error.
    EXPECT_THROW(unlock(keychain, created.id), KelvoKeychainError);
    // Removes the last key as well, which leaves the shared keyring empty for tests that count
    // records.
    keychain.deleteKey(records[0].id);
    EXPECT_TRUE(keychain.records().empty());
}

TEST_F(KeychainSecretServiceTest, BackendItemsKeepLabelsDescriptionsAndBytes)
{
    // A service name of its own keeps this item out of the identity listings of the other tests.
    KelvoKeychainQuery query{"app.kelvo-shell.test", "ACCOUNT", KelvoKeychainStore::synchronized, "group"};
    // Zeros at the start and at the end would be lost if the secret were handled as a C string
    // anywhere on its way through the bus.
    std::vector<std::uint8_t> secret{0, 1, 2, 0xFF, 0};
    KelvoKeychainStatus added = backend->add(query, "label", std::nullopt, secret);
    ASSERT_TRUE(added.ok()) << added.code << " " << added.message;
    EXPECT_EQ(backend->add(query, "label", std::nullopt, secret).code, KelvoKeychainStatus::duplicateItem);

    KelvoKeychainFound found = backend->find(query, true);
    ASSERT_TRUE(found.status.ok());
    ASSERT_EQ(found.items.size(), 1u);
    EXPECT_EQ(found.items[0].account, "ACCOUNT");
    EXPECT_EQ(found.items[0].label, "label");
    // A missing description has to come back as missing and not as an empty text.
    EXPECT_FALSE(found.items[0].description);
    EXPECT_EQ(found.items[0].data->bytes(), secret);

    ASSERT_TRUE(backend->update(query, "renamed", std::vector<std::uint8_t>{7}).ok());
    // Fields left out of a query do not filter: with neither account nor group it still finds the
    // item stored with "group". Getting one item also shows that the update replaced it and added
    // no second one.
    found = backend->find({query.service, std::nullopt, KelvoKeychainStore::synchronized, std::nullopt}, true);
    ASSERT_EQ(found.items.size(), 1u);
    EXPECT_EQ(found.items[0].label, "renamed");
    EXPECT_EQ(found.items[0].data->bytes(), std::vector<std::uint8_t>{7});

    // Another store and another group are other items.
    EXPECT_EQ(backend->find({query.service, "ACCOUNT", KelvoKeychainStore::legacy, std::nullopt}, false).status.code,
        KelvoKeychainStatus::itemNotFound);
    // A group that is given must match, in contrast to the lookup above that left it out.
    EXPECT_EQ(backend->find({query.service, "ACCOUNT", KelvoKeychainStore::synchronized, "other"}, false).status.code,
        KelvoKeychainStatus::itemNotFound);

    EXPECT_TRUE(backend->remove(query).ok());
    // The second removal finds nothing, which the backend reports as a status of its own and not
    // as success.
    EXPECT_EQ(backend->remove(query).code, KelvoKeychainStatus::itemNotFound);
}

// Each runs in a child process of its own, since it leaves the session changed.
TEST(KeychainSecretServiceStateTest, LockedKeyringIsNeverPromptedFor)
{
    // The threadsafe style starts the test binary afresh for the child, so the child gets its own
    // session and the lock below cannot reach other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto& session = SecretServiceSession::shared();
            auto backend = std::make_shared<KelvoSecretServiceBackend>();
            KelvoKeychain keychain(backend, std::make_shared<KelvoScriptedOwnerAuthenticator>());
            KelvoKeyRecord record = keychain.create("k");
            auto lockStatus = session.run("gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
                                          "--method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\"");
            // Nothing here may wait for the daemon's unlock prompt; each call reports the lock.
            auto reportsLock = [](auto action) {
                // True only for a keychain error with the locked status. A normal return gives
                // false, so a call that quietly succeeds on the locked keyring fails the test.
                try {
                    action();
                } catch (const KelvoKeychainError& error) {
                    return error.isStatus(KelvoKeychainStatus::interactionNotAllowed);
                }
                return false;
            };
            bool ok = lockStatus.first == 0 && reportsLock([&] { keychain.records(); })
                && reportsLock([&] { keychain.create("other"); }) && reportsLock([&] { unlock(keychain, record.id); });
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(KeychainSecretServiceStateTest, NoReachableServiceIsReportedAsUnavailable)
{
    // The changed bus address stays inside the child process, where the first use of the bus
    // already meets a path with no socket.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelvo-test-bus", 1);
            KelvoKeychain keychain(std::make_shared<KelvoSecretServiceBackend>(), std::make_shared<KelvoScriptedOwnerAuthenticator>());
            bool ok = keychain.records().empty();
            try {
                // Listing treats the absent service as an empty keyring, but creating a key has to
                // fail, since the key could not be kept. Reaching the next statement means it was
                // created after all.
                keychain.create("k");
                ok = false;
            } catch (const KelvoKeychainError& error) {
                // Keeps the result of the listing, so both checks have to hold.
                ok = ok && error.isStatus(KelvoKeychainStatus::missingEntitlement);
                // EXPECT_EXIT matches its last argument against the child's stderr, so the text
                // has to be printed there to be compared.
                fprintf(stderr, "%s\n", error.what());
            }
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "系统密钥环（Secret Service）不可用");
}

// The test session has no prompter to show, so the daemon's prompt ends dismissed.
TEST(KeychainSecretServiceStateTest, UnlockAsksTheKeyringsPromptAndReportsADismissal)
{
    // Two answers are compared in the child: ok while the keyring is open, then
    // interactionNotAllowed after the Lock call once its prompt is dismissed. The add that follows
    // confirms that the keyring stayed locked.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto& session = SecretServiceSession::shared();
            auto backend = std::make_shared<KelvoSecretServiceBackend>();
            KelvoKeychain keychain(backend, std::make_shared<KelvoScriptedOwnerAuthenticator>());
            // The answer comes on this thread's GLib main context.
            auto unlockAnswer = [&] {
                // Filled by the callback, which captures it by reference. The loop does not leave
                // this scope before the callback has run, so the reference stays valid.
                std::optional<KelvoKeychainStatus> answer;
                keychain.unlockKeyring([&](KelvoKeychainStatus status) { answer = std::move(status); });
                // The callback is delivered only while the context is iterated. TRUE makes each
                // turn sleep until something happens, so the wait does not spin.
                while (!answer)
                    g_main_context_iteration(nullptr, TRUE);
                return *answer;
            };
            bool ok = unlockAnswer().ok();
            session.run("gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
                        "--method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\"");
            ok = ok && unlockAnswer().code == KelvoKeychainStatus::interactionNotAllowed;
            ok = ok && backend->add({"app.kelvo-shell.test", "A", KelvoKeychainStore::synchronized, std::nullopt}, "l", std::nullopt, std::vector<std::uint8_t>{1}).code == KelvoKeychainStatus::interactionNotAllowed;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

namespace {

// Reports a failed check on stderr and hands the result back. A gtest expectation failing in the
// child would not fail the parent, which sees only the exit code. Callers write expect(...) && ok
// in that order, so later checks still run and print after an earlier one has failed.
bool expect(bool holds, const char* what)
{
    if (!holds)
        fprintf(stderr, "failed: %s\n", what);
    return holds;
}

// The key is made and renamed while the bus has no keyring, so it lives in the chosen file store.
bool renamedFileKeyKeepsItsNameInTheKeyring()
{
    TemporaryDirectory home;
    auto folder = home / "Kelvo" / "identities";
    // Each call makes a new keychain over the given backend, so the name given by one and read by
    // another must have been stored and not merely remembered.
    auto keychainOver = [&](std::shared_ptr<KelvoSystemKeychainBackend> backend) {
        return KelvoKeychain(std::move(backend), std::make_shared<KelvoScriptedOwnerAuthenticator>());
    };
    // Has to come before the first backend is used, so that the offline half finds no bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelvo-test-bus", 1);
    auto offline = std::make_shared<KelvoSystemKeychainBackend>(std::make_shared<KelvoSecretServiceBackend>(), folder, true);
    bool ok = expect(!offline->keyringAvailable(), "no keyring at first");
    KelvoKeyRecord created = keychainOver(offline).create("laptop");
    keychainOver(offline).rename(created, "renamed");
    // The record expected after the move: same id and public key, the new name, and protected.
    const KelvoKeyRecord renamed{created.id, "renamed", created.publicKey, true};
    const std::string account = created.id.uppercaseText();

    // Called for its effect alone, and only now, because the steps above need the keyring out of
    // reach. The backend built after it is the one that has to find the service.
    SecretServiceSession::shared();
    auto keyring = std::make_shared<KelvoSecretServiceBackend>();
    auto online = std::make_shared<KelvoSystemKeychainBackend>(keyring, folder, true);
    KelvoKeychain keychain = keychainOver(online);
    ok = expect(online->keyringAvailable(), "the keyring came") && ok;
    // The key is still a file at this point. Its new name has to be found in the files' records
    // even though the keyring is now there.
    std::vector<KelvoKeyRecord> listed = keychain.records();
    ok = expect(listed.size() == 1 && listed[0].name == "renamed", "listed by its new name before the move") && ok;

    // This unlock moves the key, and the checks after it look at the keyring and the disk
    // separately.
    ok = expect(unlock(keychain, created.id).authorizedKey() == created.publicKey, "unlocked") && ok;
    ok = expect(keychain.records() == std::vector{renamed}, "listed by its new name after the move") && ok;
    // Reads the keyring directly, past the system backend, so a key left in the files could not
    // satisfy this check.
    KelvoKeychainFound key = keyring->find(
        {KelvoKeychain::identityService, account, KelvoKeychainStore::synchronized, std::nullopt}, false);
    ok = expect(key.status.ok() && key.items.at(0).label == "renamed", "the keyring's key has the new name") && ok;
    // The record is an item under the metadata service with the same account, and its secret bytes
    // are the JSON text, so this lookup has to ask for the data.
    KelvoKeychainFound record = keyring->find(
        {KelvoKeychain::identityMetadataService, account, KelvoKeychainStore::synchronized, std::nullopt}, true);
    ok = expect(record.status.ok() && KelvoKeyRecord::fromJSON(record.items.at(0).data->span()) == renamed,
             "the metadata record is in the keyring")
        && ok;
    ok = expect(!std::filesystem::exists(folder / (account + ".key")), "the key file is gone") && ok;
    // A record left behind in the files could later compete with the one in the keyring.
    ok = expect(!std::filesystem::exists(home / "Kelvo" / "identity-records" / (account + ".key")),
             "no stale record is left in the files")
        && ok;
    return ok;
}

} // namespace

TEST(KeychainSecretServiceStateTest, KeyRenamedInTheFileStoreKeepsItsNameInTheKeyring)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(renamedFileKeyKeepsItsNameInTheKeyring() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

namespace {

// What gnome-keyring has when D-Bus started it on a fresh account: a service, no default collection.
std::string dropDefaultCollection(const SecretServiceSession& session)
{
    // The first call's output is discarded, so the text returned is the answer to ReadAlias. If
    // the deletion fails, && skips ReadAlias and the caller's check fails. An alias that names no
    // collection is answered with the object path '/'.
    return session
        .run("gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets/collection/login "
             "--method org.freedesktop.Secret.Collection.Delete >/dev/null && "
             "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
             "--method org.freedesktop.Secret.Service.ReadAlias default")
        .second;
}

// Turns the callback form of unlock into a plain call by running the default GLib context until
// the answer is there. It blocks for as long as no answer comes.
KelvoKeychainStatus unlockAnswer(KelvoKeychainBackend& backend)
{
    std::optional<KelvoKeychainStatus> answer;
    backend.unlock([&](KelvoKeychainStatus status) { answer = std::move(status); });
    while (!answer)
        g_main_context_iteration(nullptr, TRUE);
    return *answer;
}

// Takes a reachable keyring with no default collection through three stages: the refused add with
// its error text, the dismissed offer to create a collection, and the switch to files. The deleted
// collection stays deleted, so this has to run in a child process.
bool aKeyringWithoutDefaultCollectionOffersItsCreationAndTheFiles()
{
    auto& session = SecretServiceSession::shared();
    bool ok = expect(dropDefaultCollection(session).find("'/'") != std::string::npos, "the default collection is gone");
    auto keyring = std::make_shared<KelvoSecretServiceBackend>();
    const KelvoKeychainQuery item{"app.kelvo-shell.test", "A", KelvoKeychainStore::synchronized, std::nullopt};
    // The service answers, yet there is no collection to put the item in. That gets its own
    // status, apart from a missing service and from a locked keyring.
    const KelvoKeychainStatus added = keyring->add(item, "l", std::nullopt, std::vector<std::uint8_t>{1});
    ok = expect(added.code == KelvoKeychainStatus::noDefaultKeychain, "a new item has nowhere to go") && ok;
    ok = expect(std::string(KelvoKeychainError::status(added.code, added.message).what()).find("默认的密钥集合") != std::string::npos,
             "the error says why")
        && ok;
    // Lets a caller learn the same thing without trying to store a secret first.
    ok = expect(!keyring->hasPlaceForNewItems(), "the keyring says so before an add") && ok;
    // The daemon is asked to create the collection; with no prompter on the test bus its prompt
    // ends dismissed.
    ok = expect(unlockAnswer(*keyring).code == KelvoKeychainStatus::interactionNotAllowed, "the creation prompt is dismissed") && ok;

    TemporaryDirectory home;
    // Built over the same keyring object, with the file store not yet chosen.
    auto files = std::make_shared<KelvoSystemKeychainBackend>(keyring, home / "identities", false);
    // Being reachable and having a place for new keys are separate questions, and this state is
    // the one where their answers differ.
    ok = expect(files->keyringAvailable() && !files->keyringHasPlaceForNewKeys(), "reachable, with no place for keys") && ok;
    // From here on new keys go to files, although the keyring service itself is reachable.
    files->chooseFileStore();
    KelvoKeychain keychain(files, std::make_shared<KelvoScriptedOwnerAuthenticator>());
    const KelvoKeyRecord created = keychain.create("laptop");
    ok = expect(std::filesystem::exists(home / "identities" / (created.id.uppercaseText() + ".key")), "the key is a file") && ok;
    const std::vector<KelvoKeyRecord> listed = keychain.records();
    // Keyring and files are both part of the listing, and the key must not turn up twice.
    ok = expect(listed.size() == 1 && listed[0].id == created.id, "listed once") && ok;
    // The unlock has to succeed even though the keyring has no collection that could take the key
    // over.
    ok = expect(unlock(keychain, created.id).authorizedKey() == created.publicKey, "unlocked from the files") && ok;
    return ok;
}

} // namespace

TEST(KeychainSecretServiceStateTest, AKeyringWithoutDefaultCollectionOffersItsCreationAndTheFiles)
{
    // Deleting the collection affects only the child's session, since the threadsafe style runs
    // the test in a fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(aKeyringWithoutDefaultCollectionOffersItsCreationAndTheFiles() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}
