#include <KelvoCore/SSH/SSHSFTPChannel.h>

namespace kelvo {

SSHSFTPChannel::SSHSFTPChannel(std::shared_ptr<KelvoSSHLoop> loop, std::shared_ptr<SFTPPacketQueue> queue)
    : loop_(std::move(loop))
    , framer_(std::move(queue))
{
    callbacks_.userdata = this;
    callbacks_.channel_data_function = onData;
    callbacks_.channel_close_function = onClose;
    ssh_callbacks_init(&callbacks_);
}

SSHSFTPChannel::~SSHSFTPChannel() = default;

asio::awaitable<void> SSHSFTPChannel::open()
{
    auto open = [self = shared_from_this()] { self->openOnLoop(); };
    co_await loop_->run(std::move(open));
}

void SSHSFTPChannel::openOnLoop()
{
    ssh_session session = loop_->session();
    if (!loop_->connected()) {
        throw KelvoSSHError(KelvoSSHError::Case::connectionClosed);
    }
    channel_ = ssh_channel_new(session);
    if (!channel_) {
        throwSessionError(session);
    }
    if (ssh_channel_open_session(channel_) != SSH_OK) {
        ssh_channel_free(channel_);
        channel_ = nullptr;
        throwSessionError(session);
    }
    ssh_set_channel_callbacks(channel_, &callbacks_);
    if (ssh_channel_request_subsystem(channel_, "sftp") != SSH_OK) {
        closeOnLoop();
        throwSessionError(session);
    }
    loop_->addWatcher(weak_from_this());
}

asio::awaitable<void> SSHSFTPChannel::write(std::string packet)
{
    auto send = [self = shared_from_this(), packet = std::move(packet)] {
        if (!self->channel_) {
            throw KelvoSSHError(KelvoSSHError::Case::invalidChannel);
        }
        if (ssh_channel_write(self->channel_, packet.data(), static_cast<uint32_t>(packet.size())) == SSH_ERROR) {
            throwSessionError(self->loop_->session());
        }
    };
    co_await loop_->run(std::move(send));
}

asio::awaitable<void> SSHSFTPChannel::close()
{
    try {
        auto close = [self = shared_from_this()] { self->closeOnLoop(); };
        co_await loop_->run(std::move(close));
    } catch (...) {
        framer_.queue()->finish();
    }
}

void SSHSFTPChannel::closeOnLoop()
{
    if (channel_) {
        ssh_remove_channel_callbacks(channel_, &callbacks_);
        if (ssh_is_connected(loop_->session())) {
            ssh_channel_send_eof(channel_);
            ssh_channel_close(channel_);
        }
        ssh_channel_free(channel_);
        channel_ = nullptr;
    }
    framer_.queue()->finish();
}

void SSHSFTPChannel::connectionEnded()
{
    framer_.queue()->finish();
}

int SSHSFTPChannel::onData(ssh_session, ssh_channel, void* data, uint32_t length, int isStderr, void* self)
{
    auto& channel = *static_cast<SSHSFTPChannel*>(self);
    if (!isStderr && !channel.framer_.receive(std::string_view(static_cast<const char*>(data), length))) {
        // Closing from inside libssh's dispatch is not safe; the loop does it next.
        channel.loop_->dispatch([keep = channel.shared_from_this()] { keep->closeOnLoop(); });
    }
    return static_cast<int>(length);
}

void SSHSFTPChannel::onClose(ssh_session, ssh_channel, void* self)
{
    static_cast<SSHSFTPChannel*>(self)->framer_.queue()->finish();
}

} // namespace kelvo
