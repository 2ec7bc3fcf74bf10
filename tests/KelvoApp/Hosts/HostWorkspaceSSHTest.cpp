// Host workspaces of SSH hosts against a private sshd on loopback.
#include "HostWorkspaceTestSupport.h"
#include "KelvoCore/SSH/SSHTestServer.h"

#include <pwd.h>

namespace kelvo::test {
namespace {

using Case = KelvoWorkspaceStatus::Case;

class HostWorkspaceSSHTest : public HostWorkspaceTest {
protected:
    HostWorkspaceSSHTest()
    {
        sshd_.authorize(key_.publicKey);
        sshd_.start();
        profile_.connectionProtocol = KelvoHostProtocol::ssh;
        profile_.port = sshd_.port();
        profile_.username = ::getpwuid(::geteuid())->pw_name;
    }

    SSHTestServer sshd_;
    // A shell's first output waits for the remote login shell's start-up files, which can take
    // seconds on a loaded machine.
    static constexpr int shellStartMilliseconds = 30000;
};

TEST_F(HostWorkspaceSSHTest, ShellsOpenTypeCloseAndEndOnOneConnection)
{
    auto workspace = makeWorkspace();
    runOnMainThread(workspace->connect());
    ASSERT_EQ(workspace->status().statusCase(), Case::connected) << workspace->status().message();
    EXPECT_TRUE(workspace->remoteTerminals().empty());
    runOnMainThread(workspace->refresh());
    EXPECT_TRUE(workspace->remoteTerminals().empty());

    runOnMainThread(workspace->newShell());
    runOnMainThread(workspace->newShell());
    ASSERT_EQ(workspace->sessions().size(), 2u);
    EXPECT_EQ(workspace->remoteTerminals().at(0).name, "terminal-1");
    EXPECT_EQ(workspace->remoteTerminals().at(1).name, "terminal-2");
    auto first = workspace->session(workspace->remoteTerminals().at(0).id);
    auto output = watchOutput(*first);
    first->terminalBridge()->send("echo ssh-$((5*5))\n");
    EXPECT_TRUE(waitForText(output, "ssh-25", shellStartMilliseconds));

    // Neither renaming nor taking over exists on SSH.
    runOnMainThread(workspace->renameTerminal(first->terminal(), "build"));
    EXPECT_FALSE(first->customName());
    runOnMainThread(workspace->claimInput(first));
    EXPECT_FALSE(first->claimingInput());

    runOnMainThread(workspace->closeTab(first->terminal()));
    ASSERT_EQ(workspace->remoteTerminals().size(), 1u);
    EXPECT_EQ(workspace->terminalTabs().size(), 1u);
    EXPECT_EQ(workspace->selectedSessionID(), workspace->remoteTerminals().at(0).id);

    auto second = workspace->selectedSession();
    auto secondOutput = watchOutput(*second);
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

TEST_F(HostWorkspaceSSHTest, ARefusedLoginFailsWithItsTextAndNoSecondUnlock)
{
    profile_.username = "nobody-here";
    auto workspace = makeWorkspace();
    runOnMainThread(workspace->connect());
    ASSERT_EQ(workspace->status().statusCase(), Case::failed);
    EXPECT_FALSE(workspace->status().message().empty());
    EXPECT_EQ(workspace->errorMessage(), workspace->status().message());
    runOnMainThread(workspace->connect());
    EXPECT_EQ(unlocks_, 1);
}

} // namespace
} // namespace kelvo::test
