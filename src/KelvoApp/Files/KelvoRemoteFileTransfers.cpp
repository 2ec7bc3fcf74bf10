// Uploads and downloads of the host's file operations.
#include <KelvoApp/Files/KelvoLocalPlacement.h>
#include <KelvoApp/Files/KelvoRemoteFileOperations.h>

#include <KelvoCore/SSH/KelvoSSHClient.h>
#include <KelvoCore/Support/KelvoFileDigest.h>
#include <KelvoCore/Support/KelvoUUID.h>

#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace kelvo {
namespace {

using Error = KelvoRemoteFileError;
// Compared with the state the server reports after begin or commit; an upload counts as done on
// this value alone.
constexpr std::string_view completed = "completed";
constexpr std::string_view notFound = "not_found";
// Of a host's mode a download keeps the owner's read and write bits alone: nothing fetched
// becomes runnable, shared or writable by others here.
constexpr std::uint32_t downloadedModeMask = 0600;

[[noreturn]] void fail(Error::Case errorCase)
{
    throw Error(errorCase);
}

// Rethrows to get at the exception's type, so the pointer must not be null. Faults without a
// server error code, and exceptions of other types, give false. Both transfer directions use it to
// decide between beginning again and giving up.
bool isNotFound(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const KelvoProtocolError& error) {
        return KelvoRemoteFileOperations::serverErrorCode(error) == notFound;
    } catch (...) {
        return false;
    }
}

// Keeps a server's limit within 1 and 1,048,576 bytes: 0 becomes 1, and 4,194,304 becomes
// 1,048,576. A limit of 0 would otherwise make every chunk empty and the transfer loops would
// never advance.
std::uint32_t clampedChunkSize(std::uint32_t maximum)
{
    return std::min(std::max<std::uint32_t>(maximum, 1), KelvoRemoteFileOperations::maximumChunkSize);
}

// Appends instead of replacing, so "report.txt" gives "report.txt.kelvo-part". Downloads of
// "report.txt" and "report.pdf" into one folder therefore never share a part file.
std::filesystem::path withExtension(std::filesystem::path path, const char* extension)
{
    path += ".";
    path += extension;
    return path;
}

asio::awaitable<void> runProgress(KelvoTransferProgress progress, std::uint64_t done, std::uint64_t total)
{
    progress(done, total);
    co_return;
}

// Coroutines take the callback as parameters, never as lambda captures: the compiler destroys a
// capturing lambda temporary inside a co_await twice, releasing what the callback owns twice.
asio::awaitable<void> reportOn(
    asio::any_io_executor executor, KelvoTransferProgress progress, std::uint64_t done, std::uint64_t total)
{
    // The callback is moved into the new coroutine's own frame before spawning, so it stays alive
    // until the call has finished.
    auto report = runProgress(std::move(progress), done, total);
    // Waits until the callback has run on the given executor; an exception it throws comes back
    // here to the SFTP side.
    co_await asio::co_spawn(executor, std::move(report), asio::use_awaitable);
}

// SFTP reports progress from its own thread; the caller's callback runs on the caller's.
KelvoSFTPProgress onCallersExecutor(asio::any_io_executor executor, KelvoTransferProgress progress)
{
    // Without a callback an empty function is handed on, which spares a thread change for each
    // report.
    if (!progress)
        return {};
    return [executor, progress](std::uint64_t done, std::uint64_t total) {
        return reportOn(executor, progress, done, total);
    };
}

// Both values must be 32 bytes, the length of a raw SHA-256 digest; 64 hexadecimal characters
// would be refused. Only the lengths are checked, and this has to happen before a descriptor is
// used to resume or verify.
void requireWellFormed(const KelvoDownloadDescriptor& descriptor)
{
    if (descriptor.sha256.size() != 32 || descriptor.snapshot.size() != 32)
        fail(Error::Case::invalidTransferResponse);
}

// A file that is absent or can't be examined counts as 0 bytes, so the download loop can measure
// progress before the part file exists.
std::uint64_t lengthOf(const std::filesystem::path& file)
{
    std::error_code missing;
    const auto length = std::filesystem::file_size(file, missing);
    return missing ? 0 : length;
}

void report(const KelvoTransferProgress& progress, std::uint64_t done, std::uint64_t total)
{
    if (progress)
        progress(done, total);
}

