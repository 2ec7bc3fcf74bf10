#include <KelvoCore/SSH/KelvoSSHTerminalAttachment.h>

#include <KelvoCore/SSH/SSHShellHandler.h>
#include <KelvoCore/Support/KelvoUUID.h>

namespace kelvo {

namespace {

KelvoTerminalSummary shellSummary(std::string name)
{
    KelvoTerminalSummary summary;
    summary.id = KelvoUUID::random().uppercaseText();
    summary.name = std::move(name);
    summary.status = "running";
    // Fixed at creation: the shell's real size is the terminal surface's business.
    summary.rows = 24;
    summary.columns = 80;
    return summary;
}

} // namespace

KelvoSSHTerminalAttachment::KelvoSSHTerminalAttachment(std::string name, std::shared_ptr<KelvoSSHLoop> loop,
    std::shared_ptr<SSHShellHandler> shell)
    : terminal_(shellSummary(std::move(name)))
    , loop_(std::move(loop))
    , shell_(std::move(shell))
{
}

KelvoSSHTerminalAttachment::~KelvoSSHTerminalAttachment()
{
    // The channel's callbacks point at the handler: keep it until the loop has let go of them.
    loop_->dispatch([shell = shell_] { shell->close(); });
}

std::shared_ptr<KelvoTerminalEventStream> KelvoSSHTerminalAttachment::events() const
{
    return shell_->events();
}

asio::awaitable<void> KelvoSSHTerminalAttachment::sendInput(std::string bytes)
{
    if (detached_) {
        co_return;
    }
    auto write = [shell = shell_, bytes = std::move(bytes)] { shell->write(bytes); };
    co_await loop_->run(std::move(write));
}

asio::awaitable<void> KelvoSSHTerminalAttachment::resize(KelvoTerminalSize size)
{
    if (detached_ || size.rows == 0 || size.columns == 0) {
        co_return;
    }
    auto change = [shell = shell_, size] { shell->changeSize(size.rows, size.columns); };
    co_await loop_->run(std::move(change));
}

asio::awaitable<void> KelvoSSHTerminalAttachment::detach()
{
    if (detached_.exchange(true)) {
        co_return;
    }
    try {
        auto close = [shell = shell_] { shell->close(); };
        co_await loop_->run(std::move(close));
    } catch (...) {
        // The connection is already gone, and the channel with it.
    }
}

} // namespace kelvo
