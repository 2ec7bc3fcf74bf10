/*
 * Carries SFTP packets over one libssh channel, whose calls all run on the loop thread. open()
 * comes first, since a write without a channel fails with connectionLost. Outgoing packets gather
 * in output_ and leave as the window allows, while incoming bytes pass from onData through the
 * framer to the packet queue. Closing, a failed write, the peer's close and the end of the
 * connection each finish that queue.
 */
#include <KelvoCore/SSH/SSHSFTPChannel.h>

#include <KelvoCore/SSH/KelvoSFTPError.h>

namespace kelvo {

SSHSFTPChannel::SSHSFTPChannel(std::shared_ptr<KelvoSSHLoop> loop, std::shared_ptr<SFTPPacketQueue> queue)
    : loop_(std::move(loop))
    , framer_(std::move(queue))
{
    // libssh gets a bare pointer, which keeps nothing alive, so closeOnLoop detaches the callbacks
    // before it frees the channel.
    callbacks_.userdata = this;
    callbacks_.channel_data_function = onData;
    callbacks_.channel_close_function = onClose;
    ssh_callbacks_init(&callbacks_);
}

SSHSFTPChannel::~SSHSFTPChannel() = default;

asio::awaitable<void> SSHSFTPChannel::open()
{
    auto open = [self = shared_from_this()] { return self->openOnLoop(); };
    co_await loop_->runUntilDone(std::move(open));
}

// One step; each libssh call answers SSH_AGAIN until the server's reply has arrived.
bool SSHSFTPChannel::openOnLoop()
{
    ssh_session session = loop_->session();
    // channel_ and channelOpen_ record how far earlier attempts came, so a repeated step resumes
    // at the pending call instead of creating a second channel.
    if (!channel_) {
        if (!loop_->connected()) {
            throw KelvoSSHError(KelvoSSHError::Case::connectionClosed);
        }
        channel_ = ssh_channel_new(session);
        if (!channel_) {
            throwSessionError(session);
        }
    }
    if (!channelOpen_) {
        int opened = ssh_channel_open_session(channel_);
        if (opened == SSH_AGAIN) {
            return false;
        }
        if (opened != SSH_OK) {
            ssh_channel_free(channel_);
            channel_ = nullptr;
            throwSessionError(session);
        }
        channelOpen_ = true;
        ssh_set_channel_callbacks(channel_, &callbacks_);
    }
    int requested = ssh_channel_request_subsystem(channel_, "sftp");
    if (requested == SSH_AGAIN) {
        return false;
    }
    if (requested != SSH_OK) {
        closeOnLoop();
        throwSessionError(session);
    }
    loop_->addWatcher(weak_from_this());
    return true;
}

asio::awaitable<void> SSHSFTPChannel::write(std::string packet)
{
    auto send = [self = shared_from_this(), packet = std::move(packet)]() mutable { self->writeOnLoop(std::move(packet)); };
    co_await loop_->run(std::move(send));
}

void SSHSFTPChannel::writeOnLoop(std::string packet)
{
    if (!channel_ || ssh_channel_is_closed(channel_) || !loop_->connected()) {
        throw KelvoSFTPError::connectionLost();
    }
    output_.append(std::move(packet));
    // A retry is already waiting and will send this packet after the older ones, so a second is
    // not started.
    if (flushing_) {
        return;
    }
    flushing_ = true;
    // An error in this first flush reaches the caller of write(); one in a later retry is dropped
    // by keepTrying and shows only as the queue's ending.
    if (!flushOnLoop()) {
        loop_->keepTrying([self = shared_from_this()] { return self->flushOnLoop(); });
    }
}

bool SSHSFTPChannel::flushOnLoop()
{
    try {
        // A channel closed in the meantime counts as flushed, which ends the retry instead of
        // repeating it after each poll.
        if (channel_ && !output_.flush(loop_->session(), channel_)) {
            return false;
        }
    } catch (...) {
        // The channel is gone: its packet stream ends, and waiting requests with it.
        flushing_ = false;
        closeOnLoop(lost());
        throw KelvoSFTPError::connectionLost();
    }
    flushing_ = false;
    return true;
}

asio::awaitable<void> SSHSFTPChannel::close()
{
    try {
        auto close = [self = shared_from_this()] { self->closeOnLoop(); };
        co_await loop_->run(std::move(close));
    } catch (...) {
        // When the loop refuses the work, closeOnLoop has not run, so the queue is finished here.
        framer_.queue()->finish();
    }
}

std::exception_ptr SSHSFTPChannel::lost()
{
    return std::make_exception_ptr(KelvoSFTPError::connectionLost());
}

void SSHSFTPChannel::closeOnLoop(std::exception_ptr ending)
{
    // Callbacks go first, so that closing cannot call back into this object. With channel_ null
    // afterwards, a repeated call goes straight to the queue.
    if (channel_) {
        ssh_remove_channel_callbacks(channel_, &callbacks_);
        if (ssh_is_connected(loop_->session())) {
            ssh_channel_send_eof(channel_);
            ssh_channel_close(channel_);
        }
        ssh_channel_free(channel_);
        channel_ = nullptr;
        output_.clear();
    }
    framer_.queue()->finish(std::move(ending));
}

void SSHSFTPChannel::connectionEnded()
{
    framer_.queue()->finish(lost());
}

int SSHSFTPChannel::onData(ssh_session, ssh_channel, void* data, uint32_t length, int isStderr, void* self)
{
    auto& channel = *static_cast<SSHSFTPChannel*>(self);
    if (!isStderr && !channel.framer_.receive(std::string_view(static_cast<const char*>(data), length))) {
        // Closing from inside libssh's dispatch is not safe; the loop does it next.
        channel.loop_->dispatch([keep = channel.shared_from_this()] { keep->closeOnLoop(); });
    }
    // The full length marks the bytes as consumed, stderr included although it is discarded;
    // libssh would keep an unconsumed rest in its buffer.
    return static_cast<int>(length);
}

void SSHSFTPChannel::onClose(ssh_session, ssh_channel, void* self)
{
    // This runs inside libssh's dispatch, so only the queue ends here; freeing the channel is left
    // to closeOnLoop.
    static_cast<SSHSFTPChannel*>(self)->framer_.queue()->finish(lost());
}

} // namespace kelvo
