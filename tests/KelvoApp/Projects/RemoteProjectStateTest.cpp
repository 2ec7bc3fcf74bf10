/*
 * Covers the saved state of remote projects: open files, projects and the snapshot that holds
 * them, with its JSON form. Three stages treat odd values differently, and the tests keep them
 * apart. Constructors raise negative positions to zero, decoding stores what the document says or
 * refuses it as a whole, and normalized() returns a repaired copy. Encoding repairs nothing, so a
 * snapshot comes back from a round trip just as it was.
 */
#include "KelvoApp/TestUUID.h"

#include <KelvoApp/Projects/KelvoRemoteProjectState.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kelvo {
namespace {

using test::uuid;

const KelvoUUID idA = uuid("AAAAAAAA-0000-4000-8000-000000000001");
const KelvoUUID idB = uuid("BBBBBBBB-0000-4000-8000-000000000002");
const KelvoUUID idC = uuid("CCCCCCCC-0000-4000-8000-000000000003");

// Two calls with the same arguments give equal projects, which the comparisons below rely on.
KelvoRemoteProjectState project(KelvoUUID id, std::string root = "/srv/app")
{
    return KelvoRemoteProjectState(id, std::move(root), "App");
}

TEST(RemoteProjectState, InitializersCorrectNegativesAndDefaultTheCurrentDirectoryToTheRoot)
{
    // The constructor lifts -3 and -1 to 0 and leaves 5 as it is.
    KelvoRemoteOpenFileState file("/a", -3, -1, 5);
    EXPECT_EQ(file.cursorLine, 0);
    EXPECT_EQ(file.cursorColumn, 0);
    EXPECT_EQ(file.topVisibleLine, 5);
    // Fields are plain and unchecked after construction, so a negative can still get in;
    // normalized() deals with those.
    file.cursorLine = -2;
    EXPECT_EQ(file.cursorLine, -2);

    EXPECT_EQ(KelvoRemoteProjectState("/home/u", "Home").currentDirectory, "/home/u");
    // A current directory given outright is kept even when it lies outside the root.
    EXPECT_EQ(KelvoRemoteProjectState(idA, "/home/u", "", std::string("/etc")).currentDirectory, "/etc");
    // Without an id argument each project gets a new one, so equal paths and names don't make
    // equal projects.
    EXPECT_NE(KelvoRemoteProjectState("/x", "X").id, KelvoRemoteProjectState("/x", "X").id);
}

TEST(RemoteProjectState, EqualityKeepsTabOrderButNotSetInsertionOrder)
{
    auto first = project(idA);
    auto second = project(idA);
    first.openFiles = {KelvoRemoteOpenFileState("/a"), KelvoRemoteOpenFileState("/b")};
    // The same two tabs in the other order make a different state, because tab order is visible to
    // the user.
    second.openFiles = {KelvoRemoteOpenFileState("/b"), KelvoRemoteOpenFileState("/a")};
    EXPECT_NE(first, second);

    second.openFiles = first.openFiles;
    // Filled in opposite orders: the set sorts its entries, so the order of insertion leaves no
    // trace.
    first.expandedDirectories.insert("/x");
    first.expandedDirectories.insert("/y");
    second.expandedDirectories.insert("/y");
    second.expandedDirectories.insert("/x");
    EXPECT_EQ(first, second);

    std::hash<KelvoRemoteOpenFileState> hash;
    EXPECT_EQ(hash(KelvoRemoteOpenFileState("/a", 1, 2, 3)), hash(KelvoRemoteOpenFileState("/a", 1, 2, 3)));
}

TEST(RemoteProjectState, NormalizedKeepsTheFirstOfEachIdAndFixesTheSelection)
{
    auto firstA = project(idA, "/first");
    // Holds three faults at once: version 7, idA used twice, and a selection that no project has.
    // The copy gets version 1, keeps /first and drops /second, and selects idA because that
    // project now comes first.
    KelvoRemoteWorkspaceSnapshot snapshot{7, {firstA, project(idB), project(idA, "/second")}, idC};
    auto normalized = snapshot.normalized();
    EXPECT_EQ(normalized.version, 1);
    ASSERT_EQ(normalized.projects.size(), 2u);
    EXPECT_EQ(normalized.projects[0], firstA);
    EXPECT_EQ(normalized.projects[1].id, idB);
    EXPECT_EQ(normalized.selectedProjectID, idA);
    // normalized() works on a copy, so the source still has its three projects.
    EXPECT_EQ(snapshot.projects.size(), 3u);

    // A selection that exists is kept, even if it isn't the first project; an unset one falls back
    // to the first.
    snapshot.selectedProjectID = idB;
    EXPECT_EQ(snapshot.normalized().selectedProjectID, idB);
    snapshot.selectedProjectID.reset();
    EXPECT_EQ(snapshot.normalized().selectedProjectID, idA);
    // With no project to fall back on, the selection is cleared.
    EXPECT_EQ((KelvoRemoteWorkspaceSnapshot{0, {}, idC}.normalized()), KelvoRemoteWorkspaceSnapshot{});
}

TEST(RemoteProjectState, NormalizedLeavesTabsAndFoldersAloneButClampsNegativePositions)
{
    // A current directory outside the root, the same file open twice and a selected file that
    // isn't open are all legal here and pass through unchanged.
    auto odd = project(idA);
    odd.currentDirectory = "/elsewhere";
    odd.openFiles = {KelvoRemoteOpenFileState("/a"), KelvoRemoteOpenFileState("/a")};
    odd.selectedFilePath = "/not-open";
    KelvoRemoteWorkspaceSnapshot snapshot{1, {odd}, idA};
    EXPECT_EQ(snapshot.normalized(), snapshot);

    // Set on the field directly, since the constructor would already have turned -4 into 0.
    snapshot.projects[0].openFiles[0].topVisibleLine = -4;
    EXPECT_EQ(snapshot.normalized().projects[0].openFiles[0].topVisibleLine, 0);
}

TEST(RemoteProjectState, EncodingRoundTripsRawBytes)
{
    // The explicit lengths matter: the second path is 11 bytes with a NUL at index 9, and without
    // the length the string would end there.
    auto full = KelvoRemoteProjectState(idA, std::string("/srv/\xff\xfe", 7), "项目 \xf0\x9f\x93\x81",
        std::string("/srv/\xff\xfe/a\0b", 11), {"", "/srv/x", "/srv/\x80"},
        {KelvoRemoteOpenFileState("/srv/x/f.txt", 3, 4, 5), KelvoRemoteOpenFileState("")},
        std::string("/srv/x/f.txt"));
    // Version 5 and the unset selection must survive as they are, which shows that neither
    // encoding nor decoding normalizes.
    for (const auto& snapshot : {KelvoRemoteWorkspaceSnapshot{}, KelvoRemoteWorkspaceSnapshot{1, {full, project(idB)}, idB},
             KelvoRemoteWorkspaceSnapshot{5, {project(idC, "")}, std::nullopt}}) {
        auto decoded = KelvoRemoteWorkspaceSnapshot::decode(snapshot.encoded());
        // Stops the test here on a refusal, before the empty optional is read below.
        ASSERT_TRUE(decoded) << snapshot.encoded();
        EXPECT_EQ(*decoded, snapshot);
    }
}

TEST(RemoteProjectState, EncodingWritesTheDocumentFormat)
{
    auto one = project(idA, "");
    one.openFiles = {KelvoRemoteOpenFileState("/a")};
    auto document = nlohmann::json::parse(KelvoRemoteWorkspaceSnapshot{1, {one}, idA}.encoded());
    EXPECT_EQ(document["version"], 1);
    EXPECT_EQ(document["selectedProjectID"], "AAAAAAAA-0000-4000-8000-000000000001");
    const auto& object = document["projects"][0];
    EXPECT_EQ(object["id"], "AAAAAAAA-0000-4000-8000-000000000001");
    EXPECT_EQ(object["rootPath"], "");
    // Paths are written as Base64 because they may hold bytes that JSON text can't carry; "L2E="
    // is /a.
    EXPECT_EQ(object["openFiles"][0], (nlohmann::json{{"path", "L2E="}, {"cursorLine", 0}, {"cursorColumn", 0}, {"topVisibleLine", 0}}));
    // An optional without a value is left out of the document, not written as null.
    EXPECT_FALSE(object.contains("selectedFilePath"));
    EXPECT_FALSE(nlohmann::json::parse(KelvoRemoteWorkspaceSnapshot{}.encoded()).contains("selectedProjectID"));
}

// A valid project object; each case below changes one member of it.
nlohmann::json projectObject()
{
    // Valid but unusual on purpose: a lower-case id, one directory listed twice, a negative line,
    // whole numbers written as floats and an unknown member. "L3Nydg==" is Base64 for /srv.
    return {{"id", "aaaaaaaa-0000-4000-8000-000000000001"},
        {"rootPath", "L3Nydg=="},
        {"displayName", "srv"},
        {"currentDirectory", "L3Nydg=="},
        {"expandedDirectories", {"L3Nydg==", "L3Nydg=="}},
        {"openFiles", {{{"path", "L2E="}, {"cursorLine", -4}, {"cursorColumn", 1.0}, {"topVisibleLine", 1e3}}}},
        {"future", {{"nested", true}}}};
}

std::optional<KelvoRemoteWorkspaceSnapshot> decodeWith(const nlohmann::json& project)
{
    // The null selection is part of the test: it must read the same as an absent one.
    nlohmann::json document = {{"version", 1}, {"projects", {project}}, {"selectedProjectID", nullptr}};
    return KelvoRemoteWorkspaceSnapshot::decode(document.dump());
}

TEST(RemoteProjectState, DecodingStoresWhatTheDocumentSays)
{
    auto decoded = decodeWith(projectObject());
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->selectedProjectID);
    const auto& project = decoded->projects.at(0);
    EXPECT_EQ(project.id, idA);
    EXPECT_EQ(project.rootPath, "/srv");
    // The directory listed twice ends up once in the set, without an error.
    EXPECT_EQ(project.expandedDirectories, std::set<std::string>{"/srv"});
    EXPECT_FALSE(project.selectedFilePath);
    const auto& file = project.openFiles.at(0);
    // Decoding bypasses the constructor's correction, so -4 stays until normalized() is called.
    EXPECT_EQ(file.cursorLine, -4);
    EXPECT_EQ(file.cursorColumn, 1);
    // Written as 1e3: a float is accepted when it is a whole number within range.
    EXPECT_EQ(file.topVisibleLine, 1000);

