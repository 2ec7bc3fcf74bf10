/*
 * Runs one QUIC connection, as client or server, on ngtcp2 with GnuTLS. Datagrams enter through
 * receiveDatagram(), whose ngtcp2 callbacks mostly record what happened; flush() then wakes the
 * readers and writes the answers. Stream handles post their work to the loop, where Core keeps the
 * state, and wait on a OneShotContinuation for the result. Outgoing bytes are queued per stream,
 * packed by writePackets() and kept until acknowledged. Failures of the connection end in
 * Core::fail(), which gives the error to whoever still waits.
 */
#include <KelvoCore/Transport/KelvoQUICConnection.h>

#include <KelvoCore/Support/OneShotContinuation.h>
#include <KelvoCore/Transport/KelvoQUICError.h>
#include <KelvoCore/Transport/KelvoQUICLoop.h>
#include <KelvoCore/Transport/KelvoTrace.h>
#include <KelvoCore/Transport/KelvoTransportError.h>
#include <KelvoProtocol/KelvoProtocolError.h>
#include <KelvoProtocol/KelvoProtocolVersion.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include <asio/steady_timer.hpp>
#include <pthread.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

namespace kelvo {
namespace {

// QUIC works only with TLS 1.3 and does not allow its middlebox compatibility mode, so both are
// fixed here.
constexpr const char* tlsPriority = "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE";

// Stream windows admit a whole 4 MiB frame (and an 8 MiB state in two frames) without
// waiting for credit; the connection window bounds what a peer can make us hold in total.
constexpr std::uint64_t streamWindow = 8 * 1024 * 1024;
// The two maximum values are the limits up to which ngtcp2 may enlarge the receive windows by
// itself; the plain ones are what the peer is granted at the start.
constexpr std::uint64_t maximumStreamWindow = 16 * 1024 * 1024;
constexpr std::uint64_t connectionWindow = 16 * 1024 * 1024;
constexpr std::uint64_t maximumConnectionWindow = 32 * 1024 * 1024;
// Small window for streams the peer opens towards a client that refuses them.
constexpr std::uint64_t refusedStreamWindow = 64 * 1024;

// Sent by refuseStreams() on streams this side will not serve. It differs from
// cancelledStreamCode, so a peer can tell a refusal from a cancelled stream.
constexpr std::uint64_t refusedStreamCode = 0x100;
// TLS's bad_certificate, sent when the verifier refuses the server after the handshake.
constexpr std::uint8_t badCertificateAlert = 42;
constexpr std::uint64_t cancelledStreamCode = 0x101;

// After the handshake the default initial RTT of 333 ms holds the first data back behind
// a pacing timer; 10 ms removes that stall on fast paths and only shortens the first
// retransmission timer on slow ones.
constexpr ngtcp2_duration initialRTT = 10 * NGTCP2_MILLISECONDS;
// How long noteUnreachable() lets the handshake go on after the first report that the path does
// not work.
constexpr auto unreachableGrace = std::chrono::milliseconds(250);
constexpr std::size_t maximumDatagramSize = 1452;
// Upper limit for one writePackets() call, so that a large upload gives the loop back to other
// work between bursts.
constexpr std::size_t maximumPacketsPerWrite = 64;

ngtcp2_tstamp now()
{
    // A steady clock, because changes of the wall clock must not move the protocol timers. Times
    // passed to ngtcp2 have to come from here, since armExpiryTimer() subtracts this clock from
    // the expiry that ngtcp2 returns.
    return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

void randomBytes(std::uint8_t* destination, std::size_t length)
{
    gnutls_rnd(GNUTLS_RND_RANDOM, destination, length);
}

// `length` must fit the fixed array in ngtcp2_cid, which holds 20 bytes.
ngtcp2_cid randomCID(std::size_t length)
{
    ngtcp2_cid cid;
    cid.datalen = length;
    randomBytes(cid.data, length);
    return cid;
}

struct SocketAddress {
    ngtcp2_sockaddr_union storage{};
    ngtcp2_socklen length = 0;

    explicit SocketAddress(const asio::ip::udp::endpoint& endpoint)
    {
        length = static_cast<ngtcp2_socklen>(endpoint.size());
        std::memcpy(&storage, endpoint.data(), endpoint.size());
    }
    // Points into this object, so the SocketAddress has to outlive the ngtcp2 call that uses the
    // path. The callers keep it as a local variable for that reason.
    ngtcp2_addr address() { return {&storage.sa, length}; }
};

bool isIPLiteral(const std::string& host)
{
    std::error_code error;
    asio::ip::make_address(host, error);
    return !error;
}

struct SendChunk {
    std::vector<std::uint8_t> bytes;
    // Stream offset just past the last byte; the chunk starts at end - bytes.size(). Sends of 100
    // and then 50 bytes give chunks with ends 100 and 150.
    std::uint64_t end;
};

// One send() call that has not finished. It is done when writtenOffset has reached `end` and, if
// `fin` is set, the end of the stream has been written as well.
struct SendWaiter {
    std::uint64_t end;
    bool fin;
    std::shared_ptr<OneShotContinuation<void>> done;
};

} // namespace

// Both directions of one stream. The map in Core and the stream's handle share it: after ngtcp2
// closes the stream the map entry goes, but the handle can still read the bytes that are left.
struct StreamState {
    std::int64_t id;
    bool open = true; // ngtcp2 still knows the stream
    std::exception_ptr closeReason; // why ngtcp2 let it go, for operations that come later

    // Chunks stay alive until acknowledged: ngtcp2 keeps pointers for retransmission.
    std::deque<SendChunk> sendChunks;
    std::deque<SendWaiter> sendWaiters;
    // Offsets count from the start of the stream. Bytes from writtenOffset up to queuedOffset wait
    // to be packed; bytes from ackedOffset up to writtenOffset are sent and may have to be sent
    // again.
    std::uint64_t queuedOffset = 0;
    std::uint64_t writtenOffset = 0;
    std::uint64_t ackedOffset = 0;
    // Once set, send() refuses further data, because nothing may follow the end of a stream.
    bool finQueued = false;
    bool finWritten = false;
    // Set when ngtcp2 reports that the peer's stream window is used up, cleared by
    // onExtendMaxStreamData(). In between writePackets() passes the stream over instead of trying
    // it in vain.
    bool flowBlocked = false;
    std::exception_ptr sendError;

    std::deque<std::vector<std::uint8_t>> inbound;
    // Bytes of the first piece in `inbound` that a reader already has. inboundBytes leaves them
    // out: a piece of 1200 bytes with offset 800 counts as 400.
    std::size_t inboundFrontOffset = 0;
    std::size_t inboundBytes = 0;
    bool finReceived = false;
    std::exception_ptr receiveError;
    std::size_t pendingMaximum = 0;
    // The single waiting reader. There is one slot, so a second receive() before the first has
    // finished would replace it.
    std::shared_ptr<OneShotContinuation<KelvoQUICStreamChunk>> pendingReceive;
    // True while the stream is listed in Core::readable, so that many packets in one batch list it
    // once.
    bool awaitingDelivery = false;

    bool hasDataToWrite() const
    {
        // The end of the stream alone is also something to write: after an empty send with
        // isComplete both offsets are equal, yet finQueued without finWritten gives true.
        return !sendError && !flowBlocked && (writtenOffset < queuedOffset || (finQueued && !finWritten));
    }
};

// ngtcp2 and GnuTLS get the address of this object as their user data, so it must not move; the
// connection holds it through a unique_ptr.
struct KelvoQUICConnection::Core {
    KelvoQUICConnection* owner = nullptr;
    std::shared_ptr<KelvoQUICLoop> loop;
    bool isServer = false;
    Paths paths;
    DatagramSender sender;
    ClientOptions clientOptions;
    ServerOptions serverOptions;

