#pragma once

#include <KelvoApp/Model/KelvoHostProtocol.h>

#include <asio/awaitable.hpp>

#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace kelvo {

class KelvoClient;
class KelvoSSHClient;

// What the file operations need of their host workspace. Every call runs on the workspace's
// thread; each answer is read afresh after every wait.
class KelvoRemoteFileHost {
public:
    virtual ~KelvoRemoteFileHost() = default;

    virtual KelvoHostProtocol connectionProtocol() const = 0;
    // The own-protocol client, after waiting for a running reconnection; null when there is none.
    virtual asio::awaitable<std::shared_ptr<KelvoClient>> currentFileClient() = 0;
    // The SSH client as it is now; null when there is none.
    virtual std::shared_ptr<KelvoSSHClient> currentSSHClient() = 0;
    // One connection attempt when the host is disconnected or failed; never throws.
    virtual asio::awaitable<void> connect() = 0;
    // The SSH connection `ended` is gone: when it is still the host's, the next operation
    // connects again.
    virtual void sshConnectionEnded(const std::shared_ptr<KelvoSSHClient>& ended) = 0;
    // Starts or joins the host's one reconnection after a transport failure and waits for it.
    virtual asio::awaitable<void> reconnectAfter(std::exception_ptr failure) = 0;
    // The watched files changed on the host.
    virtual void remoteFilesChanged(const std::vector<std::string>& paths) = 0;
};

} // namespace kelvo