    auto withNull = projectObject();
    withNull["selectedFilePath"] = nullptr;
    ASSERT_TRUE(decodeWith(withNull));
    EXPECT_FALSE(decodeWith(withNull)->projects[0].selectedFilePath);
}

TEST(RemoteProjectState, DecodingFailsWholeOnAnyBrokenRule)
{
    struct Case {
        const char* what;
        std::function<void(nlohmann::json&)> change;
    };
    // One broken member rejects the entire document; nothing is skipped or filled in. Base64
    // without its padding is refused although the bytes would be clear. 9223372036854775808 is
    // 2^63, one above the largest signed 64-bit value, and 1e19 lies beyond it as a float. A
    // selected file may be null, but not a number.
    const Case cases[] = {
        {"no expanded directories", [](auto& p) { p.erase("expandedDirectories"); }},
        {"no open files", [](auto& p) { p.erase("openFiles"); }},
        {"no current directory", [](auto& p) { p.erase("currentDirectory"); }},
        {"null display name", [](auto& p) { p["displayName"] = nullptr; }},
        {"bad Base64", [](auto& p) { p["rootPath"] = "@@"; }},
        {"missing padding", [](auto& p) { p["rootPath"] = "L3Nydg"; }},
        {"bad UUID", [](auto& p) { p["id"] = "not-a-uuid"; }},
        {"fractional integer", [](auto& p) { p["openFiles"][0]["cursorLine"] = 1.5; }},
        {"integer out of range", [](auto& p) { p["openFiles"][0]["cursorLine"] = 9223372036854775808u; }},
        {"huge float", [](auto& p) { p["openFiles"][0]["cursorLine"] = 1e19; }},
        {"integer as text", [](auto& p) { p["openFiles"][0]["topVisibleLine"] = "1"; }},
        {"file not an object", [](auto& p) { p["openFiles"][0] = 1; }},
        {"expanded not an array", [](auto& p) { p["expandedDirectories"] = "L3Nydg=="; }},
        {"selected file not a string", [](auto& p) { p["selectedFilePath"] = 3; }},
    };
    for (const Case& each : cases) {
        // Starts from a new valid object, so each refusal comes from the one change.
        auto broken = projectObject();
        each.change(broken);
        EXPECT_FALSE(decodeWith(broken)) << each.what;
    }
    // Faults in the outer document: text that is cut short or not an object, an absent or null
    // version, absent projects and a selection that isn't a UUID. The last one has a byte that
    // isn't UTF-8 under an unknown key, so ignored members still have to be valid JSON text.
    for (const char* document : {"", "[]", "{", "{\"projects\":[]}", "{\"version\":1}", "{\"version\":null,\"projects\":[]}",
             "{\"version\":1,\"projects\":[],\"selectedProjectID\":\"x\"}",
             "{\"version\":1,\"projects\":[],\"x\":\"\xff\"}"})
        EXPECT_FALSE(KelvoRemoteWorkspaceSnapshot::decode(document)) << document;
}

} // namespace
} // namespace kelvo
