/*
 * Connects to a host over UDP and carries one QUIC connection on a private loop thread. Connecting
 * resolves the name, then gives each address a fresh multiplexer until one becomes ready. The
 * socket and the connection are set up on the loop; from then on a read wait feeds datagrams in,
 * flushes and arms itself again, while the connection sends through a callback. Destruction shuts
 * the loop down and joins its thread, so the last reference must not be released on that thread.
 */
#include <KelvoCore/Transport/KelvoQUICMultiplexer.h>

#include <KelvoCore/Support/OneShotContinuation.h>
#include <KelvoCore/Transport/KelvoFramedQUICStream.h>
#include <KelvoCore/Transport/KelvoQUICConnection.h>
#include <KelvoCore/Transport/KelvoQUICError.h>
#include <KelvoCore/Transport/KelvoQUICLoop.h>
#include <KelvoCore/Transport/KelvoTrace.h>
#include <KelvoCore/Transport/KelvoTransportError.h>

#include <asio/ip/address.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace kelvo {
namespace {

constexpr int socketBufferSize = 4 * 1024 * 1024;
// Bounds one wake-up so that a busy socket cannot keep other jobs on the loop waiting; with 100
// datagrams queued, 64 are read now and the rest after the next wait.
constexpr int datagramsPerWakeUp = 64;

} // namespace

KelvoQUICMultiplexer::KelvoQUICMultiplexer()
    : loop_(std::make_shared<KelvoQUICLoop>("kelvo-quic"))
    , socket_(loop_->context())
{
}

KelvoQUICMultiplexer::~KelvoQUICMultiplexer()
{
    // The connection closes before the socket because its sender writes through that socket.
    // Closing the socket aborts the pending read wait, which lets the loop run dry. connection_ is
    // null when start() failed early.
    loop_->shutdown([this] {
        if (connection_) {
            connection_->close();
        }
        std::error_code ignored;
        socket_.close(ignored);
    });
}

asio::awaitable<std::shared_ptr<KelvoQUICMultiplexer>> KelvoQUICMultiplexer::connect(std::string host,
    std::uint16_t port,
    KelvoCertificateVerifier verifier, std::chrono::nanoseconds idleTimeout)
{
    asio::ip::udp::resolver resolver(co_await asio::this_coro::executor);
    asio::ip::udp::resolver::results_type endpoints;
    std::string resolveFailure;
    try {
        endpoints = co_await resolver.async_resolve(host, std::to_string(port),
            asio::ip::udp::resolver::numeric_service, asio::use_awaitable);
    } catch (const std::system_error& error) {
        // A lookup error is kept as text only, so that it and an empty result both end in the same
        // unreachable error below.
        resolveFailure = error.code().message();
    }
    if (endpoints.empty()) {
        throw KelvoQUICError::unreachable(host + ": " + (resolveFailure.empty() ? "no address" : resolveFailure));
    }
    std::vector<asio::ip::udp::endpoint> addresses;
    for (const auto& entry : endpoints) {
        addresses.push_back(entry.endpoint());
    }
    co_return co_await connect(std::move(addresses), std::move(host), std::move(verifier), idleTimeout);
}

asio::awaitable<std::shared_ptr<KelvoQUICMultiplexer>> KelvoQUICMultiplexer::connect(
    std::vector<asio::ip::udp::endpoint> addresses, std::string serverName, KelvoCertificateVerifier verifier,
    std::chrono::nanoseconds idleTimeout)
{
    // Preset so that an empty address list still has an exception to rethrow.
    std::exception_ptr lastFailure = std::make_exception_ptr(KelvoQUICError::unreachable(serverName + ": no address"));
    for (const asio::ip::udp::endpoint& remote : addresses) {
        // Named, not a temporary in the awaited call: g++ 12 destroys such a temporary twice.
        KelvoQUICConnection::ClientOptions options{serverName, verifier, idleTimeout};
        std::shared_ptr<KelvoQUICMultiplexer> multiplexer;
        try {
            multiplexer = co_await connectTo(remote, std::move(options));
        } catch (const KelvoQUICError& error) {
            kelvoTrace("QUIC connection to " + remote.address().to_string() + " failed: " + error.what());
            // Only KelvoQUICError moves on to the next address; other exceptions, such as a
            // refused certificate, leave the loop at once. The failed multiplexer is already
            // destroyed here, so attempts never overlap.
            lastFailure = std::current_exception();
            continue;
        }
        co_return multiplexer;
    }
    std::rethrow_exception(lastFailure);
}

