/*
 * Exercises the key list, which the model puts together from stored metadata, the keychain's
 * records and placeholders for keys that hosts refer to but no record describes. The tests create,
 * import, unlock, rename and delete keys, then compare the model's list with the keychain or the
 * settings. Failures are scripted on the in-memory backend and have to surface as an error message
 * while the list stays intact. Two tests list the keys off the main thread, where the result
 * arrives with a sync pass and may be overtaken by an edit.
 */
#include "AppModelTestSupport.h"

#include <KelvoCore/Trust/KelvoIdentity.h>
#include <KelvoCore/Trust/KelvoKeychainError.h>

#include <atomic>
#include <future>
#include <thread>

using namespace kelvo;
using namespace kelvo::test;

namespace {

// Gives null for an unknown id. The pointer refers into the vector passed in, so one taken from
// the model's list must not be used after that list changes; the tests look the key up again
// instead.
const KelvoKeyRecord* find(const std::vector<KelvoKeyRecord>& keys, const KelvoUUID& id)
{
    auto found = std::find_if(keys.begin(), keys.end(), [&](const auto& key) { return key.id == id; });
    return found == keys.end() ? nullptr : &*found;
}

} // namespace

TEST_F(AppModelTest, HostsWithUnknownKeysGetOnePlaceholderOnce)
{
    KelvoUUID shared = KelvoUUID::random();
    storeHosts({host("alpha", shared), host("beta", shared)});
    KelvoAppModel& m = makeModel();
    ASSERT_EQ(m.keys().size(), 1u);
    // Both hosts refer to the same id, so one placeholder serves them, and the first host gives it
    // its name.
    EXPECT_EQ(m.keys()[0], (KelvoKeyRecord{shared, "alpha 的 Key", "", true}));
    EXPECT_TRUE(defaults->value(KelvoAppModel::keyMetadataInitializedKey).toBool());
    auto persisted = nlohmann::json::parse(*stored(KelvoAppModel::keysKey));
    ASSERT_EQ(persisted.size(), 1u);
    EXPECT_EQ(persisted[0]["id"], shared.uppercaseText());

    // With the flag set, a later start adds no placeholder for a new reference.
    model.reset();
    // The metadata is emptied while the initialized flag stays set, which is the state under test.
    storeData(KelvoAppModel::keysKey, "[]");
    storeHosts({host("gamma")});
    // The sync state takes precedence over the plain list, so without this removal the start would
    // bring back alpha and beta and never see gamma.
    defaults->remove(KelvoAppModel::hostSyncStateKey);
    EXPECT_TRUE(makeModel().keys().empty());
}

TEST_F(AppModelTest, KeychainRecordsReplacePlaceholdersAndStoppedOnesStay)
{
    KelvoKeyRecord created = keychain.create("laptop");
    // This record exists in the stored metadata alone, with nothing in the keychain behind it, and
    // still has to be listed.
    KelvoKeyRecord remembered{KelvoUUID::random(), "old", "ssh-ed25519 AAAA old", true};
    // The second entry cannot be read as a record and is passed over without costing the first.
    storeData(KelvoAppModel::keysKey, nlohmann::json::array({nlohmann::json::parse(remembered.json()), nlohmann::json{{"id", "broken"}}}).dump());
    storeHosts({host("web", created.id)});
    KelvoAppModel& m = makeModel();
    ASSERT_EQ(m.keys().size(), 2u);
    EXPECT_EQ(m.keys()[0], created); // sorted by name: laptop, old
    EXPECT_EQ(m.keys()[1], remembered);

    // A failing keychain listing is reported and the model's records still show.
    backend->failWith(KelvoInMemoryKeychainBackend::Operation::find, KelvoKeychain::identityMetadataService,
        KelvoKeychainStore::synchronized, -25308);
    m.reloadKeys();
    ASSERT_TRUE(m.errorMessage());
    EXPECT_EQ(m.keys().size(), 2u);
}

