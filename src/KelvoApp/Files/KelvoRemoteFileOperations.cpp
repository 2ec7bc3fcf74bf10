/*
 * Runs a host's file operations over its SSH client or its own-protocol client, as usesSSH()
 * answers. An operation passes a lambda to performSFTPRequest or performFileRequest, and the
 * lambda starts the call on the client it is given. Exceptions are sorted by type into
 * cancellation, transport failure and the rest, which decides whether a connection is given up or
 * restored. Listings get their full paths here, and SSH listings are also sorted on a separate
 * thread. The file watch is a loop of single cycles with a pause between them.
 */
#include <KelvoApp/Files/KelvoRemoteFileOperations.h>

#include <KelvoApp/Files/KelvoFileNameCollator.h>
#include <KelvoCore/SSH/KelvoSFTPError.h>
#include <KelvoCore/SSH/KelvoSSHClient.h>
#include <KelvoCore/SSH/KelvoSSHError.h>

#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <QCollator>
#include <QString>

#include <algorithm>
#include <chrono>
#include <system_error>

namespace kelvo {
namespace {

// Folders first, then names as a person sorts them (case aside, digit runs by value), then
// the bytes, so that the order is total. Sort keys make each comparison cheap.
void sortForListing(std::vector<KelvoRemoteFile>& files, const QCollator& collator)
{
    std::vector<std::pair<QCollatorSortKey, KelvoRemoteFile>> keyed;
    keyed.reserve(files.size());
    // std::move is only a cast, so name() is still read from the intact file; the move itself
    // happens inside emplace_back.
    for (auto& file : files)
        keyed.emplace_back(collator.sortKey(QString::fromStdString(file.name())), std::move(file));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        const bool aFolder = a.second.kind == KelvoRemoteFileKind::directory;
        const bool bFolder = b.second.kind == KelvoRemoteFileKind::directory;
        if (aFolder != bFolder)
            return aFolder;
        // "File2" comes before "file10" since 2 is less than 10. "a" and "A" have equal keys, so
        // the bytes decide and "A" (0x41) comes first.
        const int order = a.first.compare(b.first);
        if (order != 0)
            return order < 0;
        return a.second.nameBytes < b.second.nameBytes;
    });
    files.clear();
    for (auto& [key, file] : keyed)
        files.push_back(std::move(file));
}

// An SSH folder comes whole, and sorting 100,000 entries would hold up the main thread: the
// sort runs on a thread of its own, with a collator of its own.
asio::thread_pool& sortingThread()
{
    // With a single thread the sorts run one after another, so the collator below is never used by
    // two at once.
    static asio::thread_pool thread(1);
    return thread;
}

asio::awaitable<std::vector<KelvoRemoteFile>> sortedOnSortingThread(std::vector<KelvoRemoteFile> files)
{
    // Built when the body first runs, which is on the sorting thread, because an asio coroutine
    // does not start until it is awaited or spawned.
    static const QCollator collator = makeKelvoFileNameCollator();
    sortForListing(files, collator);
    co_return files;
}

// What an operation on an SSH connection that has ended fails with; the same errors come from a
// lone SFTP channel that ended, so the connection itself must still be asked.
bool mayMeanTheConnectionEnded(const std::exception_ptr& failure)
{
    // Rethrowing is how the type behind an exception_ptr is found; the pointer must not be null.
    try {
        std::rethrow_exception(failure);
    } catch (const KelvoSSHError& error) {
        return error.errorCase() == KelvoSSHError::Case::connectionClosed;
    } catch (const KelvoSFTPError& error) {
        return error.errorCase() == KelvoSFTPError::Case::connectionLost;
    } catch (...) {
        return false;
    }
}

} // namespace

// "." and "a.txt" give "a.txt", "/" and "etc" give "/etc", "/var" and "log" give "/var/log". The
// name is not checked for slashes.
std::string KelvoRemoteFileOperations::joinRemotePath(const std::string& directory, const std::string& name)
{
    if (directory.empty() || directory == ".")
        return name;
    if (directory.back() == '/')
        return directory + name;
    return directory + "/" + name;
}

std::optional<std::string> KelvoRemoteFileOperations::serverErrorCode(const KelvoProtocolError& error)
{
    if (error.errorCase() != KelvoProtocolError::Case::server)
        return std::nullopt;
    return error.code();
}

// A null pointer counts as no cancellation. The code compared here is the one throwIfCancelled
// throws and asio reports for aborted waits.
bool KelvoRemoteFileOperations::isCancellation(const std::exception_ptr& failure)
{
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const std::system_error& error) {
        return error.code() == asio::error::operation_aborted;
    } catch (...) {
    }
    return false;
}

// Whatever is not a protocol error, an error of this layer or a cancellation counts as transport
// trouble. A new exception type that should not cause a reconnection has to be listed here. The
// pointer must hold an exception.
bool KelvoRemoteFileOperations::isTransportFailure(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const KelvoProtocolError&) {
        return false;
    } catch (const KelvoRemoteFileError&) {
        return false;
    } catch (...) {
        return !isCancellation(failure);
    }
}

