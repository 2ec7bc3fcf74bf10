#pragma once

#include <KelvoCore/Attachment/KelvoTerminalAttaching.h>
#include <KelvoCore/SSH/KelvoSSHLoop.h>
#include <KelvoCore/SSH/SSHChannelOutput.h>
#include <KelvoCore/SSH/SSHLocaleEnvironment.h>

#include <libssh/callbacks.h>

#include <memory>
#include <optional>
#include <string_view>

namespace kelvo {

// The shell's session channel on the loop thread: turns what the server sends into events.
// Every member runs on the loop thread. While the event stream holds all it may, output stays
// in libssh's channel buffer, which keeps the channel's window from opening again.
class SSHShellHandler final : public KelvoSSHChannelWatcher,
                              public std::enable_shared_from_this<SSHShellHandler> {
public:
    // `environment` is offered to the server before the shell starts.
    SSHShellHandler(std::shared_ptr<KelvoSSHLoop> loop, std::uint32_t rows, std::uint32_t columns,
        SSHEnvironment environment = {});

    // One step of opening the channel with a pty "xterm-256color", the environment and a
    // shell; true once done (for the loop's runUntilDone). A refused pty or shell closes the
    // channel and ends the stream with invalidChannel; a refused variable is left out.
    bool open();
    // Queues the bytes behind earlier input and sends what the peer's window takes; the rest
    // follows as the window opens.
    void write(std::string_view bytes);
    void changeSize(std::uint32_t rows, std::uint32_t columns);
    // Closes and frees the channel, dropping unsent input; the stream ends with
    // invalidChannel unless it has exited.
    void close();
    void connectionEnded() override;

    const std::shared_ptr<KelvoTerminalEventStream>& events() const { return events_; }

private:
    enum class Stage { openingChannel,
        requestingPty,
        requestingEnvironment,
        requestingShell,
        running };

    static int onData(ssh_session, ssh_channel, void* data, uint32_t length, int isStderr, void* self);
    static void onExitStatus(ssh_session, ssh_channel, int status, void* self);
    static void onExitSignal(ssh_session, ssh_channel, const char* signal, int core, const char* message,
        const char* language, void* self);
    static void onEof(ssh_session, ssh_channel, void* self);
    static void onClose(ssh_session, ssh_channel, void* self);
    bool openChannel();
    bool requestEnvironment();
    bool refused();
    bool flushInput();
    void endWithoutExit();
    void exitAfterOutput(KelvoTerminalEvent exit, ssh_channel channel);
    void end(KelvoTerminalEvent last);
    void holdOutput();
    void releaseOutput(bool all);

    KelvoSSHLoop& loop_;
    std::weak_ptr<KelvoSSHLoop> weakLoop_;
    std::shared_ptr<KelvoTerminalEventStream> events_;
    ssh_session session_ = nullptr;
    ssh_channel channel_ = nullptr;
    ssh_channel_callbacks_struct callbacks_{};
    std::uint32_t rows_;
    std::uint32_t columns_;
    SSHEnvironment environment_;
    std::size_t environmentSent_ = 0;
    Stage stage_ = Stage::openingChannel;
    SSHChannelOutput input_;
    bool flushing_ = false;
    bool exited_ = false;
    // The shell's end, reported before the output that follows it has arrived.
    std::optional<KelvoTerminalEvent> pendingExit_;
    bool holding_ = false;
};

} // namespace kelvo
