/*
 * Covers workspaces, terminals and attachments, the objects that a server with the session objects
 * capability manages. The client checks on both sides of a request: identifiers and the capability
 * before a stream is opened, and the kind, format and ownership of the records after the answer.
 * Tests of the first kind compare host_->streamsOpened() before and after, and tests of the second
 * kind bend an otherwise valid answer with setResponseEdit(). The last test repeats the operations
 * on a legacy server, where terminals form one list without workspaces.
 */
#include "ClientTestSupport.h"

#include <KelvoProtocol/KelvoProtocolCapability.h>

namespace kelvo::test {
namespace {

using ClientSessionsTest = ClientTest;

const std::string missingCapability = "unexpected Kelvo message: session.objects capability was not negotiated";
// Well formed but unknown to the host, so it passes the client's format check and any failure
// comes from a later step.
const std::string someUUID = "5b0e6a7c-3c9f-4e2a-8f8d-0b6c7d8e9fa0";

TEST_F(ClientSessionsTest, WorkspacesAreListedCreatedRenamedAndDeleted)
{
    auto client = login();
    const auto listed = run(client->listWorkspaces());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed[0].isDefault);
    EXPECT_EQ(listed[0].id, host_->defaultWorkspaceID());

    const auto created = run(client->createWorkspace("Project"));
    EXPECT_EQ(created.name, "Project");
    // A workspace starts at revision 1, and the rename below raises it to 2.
    EXPECT_EQ(created.revision, 1u);
    const auto renamed = run(client->renameWorkspace(created.id, "Renamed"));
    EXPECT_EQ(renamed.name, "Renamed");
    EXPECT_EQ(renamed.revision, 2u);
    EXPECT_EQ(run(client->listWorkspaces()).size(), 2u);
    run(client->deleteWorkspace(created.id));
    EXPECT_EQ(run(client->listWorkspaces()).size(), 1u);

