#pragma once

// The transport folder: frames, framed streams, the QUIC connection and multiplexer, transport
// errors and trace.

#include <KelvoCore/Transport/KelvoCertificateVerifier.h>
#include <KelvoCore/Transport/KelvoQUICStream.h>
#include <KelvoProtocol/KelvoProtocolVersion.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

struct gnutls_certificate_credentials_st;

namespace kelvo {

class KelvoQUICLoop;

// One QUIC connection (ngtcp2 with GnuTLS) whose packets travel through a socket its owner
// runs on the same loop. Client and server share it; ngtcp2 stays behind this file pair so
// that a library upgrade touches nothing else.
class KelvoQUICConnection : public std::enable_shared_from_this<KelvoQUICConnection> {
public:
    using DatagramSender = std::function<void(std::span<const std::uint8_t>, const asio::ip::udp::endpoint& remote)>;

    struct Paths {
        asio::ip::udp::endpoint local;
        asio::ip::udp::endpoint remote;
    };

    struct ClientOptions {
        // Sent as SNI when it is a DNS name; IP literals send none.
        std::string serverName;
        KelvoCertificateVerifier verifier;
        // Tests shorten it, so that a silent path ends attempts soon.
        std::chrono::nanoseconds idleTimeout = KelvoQUICConnection::idleTimeout;
    };

    struct ServerOptions {
        gnutls_certificate_credentials_st* credentials = nullptr;
        // Another name only to test that clients refuse it.
        std::string applicationProtocol{KelvoProtocolVersion::alpn};
        // Bidirectional streams the client opens; each arrives ready for framing.
        std::function<void(std::shared_ptr<KelvoQUICStream>)> acceptStream;
        // Routing of the server's connection IDs to this connection.
        std::function<void(const std::vector<std::uint8_t>& connectionID, bool added)> connectionIDChanged;
        std::function<void()> closed;
        // Each end takes the smaller of the two advertised, so a shorter one (for tests) holds
        // for the client too.
        std::chrono::nanoseconds idleTimeout = KelvoQUICConnection::idleTimeout;
    };

    static constexpr std::chrono::seconds idleTimeout{15};
    static constexpr std::chrono::seconds keepAliveInterval{5};
    static constexpr std::size_t serverConnectionIDLength = 18;

    // Both run on the loop thread. `server` returns nothing for a datagram that is no
    // acceptable client Initial.
    static std::shared_ptr<KelvoQUICConnection> client(std::shared_ptr<KelvoQUICLoop> loop, Paths paths,
        ClientOptions options, DatagramSender sender);
    static std::shared_ptr<KelvoQUICConnection> server(std::shared_ptr<KelvoQUICLoop> loop, Paths paths,
        std::span<const std::uint8_t> initialDatagram,
        ServerOptions options, DatagramSender sender);
    ~KelvoQUICConnection();

    KelvoQUICConnection(const KelvoQUICConnection&) = delete;
    KelvoQUICConnection& operator=(const KelvoQUICConnection&) = delete;

    // Loop thread: feed one datagram; `flush` writes what the datagrams made due.
    void receiveDatagram(std::span<const std::uint8_t> datagram, const asio::ip::udp::endpoint& remote);
    void flush();
    // Loop thread: the socket reported the peer unreachable (ICMP). Before the handshake
    // completes this fails the connection after a short grace.
    void noteUnreachable(const std::string& reason);

    // Any thread. The handshake completed with "kelvo/1" and an accepted certificate.
    asio::awaitable<void> ready();
    // A new client- or server-opened bidirectional stream, usable at once.
    asio::awaitable<std::shared_ptr<KelvoQUICStream>> openStream();
    // Closes with NO_ERROR and fails every stream; idempotent.
    void close();
    // Loop thread.
    bool isClosed() const;

    // Implementation, shared with the ngtcp2 callbacks.
    struct Core;

private:
    explicit KelvoQUICConnection(std::unique_ptr<Core> core);
    std::unique_ptr<Core> core_;
};

} // namespace kelvo