    ngtcp2_conn* conn = nullptr;
    gnutls_session_t session = nullptr;
    // Made by setUpTLS() for a client and freed here. A server uses the credentials from its
    // options, which the destructor leaves alone.
    gnutls_certificate_credentials_t clientCredentials = nullptr;
    ngtcp2_crypto_conn_ref connRef{};
    asio::steady_timer expiryTimer;
    std::optional<asio::steady_timer> unreachableTimer;
    // The expiry the timer is set for, or UINT64_MAX when it is not set. It saves setting the
    // timer again when ngtcp2 still wants the same moment.
    ngtcp2_tstamp armedExpiry = UINT64_MAX;

    std::map<std::int64_t, std::shared_ptr<StreamState>> streams;
    std::vector<std::int64_t> streamsToRefuse;
    // Holds shared pointers because a stream can be closed and leave the map before its bytes are
    // delivered.
    std::vector<std::shared_ptr<StreamState>> readable;
    // Served first come, first served, as the peer's stream limit allows.
    std::deque<std::shared_ptr<OneShotContinuation<std::shared_ptr<KelvoQUICStream>>>> pendingOpens;
    std::shared_ptr<OneShotContinuation<void>> readiness = std::make_shared<OneShotContinuation<void>>();
    bool handshakeDone = false;
    bool closed = false;
    std::exception_ptr closeError;
    // Why the verification refused the server, reported instead of the bare TLS alert.
    std::exception_ptr verificationFailure;
    // The server's leaf certificate, judged off this thread once the handshake is done.
    std::vector<std::uint8_t> serverCertificate;
    // Set by a callback before it returns NGTCP2_ERR_CALLBACK_FAILURE. The error code carries no
    // text, so closeWithLibraryError() prefers this one when it is not empty.
    std::string callbackFailure;
    // Key for the stateless reset tokens. client() and server() fill it before they create the
    // ngtcp2 connection, which is what asks for connection IDs.
    std::array<std::uint8_t, 32> resetSecret{};

    explicit Core(std::shared_ptr<KelvoQUICLoop> l)
        : loop(std::move(l))
        , expiryTimer(loop->context())
    {
    }

    ~Core()
    {
        // The order matters: the ngtcp2 connection refers to the TLS session, and the session
        // refers to the credentials, so each goes before what it uses. Set-up can stop halfway,
        // hence the null checks.
        if (conn != nullptr) {
            ngtcp2_conn_del(conn);
        }
        if (session != nullptr) {
            gnutls_deinit(session);
        }
        if (clientCredentials != nullptr) {
            gnutls_certificate_free_credentials(clientCredentials);
        }
    }

    // Works only once a shared_ptr owns the connection. That is why client() and server() create
    // it before set-up: the first write already arms a timer that calls this.
    std::shared_ptr<KelvoQUICConnection> self() { return owner->shared_from_this(); }

    // ---- Set-up ----------------------------------------------------------------------

    static ngtcp2_callbacks callbacks(bool server);
    void defaultSettings(ngtcp2_settings& settings, ngtcp2_transport_params& params) const;
    std::chrono::nanoseconds ownIdleTimeout() const { return isServer ? serverOptions.idleTimeout : clientOptions.idleTimeout; }
    // Often enough that a quiet connection outlives a shortened idle timeout.
    std::chrono::nanoseconds keepAliveTimeout() const
    {
        // With an idle timeout of 9 s the result is at most 3 s, so a single lost keep-alive does
        // not end the connection.
        return std::min<std::chrono::nanoseconds>(keepAliveInterval, ownIdleTimeout() / 3);
    }
    bool setUpTLS(bool server);

    // ---- Writing ---------------------------------------------------------------------

    void send(const std::uint8_t* data, std::size_t length)
    {
        sender(std::span<const std::uint8_t>(data, length), paths.remote);
    }

    // Lists the bytes not yet written as pointers into the chunks. Chunks that are kept only for
    // retransmission are skipped. With ends 100 and 150 and writtenOffset 30, the result is 70
    // bytes from position 30 of the first chunk and all 50 of the second.
    std::size_t fillVectors(StreamState& stream, ngtcp2_vec* vectors, std::size_t capacity, bool& coversAll)
    {
        std::size_t count = 0;
        std::uint64_t covered = stream.writtenOffset;
        for (SendChunk& chunk : stream.sendChunks) {
            if (count == capacity) {
                break;
            }
            if (chunk.end <= covered || chunk.bytes.empty()) {
                continue;
            }
            const std::uint64_t start = chunk.end - chunk.bytes.size();
            const std::size_t skip = static_cast<std::size_t>(covered - start);
            vectors[count++] = {chunk.bytes.data() + skip, chunk.bytes.size() - skip};
            covered = chunk.end;
        }
        // False when the vectors ran out before the queue did. The caller then must not announce
        // the end of the stream, since more bytes follow.
        coversAll = covered == stream.queuedOffset;
        return count;
    }

    // Packs queued stream data, acknowledgements and control frames into datagrams until nothing
    // is left, the packet limit is reached or ngtcp2 holds back. Jobs that change what ngtcp2 has
    // to send call it afterwards, because ngtcp2 itself sends nothing.
    void writePackets()
    {
        if (closed || conn == nullptr) {
            return;
        }
        const ngtcp2_tstamp ts = now();
        std::array<std::uint8_t, maximumDatagramSize> buffer;
        ngtcp2_path_storage storage;
        ngtcp2_path_storage_zero(&storage);
        ngtcp2_pkt_info info{};

        // A list taken once per call, in order of stream ID. Data queued later is picked up by the
        // next call.
        std::vector<StreamState*> writable;
        for (auto& [id, stream] : streams) {
            if (stream->open && stream->hasDataToWrite()) {
                writable.push_back(stream.get());
            }
        }
        const std::size_t payloadSize = ngtcp2_conn_get_path_max_tx_udp_payload_size(conn);
        // ngtcp2 suggests how many bytes to send in one burst. 14520 bytes at 1452 per packet
        // allow 10 packets; a smaller quantum still allows one, so that writing always makes
        // progress.
        const std::size_t packetLimit = std::clamp<std::size_t>(ngtcp2_conn_get_send_quantum(conn) / payloadSize, 1, maximumPacketsPerWrite);
        std::size_t next = 0;
        std::size_t packets = 0;
        std::vector<StreamState*> touched;
        while (packets < packetLimit) {
            // With no stream left the loop goes on with stream ID -1. This finishes a packet that
            // is still open and sends acknowledgements, retransmissions and other frames that
            // belong to no stream data.
            StreamState* stream = next < writable.size() ? writable[next] : nullptr;
            std::array<ngtcp2_vec, 16> vectors;
            std::size_t vectorCount = 0;
            std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_NONE;
            std::int64_t streamID = -1;
            bool coversAll = false;
            if (stream != nullptr) {
                streamID = stream->id;
                vectorCount = fillVectors(*stream, vectors.data(), vectors.size(), coversAll);
                // MORE lets ngtcp2 keep the packet open after this stream's data, so that the next
                // stream can share it. The packet is then continued in the same buffer by the next
                // call.
                flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
                if (stream->finQueued && coversAll) {
                    flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
                }
            }
            // Stays -1 when no stream data was taken. 0 is a success, namely an end of stream
            // without bytes, so the test below is for >= 0.
            ngtcp2_ssize consumed = -1;
            const ngtcp2_ssize written = ngtcp2_conn_writev_stream(conn, &storage.path, &info, buffer.data(), buffer.size(), &consumed,
                flags, streamID, vectors.data(), vectorCount, ts);
            if (stream != nullptr && consumed >= 0) {
                stream->writtenOffset += static_cast<std::uint64_t>(consumed);
                // ngtcp2 may take only part of the data and then leaves out the end of the stream.
                // With 5000 bytes queued and 1200 taken, the end remains to be written in a later
                // round.
                if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && stream->writtenOffset == stream->queuedOffset) {
                    stream->finWritten = true;
                }
                touched.push_back(stream);
                // The index moves on only when this stream has nothing more to write, so streams
                // are emptied one after the other.
                if (!stream->hasDataToWrite()) {
                    ++next;
                }
            }
            if (written < 0) {
                // The data was taken but the packet still has room. Nothing is sent yet and the
                // packet does not count.
                if (written == NGTCP2_ERR_WRITE_MORE) {
                    continue;
                }
                if (written == NGTCP2_ERR_STREAM_DATA_BLOCKED || written == NGTCP2_ERR_STREAM_SHUT_WR || written == NGTCP2_ERR_STREAM_NOT_FOUND) {
                    if (stream != nullptr) {
                        stream->flowBlocked = written == NGTCP2_ERR_STREAM_DATA_BLOCKED;
                        if (!stream->flowBlocked) {
                            // ngtcp2 0.12 reports the peer's STOP_SENDING through no callback,
                            // only by refusing our data here, and keeps its code to itself.
                            failStream(*stream, std::make_exception_ptr(KelvoQUICError::streamStopped(0)), nullptr);
                        }
                    }
                    ++next;
                    continue;
                }
                closeWithLibraryError(static_cast<int>(written));
                return;
            }
            if (written == 0) {
                // Nothing left, or congestion control holds the rest back until the timer.
                break;
            }
            send(buffer.data(), static_cast<std::size_t>(written));
            ++packets;
        }
        // Tells ngtcp2 when this burst left, from which it works out the earliest time for the
        // next one. armExpiryTimer() below has to come after it, because that time is part of the
        // expiry.
        ngtcp2_conn_update_pkt_tx_time(conn, ts);
        // A stream can be listed several times, once for each packet it filled; repeating the call
        // does no harm. After an error above, fail() has already answered the senders.
        for (StreamState* stream : touched) {
            completeWrittenSends(*stream);
        }
        armExpiryTimer();
    }