    // The default workspace already has this name, so the host refuses it; the malformed ID in the
    // next check is refused by the client.
    EXPECT_EQ(errorOf(client->createWorkspace("Default")), "conflict: a workspace has this name");
    EXPECT_EQ(errorOf(client->deleteWorkspace("NOT-A-UUID")),
        "unexpected Kelvo message: workspace ID is not a canonical UUID");
}

// One bad record fails the whole list: the client does not drop it and return the rest.
TEST_F(ClientSessionsTest, CatalogAndMutationRulesFailTheWholeOperation)
{
    auto client = login();
    struct Case {
        std::function<void(v1::Response&)> edit;
        std::string text;
    };
    // Builds an edit that adds a second workspace to the host's genuine list. The returned closure
    // copies its values, since it runs after this lambda has returned.
    const auto second = [](bool isDefault, std::string name, std::string id) {
        return [=](v1::Response& response) {
            auto* workspace = response.mutable_workspace_list()->add_workspaces();
            workspace->set_id(id);
            workspace->set_name(name);
            workspace->set_revision(1);
            workspace->set_is_default(isDefault);
        };
    };
    // A catalog needs at least one workspace, distinct names and exactly one default. The cases
    // break this with an empty list, a repeated "Default", two defaults and none, followed by an
    // upper-case ID and a result of another kind.
    const Case cases[] = {
        {[](v1::Response& r) { r.mutable_workspace_list()->clear_workspaces(); }, "unexpected Kelvo message: invalid Workspace catalog"},
        {second(false, "Default", someUUID), "unexpected Kelvo message: invalid Workspace catalog"},
        {second(true, "Other", someUUID), "unexpected Kelvo message: invalid Workspace catalog"},
        {[](v1::Response& r) { r.mutable_workspace_list()->mutable_workspaces(0)->set_is_default(false); },
            "unexpected Kelvo message: invalid Workspace catalog"},
        {[](v1::Response& r) {
             auto* w = r.mutable_workspace_list()->mutable_workspaces(0);
             w->set_id("0B6F1C2E-8D4A-4F7B-9A3E-5C1D2E3F4A5B");
         },
            "unexpected Kelvo message: workspace ID is not a canonical UUID"},
        {[](v1::Response& r) { r.mutable_ack(); }, "unexpected Kelvo message: wrong response type for workspace list"},
    };
    for (const auto& c : cases) {
        host_->setResponseEdit(v1::Request::kListWorkspaces, c.edit);
        EXPECT_EQ(errorOf(client->listWorkspaces()), c.text);
    }
    host_->setResponseEdit(v1::Request::kCreateWorkspace, [](v1::Response& r) { r.mutable_workspace()->clear_workspace(); });
    EXPECT_EQ(errorOf(client->createWorkspace("New")), "unexpected Kelvo message: wrong response type for workspace mutation");
    // A deletion answers without a workspace, so one that carries a record is taken as the wrong
    // kind of result.
    host_->setResponseEdit(v1::Request::kDeleteWorkspace,
        [](v1::Response& r) { r.mutable_workspace()->mutable_workspace()->set_name("x"); });
    EXPECT_EQ(errorOf(client->deleteWorkspace(host_->defaultWorkspaceID())),
        "unexpected Kelvo message: wrong response type for workspace deletion");
}

TEST_F(ClientSessionsTest, TerminalsOfAWorkspaceAreSpawnedListedRenamedAndClosed)
{
    auto client = login();
    const std::string workspace = host_->defaultWorkspaceID();
    KelvoSpawnOptions options;
    options.name = "build";
    options.arguments = {"/bin/sh", "-l"};
    options.workingDirectory = "/srv";
    options.rows = 40;
    options.columns = 120;
    const auto spawned = run(client->spawnTerminal(workspace, options));
    EXPECT_EQ(spawned.name, "build");
    EXPECT_EQ(spawned.arguments, options.arguments);
    EXPECT_EQ(spawned.workspaceID, workspace);
    EXPECT_EQ(spawned.rows, 40u);
    EXPECT_EQ(spawned.columns, 120u);
    EXPECT_EQ(spawned.lifecycle, KelvoTerminalLifecycle::running);

    // The false adds a terminal that is no longer running. It is left out of the plain list and
    // appears only when exited terminals are asked for: one entry against two.
    host_->addTerminal(workspace, "old", false);
    EXPECT_EQ(run(client->listTerminals(workspace)).size(), 1u);
    EXPECT_EQ(run(client->listTerminals(workspace, true)).size(), 2u);

    run(client->renameTerminal(spawned.id, workspace, "renamed"));
    // Closing does not remove the record; the terminal stays listed as exited, with its exit code.
    run(client->closeTerminal(spawned.id, workspace));
    const auto all = run(client->listTerminals(workspace, true));
    // The spawned terminal was created before "old" and therefore comes first in the list.
    EXPECT_EQ(all[0].customName, std::optional<std::string>("renamed"));
    EXPECT_EQ(all[0].lifecycle, KelvoTerminalLifecycle::exited);
    EXPECT_EQ(all[0].exitCode, std::optional<std::int32_t>(0));

    // The ID is well formed, so this refusal comes from the host and not from the client's own
    // check.
    EXPECT_EQ(errorOf(client->closeTerminal(someUUID, workspace)), "not_found: no such terminal");
}

TEST_F(ClientSessionsTest, IdentifierChecksComeBeforeAnyStream)
{
    auto client = login();
    // The login has used a stream already, so the test compares with this count and not with zero.
    const int streams = host_->streamsOpened();
    const std::string badWorkspace = "unexpected Kelvo message: workspace ID is not a canonical UUID";
    const std::string badTerminal = "unexpected Kelvo message: terminal ID is not a canonical UUID";
    // Without arguments the workspace ID is empty, which a server with session objects does not
    // allow.
    EXPECT_EQ(errorOf(client->spawnTerminal()), badWorkspace);
    EXPECT_EQ(errorOf(client->closeTerminal("t1")), badTerminal);
    // The terminal ID is valid here, so the check moves on to the missing workspace.
    EXPECT_EQ(errorOf(client->closeTerminal(someUUID)), badWorkspace);
    // Both IDs are bad, and the terminal's is the one reported because it is checked first.
    EXPECT_EQ(errorOf(client->renameTerminal("t1", "", "x")), badTerminal);
    EXPECT_EQ(errorOf(client->listTerminals("")), badWorkspace);
    EXPECT_EQ(errorOf(client->listAttachments(host_->defaultWorkspaceID(), "T")), badTerminal);
    EXPECT_EQ(host_->streamsOpened(), streams);
}

TEST_F(ClientSessionsTest, TerminalRecordsOfAnotherWorkspaceFailTheList)
{
    auto client = login();
    const std::string workspace = host_->defaultWorkspaceID();
    host_->addTerminal(workspace, "a");
    // The replacement is a well-formed ID, so the record fails on ownership and not on format.
    host_->setResponseEdit(v1::Request::kListTerminals, [](v1::Response& r) {
        r.mutable_terminal_list()->mutable_terminals(0)->set_workspace_id("5b0e6a7c-3c9f-4e2a-8f8d-0b6c7d8e9fa0");
    });
    EXPECT_EQ(errorOf(client->listTerminals(workspace)), "unexpected Kelvo message: Terminal belongs to the wrong Workspace");
    host_->setResponseEdit(v1::Request::kListTerminals, [](v1::Response& r) {
        r.mutable_terminal_list()->mutable_terminals(0)->set_lifecycle(v1::TERMINAL_LIFECYCLE_UNSPECIFIED);
    });
    EXPECT_EQ(errorOf(client->listTerminals(workspace)), "unexpected Kelvo message: Terminal lifecycle is unspecified");
    // A spawn answer without its terminal record is the right kind of message but useless, and is
    // reported as a wrong response type.
    host_->setResponseEdit(v1::Request::kSpawn, [](v1::Response& r) { r.mutable_spawn()->clear_terminal(); });
    EXPECT_EQ(errorOf(client->spawnTerminal(workspace)), "unexpected Kelvo message: wrong response type for spawn request");
}

TEST_F(ClientSessionsTest, AttachmentsAreListedForAWorkspaceOrTerminal)
{
    auto client = login();
    const std::string workspace = host_->defaultWorkspaceID();
    const std::string a = host_->addTerminal(workspace, "a");
    const std::string b = host_->addTerminal(workspace, "b");
    host_->addAttachment(workspace, a);
    host_->addAttachment(workspace, b);
    EXPECT_EQ(run(client->listAttachments(workspace)).size(), 2u);
    // Naming a terminal narrows the list from two attachments to the one that belongs to it.
    const auto ofA = run(client->listAttachments(workspace, a));
    ASSERT_EQ(ofA.size(), 1u);
    EXPECT_EQ(ofA[0].terminalID, a);
    EXPECT_EQ(ofA[0].role, KelvoAttachmentSummary::Role::controller);
    EXPECT_EQ(ofA[0].state, KelvoAttachmentSummary::State::live);
    // The record still belongs to the right workspace but names the other terminal, so the client
    // must compare both. b is captured by value because the edit runs later, when the host
    // answers.
    host_->setResponseEdit(v1::Request::kListAttachments, [b](v1::Response& r) {
        r.mutable_attachment_list()->mutable_attachments(0)->set_terminal_id(b);
    });
    EXPECT_EQ(errorOf(client->listAttachments(workspace, a)), "unexpected Kelvo message: Attachment ownership mismatch");
}

// An attach differs from the other requests in that its stream outlives the answer and passes to
// the caller within the result.
TEST_F(ClientSessionsTest, AttachOpensAStreamThatStaysOpen)
{
    auto client = login();
    const std::string workspace = host_->defaultWorkspaceID();
    const std::string terminal = host_->addTerminal(workspace, "shell");
    host_->addAttachment(workspace, terminal); // another controller holds the lease
    KelvoAttachedTerminal attached = run(client->attachTerminal(terminal, workspace));
    ASSERT_TRUE(attached.stream);
    EXPECT_EQ(attached.terminal.id, terminal);
    EXPECT_TRUE(attached.readOnly); // the server's decision, not the flag asked for
    EXPECT_FALSE(attached.attachmentID.empty());
    EXPECT_EQ(attached.history, "$ echo hello\r\nhello\r\n");
    EXPECT_EQ(attached.resumeToken, "resume-" + terminal);
    ASSERT_TRUE(attached.snapshot);
    // The terminal shows its alternate screen, so the snapshot carries that content and the normal
    // screen's separately.
    EXPECT_TRUE(attached.snapshot->alternateScreen);
    EXPECT_EQ(attached.snapshot->contents, "alternate");
    EXPECT_EQ(attached.snapshot->normalContents, "normal");
    EXPECT_EQ(attached.semanticStateVersion, 2u);
    EXPECT_EQ(attached.historyPagingVersion, 1u);
    EXPECT_EQ(attached.clipboardWriteVersion, 1u);
    EXPECT_EQ(attached.sessionObjectsVersion, 1u);
    const auto requests = host_->requests();
    EXPECT_EQ(requests.back().command, v1::Request::kAttach);
    // The client must not close its sending side here as it does for unary requests, or no command
    // could follow.
    EXPECT_FALSE(requests.back().endOfStream);

    // The stream is still usable: the attachment will send its commands on it.
    v1::WireMessage command;
    command.mutable_terminal_command()->set_sequence(1);
    run(attached.stream->send(command));

    // With session objects negotiated, an attach without an attachment identity is refused, even
    // though the rest of the answer is in order.
    host_->setResponseEdit(v1::Request::kAttach, [](v1::Response& r) { r.mutable_attach()->clear_attachment(); });
    EXPECT_EQ(errorOf(client->attachTerminal(terminal, workspace)),
        "unexpected Kelvo message: attach response has no Attachment identity");
    host_->setResponseEdit(v1::Request::kAttach, [](v1::Response& r) {
        // Turns the answer into an error result, whose code and message must reach the caller in
        // place of a complaint about its type.
        r.clear_attach();
        r.mutable_error()->set_code("lease_conflict");
        r.mutable_error()->set_message("held");
    });
    EXPECT_EQ(errorOf(client->attachTerminal(terminal, workspace)), "lease_conflict: held");
    host_->setResponseEdit(v1::Request::kAttach, [](v1::Response& r) { r.mutable_attach()->clear_terminal(); });
    EXPECT_EQ(errorOf(client->attachTerminal(terminal, workspace)),
        "unexpected Kelvo message: wrong response type for attach request");
}

TEST_F(ClientSessionsTest, LegacyServerKeepsOneFlatListOfTerminals)
{
    // Set before the login, because the capabilities are negotiated there and hold for the
    // connection.
    host_->setLegacyServer(true);
    auto client = login();
    const int streams = host_->streamsOpened();
    EXPECT_EQ(errorOf(client->listWorkspaces()), missingCapability);
    EXPECT_EQ(errorOf(client->createWorkspace("x")), missingCapability);
    EXPECT_EQ(errorOf(client->renameWorkspace(someUUID, "x")), missingCapability);
    // The capability is checked before the ID, so even this malformed one gives the capability
    // error.
    EXPECT_EQ(errorOf(client->deleteWorkspace("not checked")), missingCapability);
    // Listing terminals is possible on a legacy server, but not for a given workspace.
    EXPECT_EQ(errorOf(client->listTerminals(someUUID)), missingCapability);
    EXPECT_EQ(errorOf(client->listAttachments(someUUID)), missingCapability);
    EXPECT_EQ(host_->streamsOpened(), streams);

    // The same call without a workspace that fails when session objects are negotiated succeeds
    // here, and the record has no workspace either.
    const auto spawned = run(client->spawnTerminal());
    EXPECT_TRUE(spawned.workspaceID.empty());
    EXPECT_EQ(run(client->listTerminals()).size(), 1u);
    run(client->renameTerminal(spawned.id, "", "legacy"));
    KelvoAttachedTerminal attached = run(client->attachTerminal(spawned.id));
    // The missing attachment identity is an error only with session objects; here the attach
    // succeeds without one.
    EXPECT_TRUE(attached.attachmentID.empty());
    EXPECT_FALSE(attached.readOnly);
    EXPECT_EQ(attached.sessionObjectsVersion, 0u);
    run(client->closeTerminal(spawned.id));
    // The flat list includes exited terminals without being asked, so the closed one is still its
    // first entry.
    EXPECT_EQ(run(client->listTerminals())[0].lifecycle, KelvoTerminalLifecycle::exited);
}

} // namespace
} // namespace kelvo::test
