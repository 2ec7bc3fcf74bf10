/*
 * Lets plain synchronous test code drive client coroutines against a host in the same process. The
 * io_context runs on a thread of its own, while the test thread hands it work through run() and
 * blocks on a future. SetUp builds the folder, host and server before it starts the loop. TearDown
 * stops and joins the loop first, then destroys the server before the host, because the server's
 * callback keeps a bare pointer to the host.
 */
#pragma once

#include "peers/TestLimits.h"

#include "peers/KelvoTestHost.h"
#include "peers/TestQUICServer.h"

#include <KelvoCore/Client/KelvoClient.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace kelvo::test {

// A test host behind a QUIC server on loopback, a known-hosts file of the test's own, and a
// client loop; each test operation runs as one coroutine on the loop, bounded in time.
class ClientTest : public ::testing::Test {
protected:
    // The loopback address the server binds to.
    virtual std::string address() const { return "127.0.0.1"; }

    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        // Names of parameterized tests contain slashes, as in Suite/Case/0, which would otherwise
        // turn into nested folders.
        std::replace(name.begin(), name.end(), '/', '-');
        // The process ID keeps test processes that run side by side out of each other's folders.
        folder_ = std::filesystem::temp_directory_path() / ("kelvo-client-" + std::to_string(::getpid()) + "-" + name);
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_ / "files");
        host_ = std::make_unique<KelvoTestHost>(folder_ / "files");
        knownHosts_ = std::make_shared<KelvoKnownHosts>(folder_ / "Kelvo" / "known_hosts");
        startServer(certificate_);
        thread_ = std::thread([this] { io_.run(); });
    }

    void startServer(TestCertificate certificate)
    {
        // Dropped before the new server is built; a plain assignment would keep both alive for a
        // while.
        server_.reset();
        KelvoTestHost* host = host_.get();
        TestQUICServer::Options options;
        options.address = address();
        server_ = std::make_unique<TestQUICServer>(
            std::move(certificate), [host](std::shared_ptr<KelvoQUICStream> stream) { return host->serve(std::move(stream)); },
            options);
    }

    void TearDown() override
    {
        // stop() makes run() return even with operations pending, and the join must follow, since
        // destroying a joinable std::thread terminates the process.
        work_.reset();
        io_.stop();
        thread_.join();
        server_.reset();
        host_.reset();
        std::filesystem::remove_all(folder_);
    }

    // A fresh host over the same folder and server certificate, for tables of cases.
    void resetHost()
    {
        // The running server still points at the old host, so it has to go before that host is
        // replaced.
        server_.reset();
        host_ = std::make_unique<KelvoTestHost>(folder_ / "files");
        startServer(certificate_);
    }

    static const KelvoIdentity& ed25519Identity()
    {
        // Built on first use and shared by later tests in the process, so each test's new host
        // must be told to allow it again.
        static const KelvoIdentity identity(KelvoKeyAlgorithm::ed25519);
        return identity;
    }

    static const KelvoIdentity& rsaIdentity()
    {
        static const KelvoIdentity identity(KelvoKeyAlgorithm::rsa);
        return identity;
    }

    KelvoConnectionProfile profile(KelvoHostTrustPolicy policy = KelvoHostTrustPolicy::acceptNew) const
    {
        // The port is read at the time of the call, so a profile made before resetHost() may name
        // a port no longer in use.
        return KelvoConnectionProfile{address(), server_->port(), "kelvo", policy};
    }

    asio::awaitable<std::shared_ptr<KelvoClient>> connect(const KelvoIdentity& identity,
        KelvoHostTrustPolicy policy = KelvoHostTrustPolicy::acceptNew)
    {
        return KelvoClient::connect(profile(policy), identity, knownHosts_);
    }

    std::shared_ptr<KelvoClient> login(const KelvoIdentity& identity = ed25519Identity())
    {
        host_->allowKey(identity.authorizedKey());
        return run(connect(identity));
    }

    template <typename T>
    T run(asio::awaitable<T> work)
    {
        // Call this from the test thread only: on the loop thread, the wait below would block the
        // loop that has to finish the work.
        auto future = asio::co_spawn(io_, std::move(work), asio::use_future);
        if (future.wait_for(test::liveWaitLimit) != std::future_status::ready) {
            throw std::runtime_error("operation did not finish in time");
        }
        return future.get();
    }

    // The text of the error the operation ends with, or "no error".
    template <typename T>
    std::string errorOf(asio::awaitable<T> work)
    {
        try {
            run(std::move(work));
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no error";
    }

    std::filesystem::path folder_;
    std::unique_ptr<KelvoTestHost> host_;
    TestCertificate certificate_ = TestCertificate::generate();
    std::unique_ptr<TestQUICServer> server_;
    std::shared_ptr<KelvoKnownHosts> knownHosts_;
    asio::io_context io_;
    // Keeps io_.run() from returning while no operation is pending. It takes its executor from
    // io_, so it must be declared after it.
    asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
    std::thread thread_;
};

} // namespace kelvo::test
