// State, connecting, reading the server, tabs and attaching.
#include <KelvoApp/Hosts/KelvoHostWorkspace.h>

#include <KelvoApp/Hosts/KelvoHostWorkspaceErrors.h>
#include <KelvoApp/Support/KelvoSettingsUserDefaults.h>
#include <KelvoCore/Attachment/KelvoTerminalAttachment.h>
#include <KelvoProtocol/KelvoProtocolCapability.h>
#include <KelvoProtocol/KelvoProtocolError.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>

namespace kelvo {

// The saved projects and selection are restored here, before there is a connection. host_ is
// declared before remoteTextCache_, so host_.id is already set when the cache is built from it.
KelvoHostWorkspace::KelvoHostWorkspace(KelvoHostProfile host, KelvoKeychain keychain,
    std::shared_ptr<QSettings> defaults, KelvoIdentityUnlocked identityUnlocked, Options options)
    : host_(std::move(host))
    , keychain_(std::move(keychain))
    , projectStore_(defaults)
    , identityUnlocked_(std::move(identityUnlocked))
    , options_(std::move(options))
    , remoteTextCache_(std::make_unique<KelvoRemoteTextCache>(host_.id))
{
    const KelvoRemoteWorkspaceSnapshot snapshot = projectStore_.load(host_.id);
    remoteProjects_ = snapshot.projects;
    selectedRemoteProjectID_ = snapshot.selectedProjectID;
    // Single shot, so one start gives one save, by default 1000 ms later.
    positionSave_.setSingleShot(true);
    positionSave_.setInterval(options_.positionSaveDelay);
    QObject::connect(&positionSave_, &QTimer::timeout, this, &KelvoHostWorkspace::saveRemoteProjects);
}

KelvoHostWorkspace::~KelvoHostWorkspace()
{
    // The timer dies with this object and could no longer fire, so a save still waiting is made
    // now.
    if (positionSave_.isActive())
        saveRemoteProjects();
}

KelvoWorkspaceFactory KelvoHostWorkspace::factory(KelvoTerminalBridgeViewFactory terminalViews)
{
    // The view factory is captured by value because the returned function outlives this call.
    // Setting sshDefaults keeps SSH host keys in the user's settings; without it connect() falls
    // back to a store in memory.
    return [terminalViews](const KelvoHostProfile& host, const KelvoKeychain& keychain,
               const std::shared_ptr<QSettings>& defaults,
               KelvoIdentityUnlocked identityUnlocked) -> std::shared_ptr<KelvoAppModelWorkspace> {
        Options options;
        options.sshDefaults = std::make_shared<KelvoSettingsUserDefaults>(defaults);
        options.terminalViews = terminalViews;
        return std::make_shared<KelvoHostWorkspace>(host, keychain, defaults, std::move(identityUnlocked),
            std::move(options));
    };
}

bool KelvoHostWorkspace::isSSH() const { return host_.connectionProtocol == KelvoHostProtocol::ssh; }

void KelvoHostWorkspace::setStatus(KelvoWorkspaceStatus status)
{
    // The value is stored before the signal, so a slot that reads status() sees the new one. The
    // signal is sent even when the status is the same.
    status_ = std::move(status);
    emit changed();
}

void KelvoHostWorkspace::setErrorMessage(std::optional<std::string> message)
{
    errorMessage_ = std::move(message);
    emit changed();
}

void KelvoHostWorkspace::setReadOnlyInputWarning(std::optional<std::string> warning)
{
    readOnlyInputWarning_ = std::move(warning);
    emit changed();
}

bool KelvoHostWorkspace::showsShellWorkspace() const
{
    // Reconnecting counts as well, so the shells stay on view while a lost connection is restored.
    const auto statusCase = status_.statusCase();
    return statusCase == KelvoWorkspaceStatus::Case::connected || statusCase == KelvoWorkspaceStatus::Case::reconnecting;
}

// ---- Connecting ---------------------------------------------------------------------------------

asio::awaitable<void> KelvoHostWorkspace::connect()
{
    // The coroutine itself holds only a raw this, so self keeps the workspace alive across each
    // wait. It is taken when the body starts, not at the call: the caller must hold the workspace
    // until then.
    auto self = shared_from_this();
    using Case = KelvoWorkspaceStatus::Case;
    const Case current = status_.statusCase();
    // A host whose connection was found ended and dropped is connected again.
    const bool clientDropped = current == Case::connected && (isSSH() ? !sshClient_ : !client_);
    // A call during a running connect returns at once and does not wait for the first. The status
    // connected with a null client goes on.
    if ((current == Case::connecting || current == Case::connected || current == Case::reconnecting)
        && !clientDropped)
        co_return;
    // Set before the first co_await, so a second connect() already finds connecting and returns.
    setStatus(KelvoWorkspaceStatus::connecting());
    // A disconnect while this waits makes its result stale: it is released, never stored.
    const std::uint64_t generation = connectionGeneration_;
    std::exception_ptr failure;
    try {
        // The unlocked identity is kept until disconnect() clears it, so a connect after a failure
        // does not go to the keychain again.
        if (!unlockedIdentity_) {
            std::string reason = "解锁用于连接 " + host_.name + " 的私钥";
            KelvoIdentity identity = co_await keychain_.identity(host_.keyID, std::move(reason));
            // Leaving before the store matters: otherwise the identity that disconnect() dropped
            // would be back.
            if (generation != connectionGeneration_)
                co_return;
            unlockedIdentity_ = identity;
            if (identityUnlocked_)
                identityUnlocked_(host_.keyID, identity.authorizedKey());
        }
        const KelvoIdentity identity = *unlockedIdentity_;
        if (isSSH()) {
            // The fallback store is new on each connect, so nothing kept in it reaches the next
            // one.
            std::shared_ptr<KelvoUserDefaults> sshDefaults = options_.sshDefaults ? options_.sshDefaults : std::make_shared<KelvoInMemoryUserDefaults>();
            std::string address = host_.host;
            std::string username = host_.username;
            std::shared_ptr<KelvoSSHClient> ssh = co_await KelvoSSHClient::connect(std::move(address), host_.port, std::move(username), identity, std::move(sshDefaults));
            // Disconnected while connecting: disconnect() never saw this client, so it is closed
            // here.
            if (generation != connectionGeneration_) {
                co_await ssh->close();
                co_return;
            }
            sshClient_ = std::move(ssh);
            // No terminal list is read over SSH, so what an earlier connection left is cleared.
            remoteTerminals_.clear();
            defaultServerWorkspaceID_.reset();
            hiddenTerminalIDs_.clear();
            setStatus(KelvoWorkspaceStatus::connected());
        } else {
            std::shared_ptr<KelvoClient> client = co_await makeClient(identity);
            // The terminals are read before client_ is set, so a server whose list cannot be read
            // never becomes the current client.
            const ServerSessionSnapshot snapshot = co_await fetchServerSessionSnapshot(client);
            if (generation != connectionGeneration_)
                co_return;
            client_ = client;
            apply(snapshot);
            hiddenTerminalIDs_.clear();
            setStatus(KelvoWorkspaceStatus::connected());
            // The ids the server lists go to resumeWaitingSessions. It runs inside the try, so a
            // throw from it turns the connected status into failed.
            std::set<std::string> active;
            for (const auto& terminal : snapshot.allTerminals)
                active.insert(terminal.id);
            co_await resumeWaitingSessions(std::move(client), std::move(active));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure that arrives after a disconnect is dropped; it would otherwise replace the
    // disconnected status with an error the user no longer cares about.
    if (failure && generation == connectionGeneration_) {
        const std::string text = userText(failure);
        setStatus(KelvoWorkspaceStatus::failed(text));
        setErrorMessage(text);
    }
}

asio::awaitable<std::shared_ptr<KelvoClient>> KelvoHostWorkspace::makeClient(KelvoIdentity identity)
{
    KelvoConnectionProfile profile{host_.host, host_.port, host_.username, KelvoHostTrustPolicy::acceptNew, options_.idleTimeout};
    auto knownHosts = std::make_shared<KelvoKnownHosts>(options_.knownHostsFile);
    co_return co_await KelvoClient::connect(std::move(profile), std::move(identity), std::move(knownHosts));
}

asio::awaitable<KelvoHostWorkspace::ServerSessionSnapshot> KelvoHostWorkspace::fetchServerSessionSnapshot(
    std::shared_ptr<KelvoClient> client)
{
    const auto& negotiated = client->negotiatedProtocol();
    ServerSessionSnapshot snapshot;
    // Servers without version 1 of this capability, or with no negotiated protocol, are asked for
    // one flat terminal list instead.
    if (negotiated && negotiated->has(std::string(KelvoProtocolCapability::sessionObjects), 1)) {
        const std::vector<KelvoServerWorkspaceSummary> workspaces = co_await client->listWorkspaces();
        const auto found = std::find_if(workspaces.begin(), workspaces.end(), [](const auto& w) { return w.isDefault; });
        // A server that offers workspaces must mark one as default. None is a protocol error,
        // which refresh() shows as a message without reconnecting.
        if (found == workspaces.end())
            throw KelvoProtocolError::unexpectedMessage("invalid Workspace catalog");
        snapshot.usesObjects = true;
        snapshot.defaultWorkspaceID = found->id;
        std::string workspaceID = found->id;
        snapshot.visibleTerminals = co_await client->listTerminals(std::move(workspaceID), false);
    } else {
        snapshot.visibleTerminals = co_await client->listTerminals();
    }
    snapshot.allTerminals = snapshot.visibleTerminals;
    co_return snapshot;
}

void KelvoHostWorkspace::apply(const ServerSessionSnapshot& snapshot)
{
    // Reset when the server has no session objects, so an id from an earlier snapshot is not kept.
    defaultServerWorkspaceID_ = snapshot.usesObjects ? snapshot.defaultWorkspaceID : std::nullopt;
    remoteTerminals_ = snapshot.visibleTerminals;
    emit changed();
}

asio::awaitable<void> KelvoHostWorkspace::refresh()
{
    auto self = shared_from_this();
    if (isSSH())
        co_return;
    // connect() publishes its own failures, so nothing is left to handle here.
    if (!client_) {
        co_await connect();
        co_return;
    }
    std::shared_ptr<KelvoClient> client = client_;
    std::exception_ptr failure;
    try {
        const ServerSessionSnapshot snapshot = co_await fetchServerSessionSnapshot(client);
        // The client may have been dropped or replaced during the wait; a list from the old one is
        // then discarded.
        if (client_ == client)
            apply(snapshot);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        handleOperationFailure(failure);
}

asio::awaitable<void> KelvoHostWorkspace::disconnect()
{
    auto self = shared_from_this();
    // Bumped before anything waits, so a connect or open suspended now finds itself stale when it
    // resumes.
    ++connectionGeneration_;
    // The reconnection is cancelled and waited for before the sessions are taken, so it cannot go
    // on working on them during the teardown.
    if (std::shared_ptr<KelvoMainThreadTask> task = std::exchange(reconnectTask_, nullptr)) {
        task->cancel();
        co_await task->wait();
    }
    // sessions_ is empty from here on, while the local copy keeps the sessions alive until their
    // detaches are done or the grace is over.
    const auto sessions = std::exchange(sessions_, {});
    std::vector<std::shared_ptr<KelvoTerminalAttaching>> attachments;
    for (const auto& session : sessions) {
        if (session->hasTerminalBridge())
            session->terminalBridge()->stopReceiving();
        attachments.push_back(session->attachment());
    }
    // The detaches travel over the connection, so this must come before the client is released.
    co_await detachWithinGrace(std::move(attachments), options_.detachGrace);
    selectedSessionID_.reset();
    remoteTerminals_.clear();
    defaultServerWorkspaceID_.reset();
    hiddenTerminalIDs_.clear();
    client_.reset();
    if (std::shared_ptr<KelvoSSHClient> ssh = std::exchange(sshClient_, nullptr))
        co_await ssh->close();
    unlockedIdentity_.reset();
    setStatus(KelvoWorkspaceStatus::disconnected());
}

// Three ways out. Over SSH there is no reconnection, so the status becomes failed. A protocol
// error leaves the connection in use and only shows its text. Anything else counts as a lost
// connection and starts the reconnection.
void KelvoHostWorkspace::handleOperationFailure(std::exception_ptr error)
{
    const std::string text = userText(error);
    if (isSSH()) {
        setStatus(KelvoWorkspaceStatus::failed(text));
        setErrorMessage(text);
    } else if (isProtocolError(error)) {
        setErrorMessage(text);
    } else {
        beginReconnection(error);
    }
}

// ---- Tabs and attaching -------------------------------------------------------------------------

std::vector<KelvoTerminalSummary> KelvoHostWorkspace::terminalTabs() const
{
    std::vector<KelvoTerminalSummary> attached;
    for (const auto& session : sessions_)
        attached.push_back(session->terminal());
    return mergeTerminalTabs(remoteTerminals_, attached, hiddenTerminalIDs_);
}

std::vector<KelvoTerminalSummary> KelvoHostWorkspace::mergeTerminalTabs(const std::vector<KelvoTerminalSummary>& remote,
    const std::vector<KelvoTerminalSummary>& attached, const std::set<std::string>& hiddenIDs)
{
    // The first summary of an id wins, and remote ones come first. With remote a, b, attached b, c
    // and hidden a, the tabs are b from the remote list, then c.
    std::set<std::string> seen;
    std::vector<KelvoTerminalSummary> tabs;
    for (const auto* list : {&remote, &attached}) {
        for (const auto& summary : *list) {
            if (!hiddenIDs.contains(summary.id) && seen.insert(summary.id).second)
                tabs.push_back(summary);
        }
    }
    return tabs;
}

std::shared_ptr<KelvoShellSession> KelvoHostWorkspace::session(const std::string& terminalID) const
{
    for (const auto& session : sessions_) {
        if (session->id() == terminalID)
            return session;
    }
    return nullptr;
}

std::shared_ptr<KelvoShellSession> KelvoHostWorkspace::selectedSession() const
{
    return selectedSessionID_ ? session(*selectedSessionID_) : nullptr;
}

asio::awaitable<void> KelvoHostWorkspace::selectTerminal(KelvoTerminalSummary terminal)
{
    auto self = shared_from_this();
    if (auto existing = session(terminal.id)) {
        selectedSessionID_ = existing->id();
        emit changed();
        co_return;
    }
    std::exception_ptr failure;
    try {
        // No takeover, and read-only: choosing a tab does not take the input away from whoever
        // holds it.
        co_await open(terminal, false, true);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        handleOperationFailure(failure);
}

std::shared_ptr<KelvoTerminalAttaching> KelvoHostWorkspace::startAttachment(KelvoAttachedTerminal attached) const
{
    attached.historyAnswerWait = options_.historyAnswerWait;
    return KelvoTerminalAttachment::start(KelvoMainThreadExecutor{}, std::move(attached));
}

asio::awaitable<void> KelvoHostWorkspace::open(KelvoTerminalSummary terminal, bool takeover, bool readOnly)
{
    auto self = shared_from_this();
    // An open already under way for this terminal is waited for, so one attachment is made.
    if (auto pending = opening_.find(terminal.id); pending != opening_.end()) {
        // Copied out of the map, because the first open erases its entry before it finishes the
        // marker.
        std::shared_ptr<KelvoMainThreadTask> first = pending->second;
        co_await first->wait();
    }
    // After a wait this finds the session the first open made. If that one failed, this call goes
    // on and attaches by itself.
    if (auto existing = session(terminal.id)) {
        selectedSessionID_ = existing->id();
        emit changed();
        co_return;
    }
    if (!client_)
        co_return;
    std::shared_ptr<KelvoClient> client = client_;
    const std::uint64_t generation = connectionGeneration_;
    // Registered before the wait below, so another open of this terminal finds it.
    auto marker = std::make_shared<KelvoMainThreadTask>();
    opening_[terminal.id] = marker;
    std::optional<KelvoAttachedTerminal> attached;
    std::exception_ptr failure;
    try {
        std::string id = terminal.id;
        std::string workspaceID = terminal.workspaceID;
        std::string noToken;
        attached = co_await client->attachTerminal(std::move(id), std::move(workspaceID), readOnly, takeover, std::move(noToken));
    } catch (...) {
        failure = std::current_exception();
    }
    // Done on failure too, or the waiting opens would never wake. Erasing first means they find no
    // finished marker in the map.
    opening_.erase(terminal.id);
    marker->finish();
    if (failure) {
        if (!isProtocolError(failure) && generation == connectionGeneration_)
            beginReconnection(failure);
        std::rethrow_exception(failure);
    }
    // Started even if the result is stale by now, because the host has already attached it and the
    // detach below needs an attachment to send it.
    std::shared_ptr<KelvoTerminalAttaching> attachment = startAttachment(std::move(*attached));
    // Disconnected or reconnected meanwhile: this attachment belongs to no one.
    if (generation != connectionGeneration_ || client_ != client) {
        detachInBackground(std::move(attachment));
        co_return;
    }
    auto created = makeSession(terminal, attachment);
    // Opening a terminal again brings back a tab that was closed and hidden.
    hiddenTerminalIDs_.erase(terminal.id);
    sessions_.push_back(created);
    selectedSessionID_ = created->id();
    emit changed();
}

std::shared_ptr<KelvoShellSession> KelvoHostWorkspace::makeSession(KelvoTerminalSummary terminal,
    std::shared_ptr<KelvoTerminalAttaching> attachment)
{
    // Weak, because this workspace owns the session that holds the callbacks; a shared pointer
    // here would be a cycle that frees neither.
    std::weak_ptr<KelvoHostWorkspace> weak = weak_from_this();
    KelvoShellSession::Callbacks callbacks{
        [weak](const std::string& terminalID, std::exception_ptr error) {
            if (auto self = weak.lock())
                self->attachmentDisconnected(terminalID, error);
        },
        [weak] {
            if (auto self = weak.lock())
                emit self->changed();
        },
        [weak](const std::string& title) {
            if (auto self = weak.lock())
                self->setReadOnlyInputWarning("“" + title + "”当前为只读模式。点击标签上的眼睛图标接管编辑权后即可输入。");
        },
        options_.terminalViews};
    return std::make_shared<KelvoShellSession>(std::move(terminal), std::move(attachment), std::move(callbacks));
}

void KelvoHostWorkspace::detachSession(const std::shared_ptr<KelvoShellSession>& session, bool hideTab)
{
    if (session->hasTerminalBridge())
        session->terminalBridge()->stopReceiving();
    detachInBackground(session->attachment());
    // Copied because session may refer to an element of sessions_, which the erase below moves or
    // destroys. After it only the id is used.
    const std::string id = session->id();
    std::erase_if(sessions_, [&](const auto& each) { return each->id() == id; });
    // remoteTerminals_ may still list the terminal, and without the hidden id its tab would stay.
    if (hideTab)
        hiddenTerminalIDs_.insert(id);
    if (selectedSessionID_ == id) {
        // The last remaining session is selected: with a, b, c open and b selected, closing b
        // selects c.
        selectedSessionID_ = sessions_.empty() ? std::nullopt : std::optional<std::string>(sessions_.back()->id());
    }
    emit changed();
}

// A detach is written after the input queued before it, which waits for the host's credit; a
// host that stops reading would hold a closing tab for ever. The attachment lives on here until
// the host takes the detach or the connection ends.
void KelvoHostWorkspace::detachInBackground(std::shared_ptr<KelvoTerminalAttaching> attachment,
    std::shared_ptr<asio::steady_timer> allDetached, std::shared_ptr<std::size_t> left)
{
    asio::co_spawn(KelvoMainThreadExecutor{}, detachThenCount(std::move(attachment), std::move(allDetached), std::move(left)),
        asio::detached);
}

asio::awaitable<void> KelvoHostWorkspace::detachThenCount(std::shared_ptr<KelvoTerminalAttaching> attachment,
    std::shared_ptr<asio::steady_timer> allDetached, std::shared_ptr<std::size_t> left)
{
    co_await attachment->detach();
    // left is null for a single detach nobody waits for. The count needs no lock, since these
    // coroutines run on the main thread.
    if (left && --*left == 0)
        allDetached->cancel();
}

asio::awaitable<void> KelvoHostWorkspace::detachWithinGrace(std::vector<std::shared_ptr<KelvoTerminalAttaching>> attachments,
    std::chrono::milliseconds grace)
{
    if (attachments.empty())
        co_return;
    // The timer serves as the signal: it expires after the grace, or the last detach cancels it.
    // With three attachments the count goes 3, 2, 1, 0 and the wait ends early; if one hangs, it
    // ends after the grace and that detach goes on in the background.
    auto allDetached = std::make_shared<asio::steady_timer>(KelvoMainThreadExecutor{}, grace);
    auto left = std::make_shared<std::size_t>(attachments.size());
    for (auto& attachment : attachments)
        detachInBackground(std::move(attachment), allDetached, left);
    // A cancel only ends waits already begun. Had all detached by now, waiting would take the full
    // grace.
    if (*left == 0)
        co_return;
    // A cancelled wait reports an error, which would be thrown without this redirect.
    std::error_code ignored;
    co_await allDetached->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

} // namespace kelvo
