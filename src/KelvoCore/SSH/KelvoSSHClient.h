#pragma once

// The SSH folder: the SSH client, its shell attachment and SFTP.

#include <KelvoCore/Client/KelvoRemoteFile.h>
#include <KelvoCore/SSH/KelvoSFTPFiles.h>
#include <KelvoCore/Support/KelvoUserDefaults.h>
#include <KelvoCore/Trust/KelvoIdentity.h>

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelvo {

class KelvoSSHLoop;
class KelvoSSHTerminalAttachment;

// One connection to an SSH server on a thread of its own: public-key login with the user's
// identity (one offer), host keys trusted on first use and kept in the user defaults.
// Destroying the client closes the connection as close() does.
class KelvoSSHClient {
public:
    // How long an SFTP operation waits for each answer of the server.
    static constexpr std::chrono::seconds answerTimeout = SFTPSession::answerTimeout;

    // Fails with KelvoSSHError (hostKeyChanged, authenticationClosed, connectionClosed,
    // invalidIdentityKey) or KelvoSSHLibraryError. An SFTP operation whose server leaves an
    // answer overdue by `answerLimit` fails with KelvoSFTPError::noAnswer (tests shorten it).
    static asio::awaitable<std::unique_ptr<KelvoSSHClient>> connect(std::string host, std::uint16_t port,
        std::string username, KelvoIdentity identity,
        std::shared_ptr<KelvoUserDefaults> defaults, std::chrono::milliseconds answerLimit = answerTimeout);
    ~KelvoSSHClient();
    KelvoSSHClient(const KelvoSSHClient&) = delete;
    KelvoSSHClient& operator=(const KelvoSSHClient&) = delete;

    // Ends every shell and SFTP session on the connection; never fails.
    asio::awaitable<void> close();
    // False once the server side ended the connection or close() ran; never fails.
    asio::awaitable<bool> isConnected();

    // A pseudo-terminal "xterm-256color" of the given size with a shell, which gets this
    // process's LANG and LC_* where the server accepts them.
    asio::awaitable<std::shared_ptr<KelvoSSHTerminalAttachment>> openShell(std::string name, std::uint32_t rows = 24,
        std::uint32_t columns = 80);

    // Each call runs on an SFTP session of its own. Paths are raw bytes. An upload is written
    // beside the remote path and takes its place once whole (see sftpfiles::upload); after a
    // lost channel its temporary file is removed over a new one while the connection lasts.
    asio::awaitable<std::vector<KelvoRemoteFile>> listSFTPFiles(std::string path);
    asio::awaitable<KelvoRemoteFile> statSFTPFile(std::string path);
    asio::awaitable<void> createSFTPDirectory(std::string path);
    asio::awaitable<void> removeSFTPFile(std::string path, bool directory);
    asio::awaitable<void> renameSFTPFile(std::string source, std::string destination);
    asio::awaitable<void> uploadSFTPFile(std::filesystem::path localPath, std::string remotePath,
        KelvoSFTPProgress progress = {}, bool overwrite = true);
    asio::awaitable<void> downloadSFTPFile(std::string remotePath, std::uint64_t size,
        std::filesystem::path destination, KelvoSFTPProgress progress = {});

private:
    KelvoSSHClient(std::shared_ptr<KelvoSSHLoop> loop, std::chrono::milliseconds answerLimit)
        : loop_(std::move(loop))
        , answerLimit_(answerLimit)
    {
    }

    asio::awaitable<void> withSFTP(std::function<asio::awaitable<void>(SFTPSession&)> operation);

    std::shared_ptr<KelvoSSHLoop> loop_;
    std::chrono::milliseconds answerLimit_;
};

} // namespace kelvo
