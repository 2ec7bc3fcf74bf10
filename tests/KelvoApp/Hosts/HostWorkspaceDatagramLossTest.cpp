#include "HostWorkspaceTestSupport.h"

namespace kelvo::test {
namespace {

using Case = KelvoWorkspaceStatus::Case;

// The host's UDP port goes silent while a shell is attached: nothing is closed, so the client
// learns of it only when the connection idles out, and each attempt made meanwhile fails the
// same way (both ends' idle timeouts are short here).
TEST_F(HostWorkspaceTest, DatagramsDroppedWhileAttachedBackOffAndResumeTheSession)
{
    constexpr std::chrono::milliseconds idle(3000);
    stopServer();
    startServer(idle);
    idleTimeout_ = idle;
    auto workspace = workspaceWithShell();
    auto session = workspace->selectedSession();
    ASSERT_TRUE(session);
    auto output = watchOutput(*session);
    session->terminalBridge()->send("echo before-$((1+1))\n");
    ASSERT_TRUE(waitForText(output, "before-2"));
    const auto oldAttachment = session->attachment();

    server_->setDroppingDatagrams(true);
    // Typed into the silent path: lost with the connection, never sent again.
    session->terminalBridge()->send("echo outage-$((3+3))\n");
    ASSERT_TRUE(processEventsUntil([&] { return workspace->status().statusCase() == Case::reconnecting; }));
    EXPECT_EQ(session->status(), "reconnecting");
    ASSERT_TRUE(processEventsUntil([&] { return waits_.size() >= 2; }));
    server_->setDroppingDatagrams(false);
    ASSERT_TRUE(processEventsUntil([&] { return workspace->status().statusCase() == Case::connected; }))
        << workspace->status().message();

    const std::vector<std::chrono::nanoseconds> expected = {std::chrono::milliseconds(250), std::chrono::milliseconds(500)};
    EXPECT_EQ(std::vector(waits_.begin(), waits_.begin() + 2), expected);
    EXPECT_NE(session->attachment(), oldAttachment);
    EXPECT_EQ(session->status(), "running");
    const std::string& history = session->attachment()->history();
    EXPECT_NE(history.find("before-2"), std::string::npos);
    EXPECT_LE(count(history, "outage-6"), 1u);
    session->terminalBridge()->send("echo after-$((4+4))\n");
    EXPECT_TRUE(waitForText(output, "after-8"));
    EXPECT_LE(count(session->attachment()->history(), "outage-6"), 1u);
    EXPECT_FALSE(workspace->reconnectTask());
}

} // namespace
} // namespace kelvo::test
