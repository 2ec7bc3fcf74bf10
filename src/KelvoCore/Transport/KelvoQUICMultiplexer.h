#pragma once

#include <KelvoCore/Transport/KelvoCertificateVerifier.h>
#include <KelvoCore/Transport/KelvoFramedStream.h>
#include <KelvoCore/Transport/KelvoQUICConnection.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

namespace kelvo {

class KelvoQUICConnection;
class KelvoQUICLoop;

// The client's connection to one host: one QUIC connection with ALPN "kelvo/1" on its own
// I/O thread, a fresh bidirectional stream per exchange, and the server certificate judged
// only by the verifier. Releasing it closes the connection and with it every stream.
class KelvoQUICMultiplexer {
public:
    // Resolves `host` (a name or an IP literal, without brackets) and completes the
    // handshake. Fails with KelvoQUICError (network, TLS, timeout), or with
    // KelvoProtocolError::unexpectedMessage carrying the verifier's reason when the
    // verifier refused the certificate, so that a pin mismatch reaches the user instead of
    // counting as a lost connection.
    static asio::awaitable<std::shared_ptr<KelvoQUICMultiplexer>> connect(std::string host, std::uint16_t port,
        KelvoCertificateVerifier verifier, std::chrono::nanoseconds idleTimeout = KelvoQUICConnection::idleTimeout);
    // Tries the addresses in turn until one completes the handshake. An address that cannot be
    // reached (no route, nobody listening, no answer) passes to the next; the last one's
    // network error is the result. A refused certificate ends the attempts.
    static asio::awaitable<std::shared_ptr<KelvoQUICMultiplexer>> connect(std::vector<asio::ip::udp::endpoint> addresses,
        std::string serverName, KelvoCertificateVerifier verifier,
        std::chrono::nanoseconds idleTimeout = KelvoQUICConnection::idleTimeout);
    ~KelvoQUICMultiplexer();

    KelvoQUICMultiplexer(const KelvoQUICMultiplexer&) = delete;
    KelvoQUICMultiplexer& operator=(const KelvoQUICMultiplexer&) = delete;

    // Several tasks may open streams at once; one beyond the server's stream limit waits
    // for credit. Fails with the connection's error once it has failed.
    asio::awaitable<std::shared_ptr<KelvoFramedStream>> openStream();

private:
    KelvoQUICMultiplexer();
    static asio::awaitable<std::shared_ptr<KelvoQUICMultiplexer>> connectTo(asio::ip::udp::endpoint remote,
        KelvoQUICConnection::ClientOptions options);
    void start(const asio::ip::udp::endpoint& remote, KelvoQUICConnection::ClientOptions options);
    void send(const std::uint8_t* data, std::size_t size);
    void receiveNext();
    void receiveAvailable();

    std::shared_ptr<KelvoQUICLoop> loop_;
    asio::ip::udp::socket socket_;
    std::shared_ptr<KelvoQUICConnection> connection_;
    std::array<std::uint8_t, 65'536> buffer_{};
};

} // namespace kelvo