TEST_F(AppModelTest, ImportDestinationFollowsTheNamedRecordOrTheSameKey)
{
    const KelvoUUID placeholder = KelvoUUID::random();
    const KelvoUUID known = KelvoUUID::random();
    std::map<KelvoUUID, KelvoKeyRecord> metadata{
        {placeholder, {placeholder, "web 的 Key", "", true}},
        {known, {known, "known", "ssh-ed25519 KNOWN", true}},
    };
    // A placeholder has no public key that could contradict the import, so it accepts the key.
    EXPECT_EQ(KelvoAppModel::importDestinationID("ssh-ed25519 OTHER", placeholder, metadata), placeholder);
    EXPECT_EQ(KelvoAppModel::importDestinationID("ssh-ed25519 KNOWN", known, metadata), known);
    EXPECT_EQ(KelvoAppModel::importDestinationID("ssh-ed25519 KNOWN", std::nullopt, metadata), known);
    // An id without a record does not count as a choice: the public key decides, just as when no
    // id is given.
    EXPECT_EQ(KelvoAppModel::importDestinationID("ssh-ed25519 KNOWN", KelvoUUID::random(), metadata), known);
    // Records of keys made before the comment changed still match, either way round.
    metadata.insert_or_assign(known, KelvoKeyRecord{known, "known", "ssh-ed25519 KNOWN kelvo-apple", true});
    // Only the key type and the key itself are compared; the trailing comment, kelvo-apple against
    // kelvo-linux, plays no part.
    EXPECT_EQ(KelvoAppModel::importDestinationID("ssh-ed25519 KNOWN kelvo-linux", known, metadata), known);
    EXPECT_EQ(KelvoAppModel::importDestinationID("ssh-ed25519 KNOWN kelvo-linux", std::nullopt, metadata), known);
    // A key that matches nothing gets a new id. The placeholder is not filled unless the caller
    // names it.
    KelvoUUID fresh = KelvoAppModel::importDestinationID("ssh-ed25519 NEW", std::nullopt, metadata);
    EXPECT_NE(fresh, placeholder);
    EXPECT_NE(fresh, known);
    try {
        // The named record already has a different public key, and overwriting it would leave its
        // hosts with a key they were not set up for.
        KelvoAppModel::importDestinationID("ssh-ed25519 OTHER", known, metadata);
        FAIL() << "no mismatch";
    } catch (const KelvoKeychainError& error) {
        EXPECT_EQ(std::string(error.what()), "选择的私钥与这条 Key 记录的公钥不匹配");
    }
}

TEST_F(AppModelTest, ImportFillsAPlaceholderAndRefusesAnotherKey)
{
    KelvoHostProfile web = host("web");
    storeHosts({web});
    KelvoAppModel& m = makeModel();
    KelvoIdentity identity;
    m.importKey(identity.rawRepresentation(), "web key", web.keyID);
    EXPECT_FALSE(m.errorMessage());
    const KelvoKeyRecord* filled = find(m.keys(), web.keyID);
    ASSERT_TRUE(filled);
    EXPECT_EQ(filled->publicKey, identity.authorizedKey());
    EXPECT_EQ(filled->name, "web key");

    // The first import gave the record a public key, so it is no longer a placeholder and refuses
    // a second identity.
    m.importKey(KelvoIdentity().rawRepresentation(), "other", web.keyID);
    ASSERT_TRUE(m.errorMessage());
    EXPECT_EQ(*m.errorMessage(), "选择的私钥与这条 Key 记录的公钥不匹配");
    EXPECT_EQ(m.keys().size(), 1u);
    // The refusal comes before anything is stored: the keychain still holds just the first key.
    EXPECT_EQ(keychain.records().size(), 1u);

    // Cleared first, or the message from the refused import would satisfy the check below by
    // itself.
    m.setErrorMessage(std::nullopt);
    const std::uint8_t garbage[] = {1, 2, 3};
    m.importKey(garbage, "bad", std::nullopt);
    EXPECT_TRUE(m.errorMessage());
    EXPECT_EQ(m.keys().size(), 1u);
}