asio::awaitable<void> KelvoRemoteFileOperations::throwIfCancelled()
{
    // Cancellation is only a state until something looks at it; throwing operation_aborted makes
    // it take the same path as an aborted wait.
    const auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none)
        throw std::system_error(asio::error::operation_aborted);
}

asio::awaitable<std::shared_ptr<KelvoClient>> KelvoRemoteFileOperations::connectedFileClient()
{
    if (auto client = co_await host_.currentFileClient())
        co_return client;
    // connect() never throws, so asking for the client again is how its success is learned. There
    // is one attempt, then the operation fails as disconnected.
    co_await host_.connect();
    if (auto client = co_await host_.currentFileClient())
        co_return client;
    throw KelvoRemoteFileError(KelvoRemoteFileError::Case::disconnected);
}

asio::awaitable<std::shared_ptr<KelvoSSHClient>> KelvoRemoteFileOperations::connectedSSHFileClient()
{
    if (auto client = host_.currentSSHClient())
        co_return client;
    co_await host_.connect();
    if (auto client = host_.currentSSHClient())
        co_return client;
    throw KelvoRemoteFileError(KelvoRemoteFileError::Case::disconnected);
}

// Both arguments are taken by value, so they stay alive in the coroutine frame while the
// connection is asked. A lost SFTP channel on a living connection leaves the host's client in
// place.
asio::awaitable<void> KelvoRemoteFileOperations::dropSSHClientIfEnded(std::shared_ptr<KelvoSSHClient> ssh,
    std::exception_ptr failure)
{
    if (!mayMeanTheConnectionEnded(failure))
        co_return;
    // Awaited on its own: a co_await inside `&&` crashed here under GCC 12.
    const bool connected = co_await ssh->isConnected();
    if (!connected)
        host_.sshConnectionEnded(ssh);
}

asio::awaitable<KelvoFileListPage> KelvoRemoteFileOperations::listRemoteFilePage(std::string path, std::string cursor,
    std::uint32_t limit)
{
    KelvoFileListPage page;
    if (usesSSH()) {
        // An SSH folder comes whole, as one page.
        if (!cursor.empty())
            co_return page;
        // The lambda captures the parameters by reference; they live in this coroutine's frame,
        // which outlasts the awaited request. The other operations rely on the same.
        page.files = co_await performSFTPRequest<std::vector<KelvoRemoteFile>>(
            [&](std::shared_ptr<KelvoSSHClient> ssh) { return ssh->listSFTPFiles(path); });
    } else {
        page = co_await performFileRequest<KelvoFileListPage>(
            [&](std::shared_ptr<KelvoClient> client) { return client->listFiles(path, cursor, limit); });
    }
    // The path is joined from nameBytes rather than name(), so a later request uses the entry's
    // name bytes unchanged.
    for (auto& file : page.files)
        file.path = joinRemotePath(path, file.nameBytes);
    if (usesSSH()) {
        // Calling the coroutine only moves the files into its frame. co_spawn runs it on the
        // sorting thread, and this coroutine then resumes on its own executor.
        auto sorting = sortedOnSortingThread(std::move(page.files));
        page.files = co_await asio::co_spawn(sortingThread(), std::move(sorting), asio::use_awaitable);
    }
    co_return page;
}

asio::awaitable<std::vector<KelvoRemoteFile>> KelvoRemoteFileOperations::listRemoteFiles(std::string path)
{
    std::vector<KelvoRemoteFile> files;
    std::string cursor;
    // The first request has an empty cursor, and each page's nextCursor feeds the next: "", then
    // "c1", then "" would make two requests. The SSH branch sets no nextCursor.
    do {
        KelvoFileListPage page = co_await listRemoteFilePage(path, cursor, pageSize);
        std::move(page.files.begin(), page.files.end(), std::back_inserter(files));
        cursor = std::move(page.nextCursor);
    } while (!cursor.empty());
    co_return files;
}

asio::awaitable<KelvoRemoteFile> KelvoRemoteFileOperations::statRemoteFile(std::string path)
{
    if (usesSSH()) {
        co_return co_await performSFTPRequest<KelvoRemoteFile>(
            [&](std::shared_ptr<KelvoSSHClient> ssh) { return ssh->statSFTPFile(path); });
    }
    co_return co_await performFileRequest<KelvoRemoteFile>(
        [&](std::shared_ptr<KelvoClient> client) { return client->statFile(path, true); });
}

