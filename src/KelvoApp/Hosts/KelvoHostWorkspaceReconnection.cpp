// Reconnection of a host of the own protocol after a lost connection.
#include <KelvoApp/Hosts/KelvoHostWorkspace.h>

#include <KelvoApp/Hosts/KelvoHostWorkspaceErrors.h>
#include <KelvoProtocol/KelvoProtocolError.h>

#include <set>
#include <utility>

namespace kelvo {

// Attempts 1 to 5 wait 250 ms, 500 ms, 1 s, 2 s and 4 s. From attempt 6 on the shift gives 8 s,
// which the cap cuts to 5 s. The clamp keeps the shift between 0 and 5, so attempt 0 waits 250 ms
// and a huge attempt number cannot overflow.
std::uint64_t KelvoHostWorkspace::reconnectDelayNanoseconds(std::int64_t attempt)
{
    const std::int64_t exponent = std::clamp<std::int64_t>(attempt - 1, 0, 5);
    const std::uint64_t wait = 250'000'000ull << exponent;
    return std::min<std::uint64_t>(wait, 5'000'000'000ull);
}

// Takes a report of a lost connection: marks the running sessions, drops the client and starts the
// retry task unless one is already running. It does not wait; reconnectAfter() does that.
void KelvoHostWorkspace::beginReconnection(std::exception_ptr error)
{
    // A new client needs the unlocked identity, so without it the loss ends in the failed status
    // instead of a retry loop.
    if (!unlockedIdentity_) {
        const std::string text = userText(error);
        client_.reset();
        setStatus(KelvoWorkspaceStatus::failed(text));
        setErrorMessage(text);
        return;
    }
    for (const auto& session : sessions_) {
        // An attempt picks up just the sessions with status "reconnecting", so a session that had
        // already ended is left as it is.
        if (session->status() == "running")
            session->markReconnecting();
    }
    client_.reset();
    // Several shells may report the same loss. The sessions are marked before this check, so a
    // later report still adds them to the running task.
    if (reconnectTask_)
        return;
    setStatus(KelvoWorkspaceStatus::reconnecting(1));
    // The task gets a weak pointer, so a task that has not begun yet does not keep the workspace
    // alive.
    std::weak_ptr<KelvoHostWorkspace> weak = weak_from_this();
    reconnectTask_ = KelvoMainThreadTask::start(
        [weak](std::shared_ptr<KelvoMainThreadTask> task) { return runReconnection(weak, std::move(task)); });
}

// The task is started with no strong reference. Once the lock succeeds, self in this coroutine's
// frame keeps the workspace alive until reconnectSessions() returns.
asio::awaitable<void> KelvoHostWorkspace::runReconnection(std::weak_ptr<KelvoHostWorkspace> weak,
    std::shared_ptr<KelvoMainThreadTask> task)
{
    if (std::shared_ptr<KelvoHostWorkspace> self = weak.lock())
        co_await self->reconnectSessions(std::move(task));
}

// The comparison stops an old, cancelled task that finishes late from clearing a newer one.
void KelvoHostWorkspace::endReconnection(const std::shared_ptr<KelvoMainThreadTask>& task)
{
    if (reconnectTask_ == task)
        reconnectTask_.reset();
}

// Tries until an attempt succeeds, the server refuses, or the task is cancelled. The other exits
// clear reconnectTask_ through endReconnection(); on success reconnectAttempt() has already done
// it.
asio::awaitable<void> KelvoHostWorkspace::reconnectSessions(std::shared_ptr<KelvoMainThreadTask> task)
{
    if (!unlockedIdentity_) {
        setStatus(KelvoWorkspaceStatus::failed("私钥已锁定，需要重新连接"));
        endReconnection(task);
        co_return;
    }
    // A copy, so the attempts do not depend on unlockedIdentity_ staying set across the waits.
    const KelvoIdentity identity = *unlockedIdentity_;
    for (std::int64_t attempt = 1;; ++attempt) {
        if (task->cancelled()) {
            endReconnection(task);
            co_return;
        }
        setStatus(KelvoWorkspaceStatus::reconnecting(static_cast<int>(std::min<std::int64_t>(attempt, INT32_MAX))));
        std::string failureText;
        const AttemptOutcome outcome = co_await reconnectAttempt(identity, *task, failureText);
        if (outcome == AttemptOutcome::succeeded)
            co_return;
        if (outcome == AttemptOutcome::protocolFailure) {
            setStatus(KelvoWorkspaceStatus::failed(failureText));
            setErrorMessage(failureText);
            endReconnection(task);
            co_return;
        }
        const std::chrono::nanoseconds delay(reconnectDelayNanoseconds(attempt));
        // Decided before the co_await: g++ 12 calls both arms of a conditional inside one, and
        // the application sets no reconnectWait.
        const std::chrono::nanoseconds wait = options_.reconnectWait ? options_.reconnectWait(delay) : delay;
        // A false result means the wait did not run its course, so the loop ends without another
        // attempt or a new status.
        if (!co_await task->sleep(wait)) {
            endReconnection(task);
            co_return;
        }
    }
}

// Builds a client and attaches the waiting sessions to it, collecting the results in local lists.
// The workspace is changed only at the end, with no co_await in between, so a failed attempt
// leaves client_ and the sessions as they were.
asio::awaitable<KelvoHostWorkspace::AttemptOutcome> KelvoHostWorkspace::reconnectAttempt(KelvoIdentity identity,
    const KelvoMainThreadTask& task, std::string& failureText)
{
    std::shared_ptr<KelvoClient> client;
    ServerSessionSnapshot snapshot;
    std::exception_ptr failure;
    try {
        client = co_await makeClient(std::move(identity));
        snapshot = co_await fetchServerSessionSnapshot(client);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A lost connection may work on the next try, while a refusal by the server would probably
        // repeat, so only the former is retried.
        if (!isProtocolError(failure))
            co_return AttemptOutcome::retry;
        failureText = userText(failure);
        co_return AttemptOutcome::protocolFailure;
    }
    std::set<std::string> active;
    for (const auto& terminal : snapshot.allTerminals)
        active.insert(terminal.id);
    std::vector<std::pair<std::shared_ptr<KelvoShellSession>, std::shared_ptr<KelvoTerminalAttaching>>> attachments;
    std::vector<std::pair<std::shared_ptr<KelvoShellSession>, std::string>> failures;
    bool lost = false;
    // A copy, because sessions_ may change while reattach() is awaited and that would invalidate
    // the iterators.
    const auto waiting = sessions_;
    for (const auto& session : waiting) {
        if (session->status() != "reconnecting")
            continue;
        if (!active.contains(session->id())) {
            failures.emplace_back(session, "terminal is no longer active on the server");
            continue;
        }
        try {
            attachments.emplace_back(session, co_await reattach(*client, *session));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure && isProtocolError(failure)) {
            failures.emplace_back(session, userText(failure));
            // A protocol error concerns this session alone. Left set, it would make the next
            // session, even one attached well, count as failed too.
            failure = nullptr;
        } else if (failure) {
            lost = true;
            break;
        }
    }
    // A lost attempt, or one a disconnect cancelled, hands its attachments to no one; detached
    // at once, they hold no lease that would make the next attempt read-only.
    if (lost || task.cancelled()) {
        for (const auto& [session, attachment] : attachments)
            detachInBackground(attachment);
        co_return AttemptOutcome::retry;
    }
    client_ = client;
    apply(snapshot);
    for (const auto& [session, attachment] : attachments) {
        // The tab may have been closed, or its id taken by another session, during the awaits; the
        // new attachment then has no owner and is detached.
        if (this->session(session->id()) == session)
            session->replaceAttachment(attachment);
        else
            detachInBackground(attachment);
    }
    for (const auto& [session, reason] : failures)
        session->markRecoveryFailed(reason);
    setStatus(KelvoWorkspaceStatus::connected());
    // Cleared together with the connected status, so the next loss can start a new task.
    reconnectTask_.reset();
    co_return AttemptOutcome::succeeded;
}

// A reconnection that ended on a protocol error leaves its sessions "reconnecting" on attachments
// of the old connection; a later connect takes them up as an attempt would, one after the other.
asio::awaitable<void> KelvoHostWorkspace::resumeWaitingSessions(std::shared_ptr<KelvoClient> client,
    std::set<std::string> active)
{
    const auto waiting = sessions_;
    for (const auto& session : waiting) {
        // Checked afresh on each turn, since a session may have been closed or recovered while an
        // earlier one was being attached.
        if (session->status() != "reconnecting" || this->session(session->id()) != session)
            continue;
        if (!active.contains(session->id())) {
            session->markRecoveryFailed("terminal is no longer active on the server");
            continue;
        }
        std::shared_ptr<KelvoTerminalAttaching> attachment;
        std::exception_ptr failure;
        try {
            attachment = co_await reattach(*client, *session);
        } catch (...) {
            failure = std::current_exception();
        }
        // A disconnect or another connection came meanwhile: this one speaks for no session.
        if (client_ != client || this->session(session->id()) != session) {
            if (attachment)
                detachInBackground(std::move(attachment));
            continue;
        }
        if (failure && isProtocolError(failure)) {
            session->markRecoveryFailed(userText(failure));
        } else if (failure) {
            // The connection itself is gone. The remaining sessions still say "reconnecting", so
            // the new reconnection takes them over and this loop stops.
            beginReconnection(failure);
            co_return;
        } else {
            session->replaceAttachment(attachment);
        }
    }
}

// Attaches with the resume token first, to get input back. If another holder has the lease, it
// falls back to a read-only attachment; other errors go to the caller, which decides between retry
// and failure.
asio::awaitable<std::shared_ptr<KelvoTerminalAttaching>> KelvoHostWorkspace::reattach(KelvoClient& client,
    KelvoShellSession& session)
{
    // A session that was read-only comes back read-only and does not compete for the input lease.
    if (session.readOnly())
        co_return co_await attachReadOnly(client, session);
    // The error is kept until after the handler because C++ allows no co_await inside a catch
    // block, and the fallback has to await.
    std::exception_ptr failure;
    try {
        std::string id = session.id();
        std::string workspace = session.terminal().workspaceID;
        std::string token = session.attachment()->resumeToken();
        KelvoAttachedTerminal attached = co_await client.attachTerminal(std::move(id), std::move(workspace), false, false, std::move(token));
        co_return startAttachment(std::move(attached));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!isLeaseConflict(failure))
        std::rethrow_exception(failure);
    co_return co_await attachReadOnly(client, session);
}

asio::awaitable<std::shared_ptr<KelvoTerminalAttaching>> KelvoHostWorkspace::attachReadOnly(KelvoClient& client,
    KelvoShellSession& session)
{
    std::string id = session.id();
    std::string workspace = session.terminal().workspaceID;
    std::string noToken;
    KelvoAttachedTerminal attached = co_await client.attachTerminal(std::move(id), std::move(workspace), true, false, std::move(noToken));
    co_return startAttachment(std::move(attached));
}

} // namespace kelvo
