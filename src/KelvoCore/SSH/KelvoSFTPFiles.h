#pragma once

#include <KelvoCore/Client/KelvoRemoteFile.h>
#include <KelvoCore/SSH/KelvoSFTPSession.h>

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelvo {

// Bytes done and total, awaited after each chunk.
using KelvoSFTPProgress = std::function<asio::awaitable<void>(std::uint64_t done, std::uint64_t total)>;

struct SFTPAttributes {
    KelvoRemoteFileKind kind = KelvoRemoteFileKind::other;
    std::uint64_t size = 0;
    std::uint32_t mode = 0;
    KelvoTimePoint modifiedAt{};
};

// Reads one version-3 attribute block at the reader's offset and leaves it after the block.
SFTPAttributes readSFTPAttributes(SFTPReader& reader);
KelvoRemoteFileKind remoteFileKind(std::uint32_t mode);

// The operations of one SFTP session. Remote paths are raw bytes. Local failures are
// std::system_error, server refusals KelvoSFTPError.
namespace sftpfiles {

// Entries in the server's order, without "." and ".."; path and name are the bare name.
asio::awaitable<std::vector<KelvoRemoteFile>> list(SFTPSession& session, std::string path);
asio::awaitable<KelvoRemoteFile> stat(SFTPSession& session, std::string path);
asio::awaitable<void> createDirectory(SFTPSession& session, std::string path);
asio::awaitable<void> remove(SFTPSession& session, std::string path, bool directory);
asio::awaitable<void> rename(SFTPSession& session, std::string source, std::string destination);

// Requests of `chunk` bytes one transfer keeps in flight: enough to cover the round trip at
// the rate a transfer may reach, never fewer than `minimumBytes` cover, within a ceiling.
std::size_t requestsInFlight(std::chrono::nanoseconds roundTrip, std::uint32_t chunk, std::uint64_t minimumBytes);

// The local file, already open for reading; the remote file is opened only once it is.
struct LocalSource {
    int fd = -1;
    std::uint64_t size = 0;
};
// Opens and sizes the local file, which must be a regular file (KelvoNotRegularFileError
// otherwise); throws std::system_error. It may wait on the file system: never on the GUI thread.
LocalSource openLocalSource(const std::filesystem::path& localPath);
// A hidden name beside the remote path, new on each call, that an upload writes until it is
// complete.
std::string temporaryUploadPath(const std::string& remotePath);
// Takes the source's descriptor and closes it. The file goes to `temporaryPath` (a fresh
// temporaryUploadPath when empty) and takes the remote path's place only once whole; a failed
// upload removes it where the session still allows and leaves the remote path as it was.
// Without `overwrite` an existing remote file fails with destinationExists and is kept. A
// transfer that moves less than the session's progress floor fails with tooSlow.
asio::awaitable<void> upload(SFTPSession& session, LocalSource source, std::string remotePath,
    KelvoSFTPProgress progress, bool overwrite = true, std::string temporaryPath = {});
// Exactly `size` bytes or a failure: a reply longer than its request, or a file that ends
// early, fails with invalidResponse, and the destination never holds more than `size` bytes.
// With `toEndWithin` the listed `size` is only what progress is measured against: the file is
// read to its end, which must come within that many bytes (tooLarge otherwise, and at once for
// a larger `size`), so that a listing that understates a file cannot cut it short.
asio::awaitable<void> download(SFTPSession& session, std::string remotePath, std::uint64_t size,
    std::filesystem::path destination, KelvoSFTPProgress progress, std::optional<std::uint64_t> toEndWithin = {});

} // namespace sftpfiles

} // namespace kelvo