asio::awaitable<std::optional<KelvoGitRepositoryStatus>> KelvoRemoteFileOperations::remoteGitStatus(std::string path)
{
    if (usesSSH())
        co_return std::nullopt;
    try {
        co_return co_await performFileRequest<KelvoGitRepositoryStatus>(
            [&](std::shared_ptr<KelvoClient> client) { return client->gitStatus(path); });
    } catch (const KelvoProtocolError& error) {
        // An error without a server code gives none, which also differs from "not_found" and is
        // rethrown. Only "not_found" becomes an empty answer.
        if (serverErrorCode(error) != "not_found")
            throw;
    }
    co_return std::nullopt;
}

asio::awaitable<void> KelvoRemoteFileOperations::createRemoteDirectory(std::string parent, std::string name)
{
    const std::string path = joinRemotePath(parent, name);
    if (usesSSH()) {
        co_return co_await performSFTPRequest<void>(
            [&](std::shared_ptr<KelvoSSHClient> ssh) { return ssh->createSFTPDirectory(path); });
    }
    co_await performFileRequest<void>(
        [&](std::shared_ptr<KelvoClient> client) { return client->createDirectory(path); });
}

asio::awaitable<void> KelvoRemoteFileOperations::removeRemoteFile(KelvoRemoteFile file)
{
    if (usesSSH()) {
        // SFTP removes files and folders by different requests, so the kind has to go along.
        co_return co_await performSFTPRequest<void>([&](std::shared_ptr<KelvoSSHClient> ssh) {
            return ssh->removeSFTPFile(file.path, file.kind == KelvoRemoteFileKind::directory);
        });
    }
    co_await performFileRequest<void>(
        [&](std::shared_ptr<KelvoClient> client) { return client->removeFile(file.path); });
}

asio::awaitable<void> KelvoRemoteFileOperations::renameRemoteFile(KelvoRemoteFile file, std::string parent,
    std::string name)
{
    // The parent may differ from the file's present folder, so this also moves files.
    const std::string destination = joinRemotePath(parent, name);
    if (usesSSH()) {
        co_return co_await performSFTPRequest<void>(
            [&](std::shared_ptr<KelvoSSHClient> ssh) { return ssh->renameSFTPFile(file.path, destination); });
    }
    co_await performFileRequest<void>(
        [&](std::shared_ptr<KelvoClient> client) { return client->renameFile(file.path, destination, false); });
}

asio::awaitable<void> KelvoRemoteFileOperations::monitorRemoteFileChanges(std::vector<std::string> paths)
{
    if (usesSSH() || paths.empty())
        co_return;
    std::sort(paths.begin(), paths.end());
    // unique drops only neighbouring duplicates, hence the sort before it: b, a, b becomes a, b.
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    // A server that ends its watch at once gets a growing pause, not a tight loop.
    auto pause = std::chrono::milliseconds(250);
    const auto executor = co_await asio::this_coro::executor;
    for (;;) {
        bool again = false;
        try {
            again = co_await watchOnce(paths);
        } catch (...) {
            // The watch ends quietly on any exception that leaves a cycle, for example from the
            // reconnection.
            co_return;
        }
        if (!again)
            co_return;
        asio::steady_timer timer(executor, pause);
        // redirect_error turns an aborted wait into an error code, so cancelling during the pause
        // ends the watch without an exception.
        std::error_code waited;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, waited));
        if (waited)
            co_return;
        // The pauses run 250, 500, 1000, 2000, 4000 and 8000 ms, then stay at 8000 for the rest of
        // this call.
        pause = std::min(pause * 2, std::chrono::milliseconds(8000));
    }
}

// One cycle: true when the next one should begin.
asio::awaitable<bool> KelvoRemoteFileOperations::watchOnce(const std::vector<std::string>& paths)
{
    // co_await is not allowed inside a catch handler, so the exception is kept and the
    // reconnection awaited after the block.
    std::exception_ptr failure;
    try {
        co_await throwIfCancelled();
        auto client = co_await connectedFileClient();
        const KelvoFileCapabilities capabilities = co_await client->fileCapabilities();
        if (!capabilities.supportsFileWatchEvents)
            co_return false;
        auto watch = co_await client->watchFiles(paths);
        // The coroutine gives up its own reference to the client before the possibly long wait for
        // batches.
        client.reset();
        while (auto batch = co_await watch->next()) {
            co_await throwIfCancelled();
            std::vector<std::string> changed;
            // A rescan names no particular files, so every watched path is reported as changed.
            if (batch->requiresRescan) {
                changed = paths;
            } else {
                for (const auto& change : batch->changes)
                    changed.push_back(change.path);
            }
            host_.remoteFilesChanged(changed);
        }
        // An empty batch means the watch ended without an error; the caller pauses and begins a
        // new one.
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    // Cancellation, a protocol error or a failed connection attempt (disconnected) ends the watch
    // for good.
    if (!isTransportFailure(failure))
        co_return false;
    co_await host_.reconnectAfter(failure);
    // Another cycle is worthwhile only if the reconnection left a client.
    co_return co_await host_.currentFileClient() != nullptr;
}

} // namespace kelvo
