// The shell operations of a host workspace and the workspace's side of a lost attachment.
#include <KelvoApp/Hosts/KelvoHostWorkspace.h>

#include <KelvoApp/Hosts/KelvoHostWorkspaceErrors.h>
#include <KelvoCore/SSH/KelvoSSHTerminalAttachment.h>
#include <KelvoCore/Support/KelvoUnicode.h>

#include <algorithm>

namespace kelvo {

asio::awaitable<void> KelvoHostWorkspace::newShell()
{
    auto self = shared_from_this();
    std::exception_ptr failure;
    if (isSSH()) {
        if (!sshClient_)
            co_await connect();
        std::shared_ptr<KelvoSSHClient> ssh = sshClient_;
        if (!ssh)
            co_return;
        const std::string name = "terminal-" + std::to_string(terminalTabs().size() + 1);
        std::shared_ptr<KelvoSSHTerminalAttachment> shell;
        try {
            std::string shellName = name;
            shell = co_await ssh->openShell(std::move(shellName), 24, 80);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            handleOperationFailure(failure);
            co_return;
        }
        if (sshClient_ != ssh) {
            detachInBackground(std::move(shell));
            co_return;
        }
        remoteTerminals_.push_back(shell->terminal());
        auto created = makeSession(shell->terminal(), shell);
        sessions_.push_back(created);
        selectedSessionID_ = created->id();
        emit changed();
        co_return;
    }
    if (!client_)
        co_await connect();
    std::shared_ptr<KelvoClient> client = client_;
    if (!client)
        co_return;
    try {
        std::string workspaceID = defaultServerWorkspaceID_.value_or("");
        KelvoSpawnOptions options;
        const KelvoTerminalSummary spawned = co_await client->spawnTerminal(std::move(workspaceID), std::move(options));
        co_await open(spawned, false, false);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        handleOperationFailure(failure);
        co_return;
    }
    co_await refresh();
}

void KelvoHostWorkspace::attachmentDisconnected(const std::string& terminalID, std::exception_ptr error)
{
    std::shared_ptr<KelvoShellSession> lost = session(terminalID);
    if (!lost)
        return;
    if (isSSH()) {
        lost->markRecoveryFailed("SSH Session 已结束");
        setErrorMessage(userText(error));
        return;
    }
    lost->markReconnecting();
    beginReconnection(error);
}

asio::awaitable<void> KelvoHostWorkspace::claimInput(std::shared_ptr<KelvoShellSession> session)
{
    auto self = shared_from_this();
    if (isSSH() || session->claimingInput() || !client_)
        co_return;
    session->setClaimingInput(true);
    emit changed();
    std::shared_ptr<KelvoTerminalAttaching> old = session->attachment();
    std::shared_ptr<KelvoClient> client = client_;
    std::optional<KelvoAttachedTerminal> attached;
    std::exception_ptr failure;
    try {
        std::string id = session->id();
        std::string workspaceID = session->terminal().workspaceID;
        std::string noToken;
        attached = co_await client->attachTerminal(std::move(id), std::move(workspaceID), false, true, std::move(noToken));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        session->setClaimingInput(false);
        emit changed();
        handleOperationFailure(failure);
        co_return;
    }
    std::shared_ptr<KelvoTerminalAttaching> taken = startAttachment(std::move(*attached));
    // The tab was closed or the host disconnected meanwhile: nobody would detach it later.
    if (this->session(session->id()) != session || client_ != client) {
        detachInBackground(std::move(taken));
        co_return;
    }
    session->replaceAttachment(taken);
    detachInBackground(std::move(old));
}

asio::awaitable<void> KelvoHostWorkspace::closeTab(KelvoTerminalSummary terminal)
{
    auto self = shared_from_this();
    if (auto existing = session(terminal.id))
        detachSession(existing, true);
    else
        hiddenTerminalIDs_.insert(terminal.id);
    if (isSSH()) {
        std::erase_if(remoteTerminals_, [&](const auto& each) { return each.id == terminal.id; });
        hiddenTerminalIDs_.erase(terminal.id);
    }
    emit changed();
    co_return;
}

asio::awaitable<void> KelvoHostWorkspace::renameTerminal(KelvoTerminalSummary terminal, std::string name)
{
    auto self = shared_from_this();
    if (isSSH() || !client_)
        co_return;
    std::shared_ptr<KelvoClient> client = client_;
    const std::string trimmed = KelvoUnicode::trimmingWhitespaceAndNewlines(name);
    std::exception_ptr failure;
    try {
        std::string id = terminal.id;
        std::string workspaceID = terminal.workspaceID;
        std::string newName = trimmed;
        co_await client->renameTerminal(std::move(id), std::move(workspaceID), std::move(newName));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        handleOperationFailure(failure);
        co_return;
    }
    if (auto existing = session(terminal.id))
        existing->setCustomName(trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed));
    co_await refresh();
}

asio::awaitable<void> KelvoHostWorkspace::terminateTerminal(KelvoTerminalSummary terminal)
{
    auto self = shared_from_this();
    if (isSSH()) {
        if (auto existing = session(terminal.id))
            detachSession(existing, false);
        std::erase_if(remoteTerminals_, [&](const auto& each) { return each.id == terminal.id; });
        emit changed();
        co_return;
    }
    if (!client_)
        co_return;
    std::shared_ptr<KelvoClient> client = client_;
    std::exception_ptr failure;
    try {
        std::string id = terminal.id;
        std::string workspaceID = terminal.workspaceID;
        co_await client->closeTerminal(std::move(id), std::move(workspaceID));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        handleOperationFailure(failure);
        co_return;
    }
    std::erase_if(remoteTerminals_, [&](const auto& each) { return each.id == terminal.id; });
    hiddenTerminalIDs_.erase(terminal.id);
    if (auto existing = session(terminal.id))
        detachSession(existing, false);
    emit changed();
}

} // namespace kelvo
