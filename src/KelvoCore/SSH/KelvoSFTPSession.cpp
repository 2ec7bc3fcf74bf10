/*
 * Speaks SFTP version 3 over a byte channel: it frames requests, waits for packets and pairs
 * replies with request identifiers. initialize() must come first, as it settles the version and
 * records the extensions that transferLimits() relies on. Requests then go out through post() or
 * postPacket(), and receive() takes replies from nextPacket(); request() joins the two for a
 * single exchange. A failed wait is stored in ended_, and later sends and waits rethrow it.
 */
#include <KelvoCore/SSH/KelvoSFTPSession.h>

#include <KelvoCore/SSH/KelvoSFTPError.h>

#include <asio/error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <system_error>

namespace kelvo {

namespace {

// Big-endian, as SFTP integers are: 0x00000109 becomes the bytes 00 00 01 09.
void putUint32(char* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
    }
}

} // namespace

asio::awaitable<void> SFTPSession::send(std::uint8_t type, std::string_view body)
{
    if (ended_) {
        std::rethrow_exception(ended_);
    }
    SFTPWriter packet;
    // The length counts the type byte and the body but not itself: INIT's 4-byte body gives 5, for
    // 9 bytes in all. No request identifier is added, so the handshake goes through here and not
    // through post().
    packet.uint32(static_cast<std::uint32_t>(body.size() + 1)).byte(type);
    std::string bytes = packet.take();
    bytes.append(body);
    co_await channel_->write(std::move(bytes));
}

SFTPTransferLimits SFTPTransferLimits::fromServer(std::uint64_t maximumPacket, std::uint64_t maximumRead,
    std::uint64_t maximumWrite)
{
    // A write's packet: header, handle (at most 256 bytes), offset and the data's length.
    constexpr std::uint64_t writeOverhead = SFTPSession::headerRoom + 4 + 256 + 8 + 4;
    // 0 gives the default, not a zero length. The minimum is taken in 64 bits, so a huge stated
    // limit is capped before the narrowing cast.
    const auto bounded = [](std::uint64_t stated, std::uint32_t ceiling) {
        return static_cast<std::uint32_t>(stated == 0 ? sftp::chunkSize : std::min<std::uint64_t>(stated, ceiling));
    };
    SFTPTransferLimits limits{bounded(maximumRead, sftp::largestChunkSize), bounded(maximumWrite, sftp::largestChunkSize)};
    if (maximumPacket != 0) {
        // The overhead is 9 + 4 + 256 + 8 + 4 = 281 bytes, so a 34000-byte packet leaves 33719 for
        // data. A packet of 281 bytes or less gives 1, which keeps the subtraction from wrapping.
        const std::uint64_t room = maximumPacket > writeOverhead ? maximumPacket - writeOverhead : 1;
        limits.writeLength = static_cast<std::uint32_t>(std::min<std::uint64_t>(limits.writeLength, room));
    }
    return limits;
}

void SFTPSession::readExtensions(SFTPReader& reader)
{
    // A list cut short ends where it breaks off: extensions only ever add to the defaults.
    try {
        while (!reader.rest().empty()) {
            const std::string_view name = reader.bytes();
            const std::string_view version = reader.bytes();
            if (name == sftp::limitsExtension && version == "1") {
                offersLimits_ = true;
            }
            if (name == sftp::posixRenameExtension && version == "1") {
                offersPosixRename_ = true;
            }
        }
    } catch (const KelvoSFTPError&) {
    }
}

asio::awaitable<SFTPTransferLimits> SFTPSession::transferLimits()
{
    if (!limits_) {
        // Filled in before asking, so a refusal or another reply type leaves the defaults and the
        // question is not sent again.
        limits_ = SFTPTransferLimits{};
        SFTPReply reply;
        if (offersLimits_) {
            try {
                reply = co_await request(sftp::extended, SFTPWriter().string(sftp::limitsExtension).data());
            } catch (const KelvoSFTPError& error) {
                // A server that refuses the question keeps the defaults.
                if (error.errorCase() != KelvoSFTPError::Case::server) {
                    throw;
                }
            }
        }
        if (reply.type == sftp::extendedReply) {
            SFTPReader reader(reply.body());
            const std::uint64_t packet = reader.uint64();
            const std::uint64_t read = reader.uint64();
            const std::uint64_t write = reader.uint64();
            limits_ = SFTPTransferLimits::fromServer(packet, read, write);
        }
    }
    co_return *limits_;
}

asio::awaitable<void> SFTPSession::initialize()
{
    co_await send(sftp::init, SFTPWriter().uint32(3).data());
    std::string packet = co_await nextPacket();
    SFTPReader reader(packet);
    if (reader.byte() != sftp::version) {
        throw KelvoSFTPError::invalidResponse();
    }
    std::uint32_t version = reader.uint32();
    if (version != 3) {
        throw KelvoSFTPError::unsupportedVersion(version);
    }
    readExtensions(reader);
}

