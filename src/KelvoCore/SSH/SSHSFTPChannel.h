#pragma once

#include <KelvoCore/SSH/KelvoSFTPSession.h>
#include <KelvoCore/SSH/KelvoSSHLoop.h>
#include <KelvoCore/SSH/SSHChannelOutput.h>

#include <libssh/callbacks.h>

#include <exception>
#include <memory>

namespace kelvo {

// An "sftp" subsystem channel of an SSH connection. Only standard data is framed into
// packets: what the subsystem writes to its error stream never reaches the packet stream.
class SSHSFTPChannel final : public KelvoSFTPChannel,
                             public KelvoSSHChannelWatcher,
                             public std::enable_shared_from_this<SSHSFTPChannel> {
public:
    SSHSFTPChannel(std::shared_ptr<KelvoSSHLoop> loop, std::shared_ptr<SFTPPacketQueue> queue);
    ~SSHSFTPChannel() override;

    // Opens the session channel and requests the subsystem; a refusal fails here.
    asio::awaitable<void> open();
    // Done once the packet is queued behind earlier ones; what the peer's window does not
    // take now follows as it opens.
    asio::awaitable<void> write(std::string packet) override;
    asio::awaitable<void> close() override;

private:
    static int onData(ssh_session, ssh_channel, void* data, uint32_t length, int isStderr, void* self);
    static void onClose(ssh_session, ssh_channel, void* self);
    bool openOnLoop();
    void writeOnLoop(std::string packet);
    bool flushOnLoop();
    // Ends the packet stream with `ending`, invalidResponse when none is given.
    void closeOnLoop(std::exception_ptr ending = nullptr);
    void connectionEnded() override;
    // The end of the stream when the peer or the connection went away.
    static std::exception_ptr lost();

    std::shared_ptr<KelvoSSHLoop> loop_;
    SFTPInboundFramer framer_;
    ssh_channel channel_ = nullptr;
    ssh_channel_callbacks_struct callbacks_{};
    bool channelOpen_ = false;
    SSHChannelOutput output_;
    bool flushing_ = false;
};

} // namespace kelvo
