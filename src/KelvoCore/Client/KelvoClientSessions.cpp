// Workspace, terminal and attachment operations. Every check of the arguments runs before a
// stream is opened; a list is returned whole or not at all.
#include <KelvoCore/Client/KelvoClient.h>

#include <KelvoCore/Client/KelvoAnswerDeadline.h>

#include <KelvoProtocol/KelvoEnvelope.h>
#include <KelvoProtocol/KelvoProtocolCapability.h>
#include <KelvoProtocol/KelvoProtocolError.h>

#include <set>

namespace kelvo {
namespace {

// A catalog is accepted only if it has at least one Workspace, no repeated ID, no repeated name
// and exactly one default. Names are compared byte for byte, so "Build" and "build" may stand side
// by side. Two entries with one default pass; with none or two defaults they fail.
void checkCatalog(const std::vector<KelvoServerWorkspaceSummary>& workspaces)
{
    std::set<std::string> ids;
    std::set<std::string> names;
    int defaults = 0;
    for (const auto& workspace : workspaces) {
        if (!ids.insert(workspace.id).second || !names.insert(workspace.name).second) {
            throw KelvoProtocolError::unexpectedMessage("invalid Workspace catalog");
        }
        defaults += workspace.isDefault ? 1 : 0;
    }
    if (workspaces.empty() || defaults != 1)
        throw KelvoProtocolError::unexpectedMessage("invalid Workspace catalog");
}

} // namespace

// The public methods hand their body, the method with Here in its name, to onStrand. Code that
// already runs there awaits the Here form directly.
asio::awaitable<std::vector<KelvoTerminalSummary>> KelvoClient::listTerminals()
{
    return onStrand(listLegacyTerminalsHere());
}

// This older form asks for no Workspace and needs no session objects. Its records go to summary
// without validation, so IDs are taken as sent and a missing lifecycle is derived from the status
// text.
asio::awaitable<std::vector<KelvoTerminalSummary>> KelvoClient::listLegacyTerminalsHere()
{
    v1::Request command;
    command.mutable_list();
    const v1::Response response = co_await requestHere(std::move(command));
    std::vector<KelvoTerminalSummary> terminals;
    for (const auto& info : response.list().terminals())
        terminals.push_back(summary(info));
    co_return terminals;
}

asio::awaitable<std::vector<KelvoServerWorkspaceSummary>> KelvoClient::listWorkspaces()
{
    return onStrand(listWorkspacesHere());
}

asio::awaitable<std::vector<KelvoServerWorkspaceSummary>> KelvoClient::listWorkspacesHere()
{
    // Stands before anything is built, so an unsupported call ends without a request.
    requireSessionObjects();
    v1::Request command;
    command.mutable_list_workspaces();
    const v1::Response response = co_await requestHere(std::move(command));
    std::vector<KelvoServerWorkspaceSummary> workspaces;
    for (const auto& info : response.workspace_list().workspaces())
        workspaces.push_back(workspaceSummary(info));
    // Runs after the conversion, because each record must be valid by itself before duplicates and
    // the default are judged across the list.
    checkCatalog(workspaces);
    co_return workspaces;
}

asio::awaitable<KelvoServerWorkspaceSummary> KelvoClient::createWorkspace(std::string name)
{
    return onStrand(createWorkspaceHere(std::move(name)));
}

// The name is sent as given; the name rules in workspaceSummary apply to records that come back
// from the server, not to this argument.
asio::awaitable<KelvoServerWorkspaceSummary> KelvoClient::createWorkspaceHere(std::string name)
{
    requireSessionObjects();
    v1::Request command;
    command.mutable_create_workspace()->set_name(std::move(name));
    co_return co_await workspaceMutation(std::move(command));
}

asio::awaitable<KelvoServerWorkspaceSummary> KelvoClient::renameWorkspace(std::string id, std::string name)
{
    return onStrand(renameWorkspaceHere(std::move(id), std::move(name)));
}

asio::awaitable<KelvoServerWorkspaceSummary> KelvoClient::renameWorkspaceHere(std::string id, std::string name)
{
    requireSessionObjects();
    // Has to come before the ID is moved into the request below, since the string is no longer
    // usable after that.
    validateCanonicalUUID(id, "workspace ID");
    v1::Request command;
    auto* rename = command.mutable_rename_workspace();
    rename->set_workspace_id(std::move(id));
    rename->set_name(std::move(name));
    co_return co_await workspaceMutation(std::move(command));
}

asio::awaitable<void> KelvoClient::deleteWorkspace(std::string id) { return onStrand(deleteWorkspaceHere(std::move(id))); }

// The response carries nothing the caller needs, so returning without an exception is the only
// sign of success.
asio::awaitable<void> KelvoClient::deleteWorkspaceHere(std::string id)
{
    requireSessionObjects();
    validateCanonicalUUID(id, "workspace ID");
    v1::Request command;
    command.mutable_delete_workspace()->set_workspace_id(std::move(id));
    co_await requestHere(std::move(command));
}

asio::awaitable<std::vector<KelvoTerminalSummary>> KelvoClient::listTerminals(std::string workspaceID,
    bool includeExited)
{
    return onStrand(listTerminalsHere(std::move(workspaceID), includeExited));
}

// Each record must belong to the requested Workspace. A single foreign or malformed terminal
// throws and discards those already collected.
asio::awaitable<std::vector<KelvoTerminalSummary>> KelvoClient::listTerminalsHere(std::string workspaceID,
    bool includeExited)
{
    requireSessionObjects();
    validateCanonicalUUID(workspaceID, "workspace ID");
    v1::Request command;
    // Copied rather than moved, because every record in the answer is compared with this ID
    // afterwards.
    command.mutable_list_terminals()->set_workspace_id(workspaceID);
    command.mutable_list_terminals()->set_include_exited(includeExited);
    const v1::Response response = co_await requestHere(std::move(command));
    std::vector<KelvoTerminalSummary> terminals;
    for (const auto& info : response.terminal_list().terminals()) {
        validateTerminalInfo(info, workspaceID);
        terminals.push_back(summary(info));
    }
    co_return terminals;
}

asio::awaitable<std::vector<KelvoAttachmentSummary>> KelvoClient::listAttachments(std::string workspaceID,
    std::string terminalID)
{
    return onStrand(listAttachmentsHere(std::move(workspaceID), std::move(terminalID)));
}

// An empty terminalID asks for the attachments of the whole Workspace and is therefore exempt from
// the UUID check. The same value goes to the server and to attachmentSummary, so the filter
// requested is also the filter enforced on the answer.
asio::awaitable<std::vector<KelvoAttachmentSummary>> KelvoClient::listAttachmentsHere(std::string workspaceID,
    std::string terminalID)
{
    requireSessionObjects();
    validateCanonicalUUID(workspaceID, "workspace ID");
    if (!terminalID.empty())
        validateCanonicalUUID(terminalID, "terminal ID");
    v1::Request command;
    command.mutable_list_attachments()->set_workspace_id(workspaceID);
    command.mutable_list_attachments()->set_terminal_id(terminalID);
    const v1::Response response = co_await requestHere(std::move(command));
    std::vector<KelvoAttachmentSummary> attachments;
    for (const auto& info : response.attachment_list().attachments()) {
        attachments.push_back(attachmentSummary(info, workspaceID, terminalID));
    }
    co_return attachments;
}

asio::awaitable<KelvoTerminalSummary> KelvoClient::spawnTerminal(std::string workspaceID, KelvoSpawnOptions options)
{
    return onStrand(spawnTerminalHere(std::move(workspaceID), std::move(options)));
}

// Works with and without session objects. With them the Workspace ID must be canonical and is sent
// along; without them the request leaves the field out.
asio::awaitable<KelvoTerminalSummary> KelvoClient::spawnTerminalHere(std::string workspaceID,
    KelvoSpawnOptions options)
{
    // Decided once, so the check of the ID and the sending of it can't disagree.
    const bool withWorkspace = hasSessionObjects();
    if (withWorkspace)
        validateCanonicalUUID(workspaceID, "workspace ID");
    v1::Request command;
    auto* spawn = command.mutable_spawn();
    spawn->set_name(options.name);
    for (const auto& argument : options.arguments)
        spawn->add_argv(argument);
    spawn->set_cwd(options.workingDirectory);
    spawn->set_rows(options.rows);
    spawn->set_cols(options.columns);
    spawn->set_term(options.terminalType);
    if (withWorkspace)
        spawn->set_workspace_id(workspaceID);
    const v1::Response response = co_await requestHere(std::move(command));
    // Reading an absent protobuf message yields a default one, so without this test a reply
    // lacking the terminal would turn into a summary with an empty ID.
    if (!response.spawn().has_terminal())
        throw KelvoProtocolError::unexpectedMessage("wrong response type for spawn request");
    if (!workspaceID.empty())
        validateTerminalInfo(response.spawn().terminal(), workspaceID);
    co_return summary(response.spawn().terminal());
}

asio::awaitable<void> KelvoClient::closeTerminal(std::string id, std::string workspaceID)
{
    return onStrand(closeTerminalHere(std::move(id), std::move(workspaceID)));
}

// Without session objects the terminal ID is sent exactly as given and workspaceID is ignored.
// With them both IDs must be canonical, and a bad one throws before the request goes out.
asio::awaitable<void> KelvoClient::closeTerminalHere(std::string id, std::string workspaceID)
{
    v1::Request command;
    command.mutable_close()->set_terminal_id(id);
    if (hasSessionObjects()) {
        validateCanonicalUUID(id, "terminal ID");
        validateCanonicalUUID(workspaceID, "workspace ID");
        command.mutable_close()->set_workspace_id(workspaceID);
    }
    co_await requestHere(std::move(command));
}

asio::awaitable<void> KelvoClient::renameTerminal(std::string id, std::string workspaceID, std::string name)
{
    return onStrand(renameTerminalHere(std::move(id), std::move(workspaceID), std::move(name)));
}

// Follows the same rule as closeTerminalHere for the two IDs. The new name isn't checked here, and
// an exception from the ID checks simply drops the partly filled request.
asio::awaitable<void> KelvoClient::renameTerminalHere(std::string id, std::string workspaceID, std::string name)
{
    v1::Request command;
    auto* rename = command.mutable_rename_terminal();
    rename->set_terminal_id(id);
    rename->set_name(std::move(name));
    if (hasSessionObjects()) {
        validateCanonicalUUID(id, "terminal ID");
        validateCanonicalUUID(workspaceID, "workspace ID");
        rename->set_workspace_id(workspaceID);
    }
    co_await requestHere(std::move(command));
}

asio::awaitable<KelvoAttachedTerminal> KelvoClient::attachTerminal(std::string id, std::string workspaceID,
    bool readOnly, bool takeover,
    std::string resumeToken)
{
    return onStrand(attachTerminalHere(std::move(id), std::move(workspaceID), readOnly, takeover, std::move(resumeToken)));
}

// The attach stream stays open for the attachment; on every failure it is released, which
// cancels it.
asio::awaitable<KelvoAttachedTerminal> KelvoClient::attachTerminalHere(std::string id, std::string workspaceID,
    bool readOnly, bool takeover,
    std::string resumeToken)
{
    // Captured by the handler to keep the client alive while the deadline holds it. The handler
    // moves its captured strings on, so it can run only once.
    auto self = shared_from_this();
    return KelvoAnswerDeadline::within(strand_, "request", answerTimeout_,
        [self, id = std::move(id), workspaceID = std::move(workspaceID), readOnly, takeover,
            resumeToken = std::move(resumeToken)](std::shared_ptr<KelvoAnswerDeadline> deadline) mutable {
            return self->attachExchange(std::move(id), std::move(workspaceID), readOnly, takeover,
                std::move(resumeToken), std::move(deadline));
        });
}

// Only the wait for the attach response is limited; the events that follow come when they
// come.
asio::awaitable<KelvoAttachedTerminal> KelvoClient::attachExchange(std::string id, std::string workspaceID,
    bool readOnly, bool takeover, std::string resumeToken,
    std::shared_ptr<KelvoAnswerDeadline> deadline)
{
    // Opens a stream of its own instead of using requestHere, because the stream is part of the
    // result and must outlast the response.
    std::shared_ptr<KelvoFramedStream> stream = co_await transport_->openStream();
    deadline->watch(stream);
    // The same ID marks the request and is given to receiveResponse, which ties the answer to this
    // request.
    const std::string requestID = makeRequestID();
    v1::Request command;
    auto* attach = command.mutable_attach();
    attach->set_terminal_id(id);
    attach->set_read_only(readOnly);
    attach->set_takeover(takeover);
    attach->set_resume_token(std::move(resumeToken));
    // Read once and used three times: to fill the request, to choose the checks on the answer, and
    // in the result. All three must go by the same version. With 0, no IDs are checked and no
    // Workspace ID is sent.
    const std::uint32_t sessionObjectsVersion = selectedVersion(KelvoProtocolCapability::sessionObjects);
    if (sessionObjectsVersion != 0) {
        validateCanonicalUUID(id, "terminal ID");
        validateCanonicalUUID(workspaceID, "workspace ID");
        attach->set_workspace_id(workspaceID);
    }
    v1::WireMessage message;
    *message.mutable_request() = withRequestID(std::move(command), requestID);
    co_await stream->send(message, false);
    const v1::Response response = co_await receiveResponse(*stream, requestID);
    // Comes before any field of the attach response is read, so a result that doesn't suit an
    // attach request is dealt with first.
    KelvoEnvelope::judgeResult(v1::Request::kAttach, response);
    if (!response.attach().has_terminal())
        throw KelvoProtocolError::unexpectedMessage("wrong response type for attach request");
    // Refers into response, which has to stay alive until the last field has been copied.
    const v1::AttachResponse& accepted = response.attach();
    KelvoAttachedTerminal attached;
    // With session objects, the terminal must lie in the requested Workspace and the answer must
    // name an attachment; an older host's answer is taken without either.
    if (sessionObjectsVersion != 0) {
        validateTerminalInfo(accepted.terminal(), workspaceID);
        if (!accepted.has_attachment()) {
            throw KelvoProtocolError::unexpectedMessage("attach response has no Attachment identity");
        }
        // Only the ID is kept, but the full conversion runs for its checks: the attachment must
        // name this Workspace and this terminal, and an unknown role or state fails the attach.
        attached.attachmentID = attachmentSummary(accepted.attachment(), workspaceID, id).id;
    }
    attached.terminal = summary(accepted.terminal());
    attached.leaseID = accepted.lease_id();
    attached.resumeToken = accepted.resume_token();
    attached.readOnly = accepted.read_only();
    attached.history = accepted.history();
    // Without a snapshot in the answer the field stays unset, which differs from a snapshot with
    // empty contents.
    if (accepted.has_snapshot()) {
        const auto& snapshot = accepted.snapshot();
        attached.snapshot = KelvoTerminalSnapshot{snapshot.rows(), snapshot.cols(), snapshot.contents(),
            snapshot.alternate_screen(), snapshot.normal_contents()};
    }
    // The selected versions travel with the attachment, so whoever holds it can tell which
    // features apply without asking the client.
    attached.semanticStateVersion = selectedVersion(KelvoProtocolCapability::semanticState);
    attached.historyPagingVersion = selectedVersion(KelvoProtocolCapability::historyPaging);
    attached.clipboardWriteVersion = selectedVersion(KelvoProtocolCapability::clipboardWrite);
    attached.sessionObjectsVersion = sessionObjectsVersion;
    // Handed over last. Until here the local pointer owns the stream, so an exception from any
    // check above releases it.
    attached.stream = std::move(stream);
    co_return attached;
}

} // namespace kelvo
