/*
 * Checks that a client limits how long it waits for a host that accepts the connection but leaves
 * the login or later requests unanswered. Each test picks a stall mode on the fixture's host and
 * compares the resulting error text. The limit travels in the connection profile, so one setting
 * covers both phases.
 */
#include "ClientTestSupport.h"

namespace kelvo::test {
namespace {

// A host whose QUIC stack answers (keep-alives included) while its service never replies.
class ClientStalledHostTest : public ClientTest {
protected:
    // The expected error texts spell this value out as 300 ms, so both must change together.
    static constexpr std::chrono::milliseconds limit{300};

    asio::awaitable<std::shared_ptr<KelvoClient>> connectWithLimit()
    {
        KelvoConnectionProfile limited = profile();
        limited.answerTimeout = limit;
        return KelvoClient::connect(std::move(limited), ed25519Identity(), knownHosts_);
    }
};

TEST_F(ClientStalledHostTest, AnUnansweredLoginEndsWithAClearErrorAndGivesUpItsStream)
{
    host_->allowKey(ed25519Identity().authorizedKey());
    host_->setStall(KelvoTestHost::Stall::login);
    EXPECT_EQ(errorOf(connectWithLimit()), "Kelvo host did not answer the login within 300 ms");
    // The stream reset can reach the host after the client has reported its error, hence the wait.
    EXPECT_TRUE(host_->waitFor([&] { return host_->resetsSeen() == 1; }));
}

TEST_F(ClientStalledHostTest, UnansweredRequestsEndWithAClearErrorAndTheClientGoesOn)
{
    host_->allowKey(ed25519Identity().authorizedKey());
    std::shared_ptr<KelvoClient> client = run(connectWithLimit());
    const std::string workspaceID = host_->defaultWorkspaceID();
    const std::string terminalID = host_->addTerminal(workspaceID, "shell");
    // The stall starts only after login and setup, which need answers.
    host_->setStall(KelvoTestHost::Stall::requests);
    const std::string noAnswer = "Kelvo host did not answer the request within 300 ms";
    EXPECT_EQ(errorOf(client->listWorkspaces()), noAnswer);
    EXPECT_EQ(errorOf(client->attachTerminal(terminalID, workspaceID)), noAnswer);
    EXPECT_EQ(errorOf(client->statFile((host_->fileRoot() / "missing").string())), noAnswer);

    // The same client must work again: a timed-out request may not end the connection.
    host_->setStall(KelvoTestHost::Stall::none);
    EXPECT_EQ(run(client->listWorkspaces()).size(), 1u);
}

} // namespace
} // namespace kelvo::test
