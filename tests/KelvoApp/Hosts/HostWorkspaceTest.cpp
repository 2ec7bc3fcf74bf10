/*
 * Checks a host workspace in two ways: its pure rules on tables of values, and whole workspaces
 * against a test host that can be stalled, made to refuse requests, stopped and started again.
 * runOnMainThread finishes an operation before the test goes on, while spawnOnMainThread leaves it
 * in flight so that the test can act meanwhile; processEventsUntil then turns the event loop until
 * a condition holds. Lines typed into shells carry arithmetic, so the awaited text comes from a
 * shell that ran them and not from the echo of the typing. The reconnection tests also read
 * waits_, where the delays between attempts collect.
 */
#include "HostWorkspaceTestSupport.h"

#include <KelvoProtocol/KelvoProtocolError.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>

namespace kelvo::test {
namespace {

using Case = KelvoWorkspaceStatus::Case;

TEST(HostWorkspaceValuesTest, ReconnectDelaysDoubleFromAQuarterSecondUpToFiveSeconds)
{
    // Attempt n waits 250 ms times 2^(n-1), so attempt 5 waits 4 s; attempt 6 would wait 8 s and
    // is capped at 5 s. Zero and negative attempts count as the first. Attempt 1000 must reach the
    // cap too, though its doubling would overflow 64 bits.
    const std::pair<std::int64_t, std::uint64_t> cases[] = {{1, 250'000'000}, {0, 250'000'000}, {-3, 250'000'000},
        {2, 500'000'000}, {3, 1'000'000'000}, {5, 4'000'000'000}, {6, 5'000'000'000}, {7, 5'000'000'000},
        {1000, 5'000'000'000}};
    // The attempt is streamed into the failure, since the cases share one assertion.
    for (const auto& [attempt, wait] : cases)
        EXPECT_EQ(KelvoHostWorkspace::reconnectDelayNanoseconds(attempt), wait) << attempt;
}

TEST(HostWorkspaceValuesTest, TabsListTheServerFirstThenAttachedSessionsWithoutHiddenOrRepeatedIDs)
{
    const auto summary = [](std::string id, std::string name) {
        KelvoTerminalSummary terminal;
        terminal.id = std::move(id);
        terminal.name = std::move(name);
        return terminal;
    };
    // The first list is the server's, the second the attached sessions', the third the hidden IDs.
    // The first entry with an ID wins: "a" keeps the name "server a" over "again" and "attached
    // a", "h" is dropped as hidden, and a, b, c remain in that order.
    const auto tabs = KelvoHostWorkspace::mergeTerminalTabs({summary("a", "server a"), summary("b", "b"), summary("a", "again")},
        {summary("c", "c"), summary("a", "attached a"), summary("h", "h")}, {"h"});
    ASSERT_EQ(tabs.size(), 3u);
    EXPECT_EQ(tabs[0].name, "server a");
    EXPECT_EQ(tabs[1].id, "b");
    EXPECT_EQ(tabs[2].id, "c");
}

TEST(HostWorkspaceValuesTest, PromptTitlesShortenToTheirDirectory)
{
    // A title is cut after its last colon, so "a@b:c:d" gives "d", but only if an @ stands before
    // that colon: "vim: notes.txt" and "a:b@c" stay whole. "u@h:" stays too, as nothing would be
    // left of it, and the blank in "u@h: ~" is kept.
    const std::pair<const char*, const char*> cases[] = {{"u@h:~/src", "~/src"}, {"u@h:/var/log", "/var/log"}, {"u@h", "u@h"},
        {"vim: notes.txt", "vim: notes.txt"}, {"u@h:", "u@h:"}, {"a@b:c:d", "d"}, {"a:b@c", "a:b@c"}, {"u@h: ~", " ~"}};
    for (const auto& [title, compact] : cases)
        EXPECT_EQ(KelvoShellSession::compactInteractiveTitle(title), compact) << title;
}

// One shell goes through its whole life. Closing its tab only detaches, so the host still lists
// the terminal and it can be opened again; terminating it removes it from the host.
TEST_F(HostWorkspaceTest, ShellsAreSpawnedTypedIntoRenamedDetachedAndTerminated)
{
    auto workspace = makeWorkspace();
    runOnMainThread(workspace->connect());
    ASSERT_EQ(workspace->status().statusCase(), Case::connected) << workspace->status().message();
    EXPECT_EQ(unlocks_, 1);
    EXPECT_TRUE(workspace->remoteTerminals().empty());

    runOnMainThread(workspace->newShell());
    ASSERT_EQ(workspace->sessions().size(), 1u);
    auto session = workspace->selectedSession();
    ASSERT_TRUE(session);
    EXPECT_FALSE(session->readOnly());
    ASSERT_EQ(workspace->remoteTerminals().size(), 1u);
    auto output = watchOutput(*session);
    session->terminalBridge()->send("echo kelvo-$((6*7))\n");
    EXPECT_TRUE(waitForText(output, "kelvo-42"));

    // A copy, still used for closing after the rename; a reference into the tabs would not outlast
    // the list that the close empties.
    const KelvoTerminalSummary terminal = workspace->terminalTabs().at(0);
    // Unicode spaces count too: U+3000 and U+00A0 ends.
    runOnMainThread(workspace->renameTerminal(terminal, "\u3000 build \u00a0"));
    EXPECT_EQ(session->customName(), "build");
    EXPECT_EQ(workspace->remoteTerminals().at(0).customName, "build");
    EXPECT_EQ(session->displayTitle(), "build");

    runOnMainThread(workspace->closeTab(terminal));
    EXPECT_TRUE(workspace->sessions().empty());
    EXPECT_TRUE(workspace->terminalTabs().empty());
    // The tab is gone before the host has dealt with the detach, so the host's count is waited
    // for.
    EXPECT_TRUE(processEventsUntil([&] { return host_->attachmentCount() == 0; }));
    // Opened again from its card: the shell kept running with its history.
    runOnMainThread(workspace->selectTerminal(workspace->remoteTerminals().at(0)));
    ASSERT_TRUE(workspace->selectedSession()) << workspace->errorMessage().value_or("") << workspace->status().message();
    // The text comes from the history of the new attachment, which shows that the same shell was
    // opened and not a fresh one.
    EXPECT_NE(workspace->selectedSession()->attachment()->history().find("kelvo-42"), std::string::npos);

    runOnMainThread(workspace->terminateTerminal(workspace->remoteTerminals().at(0)));
    EXPECT_TRUE(workspace->sessions().empty());
    EXPECT_TRUE(workspace->remoteTerminals().empty());
    // Asks the host again: the empty list above could be the workspace's own removal alone.
    runOnMainThread(workspace->refresh());
    EXPECT_TRUE(workspace->remoteTerminals().empty());
}

// The host answers the attach and then reads nothing: a paste larger than the stream's credit
// waits for ever, with the detach queued behind it.
TEST_F(HostWorkspaceTest, ClosingATabNeverWaitsForAHostThatStopsReading)
{
    host_->setStall(KelvoTestHost::Stall::attachments);
    auto workspace = workspaceWithShell();
    auto session = workspace->selectedSession();
    ASSERT_TRUE(session);
    // Spawned, since this send cannot finish while the host reads nothing; waiting for it here
    // would hang the test.
    auto pasting = spawnOnMainThread(session->attachment()->sendInput(std::string(pastePastCredit, 'x')));

    auto closing = spawnOnMainThread(workspace->closeTab(workspace->terminalTabs().at(0)));
    ASSERT_TRUE(processEventsUntil([&] { return closing->done; })) << "closing the tab waited for the host";
    EXPECT_TRUE(workspace->sessions().empty());
    EXPECT_TRUE(workspace->terminalTabs().empty());
    // The paste still hangs and the host still counts the attachment, so the tab closed ahead of
    // its detach and not because the host had begun to read.
    EXPECT_FALSE(pasting->done);
    EXPECT_EQ(host_->attachmentCount(), 1u);

    // Once the host reads again, the paste and then the detach reach it.
    host_->setStall(KelvoTestHost::Stall::none);
    EXPECT_TRUE(processEventsUntil([&] { return pasting->done; }));
    // Closing the tab must not cut off input already on its way: the paste ends without a failure.
    EXPECT_FALSE(pasting->failure) << failureText(pasting->failure);
    EXPECT_TRUE(processEventsUntil([&] { return host_->attachmentCount() == 0; }));
}

TEST_F(HostWorkspaceTest, DisconnectingFromAHostThatStopsReadingDropsTheConnectionAfterItsGrace)
{
    // With no grace, disconnecting gives up on the stalled detach at once, and the test need not
    // sit out a real wait.
    detachGrace_ = std::chrono::milliseconds(0);
    host_->setStall(KelvoTestHost::Stall::attachments);
    auto workspace = workspaceWithShell();
    auto session = workspace->selectedSession();
    ASSERT_TRUE(session);
    auto pasting = spawnOnMainThread(session->attachment()->sendInput(std::string(pastePastCredit, 'x')));

    auto disconnecting = spawnOnMainThread(workspace->disconnect());
    ASSERT_TRUE(processEventsUntil([&] { return disconnecting->done; })) << "disconnecting waited for the host";
    EXPECT_EQ(workspace->status().statusCase(), Case::disconnected);
    EXPECT_FALSE(workspace->client());
    EXPECT_TRUE(workspace->sessions().empty());
    // The connection went, and with it the paste; the host finds it gone once it reads again.
    ASSERT_TRUE(processEventsUntil([&] { return pasting->done; }));
    // Unlike a closed tab, which leaves its paste to finish, a disconnect makes the pending paste
    // fail.
    EXPECT_TRUE(pasting->failure);
    host_->setStall(KelvoTestHost::Stall::none);
    EXPECT_TRUE(processEventsUntil([&] { return host_->attachmentCount() == 0; }));
}

TEST_F(HostWorkspaceTest, ASecondClientWatchesReadOnlyAndTakesTheInputOver)
{
    auto first = workspaceWithShell();
    auto owner = first->selectedSession();
    ASSERT_TRUE(owner);
    watchOutput(*owner);

    auto second = workspaceWatchingTheTerminal();
    auto viewer = second->selectedSession();
    ASSERT_TRUE(viewer);
    EXPECT_TRUE(viewer->readOnly());
    auto output = watchOutput(*viewer);
    viewer->terminalBridge()->send("echo refused\n");
    // Input typed while read-only raises this warning, which names the tab and tells the user how
    // to take over.
    EXPECT_EQ(second->readOnlyInputWarning(),
        "“" + viewer->displayTitle() + "”当前为只读模式。点击标签上的眼睛图标接管编辑权后即可输入。");

    runOnMainThread(second->claimInput(viewer));
    EXPECT_FALSE(viewer->readOnly());
    EXPECT_FALSE(viewer->claimingInput());
    // The claim is complete for the viewer when it returns; the former owner learns of it by a
    // later event, so this one is waited for.
    EXPECT_TRUE(processEventsUntil([&] { return owner->readOnly(); }));
    viewer->terminalBridge()->send("echo taken-$((2+2))\n");
    EXPECT_TRUE(waitForText(output, "taken-4"));
    // Checked once "taken-4" is in: had the earlier line been kept and sent after the claim, its
    // text would stand before that.
    EXPECT_EQ(output->find("refused"), std::string::npos);
}

TEST_F(HostWorkspaceTest, OverlappingOpensOfOneTerminalMakeOneAttachment)
{
    auto first = workspaceWithShell();
    auto second = makeWorkspace();
    runOnMainThread(second->connect());
    const KelvoTerminalSummary terminal = second->remoteTerminals().at(0);
    // Both are started before the event loop turns for either to finish, so the second meets an
    // open still under way.
    auto one = spawnOnMainThread(second->selectTerminal(terminal));
    auto two = spawnOnMainThread(second->selectTerminal(terminal));
    ASSERT_TRUE(processEventsUntil([&] { return one->done && two->done; }));
    EXPECT_EQ(second->sessions().size(), 1u);
    // One attachment belongs to the first client's shell and one to the two opens together; a
    // repeated open would make three.
    EXPECT_EQ(host_->attachmentCount(), 2u);
}

TEST_F(HostWorkspaceTest, AConnectThatFinishesAfterADisconnectIsDropped)
{
    // The host holds its first answer after the login until the user has disconnected.
    std::promise<void> release;
    // Shared, so that the lambda holding it can be copied; a plain future would make it move-only.
    std::shared_future<void> released = release.get_future().share();
    // The deleter runs even for a null pointer, so a failed assertion that leaves the test early
    // still releases the waiting host. The reset below runs it sooner, and only once: a second
    // set_value would throw.
    std::shared_ptr<void> releaseOnExit(nullptr, [&](void*) { release.set_value(); });
    // Atomic because the host's thread sets it while the test's thread polls it.
    std::atomic<bool> held = false;
    host_->setResponseEdit(v1::Request::kListWorkspaces, [&held, released](v1::Response&) {
        held = true;
        released.wait();
    });
    auto workspace = makeWorkspace();
    auto connecting = spawnOnMainThread(workspace->connect());
    ASSERT_TRUE(processEventsUntil([&] { return held.load(); }));
    runOnMainThread(workspace->disconnect());
    releaseOnExit.reset();
    ASSERT_TRUE(processEventsUntil([&] { return connecting->done; }));
    EXPECT_EQ(workspace->status().statusCase(), Case::disconnected);
    EXPECT_FALSE(workspace->client());
    // A connect overtaken by the user's disconnect is not a failure, so no error is shown.
    EXPECT_FALSE(workspace->errorMessage());
    EXPECT_TRUE(workspace->remoteTerminals().empty());
}

TEST_F(HostWorkspaceTest, AConnectionLostWhileAttachedBacksOffAndResumesTheSession)
{
    auto workspace = workspaceWithShell();
    auto session = workspace->selectedSession();
    auto output = watchOutput(*session);
    session->terminalBridge()->send("echo before-$((1+1))\n");
    ASSERT_TRUE(waitForText(output, "before-2"));
    const auto oldAttachment = session->attachment();

    // Back again at once, but refusing to list its workspaces until the third wait.
    stopServer();
    // Set while the server is down, so that even the first attempt after the restart is refused.
    host_->setFault(v1::Request::kListWorkspaces, KelvoTestHost::Fault::resetStream);
    startServer();
    ASSERT_TRUE(processEventsUntil([&] { return workspace->status().statusCase() == Case::reconnecting; }));
    EXPECT_TRUE(workspace->showsShellWorkspace());
    EXPECT_EQ(session->status(), "reconnecting");
    EXPECT_TRUE(waitForText(output, "[Kelvo: 连接已中断，正在自动恢复…]"));
    // Typed while the host is away: never sent later, so never run twice.
    session->terminalBridge()->send("echo outage-$((3+3))\n");
    ASSERT_TRUE(processEventsUntil([&] { return waits_.size() >= 3; }));
    host_->clearFault(v1::Request::kListWorkspaces);
    ASSERT_TRUE(processEventsUntil([&] { return workspace->status().statusCase() == Case::connected; }));

    const std::vector<std::chrono::nanoseconds> expected = {std::chrono::milliseconds(250), std::chrono::milliseconds(500),
        std::chrono::seconds(1)};
    // Only the first three waits are compared, as another may be recorded before the cleared fault
    // takes effect.
    EXPECT_EQ(std::vector(waits_.begin(), waits_.begin() + 3), expected);
    EXPECT_NE(session->attachment(), oldAttachment);
    EXPECT_EQ(session->status(), "running");
    EXPECT_FALSE(session->readOnly());
    // The new attachment brings the old output along, so the session resumed its terminal and did
    // not open another.
    EXPECT_NE(session->attachment()->history().find("before-2"), std::string::npos);
    session->terminalBridge()->send("echo after-$((4+4))\n");
    EXPECT_TRUE(waitForText(output, "after-8"));
    // Counts the computed text, which the echo of the typed line lacks, so a line run twice would
    // show as two.
    EXPECT_LE(count(*output, "outage-6"), 1u);
    EXPECT_FALSE(workspace->reconnectTask());
}

// The host restarts while no shell is attached, so nothing notices the connection end: the
// first new shell after it connects again and opens.
TEST_F(HostWorkspaceTest, TheFirstNewShellAfterTheHostRestartedConnectsAgain)
{
    auto workspace = makeWorkspace();
    runOnMainThread(workspace->connect());
    // Holding the old client keeps its address in use, so the comparison below cannot mistake a
    // new client for it.
    const std::shared_ptr<KelvoClient> before = workspace->client();
    ASSERT_TRUE(before);

    stopServer();
    startServer();
    runOnMainThread(workspace->newShell());
    ASSERT_EQ(workspace->sessions().size(), 1u) << workspace->status().message();
    EXPECT_EQ(workspace->status().statusCase(), Case::connected);
    EXPECT_FALSE(workspace->errorMessage());
    EXPECT_FALSE(workspace->reconnectTask());
    EXPECT_NE(workspace->client(), before);
    auto output = watchOutput(*workspace->selectedSession());
    workspace->selectedSession()->terminalBridge()->send("echo again-$((6*7))\n");
    EXPECT_TRUE(waitForText(output, "again-42"));
}

// With the application's own delays, as no test shortens them.
TEST_F(HostWorkspaceTest, ReconnectionWaitsItsOwnDelaysAndComesBack)
{
    shortenWaits_ = false;
    auto workspace = workspaceWithShell();
    auto session = workspace->selectedSession();
    auto output = watchOutput(*session);
    // Back at once, but refusing its workspaces for a while, so attempts fail and wait.
    stopServer();
    host_->setFault(v1::Request::kListWorkspaces, KelvoTestHost::Fault::resetStream);
    startServer();
    ASSERT_TRUE(processEventsUntil([&] { return workspace->status().statusCase() == Case::reconnecting; }));
    // Two refused attempts, so one of the application's own waits lay between them.
    const auto listings = [&] {
        // One copy supplies both iterators, while the host may go on recording requests.
        const auto requests = host_->requests();
        return std::count_if(requests.begin(), requests.end(),
            [](const auto& request) { return request.command == v1::Request::kListWorkspaces; });
    };
    const auto before = listings();
    // Two more than already counted: a single new listing would not show that a wait had passed
    // and another attempt followed.
    ASSERT_TRUE(processEventsUntil([&] { return listings() >= before + 2; }));
    host_->clearFault(v1::Request::kListWorkspaces);
    ASSERT_TRUE(processEventsUntil([&] { return workspace->status().statusCase() == Case::connected; }));
    session->terminalBridge()->send("echo back-$((5+5))\n");
    EXPECT_TRUE(waitForText(output, "back-10"));
}

TEST_F(HostWorkspaceTest, ACertificateThatNoLongerMatchesItsPinEndsTheReconnection)
{
    auto workspace = workspaceWithShell();
    watchOutput(*workspace->selectedSession());
    stopServer();
    // The host returns with another certificate than the one the workspace pinned when it
    // connected.
    certificate_ = TestCertificate::generate();
    startServer();
    ASSERT_TRUE(processEventsUntil([&] { return workspace->status().statusCase() == Case::failed; }));
    EXPECT_NE(workspace->status().message().find("host certificate changed"), std::string::npos) << workspace->status().message();
    EXPECT_EQ(workspace->errorMessage(), workspace->status().message());
    // A changed certificate is final: the attempt that meets it ends the reconnection, with no
    // delay and no further try.
    EXPECT_TRUE(waits_.empty());
    EXPECT_FALSE(workspace->reconnectTask());
    // The workspace has failed but its shell still waits, which lets a later connect by hand
    // resume it.
    EXPECT_EQ(workspace->selectedSession()->status(), "reconnecting");
}

// After a reconnection ended on a changed certificate, connecting again by hand resumes the
// shells that wait for it and ends, with its line, the one whose terminal is gone.
TEST_F(HostWorkspaceTest, ConnectingByHandAfterAFailedReconnectionResumesTheWaitingShells)
{
    auto workspace = workspaceWithShell();
    runOnMainThread(workspace->newShell());
    ASSERT_EQ(workspace->sessions().size(), 2u);
    auto kept = workspace->sessions().at(0);
    auto gone = workspace->sessions().at(1);
    auto keptOutput = watchOutput(*kept);
    auto goneOutput = watchOutput(*gone);
    // Kept so that the host can come back with the certificate the workspace has pinned.
    const TestCertificate original = certificate_;
    stopServer();
    certificate_ = TestCertificate::generate();
    startServer();
    ASSERT_TRUE(processEventsUntil([&] { return workspace->status().statusCase() == Case::failed; }));
    ASSERT_EQ(kept->status(), "reconnecting");

    stopServer();
    certificate_ = original;
    startServer();
    // Another client ends the second shell meanwhile.
    auto other = makeWorkspace();
    runOnMainThread(other->connect());
    // Must come before the workspace connects again, so that it finds this terminal already gone.
    runOnMainThread(other->terminateTerminal(gone->terminal()));

    runOnMainThread(workspace->connect());
    ASSERT_EQ(workspace->status().statusCase(), Case::connected);
    // The connect returns before its shells are resumed, so their final states are waited for.
    ASSERT_TRUE(processEventsUntil([&] { return kept->status() == "running" && gone->status() == "disconnected"; }))
        << kept->status() << " " << gone->status();
    EXPECT_TRUE(waitForText(goneOutput, "无法恢复 Terminal：terminal is no longer active on the server"));
    EXPECT_FALSE(kept->readOnly());
    kept->terminalBridge()->send("echo resumed-$((7*6))\n");
    EXPECT_TRUE(waitForText(keptOutput, "resumed-42"));
    EXPECT_FALSE(workspace->reconnectTask());
}

TEST_F(HostWorkspaceTest, DisconnectCancelsAReconnectionThatKeepsFailing)
{
    auto workspace = workspaceWithShell();
    watchOutput(*workspace->selectedSession());
    stopServer();
    host_->setFault(v1::Request::kListWorkspaces, KelvoTestHost::Fault::resetStream);
    startServer();
    // A second wait shows that an attempt has failed and the reconnection is repeating, not just
    // starting.
    ASSERT_TRUE(processEventsUntil([&] { return waits_.size() >= 2; }));
    runOnMainThread(workspace->disconnect());
    EXPECT_EQ(workspace->status().statusCase(), Case::disconnected);
    EXPECT_TRUE(workspace->sessions().empty());
    EXPECT_FALSE(workspace->reconnectTask());
    // No attempt follows: the events of a few of the shortened waits bring no new one.
    const std::size_t seen = waits_.size();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    // Keeps the event loop turning for the 200 ms, so that an attempt left over could run and
    // record its wait; sleeping would hold it back. The fault is still set, so such an attempt
    // would fail and wait again.
    processEventsUntil([&] { return std::chrono::steady_clock::now() > until; });
    EXPECT_EQ(waits_.size(), seen);
}

} // namespace
} // namespace kelvo::test