    static void completeWrittenSends(StreamState& stream)
    {
        // Waiters stand in the order of their offsets, so the first unfinished one ends the loop.
        // With 120 bytes written and ends 100 and 150, the first send finishes and the second
        // waits. Finished means packed into datagrams, not acknowledged by the peer.
        while (!stream.sendWaiters.empty()) {
            SendWaiter& waiter = stream.sendWaiters.front();
            if (waiter.end > stream.writtenOffset || (waiter.fin && !stream.finWritten)) {
                break;
            }
            waiter.done->resumeReturning();
            stream.sendWaiters.pop_front();
        }
    }

    void armExpiryTimer()
    {
        if (closed) {
            return;
        }
        const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn);
        if (expiry == armedExpiry) {
            return;
        }
        armedExpiry = expiry;
        // ngtcp2 has nothing scheduled, so a timer set earlier must not fire.
        if (expiry == UINT64_MAX) {
            expiryTimer.cancel();
            return;
        }
        const ngtcp2_tstamp current = now();
        // The times are unsigned, so an expiry in the past must not be subtracted; it gives 0 and
        // the timer fires at once.
        const auto delay = std::chrono::nanoseconds(expiry > current ? expiry - current : 0);
        expiryTimer.expires_after(delay);
        // The weak pointer keeps a waiting timer from holding the connection alive. `this` is used
        // only after the lock succeeded. Setting the timer again cancels the older wait, whose
        // handler then ends here with an error.
        expiryTimer.async_wait([weak = std::weak_ptr(self()), this](std::error_code error) {
            auto strong = weak.lock();
            if (error || !strong || closed) {
                return;
            }
            // The timer has fired and is no longer set. Without this reset an unchanged expiry
            // would look as if it were still armed.
            armedExpiry = UINT64_MAX;
            const int result = ngtcp2_conn_handle_expiry(conn, now());
            // Both cases end without a close packet: the peer has been silent for too long to
            // expect that it still listens.
            if (result == NGTCP2_ERR_IDLE_CLOSE || result == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
                kelvoTrace("QUIC group state: failed: idle timeout");
                fail(std::make_exception_ptr(KelvoQUICError::timedOut()));
                return;
            }
            if (result != 0) {
                closeWithLibraryError(result);
                return;
            }
            // An expiry can mean that a packet is lost, that a keep-alive is due or that pacing
            // allows the next burst. In these cases ngtcp2 now has something to write.
            writePackets();
        });
    }

    // ---- Closing ---------------------------------------------------------------------

    void writeClose(const ngtcp2_connection_close_error& error)
    {
        // Once the peer has closed, or our own close has been written, no further close packet is
        // due.
        if (conn == nullptr || ngtcp2_conn_is_in_draining_period(conn) || ngtcp2_conn_is_in_closing_period(conn)) {
            return;
        }
        std::array<std::uint8_t, maximumDatagramSize> buffer;
        ngtcp2_path_storage storage;
        ngtcp2_path_storage_zero(&storage);
        ngtcp2_pkt_info info{};
        const ngtcp2_ssize written = ngtcp2_conn_write_connection_close(conn, &storage.path, &info, buffer.data(),
            buffer.size(), &error, now());
        // No packet may come out of this. The close is a courtesy to the peer, and the callers go
        // on to fail() either way.
        if (written > 0) {
            send(buffer.data(), static_cast<std::size_t>(written));
        }
    }

    void closeWithLibraryError(int libraryError)
    {
        ngtcp2_connection_close_error error;
        // The peer gets the bare TLS alert. The local side gets verificationFailure if the
        // certificate callback left one, since it says more than the number.
        if (libraryError == NGTCP2_ERR_CRYPTO) {
            const std::uint8_t alert = ngtcp2_conn_get_tls_alert(conn);
            ngtcp2_connection_close_error_set_transport_error_tls_alert(&error, alert, nullptr, 0);
            writeClose(error);
            if (verificationFailure) {
                kelvoTrace("QUIC group state: failed: server certificate refused");
                fail(verificationFailure);
            } else {
                kelvoTrace("QUIC group state: failed: TLS alert " + std::to_string(alert));
                fail(std::make_exception_ptr(KelvoQUICError::handshakeFailed(alert)));
            }
            return;
        }
        ngtcp2_connection_close_error_set_transport_error_liberr(&error, libraryError, nullptr, 0);
        writeClose(error);
        std::string reason = callbackFailure.empty() ? ngtcp2_strerror(libraryError) : callbackFailure;
        kelvoTrace("QUIC group state: failed: " + reason);
        fail(std::make_exception_ptr(KelvoQUICError::failed(reason)));
    }

    void fail(std::exception_ptr error)
    {
        // The first error wins. Later calls change nothing, so a close that follows a failure does
        // not replace its reason.
        if (closed) {
            return;
        }
        // What arrived before the failure goes to waiting readers first.
        deliverReadable();
        closed = true;
        closeError = error;
        expiryTimer.cancel();
        if (unreachableTimer) {
            unreachableTimer->cancel();
        }
        // Has no effect if the connection was ready before, because the latch keeps its first
        // result.
        readiness->resumeThrowing(error);
        for (auto& open : pendingOpens) {
            open->resumeThrowing(error);
        }
        pendingOpens.clear();
        // The handles outlive this map. They find the errors in their StreamState, and bytes that
        // have already arrived can still be read.
        for (auto& [id, stream] : streams) {
            stream->open = false;
            failStream(*stream, error, error);
        }
        streams.clear();
        if (serverOptions.closed) {
            // Posted: the owner may drop this connection in it.
            asio::post(loop->context(), serverOptions.closed);
        }
    }