asio::awaitable<std::shared_ptr<KelvoQUICMultiplexer>> KelvoQUICMultiplexer::connectTo(asio::ip::udp::endpoint remote,
    KelvoQUICConnection::ClientOptions options)
{
    std::shared_ptr<KelvoQUICMultiplexer> multiplexer(new KelvoQUICMultiplexer());
    auto started = std::make_shared<OneShotContinuation<void>>();
    // The job takes a raw pointer because an owning one could drop the last reference on the loop
    // thread, which would then join itself. The pointer stays valid, as the destructor waits for
    // queued jobs. The continuation is shared between the job and this coroutine.
    const bool posted = multiplexer->loop_->post(
        [m = multiplexer.get(), started, remote, options = std::move(options)]() mutable {
            try {
                m->start(remote, std::move(options));
                started->resumeReturning();
            } catch (const std::system_error& error) {
                // Socket errors, such as no route, become KelvoQUICError so that connect() tries
                // the next address.
                started->resumeThrowing(KelvoQUICError::unreachable(error.code().message()));
            } catch (...) {
                started->resumeThrowing(std::current_exception());
            }
        });
    if (!posted) {
        throw KelvoTransportError::cancelled();
    }
    // Wait for start() first: connection_ is assigned on the loop thread and must not be read
    // before that.
    co_await started->value();
    co_await multiplexer->connection_->ready();
    co_return multiplexer;
}

void KelvoQUICMultiplexer::start(const asio::ip::udp::endpoint& remote, KelvoQUICConnection::ClientOptions options)
{
    socket_.open(remote.protocol());
    // Connecting a UDP socket sends nothing. It limits reception to this peer, lets ICMP errors
    // surface as connection_refused, and fixes the local address that local_endpoint() reports
    // below.
    socket_.connect(remote);
    socket_.non_blocking(true);
    std::error_code ignored;
    // Larger buffers are only a help against bursts, so a refusal by the system is ignored.
    socket_.set_option(asio::socket_base::receive_buffer_size(socketBufferSize), ignored);
    socket_.set_option(asio::socket_base::send_buffer_size(socketBufferSize), ignored);

    KelvoQUICConnection::Paths paths{socket_.local_endpoint(), remote};
    connection_ = KelvoQUICConnection::client(
        loop_, paths, std::move(options),
        [this](std::span<const std::uint8_t> datagram, const asio::ip::udp::endpoint&) {
            send(datagram.data(), datagram.size());
        });
    // Armed last, because the handler uses connection_ without a null check.
    receiveNext();
}

void KelvoQUICMultiplexer::send(const std::uint8_t* data, std::size_t size)
{
    for (;;) {
        std::error_code error;
        socket_.send(asio::buffer(data, size), 0, error);
        if (error == asio::error::would_block) {
            // The kernel's queue is full: wait for room rather than drop the packet.
            socket_.wait(asio::socket_base::wait_write, error);
            if (!error) {
                continue;
            }
        }
        // connection_ is still null if the connection sends while it is being created. Other
        // errors count as packet loss, which QUIC recovers from by retransmitting.
        if (error == asio::error::connection_refused && connection_) {
            connection_->noteUnreachable(error.message());
        }
        return;
    }
}

void KelvoQUICMultiplexer::receiveNext()
{
    socket_.async_wait(asio::socket_base::wait_read, [this](std::error_code error) {
        // The socket was closed during shutdown, so nothing may be read or armed again.
        if (error == asio::error::operation_aborted) {
            return;
        }
        receiveAvailable();
        // One flush answers the whole batch instead of one per datagram.
        connection_->flush();
        if (!connection_->isClosed()) {
            receiveNext();
        }
    });
}

void KelvoQUICMultiplexer::receiveAvailable()
{
    const asio::ip::udp::endpoint remote = socket_.remote_endpoint();
    for (int i = 0; i < datagramsPerWakeUp && !connection_->isClosed(); ++i) {
        std::error_code error;
        // The 65,536-byte buffer exceeds the largest UDP payload, so no datagram is cut short.
        const std::size_t size = socket_.receive(asio::buffer(buffer_), 0, error);
        if (error == asio::error::would_block) {
            return;
        }
        if (error == asio::error::connection_refused) {
            // An ICMP port-unreachable answer on the connected socket.
            connection_->noteUnreachable(error.message());
            // The error took the place of a datagram, and more may be queued behind it, so reading
            // goes on; it still uses up one of the 64 turns.
            continue;
        }
        if (error) {
            kelvoTrace("QUIC socket receive failed: " + error.message());
            return;
        }
        connection_->receiveDatagram(std::span<const std::uint8_t>(buffer_.data(), size), remote);
    }
}

asio::awaitable<std::shared_ptr<KelvoFramedStream>> KelvoQUICMultiplexer::openStream()
{
    kelvoTrace("opening QUIC stream");
    std::shared_ptr<KelvoQUICStream> stream = co_await connection_->openStream();
    co_return std::make_shared<KelvoFramedQUICStream>(std::move(stream));
}

} // namespace kelvo
