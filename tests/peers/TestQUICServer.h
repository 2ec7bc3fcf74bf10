#pragma once

#include "TestCertificate.h"

#include <KelvoCore/Transport/KelvoQUICStream.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>

namespace kelvo {
class KelvoQUICConnection;
class KelvoQUICLoop;
} // namespace kelvo

namespace kelvo::test {

// The server side of "kelvo/1" on loopback, on the same QUIC stack as the client: it
// accepts connections and hands every client-opened bidirectional stream to a handler
// coroutine running on the server's own thread. Transport faults are scripted by the
// handlers on the raw stream (truncate, reset, oversized header) or through the server
// (open a stream towards the client, change the certificate). Binds to loopback only and
// stops by itself after `lifetime`.
class TestQUICServer {
public:
    using StreamHandler = std::function<asio::awaitable<void>(std::shared_ptr<KelvoQUICStream>)>;

    struct Options {
        std::string address = "127.0.0.1"; // or "::1"
        std::chrono::seconds lifetime{120};
        std::string applicationProtocol = "kelvo/1";
        std::uint16_t port = 0; // 0 for a free one
        // Shorter for tests whose client must notice a silent path soon; holds for both ends.
        std::chrono::milliseconds idleTimeout{15'000};
    };

    TestQUICServer(TestCertificate certificate, StreamHandler handler);
    TestQUICServer(TestCertificate certificate, StreamHandler handler, Options options);
    ~TestQUICServer();

    TestQUICServer(const TestQUICServer&) = delete;
    TestQUICServer& operator=(const TestQUICServer&) = delete;

    std::uint16_t port() const { return port_; }
    const std::string& address() const { return options_.address; }
    // Connections accepted so far.
    std::size_t acceptedConnections() const;

    // Connections from now on present this certificate.
    void useCertificate(TestCertificate certificate);
    // Opens a bidirectional stream from the server on the newest connection.
    asio::awaitable<std::shared_ptr<KelvoQUICStream>> openServerStream();
    // While set, every datagram in either direction is dropped, as by a blocked port.
    void setDroppingDatagrams(bool dropping) { dropping_ = dropping; }
    // Runs `job` on the server's thread and waits for it.
    void runOnServerThread(std::function<void()> job);

private:
    struct Route;
    void receiveNext();
    // The connection the datagram went to, if any.
    std::shared_ptr<KelvoQUICConnection> handleDatagram(std::span<const std::uint8_t> datagram,
        const asio::ip::udp::endpoint& from);
    std::shared_ptr<KelvoQUICConnection> accept(std::span<const std::uint8_t> datagram,
        const asio::ip::udp::endpoint& from);
    void sendTo(std::span<const std::uint8_t> datagram, const asio::ip::udp::endpoint& to);

    Options options_;
    StreamHandler handler_;
    std::shared_ptr<KelvoQUICLoop> loop_;
    asio::ip::udp::socket socket_;
    asio::steady_timer lifetimeTimer_;
    std::uint16_t port_ = 0;
    asio::ip::udp::endpoint local_;
    std::array<std::uint8_t, 65'536> buffer_{};
    asio::ip::udp::endpoint sender_;

    // Touched on the server's thread only.
    std::vector<std::shared_ptr<struct CredentialsHolder>> credentials_;
    std::map<std::vector<std::uint8_t>, std::shared_ptr<Route>> routes_;
    std::vector<std::shared_ptr<Route>> connections_;
    std::atomic<std::size_t> accepted_{0};
    std::atomic<bool> dropping_{false};
};

} // namespace kelvo::test
