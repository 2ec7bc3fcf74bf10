#pragma once

#include <KelvoCore/Attachment/KelvoTerminalAttaching.h>
#include <KelvoCore/SSH/KelvoSSHLoop.h>

#include <libssh/callbacks.h>

#include <memory>
#include <string_view>

namespace kelvo {

// The shell's session channel on the loop thread: turns what the server sends into events.
// Every member runs on the loop thread.
class SSHShellHandler final : public KelvoSSHChannelWatcher {
public:
    SSHShellHandler();

    // Opens the channel with a pty "xterm-256color" and a shell. A refused pty or shell fails here.
    void open(KelvoSSHLoop& loop, std::uint32_t rows, std::uint32_t columns);
    void write(std::string_view bytes);
    void changeSize(std::uint32_t rows, std::uint32_t columns);
    // Closes and frees the channel; the stream ends with invalidChannel unless it has exited.
    void close();
    void connectionEnded() override;

    const std::shared_ptr<KelvoTerminalEventStream>& events() const { return events_; }

private:
    static int onData(ssh_session, ssh_channel, void* data, uint32_t length, int isStderr, void* self);
    static void onExitStatus(ssh_session, ssh_channel, int status, void* self);
    static void onExitSignal(ssh_session, ssh_channel, const char* signal, int core, const char* message,
        const char* language, void* self);
    static void onClose(ssh_session, ssh_channel, void* self);
    void endWithoutExit();

    std::shared_ptr<KelvoTerminalEventStream> events_;
    ssh_session session_ = nullptr;
    ssh_channel channel_ = nullptr;
    ssh_channel_callbacks_struct callbacks_{};
    bool exited_ = false;
};

} // namespace kelvo