    static void failStream(StreamState& stream, std::exception_ptr sendError, std::exception_ptr receiveError)
    {
        // Each direction fails by itself: a null error leaves that side untouched. The first error
        // of a side stays, and later calls on the handle throw it.
        if (sendError && !stream.sendError) {
            stream.sendError = sendError;
            for (SendWaiter& waiter : stream.sendWaiters) {
                waiter.done->resumeThrowing(sendError);
            }
            stream.sendWaiters.clear();
        }
        if (receiveError && !stream.receiveError) {
            stream.receiveError = receiveError;
            if (stream.pendingReceive) {
                stream.pendingReceive->resumeThrowing(receiveError);
                stream.pendingReceive.reset();
            }
        }
    }

    // ---- Streams ---------------------------------------------------------------------

    std::shared_ptr<StreamState> addStream(std::int64_t id)
    {
        auto stream = std::make_shared<StreamState>();
        stream->id = id;
        streams[id] = stream;
        return stream;
    }

    void deliverInbound(StreamState& stream)
    {
        // The end of the stream is news even without bytes: the reader then gets an empty chunk
        // with isComplete set.
        if (!stream.pendingReceive || (stream.inboundBytes == 0 && !stream.finReceived)) {
            return;
        }
        KelvoQUICStreamChunk chunk;
        // With pieces of 1200 and 1200 bytes and a maximum of 2000, the reader gets 2000. The
        // first piece is dropped, inboundFrontOffset becomes 800 and inboundBytes 400.
        const std::size_t count = std::min(stream.pendingMaximum, stream.inboundBytes);
        chunk.bytes.reserve(count);
        while (chunk.bytes.size() < count) {
            std::vector<std::uint8_t>& front = stream.inbound.front();
            const std::size_t take = std::min(count - chunk.bytes.size(), front.size() - stream.inboundFrontOffset);
            chunk.bytes.insert(chunk.bytes.end(), front.begin() + static_cast<std::ptrdiff_t>(stream.inboundFrontOffset),
                front.begin() + static_cast<std::ptrdiff_t>(stream.inboundFrontOffset + take));
            stream.inboundFrontOffset += take;
            if (stream.inboundFrontOffset == front.size()) {
                stream.inbound.pop_front();
                stream.inboundFrontOffset = 0;
            }
        }
        stream.inboundBytes -= count;
        // Only the chunk that takes the last bytes is marked complete, even when the end of the
        // stream arrived long before.
        chunk.isComplete = stream.finReceived && stream.inboundBytes == 0;
        auto waiter = std::move(stream.pendingReceive);
        stream.pendingReceive.reset();
        // Credit goes back only as the reader consumes, so a peer can never make us hold
        // more than the windows.
        if (count > 0 && !closed) {
            // A stream that ngtcp2 has closed has no window of its own any more, but its bytes
            // still count against the connection's window.
            if (stream.open) {
                ngtcp2_conn_extend_max_stream_offset(conn, stream.id, count);
            }
            ngtcp2_conn_extend_max_offset(conn, count);
        }
        waiter->resumeReturning(std::move(chunk));
    }

    void retryPendingOpens()
    {
        while (!pendingOpens.empty() && !closed) {
            std::int64_t id = -1;
            const int result = ngtcp2_conn_open_bidi_stream(conn, &id, nullptr);
            // The waiter stays at the front of the queue; onExtendMaxLocalStreamsBidi() comes back
            // here when the peer raises the limit.
            if (result == NGTCP2_ERR_STREAM_ID_BLOCKED) {
                return;
            }
            auto waiter = std::move(pendingOpens.front());
            pendingOpens.pop_front();
            // Another error concerns this one request, so it is answered and the next one gets its
            // turn.
            if (result != 0) {
                waiter->resumeThrowing(KelvoTransportError::cannotCreateStream());
                continue;
            }
            waiter->resumeReturning(makeHandle(addStream(id)));
            // Keep-alive starts with the first stream this side opens. Until then a quiet
            // connection of this kind may run into its idle timeout.
            ngtcp2_conn_set_keep_alive_timeout(conn, keepAliveTimeout().count());
            kelvoTrace("QUIC stream identifier: " + std::to_string(id));
        }
    }

    std::shared_ptr<KelvoQUICStream> makeHandle(std::shared_ptr<StreamState> stream);

    void deliverReadable()
    {
        // Clears each mark so that data arriving later lists the stream again. Readers resume
        // through their own executor, so none of them runs inside this loop.
        for (auto& stream : readable) {
            stream->awaitingDelivery = false;
            deliverInbound(*stream);
        }
        readable.clear();
    }

    void refuseStreams()
    {
        // Only notes the refusal in ngtcp2; the frames leave with the next writePackets().
        for (std::int64_t id : streamsToRefuse) {
            ngtcp2_conn_shutdown_stream(conn, id, refusedStreamCode);
        }
        streamsToRefuse.clear();
    }

    // ---- Callbacks -------------------------------------------------------------------

    static Core& of(void* userData) { return *static_cast<Core*>(userData); }

    static int onHandshakeCompleted(ngtcp2_conn*, void* userData)
    {
        Core& core = of(userData);
        gnutls_datum_t selected{};
        const std::string_view expected = core.isServer ? std::string_view(core.serverOptions.applicationProtocol) : KelvoProtocolVersion::alpn;
        // Both ends must have agreed on exactly the expected protocol. Otherwise the callback
        // fails and ngtcp2_conn_read_pkt returns an error, which receiveDatagram() turns into a
        // close.
        if (gnutls_alpn_get_selected_protocol(core.session, &selected) != 0 || std::string_view(reinterpret_cast<const char*>(selected.data), selected.size) != expected) {
            core.callbackFailure = "peer did not select the application protocol kelvo/1";
            return NGTCP2_ERR_CALLBACK_FAILURE;
        }
        // From here on reports of an unreachable path are ignored, and a grace timer already
        // running is stopped.
        core.handshakeDone = true;
        if (core.unreachableTimer) {
            core.unreachableTimer->cancel();
        }
        // A server is ready at once. A client has finished the handshake too, but ready() still
        // waits for the verdict on the certificate.
        if (core.isServer) {
            kelvoTrace("QUIC group state: ready");
            core.readiness->resumeReturning();
        } else {
            core.judgeServerCertificate();
        }
        return 0;
    }

    // The verifier may read and lock files, so it runs on a thread of its own while this one
    // goes on serving the connection; nothing is sent before its verdict makes the connection
    // ready.
    void judgeServerCertificate()
    {
        // The thread gets copies of the verifier and the certificate and touches no connection
        // state. The weak pointer lets the connection go away while the verifier is still at work.
        std::thread([weak = std::weak_ptr(self()), loop = loop, verifier = clientOptions.verifier,
                        certificate = serverCertificate] {
            pthread_setname_np(pthread_self(), "kelvo-verify");
            KelvoCertificateVerdict verdict;
            try {
                verdict = verifier(certificate);
            } catch (const std::exception& error) {
                // A verifier that throws has not accepted anything, so its error counts as a
                // refusal and its text becomes the reason.
                verdict = KelvoCertificateVerdict::refuse(error.what());
            }
            // Goes back to the loop because the verdict changes connection state. If the
            // connection is gone by then, the verdict is dropped.
            loop->post([weak, verdict = std::move(verdict)] {
                if (auto connection = weak.lock())
                    connection->core_->certificateJudged(verdict);
            });
        }).detach();
    }

