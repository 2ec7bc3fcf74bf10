// A host workspace's remote files over the own protocol and over SFTP, through the workspace's
// own clients, reconnection and text cache.
#include "HostWorkspaceTestSupport.h"
#include "KelvoApp/Files/LocalFiles.h"
#include "KelvoCore/SSH/SSHTestServer.h"

#include <KelvoApp/Support/KelvoTaskCancellation.h>

#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <pwd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;
using Case = KelvoWorkspaceStatus::Case;

// Runs an operation to its end on the main thread and hands back its result. The optional gives
// the result a place to land without asking T for a default constructor.
template <typename T>
T valueOnMainThread(asio::awaitable<T> operation)
{
    std::optional<T> value;
    // The captures live in the lambda object and not in the coroutine, so the lambda must outlast
    // the run. As a temporary it lives until the end of this full statement, which is long enough.
    runOnMainThread([&]() -> asio::awaitable<void> { value = co_await std::move(operation); }());
    return std::move(*value);
}

std::vector<std::string> names(const std::vector<KelvoRemoteFile>& files)
{
    std::vector<std::string> found;
    for (const auto& file : files)
        found.push_back(file.nameBytes);
    return found;
}

// Lists, uploads, stats and downloads one folder through the workspace, which connects itself.
void exerciseFiles(KelvoHostWorkspace& workspace, const fs::path& remote, const fs::path& local)
{
    write(remote / "b.txt", "bee");
    fs::create_directories(remote / "z-dir");
    write(local / "up.txt", "uploaded");
    auto& files = workspace.fileOperations();
    // Nothing has connected yet, so the upload below has to bring the connection up on its own.
    // Callers must pass a workspace that is still disconnected.
    EXPECT_EQ(workspace.status().statusCase(), Case::disconnected);
    runOnMainThread(files.uploadRemoteFile(local / "up.txt", remote.string()));
    EXPECT_EQ(workspace.status().statusCase(), Case::connected);
    EXPECT_EQ(contents(remote / "up.txt"), "uploaded");
    const auto listed = valueOnMainThread(files.listRemoteFiles(remote.string()));
    // b.txt and z-dir were written straight to disk, and up.txt arrived through the upload.
    EXPECT_EQ(names(listed).size(), 3u);
    for (const auto& file : listed)
        EXPECT_EQ(file.path, (remote / file.nameBytes).string());
    // From here the calls go to the workspace itself instead of its fileOperations(), so both ways
    // in are covered.
    const KelvoRemoteFile bee = valueOnMainThread(workspace.statRemoteFile((remote / "b.txt").string()));
    EXPECT_EQ(bee.size, 3u);
    runOnMainThread(workspace.downloadRemoteFile(bee, local / "b.copy", true, {}));
    EXPECT_EQ(contents(local / "b.copy"), "bee");
}

// The remote folder lies under the test host's file root and the local one under the test's own
// folder, so a copy cannot be mistaken for its source.
class HostWorkspaceFilesTest : public HostWorkspaceTest {
protected:
    fs::path remote() const { return host_->fileRoot() / "project"; }
    fs::path local() const { return folder_ / "local"; }
};

TEST_F(HostWorkspaceFilesTest, FilesMoveOverTheOwnProtocolAndChangesReachTheTextCache)
{
    auto workspace = makeWorkspace();
    exerciseFiles(*workspace, remote(), local());

    const std::string path = (remote() / "b.txt").string();
    // The cache reads the file through the workspace it is given, over the connection
    // exerciseFiles left open.
    runOnMainThread(workspace->remoteTextCache().load(path, *workspace));
    ASSERT_TRUE(workspace->remoteTextCache().document(path)) << workspace->remoteTextCache().errorMessage(path).value_or("");
    EXPECT_EQ(workspace->remoteTextCache().document(path)->lines, std::vector<std::string>{"bee"});
    const std::uint64_t generation = workspace->remoteTextCache().generation(path);
    // Reports the change by hand, without a watch. One report moves the generation on by exactly
    // one.
    workspace->remoteFilesChanged({path});
    EXPECT_EQ(workspace->remoteTextCache().generation(path), generation + 1);
}

