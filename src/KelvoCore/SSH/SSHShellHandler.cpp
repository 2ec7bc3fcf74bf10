#include <KelvoCore/SSH/SSHShellHandler.h>

namespace kelvo {

SSHShellHandler::SSHShellHandler()
    : events_(std::make_shared<KelvoTerminalEventStream>())
{
    callbacks_.userdata = this;
    callbacks_.channel_data_function = onData;
    callbacks_.channel_exit_status_function = onExitStatus;
    callbacks_.channel_exit_signal_function = onExitSignal;
    callbacks_.channel_close_function = onClose;
    ssh_callbacks_init(&callbacks_);
}

void SSHShellHandler::open(KelvoSSHLoop& loop, std::uint32_t rows, std::uint32_t columns)
{
    session_ = loop.session();
    if (!loop.connected()) {
        throw KelvoSSHError(KelvoSSHError::Case::connectionClosed);
    }
    channel_ = ssh_channel_new(session_);
    if (!channel_) {
        throwSessionError(session_);
    }
    if (ssh_channel_open_session(channel_) != SSH_OK) {
        ssh_channel_free(channel_);
        channel_ = nullptr;
        throwSessionError(session_);
    }
    ssh_set_channel_callbacks(channel_, &callbacks_);
    if (ssh_channel_request_pty_size(channel_, "xterm-256color", static_cast<int>(columns), static_cast<int>(rows)) != SSH_OK || ssh_channel_request_shell(channel_) != SSH_OK) {
        bool connected = ssh_is_connected(session_);
        ssh_remove_channel_callbacks(channel_, &callbacks_);
        ssh_channel_free(channel_);
        channel_ = nullptr;
        if (!connected) {
            throw KelvoSSHError(KelvoSSHError::Case::connectionClosed);
        }
        throw KelvoSSHError(KelvoSSHError::Case::invalidChannel);
    }
}

void SSHShellHandler::write(std::string_view bytes)
{
    if (!channel_) {
        throw KelvoSSHError(KelvoSSHError::Case::invalidChannel);
    }
    // The session blocks: the write waits for window space and sends everything.
    if (!bytes.empty() && ssh_channel_write(channel_, bytes.data(), static_cast<uint32_t>(bytes.size())) == SSH_ERROR) {
        throwSessionError(session_);
    }
}

void SSHShellHandler::changeSize(std::uint32_t rows, std::uint32_t columns)
{
    if (!channel_) {
        throw KelvoSSHError(KelvoSSHError::Case::invalidChannel);
    }
    if (ssh_channel_change_pty_size(channel_, static_cast<int>(columns), static_cast<int>(rows)) != SSH_OK) {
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
    endWithoutExit();
}

void SSHShellHandler::connectionEnded()
{
    endWithoutExit();
}

void SSHShellHandler::endWithoutExit()
{
    if (!exited_) {
        events_->finish(std::make_exception_ptr(KelvoSSHError(KelvoSSHError::Case::invalidChannel)));
    }
}

int SSHShellHandler::onData(ssh_session, ssh_channel, void* data, uint32_t length, int, void* self)
{
    auto& handler = *static_cast<SSHShellHandler*>(self);
    handler.events_->push(KelvoTerminalEvent::output(std::string(static_cast<const char*>(data), length)));
    return static_cast<int>(length);
}

void SSHShellHandler::onExitStatus(ssh_session, ssh_channel, int status, void* self)
{
    auto& handler = *static_cast<SSHShellHandler*>(self);
    if (handler.exited_) {
        return;
    }
    handler.exited_ = true;
    // The wire's unsigned status above INT32_MAX arrives as libssh's negative int.
    handler.events_->push(KelvoTerminalEvent::exited(status));
    handler.events_->finish();
}

void SSHShellHandler::onExitSignal(ssh_session, ssh_channel, const char* signal, int, const char*, const char*,
    void* self)
{
    auto& handler = *static_cast<SSHShellHandler*>(self);
    if (handler.exited_) {
        return;
    }
    handler.exited_ = true;
    handler.events_->push(KelvoTerminalEvent::error(std::string("process exited with signal ") + (signal ? signal : "")));
    handler.events_->finish();
}

void SSHShellHandler::onClose(ssh_session, ssh_channel, void* self)
{
    static_cast<SSHShellHandler*>(self)->endWithoutExit();
}

} // namespace kelvo
