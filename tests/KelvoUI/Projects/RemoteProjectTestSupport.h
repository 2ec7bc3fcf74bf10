/*
 * Sets up a project folder under the test host's file root and gives tests helpers around it. A
 * test connects a workspace, opens the folder as a project, fills it with files or a one-commit
 * Git repository, then checks the browser model's rows or the host's count of listing requests.
 * Files are written straight to disk and so add nothing to that count.
 */
#pragma once

#include "KelvoApp/Hosts/HostWorkspaceTestSupport.h"

#include <KelvoUI/Projects/KelvoRemoteFileBrowserModel.h>

#include <QCoreApplication>

#include <cstdlib>
#include <fstream>

namespace kelvo::test {

// A connected workspace of a Kelvo test host and one project on a folder the host serves.
class RemoteProjectTest : public HostWorkspaceTest {
protected:
    RemoteProjectTest() { std::filesystem::create_directories(root()); }

    // Work the tests started without waiting ends before the next test.
    void TearDown() override
    {
        // Handling one event can post another, so a single pass could leave work behind; ten
        // passes also bound the wait.
        for (int pass = 0; pass < 10; ++pass) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }

    std::filesystem::path root() const { return host_->fileRoot() / "project"; }
    std::string remote(const std::string& relative) const { return (root() / relative).string(); }

    std::shared_ptr<KelvoHostWorkspace> connectedWorkspace()
    {
        auto workspace = makeWorkspace();
        runOnMainThread(workspace->connect());
        // This check is non-fatal because the ASSERT macros need a void function; the workspace is
        // returned even if connecting failed.
        EXPECT_EQ(workspace->status().statusCase(), KelvoWorkspaceStatus::Case::connected);
        return workspace;
    }

    KelvoRemoteProjectState project(KelvoHostWorkspace& workspace)
    {
        return *workspace.remoteProject(workspace.openRemoteProject(root().string(), "project"));
    }

    static void write(const std::filesystem::path& path, const std::string& data = "x")
    {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << data;
    }

    // The project becomes a Git repository on branch main whose one commit holds tracked.txt, "one".
    bool commitTrackedFile() const
    {
        write(root() / "tracked.txt", "one");
        const std::string git = "git -C '" + root().string() + "' ";
        // The identity passed with -c lets the commit work where Git has no user configured, and
        // && stops at the first failing step, making the result false.
        return std::system((git + "init -q -b main && " + git + "add tracked.txt && " + git
                   + "-c user.name=k -c user.email=k@k commit -q -m one")
                               .c_str())
            == 0;
    }

    std::size_t listings() const
    {
        std::size_t count = 0;
        for (const auto& request : host_->requests())
            count += request.command == v1::Request::kFileList;
        return count;
    }

    static std::vector<std::string> rowNames(const KelvoRemoteFileBrowserModel& model)
    {
        std::vector<std::string> names;
        // A file at depth 2 reads as two spaces and its name, a load-more row at depth 1 as
        // "more:1", so one comparison covers order and nesting.
        for (const auto& row : model.visibleTreeItems())
            names.push_back(row.kind == KelvoRemoteFileBrowserModel::TreeItem::Kind::loadMore
                    ? "more:" + std::to_string(row.depth)
                    : std::string(static_cast<std::size_t>(row.depth), ' ') + row.file->name());
        return names;
    }
};

} // namespace kelvo::test
