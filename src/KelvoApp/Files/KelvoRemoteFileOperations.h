#pragma once

#include <KelvoApp/Files/KelvoRemoteFileError.h>
#include <KelvoApp/Files/KelvoRemoteFileHost.h>
#include <KelvoCore/Client/KelvoClient.h>
#include <KelvoCore/Client/KelvoGitStatus.h>
#include <KelvoCore/Client/KelvoRemoteFile.h>
#include <KelvoProtocol/KelvoProtocolError.h>

#include <asio/awaitable.hpp>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvo {

// Bytes done and total bytes, called on the thread the operation runs on.
using KelvoTransferProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Every remote file operation of one host, over the own files protocol or SFTP by the host's
// protocol, read once at the start of each operation. Remote paths are raw bytes, passed on
// unchanged. Own-protocol requests recover from a lost connection through the host's
// reconnection; a server's error answer is never retried.
class KelvoRemoteFileOperations {
public:
    static constexpr std::uint32_t pageSize = 500;
    static constexpr std::uint32_t maximumChunkSize = 1'048'576;
    // Attempts of one own-protocol request across reconnections.
    static constexpr int maximumAttempts = 3;
    // Answers in a row that leave a transfer where it was before it fails.
    static constexpr int maximumStalls = 3;

    explicit KelvoRemoteFileOperations(KelvoRemoteFileHost& host)
        : host_(host)
    {
    }

    static std::string joinRemotePath(const std::string& directory, const std::string& name);
    // The code of a server's error answer; none for any other protocol fault.
    static std::optional<std::string> serverErrorCode(const KelvoProtocolError& error);
    static bool isCancellation(const std::exception_ptr& failure);

    asio::awaitable<KelvoFileListPage> listRemoteFilePage(std::string path, std::string cursor = {},
        std::uint32_t limit = pageSize);
    asio::awaitable<std::vector<KelvoRemoteFile>> listRemoteFiles(std::string path);
    asio::awaitable<KelvoRemoteFile> statRemoteFile(std::string path);
    // None on SSH hosts and where the server has no repository for the path.
    asio::awaitable<std::optional<KelvoGitRepositoryStatus>> remoteGitStatus(std::string path);
    // Reports the watched paths' changes to the host until the calling task is cancelled or the
    // server offers no more; never throws.
    asio::awaitable<void> monitorRemoteFileChanges(std::vector<std::string> paths);
    asio::awaitable<void> createRemoteDirectory(std::string parent, std::string name);
    // Never recursive; a symbolic link is removed as a file.
    asio::awaitable<void> removeRemoteFile(KelvoRemoteFile file);
    // Never replaces an existing entry.
    asio::awaitable<void> renameRemoteFile(KelvoRemoteFile file, std::string parent, std::string name);

    // Sends the local file into the remote folder under its own name. Without `overwrite` an
    // existing remote file is refused, on both protocols.
    asio::awaitable<void> uploadRemoteFile(std::filesystem::path localPath, std::string parent, bool overwrite = false,
        KelvoTransferProgress progress = {});
    // Own protocol only.
    asio::awaitable<KelvoDownloadDescriptor> beginRemoteFileDownload(std::string path);
    // On return the destination holds the complete file, verified against the descriptor's
    // digests; an interrupted download continues where it stopped while the snapshot holds.
    asio::awaitable<void> downloadRemoteFile(KelvoDownloadDescriptor descriptor, std::filesystem::path destination,
        bool overwrite = true, KelvoTransferProgress progress = {});
    // Over SFTP the entry's size is the listing's; with `toEndWithin` the file is read to its
    // end within that many bytes instead (see sftpfiles::download).
    asio::awaitable<void> downloadRemoteFile(KelvoRemoteFile file, std::filesystem::path destination,
        bool overwrite = true, KelvoTransferProgress progress = {}, std::optional<std::uint64_t> toEndWithin = {});

    asio::awaitable<std::shared_ptr<KelvoClient>> connectedFileClient();
    asio::awaitable<std::shared_ptr<KelvoSSHClient>> connectedSSHFileClient();

    // Runs one own-protocol request, reconnecting and repeating it after a transport failure.
    template <typename T>
    asio::awaitable<T> performFileRequest(std::function<asio::awaitable<T>(std::shared_ptr<KelvoClient>)> operation)
    {
        for (int attempt = 1;; ++attempt) {
            co_await throwIfCancelled();
            std::shared_ptr<KelvoClient> client = co_await connectedFileClient();
            std::exception_ptr failure;
            try {
                co_return co_await operation(client);
            } catch (...) {
                failure = std::current_exception();
            }
            client.reset();
            if (!isTransportFailure(failure) || attempt == maximumAttempts)
                std::rethrow_exception(failure);
            co_await host_.reconnectAfter(failure);
            if (!co_await host_.currentFileClient())
                std::rethrow_exception(failure);
        }
    }

    // Runs one SFTP operation, never repeated. When it fails on a connection that has ended,
    // the host drops that connection so that the next operation makes a new one.
    template <typename T>
    asio::awaitable<T> performSFTPRequest(
        std::function<asio::awaitable<T>(std::shared_ptr<KelvoSSHClient>)> operation)
    {
        std::shared_ptr<KelvoSSHClient> ssh = co_await connectedSSHFileClient();
        std::exception_ptr failure;
        try {
            co_return co_await operation(ssh);
        } catch (...) {
            failure = std::current_exception();
        }
        co_await dropSSHClientIfEnded(std::move(ssh), failure);
        std::rethrow_exception(failure);
    }

    static asio::awaitable<void> throwIfCancelled();

private:
    static bool isTransportFailure(const std::exception_ptr& failure);
    asio::awaitable<void> dropSSHClientIfEnded(std::shared_ptr<KelvoSSHClient> ssh, std::exception_ptr failure);
    bool usesSSH() const { return host_.connectionProtocol() == KelvoHostProtocol::ssh; }

    asio::awaitable<void> uploadOverOwnProtocol(std::filesystem::path localPath, std::string remotePath,
        std::uint64_t size, std::uint32_t mode, bool overwrite, KelvoTransferProgress progress);
    // Fills the part file from the descriptor's snapshot, resuming what an earlier attempt on
    // the same snapshot left.
    asio::awaitable<void> fetchPartFile(const KelvoDownloadDescriptor& descriptor, const std::filesystem::path& part,
        const std::filesystem::path& snapshotFile, const KelvoTransferProgress& progress);
    asio::awaitable<bool> watchOnce(const std::vector<std::string>& paths);

    KelvoRemoteFileHost& host_;
};

} // namespace kelvo
