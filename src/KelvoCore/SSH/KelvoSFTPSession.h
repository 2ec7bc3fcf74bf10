#pragma once

#include <KelvoCore/SSH/KelvoSFTPPacket.h>

#include <asio/awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace kelvo {

// The byte channel an SFTP session writes to. What the server sends reaches the session
// through an SFTPInboundFramer feeding its packet queue.
class KelvoSFTPChannel {
public:
    virtual ~KelvoSFTPChannel() = default;
    // Writes one whole packet as standard channel data.
    virtual asio::awaitable<void> write(std::string packet) = 0;
    // Closes the channel, which finishes the packet queue; never fails.
    virtual asio::awaitable<void> close() = 0;
};

struct SFTPReply {
    std::uint8_t type = 0;
    // The whole packet, kept as it came so that its data is not copied.
    std::string packet;

    // The bytes after the request identifier.
    std::string_view body() const { return std::string_view(packet).substr(std::min<std::size_t>(packet.size(), 5)); }
};

// How large the reads and writes of one transfer are.
struct SFTPTransferLimits {
    std::uint32_t readLength = sftp::chunkSize;
    std::uint32_t writeLength = sftp::chunkSize;

    // From the server's stated limits (0 states none), within `sftp::largestChunkSize`; a
    // write keeps room for its header inside the largest packet.
    static SFTPTransferLimits fromServer(std::uint64_t maximumPacket, std::uint64_t maximumRead,
        std::uint64_t maximumWrite);
};

// The least a transfer must move in each interval. The limit on each answer alone lets a server
// that answers every request in time, with a byte each, hold a transfer for hours.
struct SFTPProgressFloor {
    std::uint64_t bytes = 32 * 1024;
    std::chrono::seconds interval{30};
    // Tests step time themselves.
    std::function<std::chrono::steady_clock::time_point()> clock = std::chrono::steady_clock::now;
};

// One SFTP version 3 session: handshake, then requests, each matched to its reply by
// identifier. One coroutine at a time uses a session; it may keep several requests in flight
// with post() and receive(). The server has `answerTimeout` for each awaited packet; once one
// is overdue or the packet stream ends, the session is over and every later request fails at
// once with that error. Cancelling the awaiting task ends the session the same way, with
// asio::error::operation_aborted, even while it waits for an answer.
class SFTPSession {
public:
    static constexpr std::chrono::seconds answerTimeout{30};

    SFTPSession(std::shared_ptr<KelvoSFTPChannel> channel, std::shared_ptr<SFTPPacketQueue> packets,
        std::uint32_t firstRequestID = 1, std::chrono::milliseconds answerLimit = answerTimeout,
        SFTPProgressFloor progressFloor = {})
        : channel_(std::move(channel))
        , packets_(std::move(packets))
        , requestID_(firstRequestID)
        , answerLimit_(answerLimit)
        , progressFloor_(std::move(progressFloor))
    {
    }

    asio::awaitable<void> initialize();
    // STATUS OK returns; other STATUS replies throw KelvoSFTPError::server.
    asio::awaitable<SFTPReply> request(std::uint8_t type, std::string_view body);
    asio::awaitable<void> close();

    // Sends a request without waiting for its reply; returns its identifier.
    asio::awaitable<std::uint32_t> post(std::uint8_t type, std::string_view body);
    // The same for a request built in place: `packet` starts with `headerRoom` bytes that the
    // session fills in, then the body; it goes to the channel without a copy.
    static constexpr std::size_t headerRoom = 9;
    asio::awaitable<std::uint32_t> postPacket(std::uint8_t type, std::string packet);
    // Sends a request whose reply nobody awaits: receive() drops it when it comes.
    asio::awaitable<void> postUnawaited(std::uint8_t type, std::string_view body);
    // The next reply in arrival order with its identifier; a STATUS reply is not judged here.
    asio::awaitable<std::pair<std::uint32_t, SFTPReply>> receive();

    std::uint32_t requestID() const { return requestID_; }
    // The server's limits when its handshake offered them (asked once), else the defaults.
    asio::awaitable<SFTPTransferLimits> transferLimits();
    // Whether the handshake offered a rename that replaces an existing target in one step.
    bool offersPosixRename() const { return offersPosixRename_; }
    const SFTPProgressFloor& progressFloor() const { return progressFloor_; }
    [[noreturn]] static void throwStatus(std::string_view body);

private:
    asio::awaitable<void> send(std::uint8_t type, std::string_view body);
    asio::awaitable<std::string> nextPacket();
    void readExtensions(SFTPReader& reader);

    std::shared_ptr<KelvoSFTPChannel> channel_;
    std::shared_ptr<SFTPPacketQueue> packets_;
    std::uint32_t requestID_;
    std::chrono::milliseconds answerLimit_;
    SFTPProgressFloor progressFloor_;
    std::exception_ptr ended_;
    std::set<std::uint32_t> unawaited_;
    bool offersLimits_ = false;
    bool offersPosixRename_ = false;
    std::optional<SFTPTransferLimits> limits_;
};

} // namespace kelvo
