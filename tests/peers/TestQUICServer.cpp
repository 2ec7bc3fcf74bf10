/*
 * Serves QUIC over one loopback UDP socket and leaves the protocol itself to KelvoQUICConnection.
 * receiveNext() reads waiting datagrams, handleDatagram() finds the connection by the ID in the
 * packet or has accept() make one, and the connections touched are flushed together afterwards.
 * connections_ holds the routes in order of arrival, and routes_ leads from connection IDs to the
 * same routes. Once the constructor has set things up, the socket, routes and credentials are used
 * on the loop's thread, and methods called from elsewhere post jobs to it.
 */
#include "TestQUICServer.h"

#include <KelvoCore/Support/OneShotContinuation.h>
#include <KelvoCore/Transport/KelvoQUICConnection.h>
#include <KelvoCore/Transport/KelvoQUICLoop.h>

#include <algorithm>
#include <future>
#include <stdexcept>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/address.hpp>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>

namespace kelvo::test {

// Owns the GnuTLS credentials loaded from a certificate's PEM texts. Connections are given the
// bare handle, so the holder has to outlive them.
struct CredentialsHolder {
    gnutls_certificate_credentials_t credentials = nullptr;

    explicit CredentialsHolder(const TestCertificate& certificate)
    {
        if (gnutls_certificate_allocate_credentials(&credentials) != 0) {
            throw std::runtime_error("cannot allocate certificate credentials");
        }
        gnutls_datum_t cert{reinterpret_cast<unsigned char*>(const_cast<char*>(certificate.certificatePEM.data())),
            static_cast<unsigned>(certificate.certificatePEM.size())};
        gnutls_datum_t key{reinterpret_cast<unsigned char*>(const_cast<char*>(certificate.privateKeyPEM.data())),
            static_cast<unsigned>(certificate.privateKeyPEM.size())};
        if (gnutls_certificate_set_x509_key_mem2(credentials, &cert, &key, GNUTLS_X509_FMT_PEM, nullptr, 0) < 0) {
            // The destructor does not run for a constructor that throws, so the credentials are
            // freed by hand.
            gnutls_certificate_free_credentials(credentials);
            throw std::runtime_error("cannot load the test certificate");
        }
    }
    ~CredentialsHolder() { gnutls_certificate_free_credentials(credentials); }
};

// Shared by connections_ and by the entries in routes_; the list of IDs lets a closing connection
// take its entries out again.
struct TestQUICServer::Route {
    std::shared_ptr<KelvoQUICConnection> connection;
    std::vector<std::vector<std::uint8_t>> connectionIDs;
};

TestQUICServer::TestQUICServer(TestCertificate certificate, StreamHandler handler)
    : TestQUICServer(std::move(certificate), std::move(handler), Options{})
{
}

TestQUICServer::TestQUICServer(TestCertificate certificate, StreamHandler handler, Options options)
    : options_(std::move(options))
    , handler_(std::move(handler))
    , loop_(std::make_shared<KelvoQUICLoop>("kelvo-test-quic"))
    , socket_(loop_->context())
    , lifetimeTimer_(loop_->context())
{
    const asio::ip::address address = asio::ip::make_address(options_.address);
    if (!address.is_loopback()) {
        throw std::invalid_argument("the test server binds to loopback only");
    }
    credentials_.push_back(std::make_shared<CredentialsHolder>(certificate));
    socket_.open(address.is_v6() ? asio::ip::udp::v6() : asio::ip::udp::v4());
    // A server started again on its port must find it free at once.
    socket_.set_option(asio::socket_base::reuse_address(true));
    socket_.bind({address, options_.port});
    // Lets receiveNext() read until nothing is queued instead of blocking the loop's thread.
    socket_.non_blocking(true);
    std::error_code ignored;
    // Only a request: the system may grant less, and the server works with what it gets.
    socket_.set_option(asio::socket_base::receive_buffer_size(4 * 1024 * 1024), ignored);
    socket_.set_option(asio::socket_base::send_buffer_size(4 * 1024 * 1024), ignored);
    // Read back after the bind, since port 0 lets the system choose one.
    local_ = socket_.local_endpoint();
    port_ = local_.port();
    // Waits for the job, so the first receive is armed before the constructor returns.
    runOnServerThread([this] {
        lifetimeTimer_.expires_after(options_.lifetime);
        lifetimeTimer_.async_wait([this](std::error_code error) {
            // Cancelling the timer also calls this handler, with an error; only a lifetime that
            // ran out closes the connections here.
            if (error) {
                return;
            }
            for (auto& route : connections_) {
                route->connection->close();
            }
            socket_.close();
        });
        receiveNext();
    });
}

TestQUICServer::~TestQUICServer()
{
    loop_->shutdown([this] {
        // Cancelling the timer and closing the socket end the pending waits with an error, and
        // their handlers return without arming another.
        lifetimeTimer_.cancel();
        for (auto& route : connections_) {
            route->connection->close();
        }
        std::error_code ignored;
        socket_.close(ignored);
    });
}

std::size_t TestQUICServer::acceptedConnections() const { return accepted_.load(); }

// Runs the job on the loop's thread and blocks until it is done, which is why the lambda may
// capture locals by reference. Calling it from that thread would wait for itself forever.
void TestQUICServer::runOnServerThread(std::function<void()> job)
{
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    if (!loop_->post([&] {
            job();
            done.set_value();
        })) {
        throw std::runtime_error("the test server has stopped");
    }
    finished.get();
}

void TestQUICServer::useCertificate(TestCertificate certificate)
{
    auto holder = std::make_shared<CredentialsHolder>(certificate);
    // Added, not swapped in: accept() takes the last entry for new connections, while older ones
    // still use the handles of earlier entries.
    runOnServerThread([this, holder] { credentials_.push_back(holder); });
}

asio::awaitable<std::shared_ptr<KelvoQUICStream>> TestQUICServer::openServerStream()
{
    auto found = std::make_shared<OneShotContinuation<std::shared_ptr<KelvoQUICConnection>>>();
    loop_->post([this, found] {
        if (connections_.empty()) {
            found->resumeThrowing(std::runtime_error("no connection to open a stream on"));
        } else {
            // The newest connection still open; closed ones have been taken out of the list.
            found->resumeReturning(connections_.back()->connection);
        }
    });
    std::shared_ptr<KelvoQUICConnection> connection = co_await found->value();
    co_return co_await connection->openStream();
}

void TestQUICServer::receiveNext()
{
    // Waits only for the socket to be readable and reads nothing itself, so that one wake-up can
    // take a whole batch.
    socket_.async_wait(asio::socket_base::wait_read, [this](std::error_code error) {
        if (error == asio::error::operation_aborted || !socket_.is_open()) {
            return;
        }
        // Read what is queued, then let each connection touched write once.
        std::vector<std::shared_ptr<KelvoQUICConnection>> touched;
        // The limit lets timers and other work on the loop have their turn under heavy traffic.
        // With 100 datagrams queued, 64 are read now, and the next wait ends at once for the other
        // 36.
        for (int i = 0; i < 64; ++i) {
            std::error_code receiveError;
            const std::size_t size = socket_.receive_from(asio::buffer(buffer_), sender_, 0, receiveError);
            if (receiveError) {
                break;
            }
            // Dropped datagrams are still read off the socket; left there, they would arrive late
            // once dropping ends.
            if (dropping_) {
                continue;
            }
            if (auto connection = handleDatagram(std::span<const std::uint8_t>(buffer_.data(), size), sender_)) {
                if (std::find(touched.begin(), touched.end(), connection) == touched.end()) {
                    touched.push_back(std::move(connection));
                }
            }
        }
        // Flushing after the batch lets a connection answer ten datagrams with one round of
        // writing instead of ten.
        for (auto& connection : touched) {
            connection->flush();
        }
        receiveNext();
    });
}

std::shared_ptr<KelvoQUICConnection> TestQUICServer::handleDatagram(std::span<const std::uint8_t> datagram,
    const asio::ip::udp::endpoint& from)
{
    ngtcp2_version_cid ids;
    // Packets with a short header do not carry the length of their connection ID, so the decoder
    // has to be told the length this server uses.
    const int decoded = ngtcp2_pkt_decode_version_cid(&ids, datagram.data(), datagram.size(),
        KelvoQUICConnection::serverConnectionIDLength);
    if (decoded == NGTCP2_ERR_VERSION_NEGOTIATION) {
        std::array<std::uint8_t, 1200> reply;
        const std::uint32_t versions[] = {NGTCP2_PROTO_VER_V1};
        std::uint8_t unused = 0;
        gnutls_rnd(GNUTLS_RND_NONCE, &unused, 1);
        // The IDs are swapped: the client's source ID becomes the reply's destination. The first
        // byte's unused bits are random, and version 1 is the one version offered.
        const ngtcp2_ssize size = ngtcp2_pkt_write_version_negotiation(
            reply.data(), reply.size(), unused, ids.scid, ids.scidlen, ids.dcid, ids.dcidlen, versions, 1);
        if (size > 0) {
            sendTo(std::span<const std::uint8_t>(reply.data(), static_cast<std::size_t>(size)), from);
        }
        return nullptr;
    }
    if (decoded != 0) {
        return nullptr;
    }
    auto route = routes_.find(std::vector<std::uint8_t>(ids.dcid, ids.dcid + ids.dcidlen));
    // An unknown ID is taken as a client's first packet; accept() returns null if no connection
    // comes of it.
    if (route == routes_.end()) {
        return accept(datagram, from);
    }
    std::shared_ptr<KelvoQUICConnection> connection = route->second->connection;
    connection->receiveDatagram(datagram, from);
    return connection;
}

std::shared_ptr<KelvoQUICConnection> TestQUICServer::accept(std::span<const std::uint8_t> datagram,
    const asio::ip::udp::endpoint& from)
{
    auto route = std::make_shared<Route>();
    KelvoQUICConnection::ServerOptions options;
    options.credentials = credentials_.back()->credentials;
    options.applicationProtocol = options_.applicationProtocol;
    options.idleTimeout = options_.idleTimeout;
    options.acceptStream = [this](std::shared_ptr<KelvoQUICStream> stream) {
        asio::co_spawn(loop_->context(), handler_(std::move(stream)), asio::detached);
    };
    // The connection keeps these callbacks and the route keeps the connection, so a strong pointer
    // here would be a cycle that never frees either.
    std::weak_ptr<Route> weakRoute = route;
    options.connectionIDChanged = [this, weakRoute](const std::vector<std::uint8_t>& id, bool added) {
        auto strong = weakRoute.lock();
        if (!strong) {
            return;
        }
        // A connection may have several IDs at once, each leading to the same route.
        if (added) {
            routes_[id] = strong;
            strong->connectionIDs.push_back(id);
        } else {
            routes_.erase(id);
        }
    };
    options.closed = [this, weakRoute] {
        auto strong = weakRoute.lock();
        if (!strong) {
            return;
        }
        // The strong pointer keeps the route alive while its entries go. IDs retired earlier are
        // still listed, and erasing them again does nothing.
        for (const auto& id : strong->connectionIDs) {
            routes_.erase(id);
        }
        std::erase(connections_, strong);
    };
    route->connection = KelvoQUICConnection::server(
        loop_, {local_, from}, datagram, std::move(options),
        [this](std::span<const std::uint8_t> bytes, const asio::ip::udp::endpoint& to) { sendTo(bytes, to); });
    if (!route->connection) {
        return nullptr;
    }
    // Listed before the first datagram is processed, so that a close during that call finds the
    // route to remove.
    connections_.push_back(route);
    ++accepted_;
    // The datagram served above to set the connection up; its contents are processed only here.
    route->connection->receiveDatagram(datagram, from);
    return route->connection;
}

void TestQUICServer::sendTo(std::span<const std::uint8_t> datagram, const asio::ip::udp::endpoint& to)
{
    if (dropping_) {
        return;
    }
    // A failed send is treated like a lost datagram, which QUIC recovers from by sending the data
    // again.
    std::error_code ignored;
    socket_.send_to(asio::buffer(datagram.data(), datagram.size()), to, 0, ignored);
}

} // namespace kelvo::test
