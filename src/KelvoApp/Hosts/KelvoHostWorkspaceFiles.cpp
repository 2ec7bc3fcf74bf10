// The host's side of its remote file operations and of its text cache.
#include <KelvoApp/Hosts/KelvoHostWorkspace.h>

#include <KelvoCore/SSH/KelvoSSHError.h>

namespace kelvo {

asio::awaitable<std::shared_ptr<KelvoClient>> KelvoHostWorkspace::currentFileClient()
{
    auto self = shared_from_this();
    if (std::shared_ptr<KelvoMainThreadTask> task = reconnectTask_)
        co_await task->wait();
    co_return client_;
}

asio::awaitable<void> KelvoHostWorkspace::reconnectAfter(std::exception_ptr failure)
{
    auto self = shared_from_this();
    beginReconnection(failure);
    if (std::shared_ptr<KelvoMainThreadTask> task = reconnectTask_)
        co_await task->wait();
}

// A dead SSH connection is not reconnected behind the user's back: the host shows it as failed,
// which lets the next operation's connect make a new one.
void KelvoHostWorkspace::sshConnectionEnded(const std::shared_ptr<KelvoSSHClient>& ended)
{
    if (!ended || sshClient_ != ended)
        return;
    sshClient_.reset();
    setStatus(KelvoWorkspaceStatus::failed(KelvoSSHError(KelvoSSHError::Case::connectionClosed).what()));
}

void KelvoHostWorkspace::remoteFilesChanged(const std::vector<std::string>& paths)
{
    remoteTextCache_->invalidate(paths);
}

asio::awaitable<KelvoDownloadDescriptor> KelvoHostWorkspace::beginRemoteFileDownload(std::string path)
{
    auto self = shared_from_this();
    co_return co_await fileOperations_.beginRemoteFileDownload(std::move(path));
}

asio::awaitable<KelvoRemoteFile> KelvoHostWorkspace::statRemoteFile(std::string path)
{
    auto self = shared_from_this();
    co_return co_await fileOperations_.statRemoteFile(std::move(path));
}

asio::awaitable<void> KelvoHostWorkspace::downloadRemoteFile(KelvoDownloadDescriptor descriptor,
    std::filesystem::path destination, bool overwrite, KelvoDownloadProgress progress)
{
    auto self = shared_from_this();
    co_await fileOperations_.downloadRemoteFile(std::move(descriptor), std::move(destination), overwrite,
        std::move(progress));
}

asio::awaitable<void> KelvoHostWorkspace::downloadRemoteFile(KelvoRemoteFile file, std::filesystem::path destination,
    bool overwrite, KelvoDownloadProgress progress)
{
    auto self = shared_from_this();
    co_await fileOperations_.downloadRemoteFile(std::move(file), std::move(destination), overwrite,
        std::move(progress));
}

} // namespace kelvo