asio::awaitable<std::uint32_t> SFTPSession::post(std::uint8_t type, std::string_view body)
{
    std::string packet;
    packet.reserve(headerRoom + body.size());
    packet.resize(headerRoom);
    packet.append(body);
    co_return co_await postPacket(type, std::move(packet));
}

asio::awaitable<std::uint32_t> SFTPSession::postPacket(std::uint8_t type, std::string packet)
{
    if (ended_) {
        std::rethrow_exception(ended_);
    }
    const std::uint32_t id = requestID_++;
    // A 10-byte body makes a 19-byte packet whose length field says 15: type, identifier and body.
    // The packet must hold at least headerRoom bytes, or these writes run past its end.
    putUint32(packet.data(), static_cast<std::uint32_t>(packet.size() - 4));
    packet[4] = static_cast<char>(type);
    putUint32(packet.data() + 5, id);
    co_await channel_->write(std::move(packet));
    co_return id;
}

asio::awaitable<std::string> SFTPSession::nextPacket()
{
    if (ended_) {
        std::rethrow_exception(ended_);
    }
    const auto cancelled = std::make_exception_ptr(std::system_error(asio::error::operation_aborted));
    asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
    // A cancellation that came before the handler below is installed would not reach it, so it is
    // looked for first.
    if (cancellation.cancelled() != asio::cancellation_type::none) {
        ended_ = cancelled;
        std::rethrow_exception(ended_);
    }
    // A cancelled task stops waiting at once: the server may take its time over every answer.
    asio::cancellation_slot slot = cancellation.slot();
    if (slot.is_connected()) {
        slot.assign([packets = packets_, cancelled](asio::cancellation_type) { packets->expire(cancelled); });
    }
    // The timer and the resumption run on this executor: `answered` tells a timer that fired
    // as the packet came from one that found nothing.
    auto answered = std::make_shared<bool>(false);
    asio::steady_timer timer(co_await asio::this_coro::executor, answerLimit_);
    // The handler holds shared copies because it can still run after this coroutine has finished,
    // once the timer's destruction cancels the wait.
    timer.async_wait([packets = packets_, answered, limit = answerLimit_](std::error_code error) {
        if (!error && !*answered) {
            packets->expire(std::make_exception_ptr(KelvoSFTPError::noAnswer(limit)));
        }
    });
    std::exception_ptr failure;
    std::string packet;
    try {
        packet = co_await packets_->next();
    } catch (...) {
        failure = std::current_exception();
    }
    *answered = true;
    if (slot.is_connected()) {
        slot.clear();
    }
    if (failure) {
        ended_ = failure;
        std::rethrow_exception(failure);
    }
    co_return packet;
}

asio::awaitable<void> SFTPSession::postUnawaited(std::uint8_t type, std::string_view body)
{
    // The identifier is known only after the write. It still enters the set in time, as the one
    // coroutine using the session cannot be in receive() meanwhile.
    unawaited_.insert(co_await post(type, body));
}

asio::awaitable<std::pair<std::uint32_t, SFTPReply>> SFTPSession::receive()
{
    for (;;) {
        SFTPReply reply;
        reply.packet = co_await nextPacket();
        SFTPReader reader(reply.packet);
        reply.type = reader.byte();
        const std::uint32_t id = reader.uint32();
        // After a dropped reply nextPacket() starts a fresh timer, so the wait for an awaited
        // reply can outlast one answerLimit_.
        if (unawaited_.erase(id) == 0) {
            co_return std::pair{id, std::move(reply)};
        }
    }
}

asio::awaitable<SFTPReply> SFTPSession::request(std::uint8_t type, std::string_view body)
{
    const std::uint32_t id = co_await post(type, body);
    auto [answered, reply] = co_await receive();
    // The next awaited reply must be this request's own, so no earlier post() may still be
    // unanswered; unawaited requests do no harm, as receive() drops their replies.
    if (answered != id) {
        throw KelvoSFTPError::invalidResponse();
    }
    if (reply.type == sftp::status) {
        SFTPReader status(reply.body());
        if (status.uint32() != sftp::statusOK) {
            throwStatus(reply.body());
        }
    }
    co_return reply;
}

void SFTPSession::throwStatus(std::string_view body)
{
    SFTPReader reader(body);
    // Read outside the try: a body too short for the code fails as a bad packet, while an
    // unreadable message only leaves the text empty.
    std::uint32_t code = reader.uint32();
    std::string message;
    try {
        message = reader.text();
    } catch (const KelvoSFTPError&) {
        message.clear();
    }
    throw KelvoSFTPError::server(code, std::move(message));
}

asio::awaitable<void> SFTPSession::close()
{
    try {
        co_await channel_->close();
    } catch (...) {
        // A session that cannot close cleanly is gone all the same.
    }
}

} // namespace kelvo