    void certificateJudged(const KelvoCertificateVerdict& verdict)
    {
        // The connection may have failed or been closed while the verifier ran, and that earlier
        // result stands.
        if (closed)
            return;
        if (verdict.accepted) {
            kelvoTrace("QUIC group state: ready");
            readiness->resumeReturning();
            return;
        }
        // A refused pin must reach the user and must not be retried like a lost connection, so
        // it travels as a protocol error.
        verificationFailure = std::make_exception_ptr(KelvoProtocolError::unexpectedMessage(
            verdict.reason.empty() ? "server certificate was refused" : verdict.reason));
        ngtcp2_connection_close_error error;
        ngtcp2_connection_close_error_set_transport_error_tls_alert(&error, badCertificateAlert, nullptr, 0);
        writeClose(error);
        kelvoTrace("QUIC group state: failed: server certificate refused");
        fail(verificationFailure);
    }

    static int onRecvStreamData(ngtcp2_conn* conn, std::uint32_t flags, std::int64_t id, std::uint64_t,
        const std::uint8_t* data, std::size_t length, void* userData, void*)
    {
        Core& core = of(userData);
        auto found = core.streams.find(id);
        if (found == core.streams.end()) {
            // A refused stream: its bytes are dropped but their credit is given back.
            ngtcp2_conn_extend_max_offset(conn, length);
            return 0;
        }
        StreamState& stream = *found->second;
        if (length > 0) {
            // Copied, because ngtcp2 lends the data only for the duration of the callback.
            stream.inbound.emplace_back(data, data + length);
            stream.inboundBytes += length;
        }
        // The end can come with the last bytes or alone with a length of 0, so it is checked apart
        // from the data.
        if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) {
            stream.finReceived = true;
        }
        // Handed over once the whole batch of datagrams is read: waking the reader per
        // packet would cost two thread hops for every 1.2 kB.
        if (!stream.awaitingDelivery) {
            stream.awaitingDelivery = true;
            core.readable.push_back(found->second);
        }
        return 0;
    }

    static int onAckedStreamDataOffset(ngtcp2_conn*, std::int64_t id, std::uint64_t offset, std::uint64_t length,
        void* userData, void*)
    {
        Core& core = of(userData);
        auto found = core.streams.find(id);
        if (found == core.streams.end()) {
            return 0;
        }
        StreamState& stream = *found->second;
        stream.ackedOffset = std::max(stream.ackedOffset, offset + length);
        // Chunks are released whole and in order. With ends 100 and 150, an acknowledgement up to
        // 120 releases the first; the second stays, because its last 30 bytes may have to be sent
        // again.
        while (!stream.sendChunks.empty() && stream.sendChunks.front().end <= stream.ackedOffset && stream.sendChunks.front().end <= stream.writtenOffset) {
            stream.sendChunks.pop_front();
        }
        return 0;
    }

    static int onStreamOpen(ngtcp2_conn* conn, std::int64_t id, void* userData)
    {
        Core& core = of(userData);
        if (ngtcp2_conn_is_local_stream(conn, id)) {
            return 0;
        }
        // Bit 0x2 of a stream ID marks a one-way stream: 4 is bidirectional, 6 is not.
        const bool bidirectional = (id & 0x2) == 0;
        if (core.isServer && bidirectional && core.serverOptions.acceptStream) {
            // The state is registered first, so that data in the same packet already finds the
            // stream in the map.
            auto handle = core.makeHandle(core.addStream(id));
            core.serverOptions.acceptStream(std::move(handle));
            return 0;
        }
        kelvoTrace("rejecting unexpected server-initiated QUIC stream");
        // Shutting a stream down inside its own open callback is not allowed; do it once
        // the packet has been read.
        core.streamsToRefuse.push_back(id);
        return 0;
    }

    static int onStreamClose(ngtcp2_conn* conn, std::uint32_t flags, std::int64_t id, std::uint64_t code,
        void* userData, void*)
    {
        Core& core = of(userData);
        if (!ngtcp2_conn_is_local_stream(conn, id) && (id & 0x2) == 0) {
            // The peer's stream limit is ours to renew: one closed, one more allowed.
            ngtcp2_conn_extend_max_streams_bidi(conn, 1);
        }
        auto found = core.streams.find(id);
        if (found == core.streams.end()) {
            return 0;
        }
        StreamState& stream = *found->second;
        // Without an application code the stream did not end through a reset by number, so the
        // waiting sides see it as cancelled.
        const bool withCode = (flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET) != 0;
        auto error = std::make_exception_ptr(withCode ? KelvoQUICError::streamReset(code)
                                                      : KelvoQUICError::streamCancelled());
        // A cleanly finished stream keeps its unread bytes for the reader.
        failStream(stream, stream.sendWaiters.empty() ? nullptr : error,
            stream.finReceived ? nullptr : error);
        // A later send() finds `open` false and throws closeReason. The state itself lives on in
        // the handle.
        stream.open = false;
        stream.closeReason = error;
        core.streams.erase(found);
        return 0;
    }

    static int onStreamReset(ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t code, void* userData,
        void*)
    {
        Core& core = of(userData);
        auto found = core.streams.find(id);
        if (found != core.streams.end()) {
            StreamState& stream = *found->second;
            // After a reset the rest will not come, so the reader gets the error instead of a
            // fragment. The sending side goes on.
            stream.inbound.clear();
            stream.inboundBytes = 0;
            failStream(stream, nullptr, std::make_exception_ptr(KelvoQUICError::streamReset(code)));
        }
        return 0;
    }

    static int onStreamStopSending(ngtcp2_conn*, std::int64_t id, std::uint64_t code, void* userData, void*)
    {
        Core& core = of(userData);
        auto found = core.streams.find(id);
        if (found != core.streams.end()) {
            failStream(*found->second, std::make_exception_ptr(KelvoQUICError::streamStopped(code)), nullptr);
        }
        return 0;
    }

    static int onExtendMaxLocalStreamsBidi(ngtcp2_conn*, std::uint64_t, void* userData)
    {
        of(userData).retryPendingOpens();
        return 0;
    }

    static int onExtendMaxStreamData(ngtcp2_conn*, std::int64_t id, std::uint64_t, void* userData, void*)
    {
        Core& core = of(userData);
        auto found = core.streams.find(id);
        if (found != core.streams.end()) {
            // Only lifts the mark. The writePackets() call that follows the batch of datagrams
            // picks the stream up again.
            found->second->flowBlocked = false;
        }
        return 0;
    }

    static void onRand(std::uint8_t* destination, std::size_t length, const ngtcp2_rand_ctx*)
    {
        randomBytes(destination, length);
    }

    static int onGetNewConnectionID(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t length,
        void* userData)
    {
        Core& core = of(userData);
        *cid = randomCID(length);
        // The token is derived from the secret and the ID, so the same ID gives the same token and
        // none has to be stored.
        if (ngtcp2_crypto_generate_stateless_reset_token(token, core.resetSecret.data(), core.resetSecret.size(),
                cid)
            != 0) {
            return NGTCP2_ERR_CALLBACK_FAILURE;
        }
        // `true` announces a new ID and `false`, in onRemoveConnectionID(), withdraws it, so that
        // the listener can match datagrams to this connection for as long as the ID is in use.
        if (core.serverOptions.connectionIDChanged) {
            core.serverOptions.connectionIDChanged({cid->data, cid->data + cid->datalen}, true);
        }
        return 0;
    }

    static int onRemoveConnectionID(ngtcp2_conn*, const ngtcp2_cid* cid, void* userData)
    {
        Core& core = of(userData);
        if (core.serverOptions.connectionIDChanged) {
            core.serverOptions.connectionIDChanged({cid->data, cid->data + cid->datalen}, false);
        }
        return 0;
    }

    // Reads `conn` at the time of the call. setUpTLS() can therefore install this before the
    // ngtcp2 connection exists.
    static ngtcp2_conn* connectionOf(ngtcp2_crypto_conn_ref* ref) { return static_cast<Core*>(ref->user_data)->conn; }

    // GnuTLS calls this in the middle of the handshake. It only stores the certificate and lets
    // the handshake go on; the judgement follows in judgeServerCertificate(). An error returned
    // here reaches closeWithLibraryError(), which reports verificationFailure.
    static int verifyServerCertificate(gnutls_session_t session)
    {
        auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
        Core& core = *static_cast<Core*>(ref->user_data);
        kelvoTrace("TLS verifier received server certificate");
        unsigned int count = 0;
        const gnutls_datum_t* chain = nullptr;
        if (gnutls_certificate_type_get2(session, GNUTLS_CTYPE_PEERS) == GNUTLS_CRT_X509) {
            chain = gnutls_certificate_get_peers(session, &count);
        }
        if (chain == nullptr || count == 0) {
            core.verificationFailure = std::make_exception_ptr(KelvoProtocolError::missingServerCertificate());
            return GNUTLS_E_NO_CERTIFICATE_FOUND;
        }
        // The server's own certificate comes first; the rest of a chain is not judged.
        core.serverCertificate.assign(chain[0].data, chain[0].data + chain[0].size);
        return 0;
    }

    static int requireApplicationProtocol(gnutls_session_t session, unsigned int, unsigned int, unsigned int,
        const gnutls_datum_t*)
    {
        // ALPN "mandatory" still lets a ClientHello without any ALPN through.
        gnutls_datum_t selected{};
        if (gnutls_alpn_get_selected_protocol(session, &selected) != 0) {
            return GNUTLS_E_NO_APPLICATION_PROTOCOL;
        }
        return 0;
    }
};

