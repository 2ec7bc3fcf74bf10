// Remote projects and file tabs of a host workspace, and how they are saved across launches.
#include "HostWorkspaceTestSupport.h"

#include <QCoreApplication>
#include <QSignalSpy>

namespace kelvo::test {
namespace {

// Checks the projects twice: in the live workspace, and through saved(), which reads the same
// defaults with a store of its own and so sees only what was really written.
class HostWorkspaceProjectsTest : public HostWorkspaceTest {
protected:
    // What the next workspace of the same host loads.
    KelvoRemoteWorkspaceSnapshot saved() const { return KelvoRemoteProjectStore(defaults_).load(profile_.id); }

    // Gives the tab paths in tab order. The project must exist, because the lookup is dereferenced
    // unchecked.
    std::vector<std::string> tabs(const KelvoHostWorkspace& workspace, const KelvoUUID& project) const
    {
        std::vector<std::string> paths;
        for (const auto& file : workspace.remoteProject(project)->openFiles)
            paths.push_back(file.path);
        return paths;
    }
};

TEST_F(HostWorkspaceProjectsTest, OpeningAFolderAddsOrSelectsItsProjectAndIsSaved)
{
    auto workspace = makeWorkspace();
    QSignalSpy changes(workspace.get(), &KelvoHostWorkspace::remoteProjectsChanged);
    const KelvoUUID src = workspace->openRemoteProject("/srv/src", "源码");
    const KelvoUUID home = workspace->openRemoteProject(".", "~");
    // The path decides: opening it again returns the existing project and ignores the new name,
    // which is why the display name is still the first one below.
    EXPECT_EQ(workspace->openRemoteProject("/srv/src", "another name"), src);
    // Paths are compared as written, so the trailing slash makes this a different project. An
    // empty name falls back to the path.
    const KelvoUUID slashed = workspace->openRemoteProject("/srv/src/", "");
    // The byte 0xFF is not valid UTF-8. The project opens all the same, and its display name shows
    // the replacement character, the bytes EF BF BD.
    const KelvoUUID invalid = workspace->openRemoteProject(std::string("/d\xff", 3), "");
    // Five calls give five signals but four projects: the repeated open added nothing, yet it
    // moved the selection from "~" back to src.
    EXPECT_EQ(changes.count(), 5);

    ASSERT_EQ(workspace->remoteProjects().size(), 4u);
    EXPECT_NE(slashed, src);
    const auto& first = workspace->remoteProjects()[0];
    EXPECT_EQ(first.id, src);
    EXPECT_EQ(first.displayName, "源码");
    EXPECT_EQ(first.currentDirectory, "/srv/src");
    EXPECT_TRUE(first.expandedDirectories.empty() && first.openFiles.empty() && !first.selectedFilePath);
    EXPECT_EQ(workspace->remoteProject(home)->displayName, "~");
    EXPECT_EQ(workspace->remoteProject(slashed)->displayName, "/srv/src/");
    EXPECT_EQ(workspace->remoteProject(invalid)->displayName, "/d\xEF\xBF\xBD");
    EXPECT_EQ(workspace->selectedRemoteProjectID(), invalid);

    EXPECT_EQ(workspace->openRemoteProject("/srv/src", ""), src);
    EXPECT_EQ(workspace->selectedRemoteProject()->id, src);
    EXPECT_EQ(saved().projects, workspace->remoteProjects());
    EXPECT_EQ(saved().selectedProjectID, src);
    // A second workspace on the same defaults stands in for the next launch, while the first one
    // is still alive.
    auto relaunched = makeWorkspace();
    EXPECT_EQ(relaunched->remoteProjects(), workspace->remoteProjects());
    EXPECT_EQ(relaunched->selectedRemoteProjectID(), src);
}

// A scroll's positions publish nothing and are saved once: when the wait ends, with the next
// other change, or when the workspace goes.
TEST_F(HostWorkspaceProjectsTest, ScrollPositionsAreSavedOnceTheScrollSettles)
{
    // Reads the saved line of a tab and not the live one; at() throws if the project or the tab
    // was never saved.
    const auto topLine = [this](std::size_t tab) { return saved().projects.at(0).openFiles.at(tab).topVisibleLine; };
    auto workspace = makeWorkspace();
    const KelvoUUID id = workspace->openRemoteProject("/p", "p");
    workspace->openRemoteFile(id, "/p/a");
    workspace->openRemoteFile(id, "/p/b");
    QSignalSpy changes(workspace.get(), &KelvoHostWorkspace::remoteProjectsChanged);
    for (int line = 1; line <= 20; ++line)
        workspace->updateRemoteFilePosition(id, "/p/b", line);
    // Runs the events that are due. The save is still waiting for its delay, so the live line is
    // 20 while the saved one stays 0.
    QCoreApplication::processEvents();
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(workspace->remoteProject(id)->openFiles[1].topVisibleLine, 20);
    EXPECT_EQ(topLine(1), 0);
    // Selecting another tab saves the projects at once and takes the waiting position of b along
    // with it.
    workspace->selectRemoteFile(id, "/p/a");
    EXPECT_EQ(topLine(1), 20);

    workspace->updateRemoteFilePosition(id, "/p/a", 7);
    workspaces_.clear();
    workspace.reset();
    EXPECT_EQ(topLine(0), 7);

    positionSaveDelay_ = std::chrono::milliseconds(0);
    auto prompt = makeWorkspace();
    prompt->updateRemoteFilePosition(id, "/p/b", 33);
    EXPECT_EQ(topLine(1), 20);
    QCoreApplication::processEvents();
    EXPECT_EQ(topLine(1), 33);
}

TEST_F(HostWorkspaceProjectsTest, ClosingAProjectSelectsTheNextThenThePreviousAndKeepsAnotherSelection)
{
    // Numbers are positions in the ids below, where 0 to 2 are the projects A, B and C.
    struct Case {
        int selected; // -1: none
        int closed; // 3: an id no project has
        std::vector<int> left;
        int selectedAfter;
    };
    // Closing the selected B selects C, which follows it; closing the selected C has nothing after
    // it and falls back to B. Closing A leaves B selected, and with nothing selected a close
    // selects nothing.
    const Case cases[] = {{1, 1, {0, 2}, 2}, {2, 2, {0, 1}, 1}, {1, 0, {1, 2}, 1}, {-1, 1, {0, 2}, -1}, {1, 3, {0, 1, 2}, 1}};
    for (const auto& c : cases) {
        // Without this the workspace would load the projects saved by the case before.
        defaults_->clear();
        auto workspace = makeWorkspace();
        const std::vector<KelvoUUID> ids = {workspace->openRemoteProject("/a", "A"), workspace->openRemoteProject("/b", "B"),
            workspace->openRemoteProject("/c", "C"), KelvoUUID::random()};
        workspace->selectRemoteProject(c.selected < 0 ? std::nullopt : std::optional(ids[c.selected]));
        QSignalSpy changes(workspace.get(), &KelvoHostWorkspace::remoteProjectsChanged);
        workspace->closeRemoteProject(ids[c.closed]);
        std::vector<KelvoUUID> left;
        for (const auto& project : workspace->remoteProjects())
            left.push_back(project.id);
        std::vector<KelvoUUID> expected;
        for (int index : c.left)
            expected.push_back(ids[index]);
        EXPECT_EQ(left, expected) << c.closed;
        EXPECT_EQ(workspace->selectedRemoteProjectID(), c.selectedAfter < 0 ? std::nullopt : std::optional(ids[c.selectedAfter])) << c.closed;
        // Closing an id that no project has must not announce a change.
        EXPECT_EQ(changes.count(), c.closed == 3 ? 0 : 1);
    }

    // Loads what the last case saved. That case closed nothing, so all three projects are back and
    // the loop closes two of them.
    auto workspace = makeWorkspace();
    while (workspace->remoteProjects().size() > 1)
        workspace->closeRemoteProject(workspace->remoteProjects()[0].id);
    EXPECT_TRUE(workspace->selectedRemoteProjectID());
    workspace->closeRemoteProject(workspace->remoteProjects()[0].id);
    EXPECT_TRUE(workspace->remoteProjects().empty());
    EXPECT_FALSE(workspace->selectedRemoteProjectID());
}

TEST_F(HostWorkspaceProjectsTest, SelectingNothingLeavesNoneSelectedButTheNextLaunchSelectsTheFirst)
{
    auto workspace = makeWorkspace();
    const KelvoUUID first = workspace->openRemoteProject("/a", "A");
    workspace->openRemoteProject("/b", "B");
    // An unknown id is not ignored: it clears the selection, just as passing no id does.
    workspace->selectRemoteProject(KelvoUUID::random());
    EXPECT_FALSE(workspace->selectedRemoteProjectID());
    EXPECT_FALSE(workspace->selectedRemoteProject());
    workspace->selectRemoteProject(std::nullopt);
    EXPECT_FALSE(workspace->selectedRemoteProjectID());
    // Having no selection does not survive a launch. The new workspace picks A, the first project,
    // and not B, which was opened last.
    EXPECT_EQ(makeWorkspace()->selectedRemoteProjectID(), first);
}

TEST_F(HostWorkspaceProjectsTest, FoldersAndTabsStayInsideTheRoot)
{
    auto workspace = makeWorkspace();
    const KelvoUUID id = workspace->openRemoteProject("/srv/app", "app");
    workspace->updateRemoteProjectDirectory(id, "/srv/app/src");
    // Begins with the root as text but leads to /srv/other, so a plain prefix check would let it
    // through. The update is dropped and the folder stays at src.
    workspace->updateRemoteProjectDirectory(id, "/srv/app/../other");
    workspace->updateRemoteProjectDirectory(KelvoUUID::random(), "/srv/app/lib");
    EXPECT_EQ(workspace->remoteProject(id)->currentDirectory, "/srv/app/src");

    // The entries are judged one by one: two of the five are kept. The others lie outside the
    // root, are relative, or climb out of it with "..".
    workspace->updateRemoteProjectExpandedDirectories(id, {"/srv/app/src", "/srv/app/src/x", "/srv/other", "src", "/srv/app/.."});
    EXPECT_EQ(workspace->remoteProject(id)->expandedDirectories, (std::set<std::string>{"/srv/app/src", "/srv/app/src/x"}));
    workspace->updateRemoteProjectExpandedDirectories(id, {});
    EXPECT_TRUE(workspace->remoteProject(id)->expandedDirectories.empty());

    workspace->openRemoteFile(id, "/srv/app/a.txt");
    workspace->openRemoteFile(id, "/etc/passwd");
    // Resolves to /etc/passwd. Like the plain path above it, it opens no tab.
    workspace->openRemoteFile(id, "/srv/app/../../etc/passwd");
    EXPECT_EQ(tabs(*workspace, id), std::vector<std::string>{"/srv/app/a.txt"});
    EXPECT_EQ(saved().projects, workspace->remoteProjects());
}

TEST_F(HostWorkspaceProjectsTest, TabsOpenSelectScrollAndCloseByTheClosingRule)
{
    auto workspace = makeWorkspace();
    const KelvoUUID id = workspace->openRemoteProject("/p", "p");
    // Puts the project back to the same four tabs, scrolled to the top, by replacing its whole
    // state; the cases below therefore do not depend on each other.
    const auto reset = [&](std::optional<std::string> selected) {
        KelvoRemoteProjectState project = *workspace->remoteProject(id);
        project.openFiles = {KelvoRemoteOpenFileState("/p/a"), KelvoRemoteOpenFileState("/p/b"), KelvoRemoteOpenFileState("/p/c"),
            KelvoRemoteOpenFileState("/p/d")};
        project.selectedFilePath = std::move(selected);
        workspace->updateRemoteProject(project);
    };

    reset(std::nullopt);
    workspace->updateRemoteFilePosition(id, "/p/b", 42);
    workspace->openRemoteFile(id, "/p/b");
    EXPECT_EQ(tabs(*workspace, id), (std::vector<std::string>{"/p/a", "/p/b", "/p/c", "/p/d"}));
    EXPECT_EQ(workspace->remoteProject(id)->openFiles[1].topVisibleLine, 42);
    EXPECT_EQ(workspace->remoteProject(id)->selectedFilePath, "/p/b");
    // A negative line is stored as 0.
    workspace->updateRemoteFilePosition(id, "/p/b", -5);
    EXPECT_EQ(workspace->remoteProject(id)->openFiles[1].topVisibleLine, 0);
    // Selecting a path without a tab clears the selection and opens nothing.
    workspace->selectRemoteFile(id, "/p/none");
    EXPECT_FALSE(workspace->remoteProject(id)->selectedFilePath);

    // The path is the one handed to the operation; selected and selectedAfter are the selection
    // before and after it.
    struct Case {
        const char* operation;
        const char* path;
        std::optional<std::string> selected;
        std::vector<std::string> left;
        std::optional<std::string> selectedAfter;
    };
    const std::vector<std::string> all = {"/p/a", "/p/b", "/p/c", "/p/d"};
    // A closed selection moves to the next tab, or to the previous one at the end: b gives c, and
    // d gives c. Closing to the right falls back to the named tab if the selected one was closed,
    // while closing the others selects the named tab even if nothing was selected. A path without
    // a tab changes nothing.
    const Case cases[] = {
        {"close", "/p/b", "/p/b", {"/p/a", "/p/c", "/p/d"}, "/p/c"},
        {"close", "/p/d", "/p/d", {"/p/a", "/p/b", "/p/c"}, "/p/c"},
        {"close", "/p/a", "/p/c", {"/p/b", "/p/c", "/p/d"}, "/p/c"},
        {"close", "/p/x", "/p/c", all, "/p/c"},
        {"right", "/p/b", "/p/d", {"/p/a", "/p/b"}, "/p/b"},
        {"right", "/p/b", "/p/a", {"/p/a", "/p/b"}, "/p/a"},
        {"right", "/p/b", std::nullopt, {"/p/a", "/p/b"}, std::nullopt},
        {"right", "/p/d", "/p/a", all, "/p/a"},
        {"others", "/p/c", std::nullopt, {"/p/c"}, "/p/c"},
        {"others", "/p/x", "/p/a", all, "/p/a"},
    };
    for (const auto& c : cases) {
        reset(c.selected);
        const std::string operation = c.operation;
        if (operation == "close")
            workspace->closeRemoteFile(id, c.path);
        else if (operation == "right")
            workspace->closeRemoteFilesToRight(id, c.path);
        else
            workspace->closeOtherRemoteFiles(id, c.path);
        EXPECT_EQ(tabs(*workspace, id), c.left) << operation << " " << c.path;
        EXPECT_EQ(workspace->remoteProject(id)->selectedFilePath, c.selectedAfter) << operation << " " << c.path;
        // Compared after each case, so the operation must have saved its result before it
        // returned.
        EXPECT_EQ(saved().projects, workspace->remoteProjects());
    }
}

} // namespace
} // namespace kelvo::test
