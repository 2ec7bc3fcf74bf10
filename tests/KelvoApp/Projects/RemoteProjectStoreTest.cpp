/*
 * Checks that a project store keeps one JSON document per host in a QSettings file and gives back
 * a normalized snapshot, or the empty one when nothing usable is stored. The store and the tests
 * share one settings object over an INI file in a temporary folder, so a test can plant raw values
 * behind the store's back or inspect what a save wrote. A restart is played by opening a second
 * settings object over the same file and giving it to a new store.
 */
#include <KelvoApp/Projects/KelvoRemoteProjectStore.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QFile>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace kelvo {
namespace {

const KelvoUUID hostA = *KelvoUUID::parse("ABCDEF01-2345-4678-89AB-CDEF01234567");
const KelvoUUID hostB = *KelvoUUID::parse("FEDCBA98-7654-4321-8FED-CBA987654321");
const KelvoUUID projectA = *KelvoUUID::parse("AAAAAAAA-0000-4000-8000-00000000000A");
const KelvoUUID projectB = *KelvoUUID::parse("BBBBBBBB-0000-4000-8000-00000000000B");
// Spells hostA in lower case although the id is parsed from upper case. Tests that plant or read
// raw values need this exact key, otherwise they would touch an entry the store never looks at.
const QString keyA = "kelvo.remote-projects.v1.abcdef01-2345-4678-89ab-cdef01234567";

class RemoteProjectStoreTest : public ::testing::Test {
protected:
    // The test's folder, removed once the settings, which write their file as they go, are gone:
    // it is the first member, so the last to go.
    struct Folder {
        std::filesystem::path path = make();
        ~Folder()
        {
            // The error_code overload keeps a failed removal from throwing out of the destructor.
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }

        static std::filesystem::path make()
        {
            // mkdtemp replaces the six X's in place, so it needs a writable string, and that
            // string then holds the real folder name.
            std::string folder = (std::filesystem::temp_directory_path() / "kelvo-project-store-XXXXXX").string();
            if (::mkdtemp(folder.data()) == nullptr)
                throw std::runtime_error("no temporary folder");
            return folder;
        }
    };

    // A settings object over the same file, as after a restart.
    std::shared_ptr<QSettings> openDefaults() const
    {
        return std::make_shared<QSettings>(QString::fromStdString(settingsFile().string()), QSettings::IniFormat);
    }

    std::filesystem::path settingsFile() const { return folder_.path / "defaults.ini"; }

    static QByteArray document(const nlohmann::json& value) { return QByteArray::fromStdString(value.dump()); }

    // Builds a stored project with its id in lower case, while saves write upper case, so loading
    // one of these also shows that ids are read in either case.
    static nlohmann::json projectObject(const KelvoUUID& id)
    {
        return {{"id", id.lowercaseText()}, {"rootPath", "Lw=="}, {"displayName", "root"},
            {"currentDirectory", "Lw=="}, {"expandedDirectories", nlohmann::json::array()},
            {"openFiles", nlohmann::json::array()}};
    }

