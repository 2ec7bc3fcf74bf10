// The shell operations of a host workspace and the workspace's side of a lost attachment.
#include <KelvoApp/Hosts/KelvoHostWorkspace.h>

#include <KelvoApp/Hosts/KelvoHostWorkspaceErrors.h>
#include <KelvoCore/SSH/KelvoSSHTerminalAttachment.h>
#include <KelvoCore/Support/KelvoUnicode.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <algorithm>

namespace kelvo {

asio::awaitable<void> KelvoHostWorkspace::newShell()
{
    auto self = shared_from_this();
    if (isSSH())
        co_await newSSHShell();
    else
        co_await newKelvoShell();
}

asio::awaitable<void> KelvoHostWorkspace::newSSHShell()
{
    if (!sshClient_)
        co_await connect();
    // A local copy, because sshClient_ may be reset or replaced during the awaits below. It is
    // null when connect() brought no connection, and then no shell is opened.
    std::shared_ptr<KelvoSSHClient> ssh = sshClient_;
    if (!ssh)
        co_return;
    std::exception_ptr failure = co_await openSSHShell(ssh);
    // The server ended the connection, told by no shell or told while the shell opened: a new
    // connection takes the shell.
    if (failure) {
        const bool connected = co_await ssh->isConnected();
        if (!connected) {
            // Clears sshClient_ only if it is still this client. If another connection has already
            // taken its place, connect() is skipped and the shell opens there.
            sshConnectionEnded(ssh);
            if (!sshClient_)
                co_await connect();
            ssh = sshClient_;
            if (!ssh)
                co_return;
            // One retry only; a second failure is reported below.
            failure = co_await openSSHShell(ssh);
        }
    }
    if (failure)
        handleOperationFailure(failure);
}

// Returns the error instead of throwing, so that newSSHShell() can await a new connection in
// response. Null means that the shell was opened, or was dropped because the connection had
// changed.
asio::awaitable<std::exception_ptr> KelvoHostWorkspace::openSSHShell(std::shared_ptr<KelvoSSHClient> ssh)
{
    // Numbered from the tabs listed now: with two tabs the new one is "terminal-3".
    const std::string name = "terminal-" + std::to_string(terminalTabs().size() + 1);
    std::shared_ptr<KelvoSSHTerminalAttachment> shell;
    std::exception_ptr failure;
    try {
        std::string shellName = name;
        shell = co_await ssh->openShell(std::move(shellName), 24, 80);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_return failure;
    // The host was disconnected or got another client while the shell opened. The shell belongs to
    // the old connection, so it is detached and gets no tab; null keeps the caller from trying
    // again.
    if (sshClient_ != ssh) {
        detachInBackground(std::move(shell));
        co_return nullptr;
    }
    remoteTerminals_.push_back(shell->terminal());
    auto created = makeSession(shell->terminal(), shell);
    sessions_.push_back(created);
    selectedSessionID_ = created->id();
    emit changed();
    co_return nullptr;
}

// Spawns a terminal and opens it, replacing a dead connection at most once. A protocol error is
// not retried, since a new connection would not change the server's answer.
asio::awaitable<void> KelvoHostWorkspace::newKelvoShell()
{
    if (!client_)
        co_await connect();
    std::shared_ptr<KelvoClient> client = client_;
    if (!client)
        co_return;
    std::exception_ptr failure = co_await spawnAndOpen(client);
    // A connection that died with no shell attached fails the spawn before anything noticed;
    // with no shell to resume, one new connection takes the spawn, or reports why it cannot.
    if (failure && !isProtocolError(failure) && client_ == client && !hasShellsToResume()) {
        // The dead client has to go first, so that connect() makes a new one. The condition above
        // has shown that client_ is still the one that failed, so no newer connection is dropped.
        client_.reset();
        co_await connect();
        client = client_;
        if (!client)
            co_return;
        failure = co_await spawnAndOpen(client);
    }
    if (failure) {
        handleOperationFailure(failure);
        co_return;
    }
    co_await refresh();
}

// Covers both the spawn and the opening of its tab; an error from either is returned rather than
// thrown.
asio::awaitable<std::exception_ptr> KelvoHostWorkspace::spawnAndOpen(std::shared_ptr<KelvoClient> client)
{
    std::exception_ptr failure;
    try {
        std::string workspaceID = defaultServerWorkspaceID_.value_or("");
        KelvoSpawnOptions options;
        const KelvoTerminalSummary spawned = co_await client->spawnTerminal(std::move(workspaceID), std::move(options));
        co_await open(spawned, false, false);
    } catch (...) {
        failure = std::current_exception();
    }
    co_return failure;
}

// Sessions that ended or failed to recover do not count. While one does, newKelvoShell() does not
// replace the connection itself but hands the error to handleOperationFailure().
bool KelvoHostWorkspace::hasShellsToResume() const
{
    return std::any_of(sessions_.begin(), sessions_.end(),
        [](const auto& each) { return each->status() == "running" || each->status() == "reconnecting"; });
}

void KelvoHostWorkspace::attachmentDisconnected(const std::string& terminalID, std::exception_ptr error)
{
    // A report for a tab closed in the meantime finds no session and is ignored.
    std::shared_ptr<KelvoShellSession> lost = session(terminalID);
    if (!lost)
        return;
    if (isSSH()) {
        lost->markRecoveryFailed("SSH Session 已结束");
        setErrorMessage(userText(error));
        // The check has to be awaited and this method is no coroutine, so it runs on its own. It
        // gets the client of this moment and a weak workspace, which it does not keep alive while
        // waiting.
        asio::co_spawn(KelvoMainThreadExecutor{}, forgetSSHClientIfEnded(weak_from_this(), sshClient_), asio::detached);
        return;
    }
    // Set here whatever the status was, because beginReconnection() marks only sessions that are
    // "running" and an attempt would pass over this one otherwise.
    lost->markReconnecting();
    beginReconnection(error);
}

// A shell that ended with its connection leaves no client behind: the next shell connects anew.
asio::awaitable<void> KelvoHostWorkspace::forgetSSHClientIfEnded(std::weak_ptr<KelvoHostWorkspace> weak,
    std::shared_ptr<KelvoSSHClient> ssh)
{
    if (!ssh)
        co_return;
    const bool connected = co_await ssh->isConnected();
    // One shell may end while the connection lives on, so the client is forgotten only when it is
    // really disconnected.
    if (std::shared_ptr<KelvoHostWorkspace> self = weak.lock(); self && !connected)
        self->sshConnectionEnded(ssh);
}

// Takes over input by attaching a second time with the fourth argument true. The old attachment
// stays in use until the new one replaces it, so a failed claim leaves the session as it was.
asio::awaitable<void> KelvoHostWorkspace::claimInput(std::shared_ptr<KelvoShellSession> session)
{
    auto self = shared_from_this();
    if (isSSH() || session->claimingInput() || !client_)
        co_return;
    // Blocks a second claim while this one is awaited. A failure clears the flag below, and on
    // success replaceAttachment() does.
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
    // Detached last, when the session already uses the new attachment.
    detachInBackground(std::move(old));
}

// Closes the tab without asking the server to close the terminal, unlike terminateTerminal(). A
// terminal with no session is just marked as hidden.
asio::awaitable<void> KelvoHostWorkspace::closeTab(KelvoTerminalSummary terminal)
{
    auto self = shared_from_this();
    if (auto existing = session(terminal.id))
        detachSession(existing, true);
    else
        hiddenTerminalIDs_.insert(terminal.id);
    // An SSH shell leaves the terminal list with its tab, so no hidden mark needs to remain for
    // it.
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
    // Looked up after the await, as the tab may be gone by then. The name "  build " becomes
    // "build"; a name of spaces trims to nothing and removes the custom name, so displayTitle()
    // falls back to another title.
    if (auto existing = session(terminal.id))
        existing->setCustomName(trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed));
    co_await refresh();
}

// Local state changes only after the server has closed the terminal, so a failure leaves the tab
// and the list in place. For SSH there is no server call, and the session is simply detached and
// removed from the list.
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
    // Looked up after the await, since the tab may have been closed while the server was
    // answering.
    if (auto existing = session(terminal.id))
        detachSession(existing, false);
    emit changed();
}

} // namespace kelvo