// The cryptographic steps go to ngtcp2's own GnuTLS helpers, the rest to the functions of Core.
// The roles differ at the start: a server answers the client's first packet, while a client
// creates it and handles a Retry.
ngtcp2_callbacks KelvoQUICConnection::Core::callbacks(bool server)
{
    ngtcp2_callbacks callbacks{};
    if (server) {
        callbacks.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
        callbacks.remove_connection_id = onRemoveConnectionID;
    } else {
        callbacks.client_initial = ngtcp2_crypto_client_initial_cb;
        callbacks.recv_retry = ngtcp2_crypto_recv_retry_cb;
    }
    callbacks.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    callbacks.encrypt = ngtcp2_crypto_encrypt_cb;
    callbacks.decrypt = ngtcp2_crypto_decrypt_cb;
    callbacks.hp_mask = ngtcp2_crypto_hp_mask_cb;
    callbacks.update_key = ngtcp2_crypto_update_key_cb;
    callbacks.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    callbacks.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    callbacks.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    callbacks.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    callbacks.rand = onRand;
    callbacks.get_new_connection_id = onGetNewConnectionID;
    callbacks.handshake_completed = onHandshakeCompleted;
    callbacks.recv_stream_data = onRecvStreamData;
    callbacks.acked_stream_data_offset = onAckedStreamDataOffset;
    callbacks.stream_open = onStreamOpen;
    callbacks.stream_close = onStreamClose;
    callbacks.stream_reset = onStreamReset;
    callbacks.stream_stop_sending = onStreamStopSending;
    callbacks.extend_max_local_streams_bidi = onExtendMaxLocalStreamsBidi;
    callbacks.extend_max_stream_data = onExtendMaxStreamData;
    return callbacks;
}

void KelvoQUICConnection::Core::defaultSettings(ngtcp2_settings& settings, ngtcp2_transport_params& params) const
{
    ngtcp2_settings_default(&settings);
    // Must come from the same clock as the times in later calls, since ngtcp2 measures from it.
    settings.initial_ts = now();
    settings.initial_rtt = initialRTT;
    settings.max_window = maximumConnectionWindow;
    settings.max_stream_window = maximumStreamWindow;
    // Only the idle timeout bounds connection set-up.
    settings.handshake_timeout = UINT64_MAX;

    ngtcp2_transport_params_default(&params);
    params.max_idle_timeout = ownIdleTimeout().count();
    params.initial_max_data = connectionWindow;
    // "Local" means streams this side opens and "remote" those the peer opens; each value is how
    // much the peer may send on such a stream before it needs new credit.
    params.initial_max_stream_data_bidi_local = streamWindow;
    // The protocol uses no one-way streams, so the peer may not open any.
    params.initial_max_streams_uni = 0;
    if (isServer) {
        // The number of streams a client may have open at a time; onStreamClose() grants a new one
        // for each that ends.
        params.initial_max_streams_bidi = 128;
        params.initial_max_stream_data_bidi_remote = streamWindow;
    } else {
        // Non-zero so that a server opening a stream is refused stream by stream instead of
        // being a connection error.
        params.initial_max_streams_bidi = 4;
        params.initial_max_stream_data_bidi_remote = refusedStreamWindow;
    }
}

// Prepares the TLS session: role, version, credentials, certificate callback, ALPN and the link
// back to Core. It returns false at the first step that fails, and ~Core() frees what was made
// until then.
bool KelvoQUICConnection::Core::setUpTLS(bool server)
{
    const unsigned int role = server ? GNUTLS_SERVER : GNUTLS_CLIENT;
    // QUIC has no EndOfEarlyData message, so GnuTLS must not produce or expect one.
    if (gnutls_init(&session, role | GNUTLS_ENABLE_EARLY_DATA | GNUTLS_NO_END_OF_EARLY_DATA) != 0) {
        return false;
    }
    const int configured = server ? ngtcp2_crypto_gnutls_configure_server_session(session)
                                  : ngtcp2_crypto_gnutls_configure_client_session(session);
    if (configured != 0 || gnutls_priority_set_direct(session, tlsPriority, nullptr) != 0) {
        return false;
    }
    gnutls_certificate_credentials_t credentials = serverOptions.credentials;
    if (!server) {
        // Without certificate credentials GnuTLS offers no certificate types and the
        // server answers with a handshake failure.
        if (gnutls_certificate_allocate_credentials(&clientCredentials) != 0) {
            return false;
        }
        credentials = clientCredentials;
        gnutls_session_set_verify_function(session, verifyServerCertificate);
        if (!clientOptions.serverName.empty() && !isIPLiteral(clientOptions.serverName)) {
            gnutls_server_name_set(session, GNUTLS_NAME_DNS, clientOptions.serverName.data(),
                clientOptions.serverName.size());
        }
    } else {
        gnutls_handshake_set_hook_function(session, GNUTLS_HANDSHAKE_CLIENT_HELLO, GNUTLS_HOOK_POST,
            requireApplicationProtocol);
    }
    if (gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials) != 0) {
        return false;
    }
    const std::string_view name = server ? std::string_view(serverOptions.applicationProtocol) : KelvoProtocolVersion::alpn;
    gnutls_datum_t protocol{reinterpret_cast<unsigned char*>(const_cast<char*>(name.data())),
        static_cast<unsigned int>(name.size())};
    if (gnutls_alpn_set_protocols(session, &protocol, 1, GNUTLS_ALPN_MANDATORY) != 0) {
        return false;
    }
    // The helpers and verifyServerCertificate() get nothing but the session, and this link leads
    // them from there to Core. It has to be in place before the handshake starts.
    connRef.get_conn = connectionOf;
    connRef.user_data = this;
    gnutls_session_set_ptr(session, &connRef);
    return true;
}