    Folder folder_;
    // The initializer goes through settingsFile() to folder_, so this member has to stay below
    // folder_ and above store_.
    std::shared_ptr<QSettings> defaults_ = openDefaults();
    KelvoRemoteProjectStore store_{defaults_};
};

TEST_F(RemoteProjectStoreTest, SavesUnderTheLowerCaseKeyWithUpperCaseIdsInside)
{
    KelvoRemoteProjectState project(projectA, "/srv", "srv");
    store_.save({1, {project}, projectA}, hostA);

    QVariant stored = defaults_->value(keyA);
    // The type matters as well as the content: the document is stored as bytes, not as a string.
    ASSERT_EQ(stored.typeId(), QMetaType::QByteArray);
    auto json = nlohmann::json::parse(stored.toByteArray().toStdString());
    EXPECT_EQ(json["selectedProjectID"], "AAAAAAAA-0000-4000-8000-00000000000A");
    EXPECT_EQ(json["projects"][0]["id"], "AAAAAAAA-0000-4000-8000-00000000000A");
    EXPECT_EQ(store_.load(hostA), (KelvoRemoteWorkspaceSnapshot{1, {project}, projectA}));
}

TEST_F(RemoteProjectStoreTest, NothingUsableLoadsAsTheEmptySnapshotAndStaysStored)
{
    EXPECT_EQ(store_.load(hostA), KelvoRemoteWorkspaceSnapshot{});

    // In turn: a document held as a string instead of bytes, a version above 1, JSON cut off in
    // the middle, bytes that are no text, and a number. The fourth needs its explicit length of 10
    // because of the NUL inside it.
    const QVariant unusable[] = {
        QString::fromStdString(nlohmann::json{{"version", 1}, {"projects", nlohmann::json::array()}}.dump()),
        document({{"version", 2}, {"projects", nlohmann::json::array({projectObject(projectA)})}}),
        QByteArray("{\"version\":1,\"projects\":[{\"id\":"),
        QByteArray("\xff\xfe\x00garbage", 10),
        42,
    };
    for (const QVariant& value : unusable) {
        defaults_->setValue(keyA, value);
        EXPECT_EQ(store_.load(hostA), KelvoRemoteWorkspaceSnapshot{}) << value.toString().toStdString();
        // Loading must not erase or rewrite a value it cannot use.
        EXPECT_EQ(defaults_->value(keyA), value);
    }
}

TEST_F(RemoteProjectStoreTest, LoadNormalizesOlderAndRepeatedProjects)
{
    // Three things are repaired here: version 0 comes back as 1, the second projectA is dropped so
    // that A, B, A becomes A, B, and a selection that names no listed project falls to projectA.
    defaults_->setValue(keyA, document({{"version", 0}, {"projects", {projectObject(projectA), projectObject(projectB), projectObject(projectA)}}, {"selectedProjectID", "CCCCCCCC-0000-4000-8000-00000000000C"}}));
    auto loaded = store_.load(hostA);
    EXPECT_EQ(loaded.version, 1);
    ASSERT_EQ(loaded.projects.size(), 2u);
    EXPECT_EQ(loaded.projects[0].id, projectA);
    EXPECT_EQ(loaded.projects[1].id, projectB);
    EXPECT_EQ(loaded.selectedProjectID, projectA);
}

TEST_F(RemoteProjectStoreTest, SaveStoresTheNormalizedDocument)
{
    KelvoRemoteProjectState first(projectA, "/a", "a");
    KelvoRemoteProjectState again(projectA, "/again", "again");
    // Version 5, one id twice and no selection: the stored document has to be normalized already,
    // not only the snapshot a later load returns.
    KelvoRemoteWorkspaceSnapshot snapshot{5, {first, again}, std::nullopt};
    store_.save(snapshot, hostA);
    auto json = nlohmann::json::parse(defaults_->value(keyA).toByteArray().toStdString());
    EXPECT_EQ(json["version"], 1);
    EXPECT_EQ(json["projects"].size(), 1u);
    EXPECT_EQ(store_.load(hostA), snapshot.normalized());

    // An empty snapshot still writes a document, with an empty project list and the selection key
    // left out rather than set to null.
    store_.save({}, hostA);
    json = nlohmann::json::parse(defaults_->value(keyA).toByteArray().toStdString());
    EXPECT_EQ(json["projects"], nlohmann::json::array());
    EXPECT_FALSE(json.contains("selectedProjectID"));
}

TEST_F(RemoteProjectStoreTest, HostsStayApartAcrossARestartWhenOneValueIsCorrupt)
{
    // Paths are bytes, not text: 0xFF is not valid UTF-8, and the explicit lengths carry the NUL
    // at which a plain C string would end. The project must come back equal in spite of being
    // stored as JSON.
    KelvoRemoteProjectState raw(projectB, std::string("/srv/\xff\x00x", 7), "数据", std::nullopt,
        {std::string("/srv/\xff\x00x/sub", 11)}, {KelvoRemoteOpenFileState("/srv/f", 2, 3, 4)},
        std::string("/srv/f"));
    store_.save({1, {KelvoRemoteProjectState(projectA, "/a", "a")}, projectA}, hostA);
    store_.save({1, {raw}, projectB}, hostB);
    EXPECT_EQ(store_.load(hostA).projects.at(0).id, projectA);
    EXPECT_EQ(store_.load(hostB).projects.at(0), raw);

    defaults_->setValue(keyA, QByteArray("{\"version\":1,\"projects\":[{]}"));
    // sync() puts the damaged value into the file here, since the reset below gives up only the
    // fixture's own reference to the settings.
    defaults_->sync();
    defaults_.reset();

    KelvoRemoteProjectStore reopened(openDefaults());
    EXPECT_EQ(reopened.load(hostA), KelvoRemoteWorkspaceSnapshot{});
    EXPECT_EQ(reopened.load(hostB), (KelvoRemoteWorkspaceSnapshot{1, {raw}, projectB}));
}

TEST_F(RemoteProjectStoreTest, ASettingsFileOfGarbageLoadsEmpty)
{
    QFile file(QString::fromStdString(settingsFile().string()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The length is given because the first byte is NUL, without which the array would come out
    // empty.
    file.write(QByteArray("\x00\xff[[[=\n@ByteArray(\\x", 20));
    file.close();
    KelvoRemoteProjectStore reopened(openDefaults());
    EXPECT_EQ(reopened.load(hostA), KelvoRemoteWorkspaceSnapshot{});
}

} // namespace
} // namespace kelvo
