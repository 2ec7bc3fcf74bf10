#include <KelvoCore/SSH/SSHShellHandler.h>

#include <utility>

namespace kelvo {

SSHShellHandler::SSHShellHandler(std::shared_ptr<KelvoSSHLoop> loop, std::uint32_t rows, std::uint32_t columns,
    SSHEnvironment environment)
    : loop_(*loop)
    , weakLoop_(loop)
    , events_(makeTerminalEventStream())
    , session_(loop->session())
    , rows_(rows)
    , columns_(columns)
    , environment_(std::move(environment))
{
    callbacks_.userdata = this;
    callbacks_.channel_data_function = onData;
    callbacks_.channel_exit_status_function = onExitStatus;
    callbacks_.channel_exit_signal_function = onExitSignal;
    callbacks_.channel_eof_function = onEof;
    callbacks_.channel_close_function = onClose;
    ssh_callbacks_init(&callbacks_);
}

namespace {

// The pty is asked for with no terminal modes, so the server applies its own defaults. From
// libssh 0.11 the plain request copies the modes of this process's standard input, so the
// mode list is given explicitly there; 0.10's plain request sends an empty list. Neither
// carries a pixel size, here or on a window change.
int requestPty(ssh_channel channel, std::uint32_t columns, std::uint32_t rows)
{
#if LIBSSH_VERSION_INT >= SSH_VERSION_INT(0, 11, 0)
    static const unsigned char noModes[] = {0}; // TTY_OP_END
    return ssh_channel_request_pty_size_modes(channel, "xterm-256color", static_cast<int>(columns),
        static_cast<int>(rows), noModes, sizeof noModes);
#else
    return ssh_channel_request_pty_size(channel, "xterm-256color", static_cast<int>(columns), static_cast<int>(rows));
#endif
}

} // namespace

bool SSHShellHandler::open()
{
    // Each libssh call answers SSH_AGAIN until the server's reply has arrived.
    switch (stage_) {
    case Stage::openingChannel:
        if (!openChannel()) {
            return false;
        }
        stage_ = Stage::requestingPty;
        [[fallthrough]];
    case Stage::requestingPty:
        switch (requestPty(channel_, columns_, rows_)) {
        case SSH_AGAIN: return false;
        case SSH_OK: break;
        default: return refused();
        }
        stage_ = Stage::requestingEnvironment;
        [[fallthrough]];
    case Stage::requestingEnvironment:
        if (!requestEnvironment()) {
            return false;
        }
        stage_ = Stage::requestingShell;
        [[fallthrough]];
    case Stage::requestingShell:
        switch (ssh_channel_request_shell(channel_)) {
        case SSH_AGAIN: return false;
        case SSH_OK: break;
        default: return refused();
        }
        stage_ = Stage::running;
        loop_.addWatcher(weak_from_this());
        [[fallthrough]];
    case Stage::running:
        return true;
    }
    return true;
}

bool SSHShellHandler::openChannel()
{
    if (!channel_) {
        if (!loop_.connected()) {
            throw KelvoSSHError(KelvoSSHError::Case::connectionClosed);
        }
        channel_ = ssh_channel_new(session_);
        if (!channel_) {
            throwSessionError(session_);
        }
    }
    int result = ssh_channel_open_session(channel_);
    if (result == SSH_AGAIN) {
        return false;
    }
    if (result != SSH_OK) {
        ssh_channel_free(channel_);
        channel_ = nullptr;
        throwSessionError(session_);
    }
    ssh_set_channel_callbacks(channel_, &callbacks_);
    return true;
}

// Servers accept only the variables their configuration names (AcceptEnv) and refuse the rest
// one by one; a refusal leaves the channel as it was, so the shell starts without that variable.
bool SSHShellHandler::requestEnvironment()
{
    while (environmentSent_ < environment_.size()) {
        const auto& [name, value] = environment_[environmentSent_];
        if (ssh_channel_request_env(channel_, name.c_str(), value.c_str()) == SSH_AGAIN) {
            return false;
        }
        if (!ssh_is_connected(session_)) {
            throw KelvoSSHError(KelvoSSHError::Case::connectionClosed);
        }
        ++environmentSent_;
    }
    return true;
}

// The shell opens all the same; its stream ends at once, as if the server had closed it.
bool SSHShellHandler::refused()
{
    const bool connected = ssh_is_connected(session_);
    close();
    if (!connected) {
        throw KelvoSSHError(KelvoSSHError::Case::connectionClosed);
    }
    return true;
}

void SSHShellHandler::write(std::string_view bytes)
{
    if (!channel_) {
        throw KelvoSSHError(KelvoSSHError::Case::invalidChannel);
    }
    input_.append(bytes);
    if (flushing_ || input_.flush(session_, channel_)) {
        return;
    }
    flushing_ = true;
    loop_.keepTrying([self = shared_from_this()] { return self->flushInput(); });
}

bool SSHShellHandler::flushInput()
{
    try {
        if (channel_ && !input_.flush(session_, channel_)) {
            return false;
        }
    } catch (...) {
        // The channel or the connection has ended; its stream says so.
        flushing_ = false;
        throw;
    }
    flushing_ = false;
    return true;
}

void SSHShellHandler::changeSize(std::uint32_t rows, std::uint32_t columns)
{
    if (!channel_) {
        throw KelvoSSHError(KelvoSSHError::Case::invalidChannel);
    }
    // A window change asks for no reply, so it never waits.
    if (ssh_channel_change_pty_size(channel_, static_cast<int>(columns), static_cast<int>(rows)) == SSH_ERROR) {
        throwSessionError(session_);
    }
}

void SSHShellHandler::close()
{
    if (!channel_) {
        return;
    }
    ssh_remove_channel_callbacks(channel_, &callbacks_);
    if (ssh_is_connected(session_)) {
        ssh_channel_close(channel_);
    }
    ssh_channel_free(channel_);
    channel_ = nullptr;
    input_.clear();
    endWithoutExit();
}

void SSHShellHandler::connectionEnded()
{
    endWithoutExit();
}

// A channel that ends with a connection the server dropped says so; one that ends on its own,
// or with a connection this side closes, is an invalid channel.
void SSHShellHandler::endWithoutExit()
{
    if (pendingExit_) {
        end(*std::exchange(pendingExit_, std::nullopt));
        return;
    }
    if (!exited_) {
        const auto reason = ssh_is_connected(session_) ? KelvoSSHError::Case::invalidChannel : KelvoSSHError::Case::connectionClosed;
        events_->finish(std::make_exception_ptr(KelvoSSHError(reason)));
    }
}

int SSHShellHandler::onData(ssh_session, ssh_channel, void* data, uint32_t length, int, void* self)
{
    auto& handler = *static_cast<SSHShellHandler*>(self);
    if (handler.holding_) {
        return 0;
    }
    handler.events_->push(KelvoTerminalEvent::output(std::string(static_cast<const char*>(data), length)));
    if (!handler.events_->hasRoom()) {
        handler.holdOutput();
    }
    return static_cast<int>(length);
}

// What comes next stays with libssh until the consumer makes room; then the loop reads it.
void SSHShellHandler::holdOutput()
{
    holding_ = true;
    events_->whenRoom([weak = weak_from_this(), weakLoop = weakLoop_] {
        if (auto loop = weakLoop.lock()) {
            loop->dispatch([weak] {
                if (auto handler = weak.lock()) {
                    handler->releaseOutput(false);
                }
            });
        }
    });
}

// Reads what libssh holds for the channel: as far as the stream has room, or `all` of it before
// the stream ends (no more than the channel's window). Output read here does not come back
// through onData, which holds while this runs.
void SSHShellHandler::releaseOutput(bool all)
{
    if (!holding_) {
        return;
    }
    std::string buffer(65'536, '\0');
    while (channel_ && (all || events_->hasRoom())) {
        int read = 0;
        for (const int isStderr : {0, 1}) {
            read = ssh_channel_read_nonblocking(channel_, buffer.data(), static_cast<std::uint32_t>(buffer.size()), isStderr);
            if (read > 0) {
                events_->push(KelvoTerminalEvent::output(buffer.substr(0, static_cast<std::size_t>(read))));
                break;
            }
        }
        if (read <= 0) {
            break;
        }
    }
    if (channel_ && !all && !events_->hasRoom()) {
        holdOutput();
        return;
    }
    holding_ = false;
}

// The last event, after whatever output libssh still holds.
void SSHShellHandler::end(KelvoTerminalEvent last)
{
    releaseOutput(true);
    events_->push(std::move(last));
    events_->finish();
}

void SSHShellHandler::onExitStatus(ssh_session, ssh_channel channel, int status, void* self)
{
    auto& handler = *static_cast<SSHShellHandler*>(self);
    if (handler.exited_) {
        return;
    }
    // The wire's unsigned status above INT32_MAX arrives as libssh's negative int.
    handler.exitAfterOutput(KelvoTerminalEvent::exited(status), channel);
}

void SSHShellHandler::onExitSignal(ssh_session, ssh_channel channel, const char* signal, int, const char*, const char*,
    void* self)
{
    auto& handler = *static_cast<SSHShellHandler*>(self);
    if (handler.exited_) {
        return;
    }
    handler.exitAfterOutput(KelvoTerminalEvent::error(std::string("process exited with signal ") + (signal ? signal : "")),
        channel);
}

// sshd reports the exit as soon as the shell ends, while its pty may still hold output that
// follows; the stream ends at the channel's end of data.
void SSHShellHandler::exitAfterOutput(KelvoTerminalEvent exit, ssh_channel channel)
{
    exited_ = true;
    pendingExit_ = std::move(exit);
    if (ssh_channel_is_eof(channel)) {
        end(*std::exchange(pendingExit_, std::nullopt));
    }
}

void SSHShellHandler::onEof(ssh_session, ssh_channel, void* self)
{
    auto& handler = *static_cast<SSHShellHandler*>(self);
    if (handler.pendingExit_) {
        handler.end(*std::exchange(handler.pendingExit_, std::nullopt));
    }
}

void SSHShellHandler::onClose(ssh_session, ssh_channel, void* self)
{
    auto& handler = *static_cast<SSHShellHandler*>(self);
    handler.releaseOutput(true);
    handler.endWithoutExit();
}

} // namespace kelvo
