// The test host's real shells: what the host workspace and the end-to-end runs rely on.
#include "peers/ConnectedTestHost.h"
#include "peers/TestLimits.h"

#include <KelvoCore/Attachment/KelvoTerminalAttachment.h>

#include <gtest/gtest.h>

#include <chrono>

namespace kelvo::test {
namespace {

// Runs /bin/sh in the host's terminals and adds helpers to attach to them and read their output;
// the client, the loop and run() come from the base.
struct LiveShellHost : ConnectedTestHost {
    LiveShellHost()
        : ConnectedTestHost("kelvo-live-shell")
    {
        host->runShells({"/bin/sh"});
    }

    // Without takeover, attaching to a terminal that already has a controller succeeds but is
    // read-only.
    std::shared_ptr<KelvoTerminalAttachment> attach(const KelvoTerminalSummary& terminal, bool takeover = false,
        std::string token = {})
    {
        KelvoAttachedTerminal attached = run(client->attachTerminal(terminal.id, terminal.workspaceID, false, takeover, token));
        return KelvoTerminalAttachment::start(io.get_executor(), std::move(attached));
    }

    // Output events until the text shows up (or the stream ends); all of it.
    std::string readUntil(KelvoTerminalAttachment& attachment, const std::string& text)
    {
        // Output is gathered across events, because the text may arrive split between two of them.
        std::string seen;
        const auto deadline = std::chrono::steady_clock::now() + test::liveWaitLimit;
        // The deadline is looked at between events, so it does not cut short a pop already under
        // way.
        while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            // An empty result means the stream has ended; the caller then gets what came so far,
            // and its own search fails.
            std::optional<KelvoTerminalEvent> event = run(attachment.events()->pop());
            if (!event)
                break;
            if (auto* output = std::get_if<KelvoTerminalEvent::Output>(&event->value))
                seen += output->bytes;
        }
        return seen;
    }
};

TEST(LiveTestHostTest, ShellOutputInputAndHistoryOutliveTheClient)
{
    LiveShellHost live;
    const std::string workspace = live.host->defaultWorkspaceID();
    const KelvoTerminalSummary terminal = live.run(live.client->spawnTerminal(workspace));
    auto attachment = live.attach(terminal);
    // The shell works out the sum, so "kelvo-42" can only be its output: an echo of the typed line
    // would still show $((6*7)).
    live.run(attachment->sendInput("echo kelvo-$((6*7))\n"));
    EXPECT_NE(live.readUntil(*attachment, "kelvo-42").find("kelvo-42"), std::string::npos);
    live.run(attachment->detach());

    // A new connection finds the same shell, its history and its state.
    live.client.reset();
    // This key is new to the host, so it has to be allowed before connecting.
    const KelvoIdentity identity(KelvoKeyAlgorithm::ed25519);
    live.host->allowKey(identity.authorizedKey());
    live.client = live.run(KelvoClient::connect(KelvoConnectionProfile{live.server->address(), live.server->port(), "kelvo",
                                                    KelvoHostTrustPolicy::acceptNew},
        identity, std::make_shared<KelvoKnownHosts>(live.folder / "known_hosts")));
    const auto listed = live.run(live.client->listTerminals(workspace));
    ASSERT_EQ(listed.size(), 1u);
    auto again = live.attach(listed[0]);
    // The history is there right after attaching, before any event is read.
    EXPECT_NE(again->history().find("kelvo-42"), std::string::npos);
    // The first attachment was detached, which freed the lease, so this one gets control without a
    // takeover.
    EXPECT_FALSE(again->readOnly());
    live.run(again->sendInput("exit 3\n"));
    std::optional<std::int32_t> exitCode;
    // Reads on past the exit event until the stream ends, which also shows that the stream closes
    // once the shell is gone.
    while (auto event = live.run(again->events()->pop())) {
        if (auto* exited = std::get_if<KelvoTerminalEvent::Exited>(&event->value))
            exitCode = exited->code;
    }
    EXPECT_EQ(exitCode, 3);
    // The ended terminal may leave the list a little later, so the list is fetched again until it
    // is empty.
    EXPECT_TRUE(live.host->waitFor([&] { return live.run(live.client->listTerminals(workspace)).empty(); }));
}

TEST(LiveTestHostTest, TakeoverMovesTheLeaseAndTheOldControllerHearsOfIt)
{
    LiveShellHost live;
    const KelvoTerminalSummary terminal = live.run(live.client->spawnTerminal(live.host->defaultWorkspaceID()));
    auto first = live.attach(terminal);
    auto second = live.attach(terminal);
    EXPECT_TRUE(second->readOnly());
    auto third = live.attach(terminal, true);
    EXPECT_FALSE(third->readOnly());
    bool leaseLost = false;
    // Other events may come before the lease change and are skipped. If the stream ends first, the
    // assertion stops the test instead of letting it loop forever.
    while (!leaseLost) {
        std::optional<KelvoTerminalEvent> event = live.run(first->events()->pop());
        ASSERT_TRUE(event);
        if (auto* lease = std::get_if<KelvoTerminalEvent::LeaseChanged>(&event->value))
            leaseLost = lease->readOnly;
    }
    // Input that reaches the shell shows that the third attachment really has control, beyond what
    // its readOnly flag says.
    live.run(third->sendInput("echo taken-$((1+1))\n"));
    EXPECT_NE(live.readUntil(*third, "taken-2").find("taken-2"), std::string::npos);
}

TEST(LiveTestHostTest, AnAttachmentDroppedWithoutDetachLetsTheLeaseGo)
{
    LiveShellHost live;
    const KelvoTerminalSummary terminal = live.run(live.client->spawnTerminal(live.host->defaultWorkspaceID()));
    auto controller = live.attach(terminal);
    ASSERT_FALSE(controller->readOnly());
    // Without this check, the wait for zero below would also pass if the attachment had never been
    // counted.
    ASSERT_EQ(live.host->attachmentCount(), 1u);
    // Drops the test's reference without calling detach(), so the host has to notice the loss by
    // itself.
    controller.reset();
    EXPECT_TRUE(live.host->waitFor([&] { return live.host->attachmentCount() == 0; }));
    // Attaches only after the count has reached zero; any earlier, the old lease might still be
    // held and make this one read-only.
    auto next = live.attach(terminal);
    EXPECT_FALSE(next->readOnly());
}

} // namespace
} // namespace kelvo::test
