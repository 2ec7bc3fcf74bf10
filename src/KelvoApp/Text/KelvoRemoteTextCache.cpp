/*
 * Brings remote text files up to date and reports progress through a revision counter. A load
 * tries memory first, shows a disk copy provisionally, asks the host for the current version, and
 * downloads when neither level holds that version. The path sets, errors and generations are plain
 * members without locks, because the load bodies run on the main thread. The cache may be
 * destroyed while a load is suspended, so the QPointer guard is tested after a suspension before
 * members are used again.
 */
#include <KelvoApp/Text/KelvoRemoteTextCache.h>

#include <KelvoApp/Support/KelvoMainThreadExecutor.h>
#include <KelvoApp/Text/KelvoRemoteTextCacheError.h>
#include <KelvoCore/Support/KelvoFileDigest.h>

#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <system_error>

namespace kelvo {

namespace {

using Clock = KelvoRemoteTextMemoryLevel::Clock;

// The error Asio's own cancellation raises.
std::system_error cancellationError()
{
    return std::system_error(asio::error::operation_aborted);
}

// Asio's error category does not map its cancellation to the generic one, so both count.
bool isCancellation(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::system_error& error) {
        return error.code() == asio::error::operation_aborted || error.code() == std::errc::operation_canceled;
    } catch (...) {
        return false;
    }
}

std::string failureText(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        // Reached when the thrown object does not derive from std::exception and so carries no
        // text.
        return "未知错误";
    }
}

// Fails with the cancellation error when the task was cancelled or the cache is gone.
asio::awaitable<void> checkContinuing(const QPointer<KelvoRemoteTextCache>& alive)
{
    // Both conditions end a load in the same way: the exception unwinds to loadOnMainThread, which
    // touches the cache only if it still exists.
    const auto state = co_await asio::this_coro::cancellation_state;
    if (!alive || state.cancelled() != asio::cancellation_type::none)
        throw cancellationError();
}

// False when the task was cancelled during the sleep.
asio::awaitable<bool> sleepBeforeRetry()
{
    // Waiting loads poll at 25 ms intervals instead of being woken. A cancelled wait surfaces as a
    // system_error, which is turned into false here.
    const auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, std::chrono::milliseconds(25));
    try {
        co_await timer.async_wait(asio::use_awaitable);
    } catch (const std::system_error&) {
        co_return false;
    }
    co_return true;
}

// Disk trims run one at a time off the main thread, at low priority; their failures are of
// no consequence to anyone.
void trimDiskInBackground(KelvoUUID hostID)
{
    // The pool is a function-local static, so the caches of all hosts share its single thread and
    // their trims queue up behind one another.
    static asio::thread_pool pool(1);
    // The host id is captured by value because the cache may be gone when the job runs. On Linux
    // the nice value belongs to a thread, so passing gettid slows this worker and not the main
    // thread; setting it again for each job changes nothing.
    asio::post(pool, [hostID] {
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
        try {
            KelvoRemoteTextDiskLevel::trimDiskCache(hostID);
        } catch (const std::exception&) {
        }
    });
}