TEST_F(HostWorkspaceFilesTest, AWatchedFileChangedOnTheHostReachesTheTextCacheAndReloads)
{
    write(remote() / "watched.txt", "one");
    auto workspace = makeWorkspace();
    auto& cache = workspace->remoteTextCache();
    const std::string path = (remote() / "watched.txt").string();
    runOnMainThread(cache.load(path, *workspace));
    const std::uint64_t generation = cache.generation(path);

    asio::cancellation_signal stop;
    const auto watch = spawnOnMainThread(workspace->fileOperations().monitorRemoteFileChanges({path}), &stop);
    // The file may be changed only after the host has received the watch request; a write before
    // that could go by without being reported.
    ASSERT_TRUE(processEventsUntil([&] {
        const auto requests = host_->requests();
        return std::any_of(requests.begin(), requests.end(),
            [](const auto& seen) { return seen.command == v1::Request::kWatchFiles; });
    }));
    write(remote() / "watched.txt", "two\nlines");
    // Compares with greater-than because a single write may be reported as more than one change.
    ASSERT_TRUE(processEventsUntil([&] { return cache.generation(path) > generation; }));
    // The watch goes on until it is cancelled, and a cancelled watch has to end without a failure.
    cancelTask(stop);
    ASSERT_TRUE(processEventsUntil([&] { return watch->done; }));
    EXPECT_EQ(watch->failure, nullptr);

    // The report only moved the generation on; the new text is fetched by this reload.
    runOnMainThread(cache.reload(path, *workspace));
    ASSERT_TRUE(cache.document(path));
    EXPECT_EQ(cache.document(path)->lines, (std::vector<std::string>{"two", "lines"}));
}

TEST_F(HostWorkspaceFilesTest, ARequestLostInTransitReconnectsTheHostAndIsRepeated)
{
    write(remote() / "kept.txt", "kept");
    auto workspace = makeWorkspace();
    runOnMainThread(workspace->connect());
    ASSERT_EQ(workspace->status().statusCase(), Case::connected);
    const auto oldClient = workspace->client();

    // The first reconnection attempt fails too, so the test sees the host reconnecting.
    host_->setFault(v1::Request::kFileList, KelvoTestHost::Fault::resetStream);
    host_->setFault(v1::Request::kListWorkspaces, KelvoTestHost::Fault::resetStream);
    std::optional<std::vector<KelvoRemoteFile>> listed;
    // Started without waiting for it, because the test has to lift the faults while the listing is
    // still under way. The lambda writes into a local, so the test must not return normally before
    // the result is there.
    asio::co_spawn(
        KelvoMainThreadExecutor{},
        [&]() -> asio::awaitable<void> { listed = co_await workspace->fileOperations().listRemoteFiles(remote().string()); },
        asio::detached);
    // An entry in waits_ means that the workspace is backing off between two attempts, so the
    // listing has failed and so has the first reconnection.
    ASSERT_TRUE(processEventsUntil([&] { return !waits_.empty(); }));
    EXPECT_EQ(workspace->status().statusCase(), Case::reconnecting);
    // With the faults lifted the next attempt succeeds, and the workspace repeats the listing
    // itself; the caller sees one call that took longer.
    host_->clearFault(v1::Request::kFileList);
    host_->clearFault(v1::Request::kListWorkspaces);
    ASSERT_TRUE(processEventsUntil([&] { return listed.has_value(); }));
    EXPECT_EQ(names(*listed), std::vector<std::string>{"kept.txt"});
    EXPECT_EQ(workspace->status().statusCase(), Case::connected);
    // A different client shows that the answer came over a new connection and not over a repaired
    // stream of the old one.
    EXPECT_NE(workspace->client(), oldClient);
}

TEST_F(HostWorkspaceFilesTest, FilesMoveOverSFTPWithoutGitStatus)
{
    SSHTestServer sshd;
    sshd.authorize(key_.publicKey);
    sshd.start();
    KelvoHostProfile profile = profile_;
    profile.connectionProtocol = KelvoHostProtocol::ssh;
    profile.port = sshd.port();
    // The private sshd is logged in to as the user who runs the tests.
    profile.username = ::getpwuid(::geteuid())->pw_name;
    auto workspace = makeWorkspace(profile);
    // Git status over SFTP is answered with nothing and without connecting, as the next line
    // shows. exerciseFiles relies on that, since it expects a disconnected workspace.
    EXPECT_FALSE(valueOnMainThread(workspace->fileOperations().remoteGitStatus(remote().string())));
    EXPECT_EQ(workspace->status().statusCase(), Case::disconnected);
    // The SSH server works on real absolute paths, so this folder need not lie under the other
    // host's file root.
    exerciseFiles(*workspace, folder_ / "sftp", local());
}

} // namespace
} // namespace kelvo::test