// Owns the descriptor of a download's part file while fetchPartFile fills it. When a fetch fails
// midway, the destructor only closes the file, and the bytes written so far stay on disk for a
// later resume.
class PartFile {
public:
    // Opened without O_TRUNC because existing bytes are what a resume builds on.
    explicit PartFile(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (fd_ < 0)
            throw std::system_error(errno, std::generic_category(), "opening " + path.string());
        // A part file kept from an earlier attempt keeps its own mode through the open.
        if (::fchmod(fd_, 0600) != 0) {
            // Saved first because close may overwrite errno. The close must be done here, as a
            // constructor that throws never gets its destructor run.
            const int error = errno;
            ::close(fd_);
            throw std::system_error(error, std::generic_category(), "opening " + path.string());
        }
    }
    // A copy would close the same descriptor a second time, possibly after the number had been
    // reused for another file.
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    ~PartFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    std::uint64_t length() const
    {
        struct stat status { };
        if (::fstat(fd_, &status) != 0)
            throw std::system_error(errno, std::generic_category(), "reading the part file's size");
        return static_cast<std::uint64_t>(status.st_size);
    }
    void truncate()
    {
        if (::ftruncate(fd_, 0) != 0)
            throw std::system_error(errno, std::generic_category(), "emptying the part file");
    }
    // Writes all the data at an absolute position, continuing after short writes and
    // interruptions. If 1,000 bytes go to offset 4,000 and pwrite takes 600, the next round writes
    // the remaining 400 at 4,600.
    void write(std::string_view data, std::uint64_t offset)
    {
        while (!data.empty()) {
            const auto n = ::pwrite(fd_, data.data(), data.size(), static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw std::system_error(errno, std::generic_category(), "writing the part file");
            data.remove_prefix(static_cast<std::size_t>(n));
            offset += static_cast<std::uint64_t>(n);
        }
    }
    // Flushes to disk and closes, reporting failures that the destructor would swallow. It must be
    // the last call on the object, since the descriptor is given up.
    void finish()
    {
        // Set to -1 before anything can throw, so the destructor doesn't close the descriptor
        // again.
        const int fd = std::exchange(fd_, -1);
        if (::fsync(fd) != 0) {
            const int error = errno;
            ::close(fd);
            throw std::system_error(error, std::generic_category(), "flushing the part file");
        }
        if (::close(fd) != 0)
            throw std::system_error(errno, std::generic_category(), "closing the part file");
    }

private:
    int fd_;
};

} // namespace

asio::awaitable<void> KelvoRemoteFileOperations::uploadRemoteFile(std::filesystem::path localPath, std::string parent,
    bool overwrite, KelvoTransferProgress progress)
{
    const std::string remotePath = joinRemotePath(parent, localPath.filename().string());
    // The local file is looked at only away from this executor, which may be the GUI's.
    if (usesSSH()) {
        const auto executor = co_await asio::this_coro::executor;
        // The lambda may capture by reference because this coroutine's frame, which holds the
        // paths and the callback, outlives the awaited request.
        co_return co_await performSFTPRequest<void>([&](std::shared_ptr<KelvoSSHClient> ssh) {
            return ssh->uploadSFTPFile(localPath, remotePath, onCallersExecutor(executor, progress), overwrite);
        });
    }
    // The size taken here is announced to the server and fixes the chunk boundaries for the whole
    // upload.
    const KelvoLocalFileStatus status = co_await KelvoFileDigest::statRegularFileAt(localPath);
    co_await uploadOverOwnProtocol(localPath, remotePath, status.size, status.mode, overwrite, progress);
}