// Appends exactly eight bytes, highest first: 258 becomes six zero bytes followed by 01 02.
void appendBigEndian(std::string& out, std::uint64_t value)
{
    for (int shift = 56; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

} // namespace

KelvoRemoteTextCache::KelvoRemoteTextCache(KelvoUUID hostID, QObject* parent)
    : QObject(parent)
    , hostID_(hostID)
    , disk_(hostID)
{
}

std::optional<std::string> KelvoRemoteTextCache::errorMessage(const std::string& path) const
{
    const auto found = errors_.find(path);
    return found == errors_.end() ? std::nullopt : std::optional(found->second);
}

// A path that was never invalidated reads as 0, and asking does not create an entry.
std::uint64_t KelvoRemoteTextCache::generation(const std::string& path) const
{
    const auto found = generations_.find(path);
    return found == generations_.end() ? 0 : found->second;
}

void KelvoRemoteTextCache::validateSize(std::uint64_t size)
{
    // The limit itself is allowed: 5,242,880 bytes pass and 5,242,881 fail.
    if (size > maximumFileSize)
        throw KelvoRemoteTextCacheError::tooLarge(size);
}

std::string KelvoRemoteTextCache::metadataVersion(const KelvoRemoteFile& file)
{
    // Two fixed-width fields give a 16-byte message, so no pair of size and time can run together
    // into the bytes of another pair. The bit_cast keeps the pattern of times before the epoch.
    std::string message;
    appendBigEndian(message, file.size);
    appendBigEndian(message, std::bit_cast<std::uint64_t>(file.modifiedAt.time_since_epoch().count()));
    return KelvoFileDigest::sha256(message);
}

// Not coroutines: the liveness guard is taken while the caller still holds the cache, since
// the cache may go away before the body runs on the main thread.
asio::awaitable<void> KelvoRemoteTextCache::reload(std::string path, KelvoRemoteTextWorkspace& workspace)
{
    return asio::co_spawn(KelvoMainThreadExecutor{},
        reloadOnMainThread(QPointer<KelvoRemoteTextCache>(this), std::move(path), workspace), asio::use_awaitable);
}

// The workspace is held by reference throughout the load and must outlive it.
asio::awaitable<void> KelvoRemoteTextCache::load(std::string path, KelvoRemoteTextWorkspace& workspace, bool force)
{
    return asio::co_spawn(KelvoMainThreadExecutor{},
        loadOnMainThread(QPointer<KelvoRemoteTextCache>(this), std::move(path), workspace, force),
        asio::use_awaitable);
}

asio::awaitable<void> KelvoRemoteTextCache::reloadOnMainThread(QPointer<KelvoRemoteTextCache> alive, std::string path,
    KelvoRemoteTextWorkspace& workspace)
{
    if (!alive)
        co_return;
    // The mark outlasts a failed reload, so a later load without force still checks with the host
    // instead of serving the old document.
    invalidate(std::vector<std::string>{path});
    co_await loadOnMainThread(std::move(alive), std::move(path), workspace, true);
}

asio::awaitable<void> KelvoRemoteTextCache::loadOnMainThread(QPointer<KelvoRemoteTextCache> alive, std::string path,
    KelvoRemoteTextWorkspace& workspace, bool force)
{
    if (!alive)
        co_return;
    // Fills an empty memory slot from disk for immediate display. showStoredCopy also marks the
    // path invalidated, so the next test does not accept that copy as current and the load goes on
    // to ask the host.
    if (!force && !memory_.contains(path))
        showStoredCopy(path);
    if (!force && serveFromMemory(path))
        co_return;
    // One load of a path at a time: a later one waits, then takes the earlier one's result.
    while (loadingPaths_.contains(path)) {
        const bool slept = co_await sleepBeforeRetry();
        // Returns without finish, because the loading mark belongs to the load being waited for.
        if (!slept || !alive)
            co_return;
    }
    // The earlier load may have succeeded meanwhile. A forced load skips this and fetches again.
    if (!force && serveFromMemory(path))
        co_return;

    // Nothing suspends between the end of the wait loop and this insert, so two loads on the main
    // thread cannot both claim the path.
    loadingPaths_.insert(path);
    errors_.erase(path);
    publish();
    std::exception_ptr failure;
    // Every exception is held back until finish has run; otherwise the path would stay marked as
    // loading and later loads would wait forever.
    try {
        co_await bringUpToDate(path, workspace, force, alive);
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive)
        finish(path, failure);
}

asio::awaitable<void> KelvoRemoteTextCache::bringUpToDate(const std::string& path,
    KelvoRemoteTextWorkspace& workspace, bool force,
    const QPointer<KelvoRemoteTextCache>& alive)
{
    const auto locations = disk_.cacheURLs(path);
    RemoteVersion remote = co_await remoteVersion(path, workspace, alive);
    // Force bypasses the version comparison, so the file is downloaded even if its version is
    // unchanged.
    if (!force && confirmKnownVersion(path, remote.version))
        co_return;
    co_await download(remote, workspace, locations, alive);

    // The download writes to disk, and the text is read back from there. If decoding throws, no
    // metadata has been written, so the undecodable content is not recorded as a stored copy.
    const std::string bytes = KelvoRemoteTextDiskLevel::readContent(locations.content);
    Decoded decoded = decode(bytes);
    KelvoRemoteTextDocument document{std::move(decoded.lines), std::move(remote.version),
        static_cast<std::int64_t>(bytes.size()), std::move(decoded.encodingName)};
    // Must come before store, which moves the document away.
    disk_.writeDiskMetadata(path, document);
    store(std::move(document), path);
    invalidatedPaths_.erase(path);
    trimDiskInBackground(hostID_);
}

asio::awaitable<KelvoRemoteTextCache::RemoteVersion>
KelvoRemoteTextCache::remoteVersion(const std::string& path, KelvoRemoteTextWorkspace& workspace,
    const QPointer<KelvoRemoteTextCache>& alive)
{
    RemoteVersion remote;
    // Exactly one of descriptor and file is filled, and download later picks its call by that. The
    // version is the host's snapshot in the first case and a digest of size and time in the
    // second. Either way the size is checked before content is transferred.
    if (workspace.connectionProtocol() == KelvoHostProtocol::kelvo) {
        remote.descriptor = co_await workspace.beginRemoteFileDownload(path);
        co_await checkContinuing(alive);
        remote.version = remote.descriptor->snapshot;
        validateSize(remote.descriptor->file.size);
    } else {
        remote.file = co_await workspace.statRemoteFile(path);
        co_await checkContinuing(alive);
        remote.version = metadataVersion(*remote.file);
        validateSize(remote.file->size);
    }
    co_return remote;
}

bool KelvoRemoteTextCache::confirmKnownVersion(const std::string& path, const std::string& version)
{
    // Covers a copy that showStoredCopy just loaded: if it has the host's version, clearing the
    // mark is enough and nothing is downloaded.
    if (const auto* held = memory_.document(path); held && held->version == version) {
        invalidatedPaths_.erase(path);
        memory_.touch(path, Clock::now());
        return true;
    }
    // Memory may hold an older version or nothing, while the disk has the one the host reports.
    if (auto stored = disk_.readDiskDocument(path, version)) {
        store(std::move(*stored), path);
        invalidatedPaths_.erase(path);
        return true;
    }
    return false;
}

asio::awaitable<void> KelvoRemoteTextCache::download(const RemoteVersion& remote, KelvoRemoteTextWorkspace& workspace,
    const KelvoRemoteTextDiskLevel::Locations& locations,
    const QPointer<KelvoRemoteTextCache>& alive)
{
    // The old record goes before any new byte lands: a failure from here on leaves no copy on
    // disk, rather than new content under the old version.
    std::error_code ignored;
    std::filesystem::remove(locations.metadata, ignored);
    const KelvoDownloadProgress ignoreProgress = [](std::uint64_t, std::uint64_t) {};
    if (remote.descriptor)
        co_await workspace.downloadRemoteFile(*remote.descriptor, locations.content, true, ignoreProgress);
    else
        co_await workspace.downloadRemoteFile(*remote.file, locations.content, true, ignoreProgress);
    // Replaces the file's mode with read and write for the owner alone; a failure to do so does
    // not stop the load.
    std::filesystem::permissions(locations.content,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ignored);
    // A load cancelled by now stops before the content is read, leaving it on disk without
    // metadata.
    co_await checkContinuing(alive);
}

void KelvoRemoteTextCache::showStoredCopy(const std::string& path)
{
    // The last stored copy shows at once; the load then checks it against the host's version.
    try {
        // Passing no version accepts whichever copy is stored. Errors are swallowed because the
        // load can still get the file from the host.
        if (auto stored = disk_.readDiskDocument(path, std::nullopt)) {
            store(std::move(*stored), path);
            // Inserted directly rather than through markInvalidated, so the path's generation does
            // not grow.
            invalidatedPaths_.insert(path);
        }
    } catch (const std::exception&) {
    }
}

bool KelvoRemoteTextCache::serveFromMemory(const std::string& path)
{
    // Being held is not enough: a marked path stays readable through document, but a load must
    // first confirm it with the host.
    if (!memory_.contains(path) || invalidatedPaths_.contains(path))
        return false;
    memory_.touch(path, Clock::now());
    return true;
}

void KelvoRemoteTextCache::store(KelvoRemoteTextDocument document, const std::string& path)
{
    // Also clears the path's error and publishes, so observers can show the document while the
    // load is still running.
    memory_.store(path, std::move(document), Clock::now());
    errors_.erase(path);
    publish();
}

void KelvoRemoteTextCache::finish(const std::string& path, const std::exception_ptr& failure)
{
    // Runs after success too, with a null failure. A cancellation leaves no error text, but the
    // loading mark is removed in each case, which lets waiting loads proceed.
    if (failure && !isCancellation(failure))
        errors_[path] = failureText(failure);
    loadingPaths_.erase(path);
    publish();
}

void KelvoRemoteTextCache::markInvalidated(std::string path)
{
    // The count comes first because the next line moves the path away. Publishing is left to the
    // caller, so a batch of paths causes one signal.
    ++generations_[path];
    invalidatedPaths_.insert(std::move(path));
}

void KelvoRemoteTextCache::publish()
{
    // Raised before the signal, so a directly connected observer already reads the new number.
    ++revision_;
    emit revisionChanged();
}

} // namespace kelvo
