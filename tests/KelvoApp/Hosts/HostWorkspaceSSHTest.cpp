// Host workspaces of SSH hosts against a private sshd on loopback.
#include "HostWorkspaceTestSupport.h"
#include "KelvoCore/ErrorText.h"
#include "KelvoCore/SSH/SSHTestServer.h"

#include <pwd.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <utility>

namespace kelvo::test {
namespace {

using Case = KelvoWorkspaceStatus::Case;

// Starts a private sshd for each test and points the fixture's profile at it, so makeWorkspace()
// without arguments gives an SSH workspace. A test that needs another login changes profile_
// before it makes the workspace.
class HostWorkspaceSSHTest : public HostWorkspaceTest {
protected:
    HostWorkspaceSSHTest()
    {
        sshd_.authorize(key_.publicKey);
        sshd_.start();
        profile_.connectionProtocol = KelvoHostProtocol::ssh;
        profile_.port = sshd_.port();
        // The login is that of the user who runs the tests.
        profile_.username = ::getpwuid(::geteuid())->pw_name;
    }

    SSHTestServer sshd_;
};

// Established connections to the port; only this test connects to the private server.
int establishedConnectionsTo(std::uint16_t port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    // The first line of the table holds the column titles.
    std::getline(table, line);
    int count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // Addresses are written as hex "address:port", so 0100007F:0016 is port 22, and state 01
        // means established. Matching the remote column counts the client's end alone; on loopback
        // the server's end is listed as well, with the port in the local column.
        count += state == "01" && std::stoul(remote.substr(remote.find(':') + 1), nullptr, 16) == port;
    }
    return count;
}

TEST_F(HostWorkspaceSSHTest, ShellsOpenTypeCloseAndEndOnOneConnection)
{
    auto workspace = makeWorkspace();
    runOnMainThread(workspace->connect());
    ASSERT_EQ(workspace->status().statusCase(), Case::connected) << workspace->status().message();
    EXPECT_TRUE(workspace->remoteTerminals().empty());
    // SSH offers no list of terminals to fetch, so a refresh finds none; the entries below come
    // from shells this workspace opened.
    runOnMainThread(workspace->refresh());
    EXPECT_TRUE(workspace->remoteTerminals().empty());

    runOnMainThread(workspace->newShell());
    runOnMainThread(workspace->newShell());
    ASSERT_EQ(workspace->sessions().size(), 2u);
    EXPECT_EQ(workspace->remoteTerminals().at(0).name, "terminal-1");
    EXPECT_EQ(workspace->remoteTerminals().at(1).name, "terminal-2");
    auto first = workspace->session(workspace->remoteTerminals().at(0).id);
    auto output = watchOutput(*first);
    // The typed line is echoed with its $((5*5)), so "ssh-25" can only come from a shell that ran
    // the command. The other tests use sums in the same way.
    first->terminalBridge()->send("echo ssh-$((5*5))\n");
    EXPECT_TRUE(waitForText(output, "ssh-25"));

    // Neither renaming nor taking over exists on SSH.
    runOnMainThread(workspace->renameTerminal(first->terminal(), "build"));
    EXPECT_FALSE(first->customName());
    runOnMainThread(workspace->claimInput(first));
    EXPECT_FALSE(first->claimingInput());

    // Closes one of two shells on the shared connection; the other has to keep its tab, and it has
    // to be the selected one.
    runOnMainThread(workspace->closeTab(first->terminal()));
    ASSERT_EQ(workspace->remoteTerminals().size(), 1u);
    EXPECT_EQ(workspace->terminalTabs().size(), 1u);
    EXPECT_EQ(workspace->selectedSessionID(), workspace->remoteTerminals().at(0).id);

    auto second = workspace->selectedSession();
    auto secondOutput = watchOutput(*second);
    // A shell that ends by itself is "exited" and says so with its code. The connection and the
    // entry stay until the terminal is terminated below.
    second->terminalBridge()->send("exit 4\n");
    EXPECT_TRUE(processEventsUntil([&] { return second->status() == "exited"; }));
    EXPECT_TRUE(waitForText(secondOutput, "[Kelvo: process exited 4]"));
    EXPECT_EQ(workspace->status().statusCase(), Case::connected);

    runOnMainThread(workspace->terminateTerminal(second->terminal()));
    EXPECT_TRUE(workspace->sessions().empty());
    EXPECT_TRUE(workspace->remoteTerminals().empty());
    runOnMainThread(workspace->disconnect());
    EXPECT_EQ(workspace->status().statusCase(), Case::disconnected);
    EXPECT_FALSE(workspace->sshClient());
}

TEST_F(HostWorkspaceSSHTest, AServerThatDiesEndsEachShellSayingTheConnectionWasLost)
{
    auto workspace = makeWorkspace();
    runOnMainThread(workspace->connect());
    runOnMainThread(workspace->newShell());
    runOnMainThread(workspace->newShell());
    ASSERT_EQ(workspace->sessions().size(), 2u);
    std::vector<std::shared_ptr<std::string>> outputs;
    // Watched before the connection is killed, so the closing text of each shell is caught.
    for (const auto& each : workspace->sessions())
        outputs.push_back(watchOutput(*each));
    workspace->sessions().at(0)->terminalBridge()->send("echo alive-$((2*3))\n");
    ASSERT_TRUE(waitForText(outputs.at(0), "alive-6"));

    sshd_.killConnections();
    ASSERT_TRUE(processEventsUntil([&] {
        return std::all_of(workspace->sessions().begin(), workspace->sessions().end(),
            [](const auto& each) { return each->status() == "disconnected"; });
    }));
    // The workspace's own message says that the remote end closed the SSH connection.
    EXPECT_EQ(workspace->errorMessage(), "SSH 连接已被远端关闭");
    for (const auto& output : outputs) {
        // Each shell says that it cannot be resumed because the SSH session is over; the channel
        // error underneath must not reach the user.
        EXPECT_TRUE(waitForText(output, "无法恢复 Terminal：SSH Session 已结束"));
        EXPECT_EQ(output->find("Session channel"), std::string::npos);
    }
    // The dead shells keep their tabs; nothing reconnects them.
    EXPECT_EQ(workspace->terminalTabs().size(), 2u);
    EXPECT_NE(workspace->status().statusCase(), Case::reconnecting);
}

// The server ends the connection, with a shell open or with none: the first new shell after
// it connects again and opens.
TEST_F(HostWorkspaceSSHTest, TheFirstNewShellAfterTheServerDroppedTheConnectionConnectsAgain)
{
    // With a shell open the test waits until the workspace has noticed the loss. Without one there
    // is nothing to watch, so the new shell may be asked for while the client still looks alive.
    for (const bool shellOpen : {true, false}) {
        auto workspace = makeWorkspace();
        runOnMainThread(workspace->connect());
        if (shellOpen) {
            runOnMainThread(workspace->newShell());
            watchOutput(*workspace->selectedSession());
        }
        const std::size_t opened = workspace->sessions().size();
        // Holding the old client keeps its address from being reused, so the comparison below
        // really tells two clients apart.
        const std::shared_ptr<KelvoSSHClient> before = workspace->sshClient();
        ASSERT_TRUE(before);

        sshd_.killConnections();
        if (shellOpen) {
            ASSERT_TRUE(processEventsUntil([&] { return workspace->sessions().at(0)->status() == "disconnected"; }));
        }
        runOnMainThread(workspace->newShell());
        // The dead shell keeps its session, so the count goes from 1 to 2 in the first round and
        // from 0 to 1 in the second.
        ASSERT_EQ(workspace->sessions().size(), opened + 1) << shellOpen << " " << workspace->status().message();
        EXPECT_EQ(workspace->status().statusCase(), Case::connected) << shellOpen;
        EXPECT_NE(workspace->sshClient(), before) << shellOpen;
        auto output = watchOutput(*workspace->selectedSession());
        workspace->selectedSession()->terminalBridge()->send("echo again-$((6*7))\n");
        EXPECT_TRUE(waitForText(output, "again-42")) << shellOpen;
    }
}

TEST_F(HostWorkspaceSSHTest, ANewShellAfterTheServerWentAwayFailsOnceWithItsText)
{
    auto workspace = makeWorkspace();
    runOnMainThread(workspace->connect());
    sshd_.killConnections();
    // With the server itself gone no new connection can succeed, so the new shell has to end in a
    // failure instead of a retry.
    sshd_.stop();
    runOnMainThread(workspace->newShell());
    EXPECT_TRUE(workspace->sessions().empty());
    ASSERT_EQ(workspace->status().statusCase(), Case::failed);
    EXPECT_FALSE(workspace->status().message().empty());
    // The same text is given in both places, so the user reads one explanation.
    EXPECT_EQ(workspace->errorMessage(), workspace->status().message());
    EXPECT_FALSE(workspace->sshClient());
}

TEST_F(HostWorkspaceSSHTest, ARefusedLoginFailsWithItsTextAndNoSecondUnlock)
{
    profile_.username = "nobody-here";
    auto workspace = makeWorkspace();
    runOnMainThread(workspace->connect());
    ASSERT_EQ(workspace->status().statusCase(), Case::failed);
    EXPECT_FALSE(workspace->status().message().empty());
    EXPECT_EQ(workspace->errorMessage(), workspace->status().message());
    // The second attempt must use the key unlocked by the first; unlocks_ stays at 1, so the user
    // is not asked again.
    runOnMainThread(workspace->connect());
    EXPECT_EQ(unlocks_, 1);
}

TEST_F(HostWorkspaceSSHTest, AConnectThatFinishesAfterADisconnectIsClosed)
{
    // A stopped server leaves the connection waiting for its greeting.
    ASSERT_EQ(::kill(sshd_.pid(), SIGSTOP), 0);
    // A shared_ptr calls its deleter even for a null pointer, so this serves as a guard: the
    // server is resumed by the reset below, or on leaving the test if an assertion ends it early.
    std::shared_ptr<void> resume(nullptr, [&](void*) { ::kill(sshd_.pid(), SIGCONT); });
    auto workspace = makeWorkspace();
    auto connecting = spawnOnMainThread(workspace->connect());
    // The kernel completes the TCP handshake for a listening socket even while its process is
    // stopped, so the connection is established although no greeting can come.
    ASSERT_TRUE(processEventsUntil([&] { return establishedConnectionsTo(sshd_.port()) > 0; }));
    runOnMainThread(workspace->disconnect());
    // The connect can finish only once the server runs again, so it has to be resumed after the
    // disconnect and before the wait.
    resume.reset();
    ASSERT_TRUE(processEventsUntil([&] { return connecting->done; }));
    EXPECT_EQ(workspace->status().statusCase(), Case::disconnected);
    EXPECT_FALSE(workspace->sshClient());
    EXPECT_FALSE(workspace->errorMessage());
    // Proves that the login did succeed, late; the workspace must therefore have thrown away a
    // working connection and not a failed one.
    EXPECT_TRUE(sshd_.waitFor("Accepted publickey"));
    // The late connection has to be closed as well, not just forgotten.
    EXPECT_TRUE(processEventsUntil([&] { return establishedConnectionsTo(sshd_.port()) == 0; }));
}

// The server side dies during an upload or between two operations. A file operation after a
// connection that died connects again; a connection that lives on is kept.
TEST_F(HostWorkspaceSSHTest, AFileOperationAfterTheConnectionDiedConnectsAgain)
{
    namespace fs = std::filesystem;
    // 32 MiB, so that the upload is still under way when its first progress report triggers the
    // cut.
    constexpr std::uintmax_t size = 32 * 1024 * 1024;
    const fs::path local = folder_ / "large.bin";
    std::ofstream(local, std::ios::binary) << std::string(size, 'c');
    // connectionSurvives says whether the workspace must still hold the same SSH client
    // afterwards.
    struct Cut {
        const char* name;
        std::function<void()> cut;
        bool duringUpload;
        bool connectionSurvives;
    };
    // Killing sftp-server ends the file channel but leaves the SSH connection alive, so that case
    // must keep its client; the two others must get a new one.
    const std::vector<Cut> cuts{
        {"the connection killed during an upload", [&] { sshd_.killConnections(); }, true, false},
        {"the SFTP program killed during an upload", [&] { sshd_.killProgram("sftp-server"); }, true, true},
        {"the connection killed between operations", [&] { sshd_.killConnections(); }, false, false},
    };
    auto workspace = makeWorkspace();
    auto& files = workspace->fileOperations();
    for (const Cut& c : cuts) {
        // c refers to the vector's own element, so the pointer difference is its index and the
        // folders are remote-0, remote-1 and remote-2.
        const std::string name = "remote-" + std::to_string(&c - cuts.data());
        const fs::path remote = folder_ / name;
        // In the first round this also makes the connection, which is why the client is read after
        // it.
        runOnMainThread(files.createRemoteDirectory(folder_.string(), name));
        const std::shared_ptr<KelvoSSHClient> before = workspace->sshClient();
        ASSERT_TRUE(before) << c.name;
        if (c.duringUpload) {
            bool cut = false;
            const auto cutOnce = [&](std::uint64_t, std::uint64_t) {
                // The exchange makes the cut happen on the first report alone, however many
                // follow.
                if (!std::exchange(cut, true))
                    c.cut();
            };
            EXPECT_EQ(errorText([&] { runOnMainThread(files.uploadRemoteFile(local, remote.string(), false, cutOnce)); }),
                "SFTP 连接已断开")
                << c.name;
            // The interrupted upload was reported and not repeated behind the caller's back; it is
            // this next call that has to work and deliver the whole file.
            runOnMainThread(files.uploadRemoteFile(local, remote.string()));
            EXPECT_EQ(fs::file_size(remote / "large.bin"), size) << c.name;
        } else {
            c.cut();
            EXPECT_FALSE(errorText([&] { runOnMainThread(files.createRemoteDirectory(remote.string(), "made")); }).empty())
                << c.name;
            runOnMainThread(files.createRemoteDirectory(remote.string(), "made"));
            EXPECT_TRUE(fs::is_directory(remote / "made")) << c.name;
        }
        // The old client is still held by before, so equal pointers do mean the same connection.
        EXPECT_EQ(workspace->sshClient() == before, c.connectionSurvives) << c.name;
        EXPECT_EQ(workspace->status().statusCase(), Case::connected) << c.name;
    }
}

} // namespace
} // namespace kelvo::test
