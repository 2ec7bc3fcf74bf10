/*
 * Carries out file operations over an SFTP session: listing, reading attributes, creating,
 * removing, renaming and moving whole files both ways. The small operations send a request and
 * check the type of its reply. Transfers keep a window of requests open, sized from the round trip
 * of the open request; InFlight ties each reply to its file range by request ID, and TransferPace
 * ends a transfer that crawls. When a transfer loop fails, the replies still owed are taken and
 * the remote handle is closed before the error goes on to the caller.
 */
#include <KelvoCore/SSH/KelvoSFTPFiles.h>

#include <KelvoCore/SSH/KelvoSFTPError.h>
#include <KelvoCore/Support/KelvoRegularFile.h>
#include <KelvoCore/Support/KelvoUUID.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <exception>
#include <map>
#include <optional>
#include <system_error>
#include <utility>

namespace kelvo {

namespace {

// Reads errno, so it has to run before another call can overwrite the failed call's error.
[[noreturn]] void throwLocal(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// Owns one descriptor and closes it on every way out of a scope. It cannot be copied, since two
// owners would close the same number twice; a negative value means there is nothing to close.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : fd_(fd)
    {
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    // Leaves -1 behind, so the destructor no longer closes what the caller now owns.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Appends up to `count` bytes of the file to `into`; fewer only at the end of the file.
std::size_t readChunkInto(int fd, std::string& into, std::size_t count)
{
    const std::size_t start = into.size();
    // Grown first so that read() fills the string in place. The pointer is taken after the resize,
    // which may move the buffer, and the unused tail is cut off at the end.
    into.resize(start + count);
    char* chunk = into.data() + start;
    std::size_t filled = 0;
    while (filled < count) {
        auto n = ::read(fd, chunk + filled, count - filled);
        // An interrupted read moved no bytes and is simply tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throwLocal("reading the local file");
        }
        // Only zero means the end of the file; a short read just goes round the loop again.
        if (n == 0) {
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    into.resize(start + filled);
    return filled;
}

// A WRITE request for the next bytes of the file, read straight into the packet; no length
// when the file has ended.
std::pair<std::string, std::uint32_t> nextWrite(int fd, const std::string& handle, std::uint64_t offset, std::uint32_t count)
{
    std::string packet(SFTPSession::headerRoom, '\0');
    packet += SFTPWriter().string(handle).uint64(offset).uint32(count).data();
    // The data length is the last field before the data. It is first written as `count` and then
    // overwritten, because only the read tells how much there was: 4464 bytes give 00 00 11 70.
    const std::size_t lengthAt = packet.size() - 4;
    const auto length = static_cast<std::uint32_t>(readChunkInto(fd, packet, count));
    for (int i = 0; i < 4; ++i) {
        packet[lengthAt + std::size_t(i)] = static_cast<char>((length >> (24 - 8 * i)) & 0xFF);
    }
    return {std::move(packet), length};
}

std::chrono::nanoseconds since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::steady_clock::now() - start;
}

// Writes at an explicit offset instead of the descriptor's own position, so replies that arrive
// out of order still land in their place. A partial write continues with what is left.
void writeAllAt(int fd, std::string_view data, std::uint64_t offset)
{
    while (!data.empty()) {
        auto n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throwLocal("writing the local file");
        }
        data.remove_prefix(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
}

void expectOK(const SFTPReply& reply)
{
    if (reply.type != sftp::status) {
        throw KelvoSFTPError::invalidResponse();
    }
    SFTPReader status(reply.body());
    if (status.uint32() != sftp::statusOK) {
        SFTPSession::throwStatus(reply.body());
    }
}

// A STATUS in place of the expected reply is the server's refusal; EOF counts as invalid,
// since the caller asked only for bytes inside the file.
void expectType(const SFTPReply& reply, std::uint8_t type)
{
    if (reply.type == type) {
        return;
    }
    if (reply.type == sftp::status) {
        SFTPReader status(reply.body());
        const std::uint32_t code = status.uint32();
        // An OK status brings no data either, so it falls through to the invalid response as EOF
        // does.
        if (code != sftp::statusOK && code != sftp::statusEOF) {
            SFTPSession::throwStatus(reply.body());
        }
    }
    throw KelvoSFTPError::invalidResponse();
}

// Ends a transfer that moves less than the session's floor in an interval, unless it is done.
class TransferPace {
public:
    // Keeps a reference to the floor, which must therefore outlive this object.
    explicit TransferPace(const SFTPProgressFloor& floor)
        : floor_(floor)
        , windowStart_(floor.clock())
    {
    }

    void advanced(std::uint64_t done, std::uint64_t total)
    {
        const auto now = floor_.clock();
        // A window is judged at the first call after its interval has passed. With a floor of 1000
        // bytes in 10 s, 900 new bytes at that call end the transfer, while 1000 start a new
        // window there. `done` must never shrink, as the difference is unsigned.
        if (done >= total || now - windowStart_ < floor_.interval) {
            return;
        }
        if (done - windowDone_ < floor_.bytes) {
            throw KelvoSFTPError::tooSlow(floor_.bytes, floor_.interval);
        }
        windowStart_ = now;
        windowDone_ = done;
    }

private:
    const SFTPProgressFloor& floor_;
    std::chrono::steady_clock::time_point windowStart_;
    std::uint64_t windowDone_ = 0;
};

bool isEndOfFileStatus(const SFTPReply& reply)
{
    if (reply.type != sftp::status) {
        return false;
    }
    SFTPReader status(reply.body());
    return status.uint32() == sftp::statusEOF;
}

// The requests of one transfer that await their replies, each with the file range it covers.
class InFlight {
public:
    struct Range {
        std::uint64_t offset = 0;
        std::uint32_t length = 0;
    };

    InFlight(SFTPSession& session, std::size_t limit)
        : session_(session)
        , limit_(limit)
    {
    }

    bool hasRoom() const { return pending_.size() < limit_; }
    bool empty() const { return pending_.empty(); }

    asio::awaitable<void> post(std::uint8_t type, std::string_view body, Range range)
    {
        // Recording the range after the send misses no reply, since the same coroutine takes
        // replies later, through receive().
        const std::uint32_t id = co_await session_.post(type, body);
        pending_.emplace(id, range);
    }
    asio::awaitable<void> postPacket(std::uint8_t type, std::string packet, Range range)
    {
        const std::uint32_t id = co_await session_.postPacket(type, std::move(packet));
        pending_.emplace(id, range);
    }

    // The next reply with the range of its request; a reply to no pending request is invalid.
    asio::awaitable<std::pair<Range, SFTPReply>> receive()
    {
        auto [id, reply] = co_await session_.receive();
        // Replies may come in another order than the requests, so the ID alone decides which range
        // this one answers.
        const auto found = pending_.find(id);
        if (found == pending_.end()) {
            throw KelvoSFTPError::invalidResponse();
        }
        // Copied out before the erase, which ends the life of the map entry.
        const Range range = found->second;
        pending_.erase(found);
        co_return std::pair{range, std::move(reply)};
    }

    // Takes the replies still owed after a failure, so the session stays in step.
    asio::awaitable<void> drain()
    {
        try {
            while (!pending_.empty()) {
                co_await receive();
            }
        } catch (...) {
            // Giving up on the owed replies ends the loop and swallows this second error, so the
            // caller still reports the first one.
            pending_.clear();
        }
    }

private:
    SFTPSession& session_;
    std::size_t limit_;
    std::map<std::uint32_t, Range> pending_;
};

std::string stringField(std::string_view bytes)
{
    return SFTPWriter().string(bytes).take();
}

std::string expectHandle(const SFTPReply& reply)
{
    if (reply.type != sftp::handle) {
        throw KelvoSFTPError::invalidResponse();
    }
    SFTPReader reader(reply.body());
    return reader.string();
}

asio::awaitable<void> closeHandle(SFTPSession& session, const std::string& handle)
{
    co_await session.request(sftp::close, stringField(handle));
}

// Closes a handle after a failed upload, before its temporary file is removed.
asio::awaitable<void> closeHandleQuietly(SFTPSession& session, const std::string& handle)
{
    try {
        co_await closeHandle(session, handle);
    } catch (...) {
    }
}

// Closes a handle whose closing cannot change the result, without waiting for the server.
asio::awaitable<void> closeHandleUnawaited(SFTPSession& session, const std::string& handle)
{
    try {
        co_await session.postUnawaited(sftp::close, stringField(handle));
    } catch (...) {
    }
}

// The attributes of the path itself, a link not followed; none when nothing is there.
asio::awaitable<std::optional<SFTPAttributes>> lstatIfAny(SFTPSession& session, const std::string& path)
{
    try {
        SFTPReply reply = co_await session.request(sftp::lstat, stringField(path));
        if (reply.type != sftp::attrs) {
            throw KelvoSFTPError::invalidResponse();
        }
        SFTPReader reader(reply.body());
        co_return readSFTPAttributes(reader);
    } catch (const KelvoSFTPError& error) {
        // Only a missing file counts as nothing there. Other errors, such as a refused permission,
        // go on, or an upload would take an unreadable destination for a free one.
        if (error.errorCase() != KelvoSFTPError::Case::server || error.code() != sftp::statusNoSuchFile) {
            throw;
        }
    }
    co_return std::nullopt;
}

// Puts the finished temporary file in the destination's place. A plain rename never replaces
// an existing file; replacing one takes the server's one-step rename, or else a removal first.
asio::awaitable<void> placeUpload(SFTPSession& session, const std::string& temporary, const std::string& destination,
    bool overwrite)
{
    const std::string paths = SFTPWriter().string(temporary).string(destination).take();
    // Preferred because one step leaves no moment without a destination, as removing and then
    // renaming does.
    if (overwrite && session.offersPosixRename()) {
        co_await session.request(sftp::extended, SFTPWriter().string(sftp::posixRenameExtension).take() + paths);
        co_return;
    }
    if (overwrite) {
        try {
            co_await session.request(sftp::remove, stringField(destination));
        } catch (const KelvoSFTPError& error) {
            // A destination that is already gone is what the removal was meant to achieve, so the
            // rename goes ahead.
            if (error.errorCase() != KelvoSFTPError::Case::server || error.code() != sftp::statusNoSuchFile) {
                throw;
            }
        }
    }
    co_await session.request(sftp::rename, paths);
}

// Removes what a failed upload left under its temporary name, where the session still allows.
asio::awaitable<void> removeQuietly(SFTPSession& session, const std::string& path)
{
    try {
        co_await session.request(sftp::remove, stringField(path));
    } catch (...) {
    }
}

// Rethrows the stored error to look at its type, so the pointer must not be null. Local errors and
// other SFTP errors give false.
bool isEndOfFile(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const KelvoSFTPError& sftpError) {
        return sftpError.errorCase() == KelvoSFTPError::Case::server && sftpError.code() == sftp::statusEOF;
    } catch (...) {
        return false;
    }
}

std::string lastComponent(const std::string& path)
{
    auto slash = path.rfind('/');
    // "/a/b.txt" gives "b.txt", a path without a slash is returned whole, and "/a/" gives an empty
    // name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

KelvoRemoteFile remoteFile(std::string path, std::string name, const SFTPAttributes& attributes)
{
    return KelvoRemoteFile{std::move(path), std::move(name), attributes.kind, attributes.size, attributes.mode,
        attributes.modifiedAt};
}

} // namespace

KelvoRemoteFileKind remoteFileKind(std::uint32_t mode)
{
    // The top four of the sixteen mode bits hold the POSIX file type. Mode 0x81A4, octal 100644,
    // leaves 0x8000, a regular file.
    switch (mode & 0xF000) {
    case 0x4000:
        return KelvoRemoteFileKind::directory;
    case 0x8000:
        return KelvoRemoteFileKind::regular;
    case 0xA000:
        return KelvoRemoteFileKind::symbolicLink;
    default:
        return KelvoRemoteFileKind::other;
    }
}

// The flags say which fields follow, and the fields must be read in this order. Values nobody
// needs are still read, because list() goes on reading the next entry from the same reader.
SFTPAttributes readSFTPAttributes(SFTPReader& reader)
{
    SFTPAttributes attributes;
    const std::uint32_t flags = reader.uint32();
    if (flags & sftp::attrSize) {
        attributes.size = reader.uint64();
    }
    if (flags & sftp::attrUIDGID) {
        reader.uint32();
        reader.uint32();
    }
    if (flags & sftp::attrPermissions) {
        attributes.mode = reader.uint32();
    }
    if (flags & sftp::attrACModTime) {
        // The access time comes first and is dropped.
        reader.uint32();
        attributes.modifiedAt = KelvoTimePoint(std::chrono::duration<double>(reader.uint32()));
    }
    if (flags & sftp::attrExtended) {
        for (std::uint32_t count = reader.uint32(); count > 0; --count) {
            reader.string();
            reader.string();
        }
    }
    // If the server sent no permissions, the mode is still zero and the kind becomes other.
    attributes.kind = remoteFileKind(attributes.mode);
    return attributes;
}

namespace sftpfiles {

// Sizes the window to the bytes a link carries in one round trip, so sending need not pause for
// replies. 50 ms gives 50000 × 1073 = 53650000 bytes, which is 1638 requests of 32768 bytes,
// rounded up, if no bound applies. `minimumBytes` must not exceed the largest byte count, as
// std::clamp requires.
std::size_t requestsInFlight(std::chrono::nanoseconds roundTrip, std::uint32_t chunk, std::uint64_t minimumBytes)
{
    // The rate one transfer is sized for: what a fast link carries.
    constexpr std::uint64_t bytesPerSecond = 1ull << 30;
    const auto micros = static_cast<std::uint64_t>(std::max<std::int64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(roundTrip).count(), 0));
    // The round trip counts for at most one second, which also keeps the product small.
    const std::uint64_t covering = std::min<std::uint64_t>(micros, 1'000'000) * (bytesPerSecond / 1'000'000);
    const std::uint64_t bytes = std::clamp<std::uint64_t>(covering, minimumBytes, sftp::largestBytesInFlight);
    // A chunk of zero counts as one byte, so the division below stays defined.
    const std::uint64_t size = std::max<std::uint32_t>(chunk, 1);
    return static_cast<std::size_t>(std::clamp<std::uint64_t>((bytes + size - 1) / size, 1, sftp::largestRequestsInFlight));
}

// The entries carry the bare name as their path too; the folder is not joined on.
asio::awaitable<std::vector<KelvoRemoteFile>> list(SFTPSession& session, std::string path)
{
    const std::string handle = expectHandle(co_await session.request(sftp::opendir, stringField(path)));
    std::vector<KelvoRemoteFile> entries;
    std::exception_ptr failure;
    try {
        // The loop has no normal exit: the server's EOF status arrives as an exception, and
        // isEndOfFile() later tells it from a real failure.
        for (;;) {
            SFTPReply reply = co_await session.request(sftp::readdir, stringField(handle));
            if (reply.type != sftp::name) {
                throw KelvoSFTPError::invalidResponse();
            }
            SFTPReader reader(reply.body());
            for (std::uint32_t count = reader.uint32(); count > 0; --count) {
                std::string name = reader.string();
                // The second string of each entry is skipped, but has to be read to reach the
                // attributes.
                reader.string();
                SFTPAttributes attributes = readSFTPAttributes(reader);
                if (name != "." && name != "..") {
                    entries.push_back(remoteFile(name, name, attributes));
                }
            }
        }
    } catch (...) {
        // Kept for later because C++ allows no co_await inside a catch block, and the handle still
        // has to be closed.
        failure = std::current_exception();
    }
    co_await closeHandleUnawaited(session, handle);
    if (!isEndOfFile(failure)) {
        std::rethrow_exception(failure);
    }
    co_return entries;
}

asio::awaitable<KelvoRemoteFile> stat(SFTPSession& session, std::string path)
{
    SFTPReply reply = co_await session.request(sftp::stat, stringField(path));
    if (reply.type != sftp::attrs) {
        throw KelvoSFTPError::invalidResponse();
    }
    SFTPReader reader(reply.body());
    SFTPAttributes attributes = readSFTPAttributes(reader);
    // Taken before the path is moved into the result.
    std::string name = lastComponent(path);
    co_return remoteFile(std::move(path), std::move(name), attributes);
}

asio::awaitable<void> createDirectory(SFTPSession& session, std::string path)
{
    // Zero attribute flags leave the permissions to the server.
    co_await session.request(sftp::mkdir, SFTPWriter().string(path).uint32(0).data());
}

asio::awaitable<void> remove(SFTPSession& session, std::string path, bool directory)
{
    // SFTP has separate requests for directories and files, so the caller must know which one the
    // path is.
    const auto request = directory ? sftp::rmdir : sftp::remove;
    co_await session.request(request, stringField(path));
}

asio::awaitable<void> rename(SFTPSession& session, std::string source, std::string destination)
{
    co_await session.request(sftp::rename, SFTPWriter().string(source).string(destination).data());
}

// The caller receives an open descriptor and must see that it is closed; upload() takes it over.
// The size serves progress and pace only, since upload() reads until the file really ends.
LocalSource openLocalSource(const std::filesystem::path& localPath)
{
    // Guarded until release(), so a failing fstat() does not leak the descriptor.
    FileDescriptor fd(openRegularFileForReading(localPath, "opening"));
    struct stat status { };
    if (::fstat(fd.get(), &status) != 0) {
        throwLocal("reading the size of " + localPath.string());
    }
    return LocalSource{fd.release(), static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0))};
}

// Stays in the destination's folder, so placing the file is a rename within it. "/srv/a.txt"
// becomes something like "/srv/.a.txt.1b2c3d4e.sftp-part".
std::string temporaryUploadPath(const std::string& remotePath)
{
    const auto slash = remotePath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : remotePath.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? remotePath : remotePath.substr(slash + 1);
    return folder + "." + name + "." + KelvoUUID::random().lowercaseText().substr(0, 8) + ".sftp-part";
}

asio::awaitable<void> upload(SFTPSession& session, LocalSource source, std::string remotePath,
    KelvoSFTPProgress progress, bool overwrite, std::string temporaryPath)
{
    // Taken over before the first request, so every later exit closes the source.
    FileDescriptor local(source.fd);
    if (temporaryPath.empty()) {
        temporaryPath = temporaryUploadPath(remotePath);
    }
    const std::optional<SFTPAttributes> existing = co_await lstatIfAny(session, remotePath);
    // Refuses before any data is sent. A file that appears during the transfer is left to the
    // plain rename in placeUpload().
    if (existing && !overwrite) {
        throw KelvoSFTPError::destinationExists();
    }
    // The temporary name is never one that is there already; a replaced file keeps its permissions.
    SFTPWriter open;
    open.string(temporaryPath).uint32(sftp::openWrite | sftp::openCreate | sftp::openExclusive);
    if (existing && existing->kind == KelvoRemoteFileKind::regular) {
        // The mask keeps the permission bits and drops the file type: octal 100644 becomes 0644.
        open.uint32(sftp::attrPermissions).uint32(existing->mode & 07777);
    } else {
        open.uint32(0);
    }
    const std::uint32_t chunk = (co_await session.transferLimits()).writeLength;
    // The clock starts after the limits are known, so it times the open request alone.
    const auto opening = std::chrono::steady_clock::now();
    // This stands outside the try block on purpose: a refused open must not reach the cleanup,
    // which would remove a file that already had the temporary name.
    const std::string handle = expectHandle(co_await session.request(sftp::open, open.data()));
    const std::chrono::nanoseconds roundTrip = since(opening);
    InFlight writes(session, requestsInFlight(roundTrip, chunk, sftp::writeBytesInFlight));
    TransferPace pace(session.progressFloor());
    bool handleOpen = true;
    std::exception_ptr failure;
    try {
        std::uint64_t offset = 0;
        std::uint64_t confirmed = 0;
        bool endOfFile = false;
        for (;;) {
            // Fills the window, then takes one reply, which makes room for one more. With chunks
            // of 32768, a file of 70000 bytes goes out as 32768, 32768 and 4464, and the next read
            // finds the end.
            while (!endOfFile && writes.hasRoom()) {
                auto [packet, length] = nextWrite(local.get(), handle, offset, chunk);
                if (length == 0) {
                    endOfFile = true;
                    break;
                }
                co_await writes.postPacket(sftp::write, std::move(packet), {offset, length});
                offset += length;
            }
            // Nothing pending after the filling step means the file has ended and every write was
            // confirmed.
            if (writes.empty()) {
                break;
            }
            auto [range, reply] = co_await writes.receive();
            expectOK(reply);
            // A sum of confirmed bytes and not a file position, because replies can overtake one
            // another.
            confirmed += range.length;
            pace.advanced(confirmed, source.size);
            if (progress) {
                co_await progress(confirmed, source.size);
            }
        }
        // Some servers report write-back failures only here, so the upload waits for it.
        handleOpen = false;
        // The flag is cleared beforehand, so a close that fails is not sent a second time by the
        // cleanup.
        co_await closeHandle(session, handle);
        // Only a complete and closed file gets the final name; if this fails, the temporary file
        // is removed below.
        co_await placeUpload(session, temporaryPath, remotePath, overwrite);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The order matters: first the owed replies, then the handle, then the file. None of these
        // steps throws its own error over the first failure.
        co_await writes.drain();
        if (handleOpen) {
            co_await closeHandleQuietly(session, handle);
        }
        co_await removeQuietly(session, temporaryPath);
        std::rethrow_exception(failure);
    }
}

// Without `toEndWithin` exactly `size` bytes are fetched, and an earlier end is an error. With it,
// `size` is only a hint: reading goes on until the server reports the end, and the value caps how
// much is accepted.
asio::awaitable<void> download(SFTPSession& session, std::string remotePath, std::uint64_t size,
    std::filesystem::path destination, KelvoSFTPProgress progress, std::optional<std::uint64_t> toEndWithin)
{
    const bool toEnd = toEndWithin.has_value();
    if (toEnd && size > *toEndWithin) {
        throw KelvoSFTPError::tooLarge(*toEndWithin);
    }
    // Reads stop short of `limit`: the size, or one byte past the cap, so that a longer file shows.
    const std::uint64_t limit = toEnd ? *toEndWithin + 1 : size;
    const std::uint32_t chunk = (co_await session.transferLimits()).readLength;
    const auto opening = std::chrono::steady_clock::now();
    const std::string handle = expectHandle(
        co_await session.request(sftp::open, SFTPWriter().string(remotePath).uint32(sftp::openRead).uint32(0).data()));
    const std::chrono::nanoseconds roundTrip = since(opening);
    // Remote content is the user's alone from its first byte, whatever the umask or an earlier
    // file of that name allowed.
    FileDescriptor local(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (local.get() < 0 || ::fchmod(local.get(), 0600) != 0) {
        throwLocal("creating " + destination.string());
    }
    InFlight reads(session, requestsInFlight(roundTrip, chunk, sftp::readBytesInFlight));
    TransferPace pace(session.progressFloor());
    std::exception_ptr failure;
    try {
        std::uint64_t next = 0;
        std::uint64_t received = 0;
        // Read to the end: where a read found the file's end, and how far the data reached.
        std::optional<std::uint64_t> end;
        std::uint64_t reach = 0;
        // What short replies left out, asked again before anything further.
        std::deque<InFlight::Range> gaps;
        for (;;) {
            // Once the end is known, gaps at or beyond it hold no data and need no request.
            while (!gaps.empty() && end && gaps.front().offset >= *end) {
                gaps.pop_front();
            }
            while (reads.hasRoom() && (!gaps.empty() || (!end && next < limit))) {
                InFlight::Range range;
                if (!gaps.empty()) {
                    range = gaps.front();
                    gaps.pop_front();
                } else {
                    // The last range is cut to what remains, so the requests never pass the limit.
                    range = {next, static_cast<std::uint32_t>(std::min<std::uint64_t>(chunk, limit - next))};
                    next += range.length;
                }
                co_await reads.post(sftp::read,
                    SFTPWriter().string(handle).uint64(range.offset).uint32(range.length).data(), range);
            }
            if (reads.empty()) {
                break;
            }
            auto [range, reply] = co_await reads.receive();
            if (toEnd && isEndOfFileStatus(reply)) {
                // An end inside data already received is a server contradicting itself.
                if (range.offset < reach) {
                    throw KelvoSFTPError::invalidResponse();
                }
                // Several reads can hit the end, and the lowest offset counts. In a file of 70000
                // bytes read by 32768, the read at 98304 may report the end first; the gap left at
                // 70000 is then asked again and lowers it to 70000.
                end = std::min(end.value_or(range.offset), range.offset);
                continue;
            }
            // End of file before `size` bytes is a short download, never a success.
            expectType(reply, sftp::data);
            SFTPReader reader(reply.body());
            const std::string_view data = reader.bytes();
            const std::uint64_t dataEnd = range.offset + data.size();
            // An empty reply would be asked again without end, and one longer than its range would
            // overwrite the neighbouring data.
            if (data.empty() || data.size() > range.length || (end && dataEnd > *end)) {
                throw KelvoSFTPError::invalidResponse();
            }
            // With a cap of 100, reads go up to 101 bytes. A file of exactly 100 shows its end at
            // offset 100, while a byte at that offset makes this 101 and stops the download.
            if (toEnd && dataEnd > *toEndWithin) {
                throw KelvoSFTPError::tooLarge(*toEndWithin);
            }
            writeAllAt(local.get(), data, range.offset);
            received += data.size();
            reach = std::max(reach, dataEnd);
            if (data.size() < range.length) {
                // A reply of 20000 bytes to a request for 32768 at offset 0 leaves the gap from
                // 20000 with length 12768.
                gaps.push_back({dataEnd, static_cast<std::uint32_t>(range.length - data.size())});
            }
            // Read to the end, a file is done only at its end.
            pace.advanced(received, toEnd ? limit : size);
            if (progress) {
                // When the file outgrows its stated size, the total grows with it, so progress
                // never passes the total.
                co_await progress(received, toEnd ? std::max(size, received) : size);
            }
        }
        // Every range below the end was either filled or asked again.
        if (toEnd && received != end.value_or(0)) {
            throw KelvoSFTPError::invalidResponse();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Replies to outstanding reads must be taken before the session serves another request.
        // The partly written local file stays where it is.
        co_await reads.drain();
        co_await closeHandleUnawaited(session, handle);
        std::rethrow_exception(failure);
    }
    co_await closeHandleUnawaited(session, handle);
}

} // namespace sftpfiles

} // namespace kelvo