// Runs in a fixed order: digest, capability check, begin, chunks, commit. One transferID serves
// the whole call, so beginning again names the same upload and the answer's committedOffset says
// where to go on.
asio::awaitable<void> KelvoRemoteFileOperations::uploadOverOwnProtocol(std::filesystem::path localPath,
    std::string remotePath, std::uint64_t size, std::uint32_t mode, bool overwrite, KelvoTransferProgress progress)
{
    const std::string sha256 = co_await KelvoFileDigest::sha256FileAt(localPath);
    const std::string transferID = KelvoUUID::random().lowercaseText();

    const KelvoFileCapabilities capabilities = co_await performFileRequest<KelvoFileCapabilities>(
        [](std::shared_ptr<KelvoClient> client) { return client->fileCapabilities(); });
    if (capabilities.version != 1 || !capabilities.supportsResumableUploads
        || !capabilities.supportsAtomicUploadCommit || !capabilities.supportsChunkSHA256)
        fail(Error::Case::unsupportedServer);
    const std::uint32_t chunkSize = clampedChunkSize(capabilities.maximumChunkSize);

    // Used for the first start and again after a not_found answer, with identical arguments each
    // time.
    auto begin = [&]() {
        return performFileRequest<KelvoUploadStatus>([&](std::shared_ptr<KelvoClient> client) {
            return client->beginUpload(transferID, remotePath, size, sha256, overwrite, mode);
        });
    };
    KelvoUploadStatus status = co_await begin();
    report(progress, status.committedOffset, size);
    // Starts where the server says, so bytes it already holds aren't sent again. An empty file
    // skips the loop and goes straight to the commit.
    std::uint64_t offset = status.committedOffset;
    int stalls = 0;

    while (offset < size) {
        co_await throwIfCancelled();
        // The request may run more than once across reconnections, so it needs an offset that
        // stays fixed for this chunk.
        const std::uint64_t chunkOffset = offset;
        // The last chunk is shorter: 2,500,000 bytes at 1,048,576 per chunk are sent as 1,048,576,
        // 1,048,576 and 402,848.
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(chunkSize, size - offset));
        std::string data = co_await KelvoFileDigest::readFileAt(localPath, offset, length);
        // A short read means the file has shrunk since its size was taken.
        if (data.size() != length)
            fail(Error::Case::localFileChanged);
        // The exception is carried out of the handler because co_await isn't allowed inside a
        // catch block, and recovery has to await begin.
        std::exception_ptr failure;
        try {
            status = co_await performFileRequest<KelvoUploadStatus>([&](std::shared_ptr<KelvoClient> client) {
                return client->writeFileChunk(transferID, chunkOffset, data, KelvoFileDigest::sha256(data));
            });
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure && !isNotFound(failure))
            std::rethrow_exception(failure);
        // The server no longer knows the transfer. The status of the new begin takes the place of
        // the chunk's answer and passes the same checks below.
        if (failure)
            status = co_await begin();
        const std::uint64_t committed = status.committedOffset;
        // The answer may lie anywhere from this chunk's start to the file's size, even beyond the
        // chunk's end; the next read follows it.
        if (committed < chunkOffset || committed > size)
            fail(Error::Case::invalidTransferResponse);
        // A server that keeps answering without moving on would be asked forever.
        stalls = committed == chunkOffset ? stalls + 1 : 0;
        // The third answer in a row at the same offset fails; an advance in between sets the count
        // back to 0.
        if (stalls >= maximumStalls)
            fail(Error::Case::invalidTransferResponse);
        report(progress, committed, size);
        offset = committed;
    }

    auto commit = [&]() {
        return performFileRequest<KelvoUploadStatus>(
            [&](std::shared_ptr<KelvoClient> client) { return client->commitUpload(transferID); });
    };
    std::exception_ptr failure;
    try {
        status = co_await commit();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !isNotFound(failure))
        std::rethrow_exception(failure);
    // After not_found, begin shows whether the upload is already completed; only if it isn't does
    // a second and last commit follow.
    if (failure) {
        status = co_await begin();
        if (status.state != completed)
            status = co_await commit();
    }
    if (status.state != completed)
        fail(Error::Case::invalidTransferResponse);
}

asio::awaitable<KelvoDownloadDescriptor> KelvoRemoteFileOperations::beginRemoteFileDownload(std::string path)
{
    // Descriptors exist only in the own protocol, so an SSH host is refused before a connection is
    // sought.
    if (usesSSH())
        fail(Error::Case::unsupportedServer);
    co_return co_await performFileRequest<KelvoDownloadDescriptor>(
        [&](std::shared_ptr<KelvoClient> client) { return client->beginDownload(path, true); });
}

asio::awaitable<void> KelvoRemoteFileOperations::downloadRemoteFile(KelvoRemoteFile file,
    std::filesystem::path destination, bool overwrite, KelvoTransferProgress progress,
    std::optional<std::uint64_t> toEndWithin)
{
    if (!usesSSH()) {
        KelvoDownloadDescriptor descriptor = co_await beginRemoteFileDownload(file.path);
        co_return co_await downloadRemoteFile(std::move(descriptor), std::move(destination), overwrite,
            std::move(progress));
    }
    // SFTP data goes to a neighbouring temporary file and is placed only after success, so a
    // failed transfer leaves an existing destination untouched.
    createPrivateFolders(destination.parent_path(), "creating");
    const std::filesystem::path temporary = withExtension(destination, "sftp-part");
    std::error_code ignored;
    // Clears what an interrupted run left behind; a missing file is no error here.
    std::filesystem::remove(temporary, ignored);
    const auto executor = co_await asio::this_coro::executor;
    std::exception_ptr failure;
    try {
        co_await performSFTPRequest<void>([&](std::shared_ptr<KelvoSSHClient> ssh) {
            return ssh->downloadSFTPFile(file.path, file.size, temporary, onCallersExecutor(executor, progress),
                toEndWithin);
        });
    } catch (...) {
        failure = std::current_exception();
    }
    // Nothing verifies a part of a file, so none of it is kept.
    if (failure) {
        std::filesystem::remove(temporary, ignored);
        std::rethrow_exception(failure);
    }
    placeFinishedFile(temporary, destination, overwrite);
}