TEST_F(AppModelTest, CreateDeleteAndUnlockUpdateTheKeyList)
{
    KelvoHostProfile web = host("web");
    storeHosts({web});
    KelvoAppModel& m = makeModel();
    runOnMainThread(m.createKey("新密钥"));
    // The new key stands beside the placeholder made for web.
    ASSERT_EQ(m.keys().size(), 2u);
    auto created = std::find_if(m.keys().begin(), m.keys().end(), [](const auto& key) { return key.name == "新密钥"; });
    ASSERT_NE(created, m.keys().end());
    EXPECT_TRUE(created->biometricProtected);
    EXPECT_EQ(created->publicKey.rfind("ssh-ed25519 ", 0), 0u);

    // A copy, because deleteKey changes the list that the iterator points into.
    KelvoKeyRecord doomed = *created;
    m.deleteKey(doomed);
    EXPECT_FALSE(find(m.keys(), doomed.id));
    EXPECT_TRUE(keychain.records().empty());

    // The workspace reports its unlock: the placeholder keeps its name and gains the key.
    ASSERT_EQ(made.size(), 1u);
    made[0]->identityUnlocked(web.keyID, "ssh-ed25519 UNLOCKED");
    const KelvoKeyRecord* unlocked = find(m.keys(), web.keyID);
    ASSERT_TRUE(unlocked);
    EXPECT_EQ(*unlocked, (KelvoKeyRecord{web.keyID, "web 的 Key", "ssh-ed25519 UNLOCKED", true}));

    // Once the model is gone, the callback does nothing.
    auto callback = made[0]->identityUnlocked;
    // The copied callback outlives the model here. There is no result to compare; the call must
    // simply not reach into the destroyed object.
    model.reset();
    callback(web.keyID, "ssh-ed25519 LATE");
}

TEST_F(AppModelTest, RenamingAKeyReachesTheKeychainAndAPlaceholderStaysLocal)
{
    KelvoHostProfile web = host("web");
    storeHosts({web});
    KelvoAppModel& m = makeModel();
    runOnMainThread(m.createKey("old"));
    // Copied for the same reason: a rename changes the list, and the record is needed again
    // afterwards.
    const KelvoKeyRecord created = *std::find_if(m.keys().begin(), m.keys().end(), [](const auto& key) { return key.name == "old"; });

    // Blanks around the name are trimmed before it is stored, in the list and in the keychain
    // alike.
    m.renameKey(created, "  laptop  ");
    EXPECT_EQ(find(m.keys(), created.id)->name, "laptop");
    EXPECT_EQ(find(m.keys(), created.id)->publicKey, created.publicKey);
    ASSERT_EQ(keychain.records().size(), 1u);
    EXPECT_EQ(keychain.records()[0].name, "laptop");

    // A name with nothing left after trimming is ignored, so a key cannot lose its name.
    for (const std::string blank : {"", "   "}) {
        m.renameKey(created, blank);
        EXPECT_EQ(find(m.keys(), created.id)->name, "laptop");
    }

    // A placeholder has no keychain record, and renaming it must not create one; its new name
    // lives in the stored metadata.
    m.renameKey(*find(m.keys(), web.keyID), "server key");
    EXPECT_EQ(find(m.keys(), web.keyID)->name, "server key");
    EXPECT_EQ(keychain.records().size(), 1u);

    // Both names outlive the model.
    model.reset();
    KelvoAppModel& again = makeModel();
    EXPECT_EQ(find(again.keys(), created.id)->name, "laptop");
    EXPECT_EQ(find(again.keys(), web.keyID)->name, "server key");
}

TEST_F(AppModelTest, AFailedRenameChangesNothing)
{
    KelvoAppModel& m = makeModel();
    runOnMainThread(m.createKey("old"));
    const KelvoKeyRecord created = m.keys()[0];
    // The keychain refuses the update. If the list took the new name anyway, it would disagree
    // with the record it stands for.
    backend->failWith(KelvoInMemoryKeychainBackend::Operation::update, KelvoKeychain::identityMetadataService,
        KelvoKeychainStore::synchronized, -25308);
    m.renameKey(created, "new");
    EXPECT_TRUE(m.errorMessage());
    EXPECT_EQ(m.keys()[0].name, "old");
}

