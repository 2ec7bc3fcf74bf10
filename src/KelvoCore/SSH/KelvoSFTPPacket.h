#pragma once

#include <KelvoCore/Support/OneShotContinuation.h>

#include <asio/awaitable.hpp>

#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace kelvo {

// SFTP version 3 numbers used by the client.
namespace sftp {
inline constexpr std::uint8_t init = 1, version = 2, open = 3, close = 4, read = 5, write = 6, lstat = 7, opendir = 11,
                              readdir = 12, remove = 13, mkdir = 14, rmdir = 15, stat = 17, rename = 18,
                              status = 101, handle = 102, data = 103, name = 104, attrs = 105, extended = 200,
                              extendedReply = 201;
inline constexpr std::uint32_t statusOK = 0, statusEOF = 1, statusNoSuchFile = 2;
inline constexpr std::uint32_t openRead = 0x01, openWrite = 0x02, openCreate = 0x08, openTruncate = 0x10,
                               openExclusive = 0x20;
inline constexpr std::uint32_t attrSize = 0x1, attrUIDGID = 0x2, attrPermissions = 0x4, attrACModTime = 0x8,
                               attrExtended = 0x80000000;
// Largest packet length accepted from a server (the bytes after the length field).
inline constexpr std::uint32_t maximumPacketLength = 16 * 1024 * 1024;
inline constexpr std::uint32_t chunkSize = 65536;
// Largest read or write asked for when the server allows more than `chunkSize`.
inline constexpr std::uint32_t largestChunkSize = 1024 * 1024;
// The extension through which a server states how large its reads and writes may be.
inline constexpr std::string_view limitsExtension = "limits@openssh.com";
// The extension of a rename that replaces an existing target in one step.
inline constexpr std::string_view posixRenameExtension = "posix-rename@openssh.com";
// Bytes of one transfer awaiting their replies at the least. What of the writes the SSH
// channel's window does not take yet waits in the channel's output until it reopens.
inline constexpr std::uint64_t readBytesInFlight = 64 * chunkSize;
inline constexpr std::uint64_t writeBytesInFlight = 16 * chunkSize;
// What a long round trip may raise them to.
inline constexpr std::uint64_t largestBytesInFlight = 32 * 1024 * 1024;
inline constexpr std::size_t largestRequestsInFlight = 1024;
} // namespace sftp

// Appends SFTP field encodings; byte strings are raw, never re-encoded.
class SFTPWriter {
public:
    const std::string& data() const { return data_; }
    std::string take() { return std::move(data_); }

    SFTPWriter& byte(std::uint8_t value);
    SFTPWriter& uint32(std::uint32_t value);
    SFTPWriter& uint64(std::uint64_t value);
    SFTPWriter& string(std::string_view bytes);

private:
    std::string data_;
};

// Reads SFTP fields from one packet body; a short read throws KelvoSFTPError::invalidResponse.
class SFTPReader {
public:
    explicit SFTPReader(std::string_view data, std::size_t offset = 0)
        : data_(data)
        , offset_(offset)
    {
    }

    std::uint8_t byte();
    std::uint32_t uint32();
    std::uint64_t uint64();
    std::string string();
    // A byte string without copying it: a view into the reader's data.
    std::string_view bytes();
    // UTF-8 with invalid sequences replaced by U+FFFD.
    std::string text();
    std::string_view rest() const { return data_.substr(offset_); }
    std::size_t offset() const { return offset_; }

private:
    void need(std::size_t count) const;

    std::string_view data_;
    std::size_t offset_;
};

// Packets from the channel's thread to the one waiting session. Packets that arrived before
// the stream ended are still handed out; every read after them fails with the end's error.
class SFTPPacketQueue {
public:
    void push(std::string packet);
    // Null means invalidResponse. A later finish replaces the error.
    void finish(std::exception_ptr error = nullptr);
    // A reader waiting now fails with `error`, and the stream ends with it; with none waiting,
    // nothing changes.
    void expire(std::exception_ptr error);
    asio::awaitable<std::string> next();

private:
    std::mutex mutex_;
    std::deque<std::string> packets_;
    std::shared_ptr<OneShotContinuation<std::string>> waiter_;
    std::exception_ptr terminalError_;
};

// Cuts the channel's standard-data bytes into packets. A length of 0 or above 16 MiB ends
// the stream before anything is reserved for it. Not thread-safe: one feeding thread.
class SFTPInboundFramer {
public:
    explicit SFTPInboundFramer(std::shared_ptr<SFTPPacketQueue> queue)
        : queue_(std::move(queue))
    {
    }

    // False when the stream has ended on a bad length; the caller closes the channel.
    bool receive(std::string_view bytes);
    const std::shared_ptr<SFTPPacketQueue>& queue() const { return queue_; }

private:
    std::shared_ptr<SFTPPacketQueue> queue_;
    // The length field of the next packet, while it is cut across calls.
    std::string header_;
    // The packet being filled; it goes to the queue as it is, without a copy.
    std::string packet_;
    std::size_t packetLength_ = 0;
    bool failed_ = false;
};

} // namespace kelvo
