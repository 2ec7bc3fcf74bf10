// The host's side of its remote file operations and of its text cache.
#include <KelvoApp/Hosts/KelvoHostWorkspace.h>

namespace kelvo {

// Waits for a running reconnection first, so the caller gets the client it installed rather than
// the lost one. The result may still be null when that reconnection failed.
asio::awaitable<std::shared_ptr<KelvoClient>> KelvoHostWorkspace::currentFileClient()
{
    auto self = shared_from_this();
    // The local copy keeps the task alive during the wait, because the reconnection resets
    // reconnectTask_ when it ends.
    if (std::shared_ptr<KelvoMainThreadTask> task = reconnectTask_)
        co_await task->wait();
    co_return client_;
}

asio::awaitable<void> KelvoHostWorkspace::reconnectAfter(std::exception_ptr failure)
{
    auto self = shared_from_this();
    // With no unlocked identity this sets the failed status and starts no task, so there may be
    // nothing to wait for below.
    beginReconnection(failure);
    if (std::shared_ptr<KelvoMainThreadTask> task = reconnectTask_)
        co_await task->wait();
}

// The page keeps showing the host; the next operation's connect() makes a new connection.
void KelvoHostWorkspace::sshConnectionEnded(const std::shared_ptr<KelvoSSHClient>& ended)
{
    // The end of an old client can be reported after a new one took its place; comparing the
    // pointers keeps the newer connection.
    if (!ended || sshClient_ != ended)
        return;
    sshClient_.reset();
    emit changed();
}

void KelvoHostWorkspace::remoteFilesChanged(const std::vector<std::string>& paths)
{
    remoteTextCache_->invalidate(paths);
}

asio::awaitable<KelvoDownloadDescriptor> KelvoHostWorkspace::beginRemoteFileDownload(std::string path)
{
    // Holds the workspace, and with it fileOperations_, until the awaited operation finishes.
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