namespace kelvo::test {

TEST_F(AppModelTest, AKeychainFailureIsShownOnceUntilItChanges)
{
    KelvoAppModel& m = makeModel();
    backend->failWith(KelvoInMemoryKeychainBackend::Operation::find, KelvoKeychain::identityMetadataService,
        KelvoKeychainStore::synchronized, -25308);
    m.reloadKeys();
    ASSERT_TRUE(m.errorMessage());
    const std::string locked = *m.errorMessage();
    // Clearing the message stands for the user dismissing the alert.
    m.setErrorMessage(std::nullopt);

    // Every sync pass reloads the keys; the same failure does not raise the alert again.
    m.reloadKeys();
    m.reloadKeys();
    EXPECT_FALSE(m.errorMessage());

    // Another status gives another text, which counts as a new failure and is shown although the
    // listing never recovered in between.
    backend->failWith(KelvoInMemoryKeychainBackend::Operation::find, KelvoKeychain::identityMetadataService,
        KelvoKeychainStore::synchronized, -25293);
    m.reloadKeys();
    ASSERT_TRUE(m.errorMessage());
    EXPECT_NE(*m.errorMessage(), locked);
}

TEST_F(AppModelTest, KeysListedOffTheMainThreadComeWithTheFirstSyncPass)
{
    const KelvoKeyRecord created = keychain.create("laptop");
    storeHosts({host("web", created.id)});
    // Counted after the key is created, since that makes keychain calls of its own.
    const std::size_t callsBefore = backend->calls().size();
    KelvoAppModel& m = makeModel(nullptr, KelvoAppModel::KeyListing::offMainThread);
    // Made without a word to the keychain: the stored metadata only, a placeholder for web's key.
    EXPECT_EQ(backend->calls().size(), callsBefore);
    ASSERT_EQ(m.keys().size(), 1u);
    EXPECT_EQ(m.keys()[0].name, "web 的 Key");

    asio::cancellation_signal cancel;
    auto loop = spawnOnMainThread(m.runHostSyncLoop(), &cancel);
    // The list has one entry before and after, so its size alone proves nothing; the equality
    // shows that the keychain's record has replaced the placeholder.
    ASSERT_TRUE(processEventsUntil([&] { return m.keys().size() == 1 && m.keys()[0] == created; }));
    cancelTask(cancel);
    ASSERT_TRUE(processEventsUntil([&] { return loop->done; }));
}

TEST_F(AppModelTest, AListingReadBeforeAnEditIsNotApplied)
{
    const KelvoKeyRecord doomed = keychain.create("doomed");
    KelvoAppModel& m = makeModel(nullptr, KelvoAppModel::KeyListing::offMainThread);
    const std::thread::id mainThread = std::this_thread::get_id();
    std::atomic<int> workerFinds = 0;
    std::atomic<bool> workerHeld = false;
    std::promise<void> edited;
    std::shared_future<void> editDone = edited.get_future().share();
    // The worker has read the metadata, doomed among it, when it is held.
    backend->setObserver([&, editDone](const KelvoInMemoryKeychainBackend::Call& call) {
        // Finds on the main thread are let through uncounted. Held here, that thread could never
        // reach set_value, and the test would hang.
        if (std::this_thread::get_id() == mainThread || call.operation != KelvoInMemoryKeychainBackend::Operation::find)
            return;
        // Only the second find is held; later ones pass, so a repeated listing can run to its end.
        if (++workerFinds == 2) {
            workerHeld = true;
            editDone.wait();
        }
    });
    asio::cancellation_signal cancel;
    auto loop = spawnOnMainThread(m.runHostSyncLoop(), &cancel);
    ASSERT_TRUE(processEventsUntil([&] { return workerHeld.load(); }));
    // The edit falls between the worker's reading and the use of its result, which still contains
    // the deleted key.
    m.deleteKey(doomed);
    ASSERT_FALSE(find(m.keys(), doomed.id));
    int changes = 0;
    // Connected after the deletion, so that the deletion's own signal is not taken for the arrival
    // of the listing.
    QObject::connect(&m, &KelvoAppModel::keysChanged, [&] { ++changes; });
    edited.set_value();

    ASSERT_TRUE(processEventsUntil([&] { return changes > 0; }));
    // Applying the first reading would have put the deleted key back.
    EXPECT_FALSE(find(m.keys(), doomed.id));
    EXPECT_GT(workerFinds.load(), 2); // read again after the edit
    cancelTask(cancel);
    ASSERT_TRUE(processEventsUntil([&] { return loop->done; }));
    // The observer refers to local variables of this test and has to be gone before they are.
    backend->setObserver(nullptr);
}

} // namespace kelvo::test