// ---- Stream handles ----------------------------------------------------------------------

namespace {

// The caller's end of a stream. Its methods may run on another thread: they post a job to the loop
// and touch no state themselves. Handle and jobs hold the connection, which keeps the reference to
// Core valid.
class StreamHandle final : public KelvoQUICStream {
public:
    StreamHandle(std::shared_ptr<KelvoQUICConnection> connection, KelvoQUICConnection::Core& core,
        std::shared_ptr<StreamState> state)
        : connection_(std::move(connection))
        , core_(core)
        , state_(std::move(state))
    {
    }

    asio::awaitable<void> send(std::vector<std::uint8_t> bytes, bool isComplete) override
    {
        auto done = std::make_shared<OneShotContinuation<void>>();
        const bool posted = core_.loop->post([connection = connection_, &core = core_, state = state_, done,
                                                 bytes = std::move(bytes), isComplete]() mutable {
            // Checked on the loop, where the state cannot change in between. The stream's own
            // error comes first as the most exact reason, then that of the connection; sending
            // after the end of the stream counts as cancelled.
            if (state->sendError || core.closed || !state->open || state->finQueued) {
                done->resumeThrowing(state->sendError ? state->sendError
                        : core.closed                 ? core.closeError
                        : !state->open                ? state->closeReason
                                                      : std::make_exception_ptr(KelvoQUICError::streamCancelled()));
                return;
            }
            // Raised before the chunk is stored, because a chunk records its end: with 100 bytes
            // queued, a send of 50 gives the end 150.
            state->queuedOffset += bytes.size();
            if (!bytes.empty()) {
                state->sendChunks.push_back({std::move(bytes), state->queuedOffset});
            }
            state->finQueued = isComplete;
            state->sendWaiters.push_back({state->queuedOffset, isComplete, done});
            core.writePackets();
        });
        // The loop takes no more work, so the job will not run and waiting for `done` would not
        // end.
        if (!posted) {
            throw KelvoTransportError::cancelled();
        }
        co_await done->value();
    }

    asio::awaitable<KelvoQUICStreamChunk> receive(std::size_t maximumLength) override
    {
        auto done = std::make_shared<OneShotContinuation<KelvoQUICStreamChunk>>();
        const bool posted = core_.loop->post([connection = connection_, &core = core_, state = state_, done, maximumLength] {
            // Bytes that arrived before the connection or stream failed are still read.
            const bool nothingLeft = state->inboundBytes == 0 && !state->finReceived;
            // An end of stream that has arrived counts as something left, so a reader gets the
            // completing chunk even after the connection has failed.
            if (nothingLeft && (state->receiveError || core.closed || !state->open)) {
                done->resumeThrowing(state->receiveError ? state->receiveError
                        : core.closed                    ? core.closeError
                                                         : state->closeReason);
                return;
            }
            state->pendingReceive = done;
            // At least 1, because a maximum of 0 would give empty chunks that are not complete,
            // and a reader could loop on them without progress.
            state->pendingMaximum = std::max<std::size_t>(1, maximumLength);
            // Answers at once if bytes are already here; otherwise the reader stays registered
            // until deliverReadable() gets to the stream.
            core.deliverInbound(*state);
            // Reading gives credit back to the peer, and the frames that say so have to be sent.
            core.writePackets();
        });
        if (!posted) {
            throw KelvoTransportError::cancelled();
        }
        co_return co_await done->value();
    }

    void cancel() override
    {
        // Returns without waiting. Further calls do no harm, since failStream() keeps the first
        // error of each side.
        core_.loop->post([connection = connection_, &core = core_, state = state_] {
            auto cancelled = std::make_exception_ptr(KelvoQUICError::streamCancelled());
            if (state->open && !core.closed) {
                // A sending side already ended with FIN is left to deliver its last bytes;
                // resetting it would only throw them away.
                if (state->finQueued) {
                    ngtcp2_conn_shutdown_stream_read(core.conn, state->id, cancelledStreamCode);
                } else {
                    ngtcp2_conn_shutdown_stream(core.conn, state->id, cancelledStreamCode);
                }
            }
            // Wakes the waiting reader, and the waiting senders unless the end of the stream is
            // already queued; those finish as usual once their bytes are written.
            KelvoQUICConnection::Core::failStream(*state, state->finQueued ? nullptr : cancelled, cancelled);
            core.writePackets();
        });
    }

private:
    std::shared_ptr<KelvoQUICConnection> connection_;
    KelvoQUICConnection::Core& core_;
    std::shared_ptr<StreamState> state_;
};

} // namespace

std::shared_ptr<KelvoQUICStream> KelvoQUICConnection::Core::makeHandle(std::shared_ptr<StreamState> stream)
{
    // The handle shares ownership of the connection, which therefore lives at least as long as its
    // stream handles.
    return std::make_shared<StreamHandle>(self(), *this, std::move(stream));
}

// ---- The connection ----------------------------------------------------------------------

KelvoQUICConnection::KelvoQUICConnection(std::unique_ptr<Core> core)
    : core_(std::move(core))
{
    // A plain pointer back to the owner; a shared one would form a cycle and keep both alive.
    core_->owner = this;
}

KelvoQUICConnection::~KelvoQUICConnection() = default;

// Returns a connection in each case. When set-up fails it is already closed, and ready() throws
// the reason.
std::shared_ptr<KelvoQUICConnection> KelvoQUICConnection::client(std::shared_ptr<KelvoQUICLoop> loop, Paths paths,
    ClientOptions options, DatagramSender sender)
{
    auto core = std::make_unique<Core>(std::move(loop));
    core->paths = paths;
    core->sender = std::move(sender);
    core->clientOptions = std::move(options);
    randomBytes(core->resetSecret.data(), core->resetSecret.size());
    Core& c = *core;
    auto connection = std::shared_ptr<KelvoQUICConnection>(new KelvoQUICConnection(std::move(core)));

    if (!c.setUpTLS(false)) {
        c.fail(std::make_exception_ptr(KelvoQUICError::failed("TLS set-up failed")));
        return connection;
    }
    ngtcp2_settings settings;
    ngtcp2_transport_params params;
    c.defaultSettings(settings, params);
    const ngtcp2_callbacks callbacks = Core::callbacks(false);
    // A client has to invent both IDs: the server's is a random stand-by until the server chooses
    // its own, the other is the one this side wants to be addressed by.
    const ngtcp2_cid dcid = randomCID(18);
    const ngtcp2_cid scid = randomCID(18);
    SocketAddress local(paths.local);
    SocketAddress remote(paths.remote);
    ngtcp2_path path{local.address(), remote.address(), nullptr};
    const int result = ngtcp2_conn_client_new(&c.conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &callbacks,
        &settings, &params, nullptr, &c);
    if (result != 0) {
        // Leaves ~Core() nothing to delete, since no connection was created.
        c.conn = nullptr;
        c.fail(std::make_exception_ptr(KelvoQUICError::failed(ngtcp2_strerror(result))));
        return connection;
    }
    // Must come before the first write, which already needs the TLS session to produce the
    // ClientHello.
    ngtcp2_conn_set_tls_native_handle(c.conn, c.session);
    kelvoTrace("starting QUIC group");
    c.writePackets();
    return connection;
}

