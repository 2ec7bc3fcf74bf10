#pragma once

#include <KelvoCore/Attachment/KelvoTerminalAttaching.h>

#include <atomic>
#include <memory>
#include <string>

namespace kelvo {

class KelvoSSHLoop;
class SSHShellHandler;

// A shell on an SSH server as a live terminal: raw output only, no capabilities. Output on
// both streams arrives as `output` in arrival order; the stream ends after `exited`, after
// an exit signal's `error`, or with invalidChannel when the channel closes first.
class KelvoSSHTerminalAttachment final : public KelvoTerminalAttaching {
public:
    KelvoSSHTerminalAttachment(std::string name, std::shared_ptr<KelvoSSHLoop> loop,
        std::shared_ptr<SSHShellHandler> shell);
    ~KelvoSSHTerminalAttachment() override;

    const KelvoTerminalSummary& terminal() const override { return terminal_; }
    const std::string& history() const override { return empty_; }
    const std::optional<KelvoTerminalSnapshot>& snapshot() const override { return snapshot_; }
    bool readOnly() const override { return false; }
    const std::string& resumeToken() const override { return empty_; }
    std::shared_ptr<KelvoTerminalEventStream> events() const override;

    asio::awaitable<void> sendInput(std::string bytes) override;
    // A size with 0 rows or columns sends nothing. Pixel sizes do not reach the server.
    asio::awaitable<void> resize(KelvoTerminalSize size) override;
    asio::awaitable<void> detach() override;

private:
    KelvoTerminalSummary terminal_;
    std::string empty_;
    std::optional<KelvoTerminalSnapshot> snapshot_;
    std::shared_ptr<KelvoSSHLoop> loop_;
    std::shared_ptr<SSHShellHandler> shell_;
    std::atomic<bool> detached_{false};
};

} // namespace kelvo