// Repeats fetchPartFile until the part is full, then checks the digest, sets the mode and places
// the file, in that order, so unverified content never reaches the destination.
asio::awaitable<void> KelvoRemoteFileOperations::downloadRemoteFile(KelvoDownloadDescriptor descriptor,
    std::filesystem::path destination, bool overwrite, KelvoTransferProgress progress)
{
    requireWellFormed(descriptor);
    createPrivateFolders(destination.parent_path(), "creating");
    const std::filesystem::path part = withExtension(destination, "kelvo-part");
    const std::filesystem::path snapshotFile = withExtension(part, "snapshot");

    // A host may forget a snapshot, with the connection that took it among others: the
    // download then begins again and goes on from the part file while the content is the same.
    for (int stalls = 0;;) {
        const std::uint64_t before = lengthOf(part);
        std::exception_ptr failure;
        try {
            co_await fetchPartFile(descriptor, part, snapshotFile, progress);
            break;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!isNotFound(failure))
            std::rethrow_exception(failure);
        // Rounds that lengthen the part file reset the count, so a long download may lose its
        // snapshot many times. Three in a row without growth end it with the server's own error.
        stalls = lengthOf(part) > before ? 0 : stalls + 1;
        if (stalls >= maximumStalls)
            std::rethrow_exception(failure);
        KelvoDownloadDescriptor again = co_await beginRemoteFileDownload(descriptor.file.path);
        requireWellFormed(again);
        // Different content can't be joined to the bytes already fetched, so the original
        // not_found is reported.
        if (again.sha256 != descriptor.sha256)
            std::rethrow_exception(failure);
        // Later reads must name the new snapshot, as the old one is gone.
        descriptor = std::move(again);
    }

    std::error_code ignored;
    // Covers the whole file, including bytes from earlier attempts that this run's chunk digests
    // never saw.
    if (co_await KelvoFileDigest::sha256FileAt(part) != descriptor.sha256) {
        // Kept, it would be resumed as complete and fail the same way on every later attempt.
        std::filesystem::remove(part, ignored);
        std::filesystem::remove(snapshotFile, ignored);
        fail(Error::Case::checksumMismatch);
    }
    // A host mode of 0755 becomes 0600 and 0444 becomes 0400. Set before placing, so the file
    // appears under its final name with its final mode.
    std::filesystem::permissions(part,
        static_cast<std::filesystem::perms>(descriptor.file.mode & downloadedModeMask));
    placeFinishedFile(part, destination, overwrite);
    std::filesystem::remove(snapshotFile, ignored);
}

asio::awaitable<void> KelvoRemoteFileOperations::fetchPartFile(const KelvoDownloadDescriptor& descriptor,
    const std::filesystem::path& part, const std::filesystem::path& snapshotFile,
    const KelvoTransferProgress& progress)
{
    // Bytes are reused only if the file beside them records this same snapshot; a part without
    // that record starts over.
    const bool resumes = std::filesystem::exists(part) && readSmallFile(snapshotFile) == descriptor.snapshot;
    std::error_code ignored;
    if (!resumes)
        std::filesystem::remove(part, ignored);
    // Written after the old part is removed and before new bytes arrive. In the opposite order, an
    // interruption could leave old bytes labelled with the new snapshot.
    writeFileAtomically(snapshotFile, descriptor.snapshot);

    const std::uint64_t size = descriptor.file.size;
    PartFile handle(part);
    std::uint64_t offset = handle.length();
    // A part longer than the file can't be a beginning of it, so fetching restarts at 0. One of
    // equal length skips the loop and is left to the caller's digest check.
    if (size < offset) {
        handle.truncate();
        offset = 0;
    }
    const std::uint32_t chunkSize = clampedChunkSize(descriptor.maximumChunkSize);
    report(progress, offset, size);
    while (offset < size) {
        co_await throwIfCancelled();
        const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(chunkSize, size - offset));
        const KelvoFileChunk chunk
            = co_await performFileRequest<KelvoFileChunk>([&](std::shared_ptr<KelvoClient> client) {
                  // The offset moves only after a chunk is written, so a request repeated after a
                  // reconnection asks for the same range.
                  return client->readFileChunk(descriptor.file.path, descriptor.snapshot, offset, length);
              });
        // More than asked would push the file past its size: refused like a wrong offset.
        if (chunk.offset != offset || chunk.data.empty() || chunk.data.size() > length
            || KelvoFileDigest::sha256(chunk.data) != chunk.sha256)
            fail(Error::Case::invalidTransferResponse);
        handle.write(chunk.data, offset);
        offset += chunk.data.size();
        report(progress, offset, size);
    }
    handle.finish();
}

} // namespace kelvo