// Returns null when the datagram cannot start a connection or set-up fails. It reads only the
// header of the datagram; the caller still has to pass the same datagram to receiveDatagram().
std::shared_ptr<KelvoQUICConnection> KelvoQUICConnection::server(std::shared_ptr<KelvoQUICLoop> loop, Paths paths,
    std::span<const std::uint8_t> initialDatagram,
    ServerOptions options, DatagramSender sender)
{
    ngtcp2_pkt_hd header;
    if (ngtcp2_accept(&header, initialDatagram.data(), initialDatagram.size()) != 0) {
        return nullptr;
    }
    auto core = std::make_unique<Core>(std::move(loop));
    core->isServer = true;
    core->paths = paths;
    core->sender = std::move(sender);
    core->serverOptions = std::move(options);
    randomBytes(core->resetSecret.data(), core->resetSecret.size());
    Core& c = *core;
    auto connection = std::shared_ptr<KelvoQUICConnection>(new KelvoQUICConnection(std::move(core)));
    if (!c.setUpTLS(true)) {
        return nullptr;
    }
    ngtcp2_settings settings;
    ngtcp2_transport_params params;
    c.defaultSettings(settings, params);
    // The client checks that the server repeats the ID it first used, so this must be the one from
    // its packet.
    params.original_dcid = header.dcid;
    const ngtcp2_callbacks callbacks = Core::callbacks(true);
    const ngtcp2_cid scid = randomCID(serverConnectionIDLength);
    SocketAddress local(paths.local);
    SocketAddress remote(paths.remote);
    ngtcp2_path path{local.address(), remote.address(), nullptr};
    // The ID the client named as its source is the one this side sends to, hence header.scid in
    // the place of the destination.
    if (ngtcp2_conn_server_new(&c.conn, &header.scid, &scid, &path, header.version, &callbacks, &settings, &params,
            nullptr, &c)
        != 0) {
        c.conn = nullptr;
        return nullptr;
    }
    ngtcp2_conn_set_tls_native_handle(c.conn, c.session);
    if (c.serverOptions.idleTimeout < std::chrono::nanoseconds(idleTimeout))
        ngtcp2_conn_set_keep_alive_timeout(c.conn, c.keepAliveTimeout().count());
    if (c.serverOptions.connectionIDChanged) {
        // The client goes on using the ID it invented until it has seen the server's, so both must
        // lead to this connection.
        c.serverOptions.connectionIDChanged({header.dcid.data, header.dcid.data + header.dcid.datalen}, true);
        c.serverOptions.connectionIDChanged({scid.data, scid.data + scid.datalen}, true);
    }
    return connection;
}

// Feeds one datagram to ngtcp2 and handles the result. It wakes no reader and writes no packet
// unless the connection ends, so flush() has to follow after one datagram or a batch.
void KelvoQUICConnection::receiveDatagram(std::span<const std::uint8_t> datagram,
    const asio::ip::udp::endpoint& remote)
{
    Core& c = *core_;
    if (c.closed) {
        return;
    }
    SocketAddress local(c.paths.local);
    SocketAddress from(remote);
    ngtcp2_path path{local.address(), from.address(), nullptr};
    ngtcp2_pkt_info info{};
    const int result = ngtcp2_conn_read_pkt(c.conn, &path, &info, datagram.data(), datagram.size(), now());
    // Comes right after the read, the first moment at which the streams noted by onStreamOpen()
    // may be shut down.
    c.refuseStreams();
    switch (result) {
    case 0:
    // A packet that cannot be used is ignored and the connection goes on.
    case NGTCP2_ERR_DISCARD_PKT:
        return;
    // The peer has closed the connection. No answer is allowed in this state, so it fails locally
    // with the peer's reason.
    case NGTCP2_ERR_DRAINING: {
        ngtcp2_connection_close_error error;
        ngtcp2_conn_get_connection_close_error(c.conn, &error);
        std::string reason(reinterpret_cast<const char*>(error.reason), error.reasonlen);
        kelvoTrace("QUIC group state: failed: closed by the peer");
        // CRYPTO_ERROR carries the peer's TLS alert in its low byte.
        const bool tlsAlert = error.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT && (error.error_code & ~std::uint64_t{0xff}) == NGTCP2_CRYPTO_ERROR;
        c.fail(std::make_exception_ptr(
            tlsAlert ? KelvoQUICError::handshakeFailed(static_cast<std::uint8_t>(error.error_code & 0xff))
                     : KelvoQUICError::connectionClosed(error.error_code, reason)));
        return;
    }
    // ngtcp2 asks to drop the connection silently, so no close packet is written, unlike in the
    // default case.
    case NGTCP2_ERR_DROP_CONN:
        c.fail(std::make_exception_ptr(KelvoQUICError::failed(ngtcp2_strerror(result))));
        return;
    default:
        c.closeWithLibraryError(result);
    }
}

void KelvoQUICConnection::flush()
{
    // Delivery comes first because it gives credit back; the packets written next can then carry
    // the larger windows.
    core_->deliverReadable();
    core_->writePackets();
}

void KelvoQUICConnection::noteUnreachable(const std::string& reason)
{
    Core& c = *core_;
    // The first report before the end of the handshake starts the timer. Later ones neither extend
    // the grace nor change the reason.
    if (c.closed || c.handshakeDone || c.unreachableTimer) {
        return;
    }
    kelvoTrace("QUIC group state: waiting: " + reason);
    // Like a waiting connection, give the path a moment to recover before failing.
    c.unreachableTimer.emplace(c.loop->context(), unreachableGrace);
    c.unreachableTimer->async_wait([weak = weak_from_this(), &c, reason](std::error_code error) {
        auto strong = weak.lock();
        // The handshake may have finished although the timer had already expired. `c` is valid
        // here because `strong` holds the connection.
        if (error || !strong || c.handshakeDone) {
            return;
        }
        c.fail(std::make_exception_ptr(KelvoQUICError::unreachable(reason)));
    });
}

asio::awaitable<void> KelvoQUICConnection::ready()
{
    // The latch keeps an early result, so this may be called after the handshake. It serves a
    // single wait, so only one caller may use it.
    co_await core_->readiness->value();
}

// A request joins the queue even when a stream could be opened at once. This keeps the order of
// the callers and leaves retryPendingOpens() as the one place that opens streams.
asio::awaitable<std::shared_ptr<KelvoQUICStream>> KelvoQUICConnection::openStream()
{
    auto done = std::make_shared<OneShotContinuation<std::shared_ptr<KelvoQUICStream>>>();
    const bool posted = core_->loop->post([self = shared_from_this(), &c = *core_, done] {
        if (c.closed) {
            done->resumeThrowing(c.closeError);
            return;
        }
        // A stream the peer's limit does not allow yet waits for more credit.
        c.pendingOpens.push_back(done);
        c.retryPendingOpens();
        c.writePackets();
    });
    if (!posted) {
        throw KelvoTransportError::cancelled();
    }
    co_return co_await done->value();
}

// On the loop thread the connection is closed when this returns; from other threads the job is
// posted and runs later. The job holds the connection, so the caller may drop its own reference
// right away.
void KelvoQUICConnection::close()
{
    auto job = [self = shared_from_this(), &c = *core_] {
        if (c.closed) {
            return;
        }
        ngtcp2_connection_close_error error;
        ngtcp2_connection_close_error_set_application_error(&error, 0, nullptr, 0);
        // Written before fail(), so that the peer learns of the close instead of waiting for its
        // idle timeout. Local waiters then get the cancelled error.
        c.writeClose(error);
        c.fail(std::make_exception_ptr(KelvoTransportError::cancelled()));
    };
    if (core_->loop->isLoopThread()) {
        job();
    } else {
        core_->loop->post(std::move(job));
    }
}

bool KelvoQUICConnection::isClosed() const { return core_->closed; }

} // namespace kelvo
