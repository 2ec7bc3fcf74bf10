/*
 * Serves a folder through a test host and gives file operations the workspace they expect, with
 * one thread running the io context. Tests use run() to start an operation there and block for its
 * result; the operation calls back into the overrides, which hand out the client, replace it after
 * a loss, and record counts and changed paths. Those fields have no lock, so tests should read
 * them when no operation is running, or through waitUntil().
 */
#pragma once

#include "peers/TestLimits.h"

#include "peers/KelvoTestHost.h"
#include "peers/TestCertificate.h"
#include "peers/TestQUICServer.h"

#include <KelvoApp/Files/KelvoRemoteFileHost.h>
#include <KelvoCore/Client/KelvoClient.h>
#include <KelvoCore/SSH/KelvoSSHClient.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kelvo::test {

// The workspace side of the file operations over a Kelvo test host on loopback QUIC: the
// client, a reconnection that logs in again, and the changes the watch reports. Operations
// run on the client's own thread.
class RemoteFileTestHost final : public KelvoRemoteFileHost {
public:
    explicit RemoteFileTestHost(const std::string& prefix)
        : folder(std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(folder / "files");
        host = std::make_unique<KelvoTestHost>(folder / "files");
        KelvoTestHost* served = host.get();
        server = std::make_unique<TestQUICServer>(
            TestCertificate::generate(),
            [served](std::shared_ptr<KelvoQUICStream> stream) { return served->serve(std::move(stream)); });
        host->allowKey(identity.authorizedKey());
        // The thread must run before the login below, which blocks on a future completed there.
        // The key is allowed first because the login presents it.
        thread = std::thread([this] { io.run(); });
        client = run(login());
    }
    RemoteFileTestHost(const RemoteFileTestHost&) = delete;
    RemoteFileTestHost& operator=(const RemoteFileTestHost&) = delete;
    ~RemoteFileTestHost() override
    {
        // The thread is joined before the server goes, and the server goes before the host,
        // because its stream handler holds a plain pointer to the host.
        client.reset();
        work.reset();
        io.stop();
        thread.join();
        server.reset();
        host.reset();
        std::filesystem::remove_all(folder);
    }

    template <typename T>
    T run(asio::awaitable<T> operation)
    {
        // get() rethrows what the coroutine threw. Called on the io thread, this would wait for
        // work that the same thread has to do, and hang.
        return asio::co_spawn(io, std::move(operation), asio::use_future).get();
    }

    std::filesystem::path root() const { return host->fileRoot(); }

    // Waits, bounded, until the condition holds; it is checked on the operations' thread.
    bool waitUntil(const std::function<bool()>& condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + test::liveWaitLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            // The coroutine reaches its captures through the lambda object, which lives until this
            // full expression ends; run() blocks within it, so they stay valid.
            if (run([&]() -> asio::awaitable<bool> { co_return condition(); }()))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    KelvoHostProtocol connectionProtocol() const override { return KelvoHostProtocol::kelvo; }
    asio::awaitable<std::shared_ptr<KelvoClient>> currentFileClient() override { co_return client; }
    std::shared_ptr<KelvoSSHClient> currentSSHClient() override { return nullptr; }
    // Counts the call but creates no client, so an operation that found none still has none
    // afterwards.
    asio::awaitable<void> connect() override
    {
        ++connects;
        co_return;
    }
    void sshConnectionEnded(const std::shared_ptr<KelvoSSHClient>&) override { }
    asio::awaitable<void> reconnectAfter(std::exception_ptr) override
    {
        ++reconnects;
        // The old client is dropped and the hook run before the new login, so a test can clear a
        // fault in time. When reconnectable is false, the client stays null.
        client.reset();
        if (beforeReconnecting)
            beforeReconnecting();
        if (reconnectable)
            client = co_await login();
    }
    void remoteFilesChanged(const std::vector<std::string>& paths) override { changed.push_back(paths); }

    std::filesystem::path folder;
    std::unique_ptr<KelvoTestHost> host;
    std::unique_ptr<TestQUICServer> server;
    KelvoIdentity identity{KelvoKeyAlgorithm::ed25519};
    asio::io_context io;
    // Keeps io.run() from returning while no operation is pending.
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::thread thread;
    std::shared_ptr<KelvoClient> client;
    bool reconnectable = true;
    std::function<void()> beforeReconnecting;
    int connects = 0;
    int reconnects = 0;
    std::vector<std::vector<std::string>> changed;

private:
    asio::awaitable<std::shared_ptr<KelvoClient>> login()
    {
        auto knownHosts = std::make_shared<KelvoKnownHosts>(folder / "known_hosts");
        // Named first: a braced temporary inside a co_await expression is destroyed twice by GCC 12.
        KelvoConnectionProfile profile{server->address(), server->port(), "kelvo", KelvoHostTrustPolicy::acceptNew};
        auto client = co_await KelvoClient::connect(std::move(profile), identity, std::move(knownHosts));
        co_return client;
    }
};

} // namespace kelvo::test
