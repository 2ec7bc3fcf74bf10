/*
 * Brings up a KelvoTestHost behind a QUIC server and logs a KelvoClient in to it. The constructor
 * has to allow the key and start the io thread before it connects, since run() waits for work done
 * on that thread. The destructor lets go of the client, the loop and its thread, the server, the
 * host and the folder, in that order.
 */
#pragma once

#include "peers/KelvoTestHost.h"
#include "peers/TestCertificate.h"
#include "peers/TestQUICServer.h"

#include <KelvoCore/Client/KelvoClient.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace kelvo::test {

// A test host on loopback QUIC with a service client logged in to it, the client's io_context
// running on its own thread; operations are run to completion from the calling thread.
struct ConnectedTestHost {
    std::filesystem::path folder;
    std::unique_ptr<KelvoTestHost> host;
    std::unique_ptr<TestQUICServer> server;
    asio::io_context io;
    // Keeps io.run() from returning while nothing is pending; later calls of run() would otherwise
    // wait forever.
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::thread thread;
    std::shared_ptr<KelvoClient> client;

    explicit ConnectedTestHost(const std::string& folderPrefix)
        : folder(std::filesystem::temp_directory_path() / (folderPrefix + "-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(folder / "files");
        host = std::make_unique<KelvoTestHost>(folder / "files");
        KelvoTestHost* served = host.get();
        server = std::make_unique<TestQUICServer>(
            TestCertificate::generate(),
            [served](std::shared_ptr<KelvoQUICStream> stream) { return served->serve(std::move(stream)); });
        const KelvoIdentity identity(KelvoKeyAlgorithm::ed25519);
        host->allowKey(identity.authorizedKey());
        thread = std::thread([this] { io.run(); });
        auto knownHosts = std::make_shared<KelvoKnownHosts>(folder / "known_hosts");
        client = run(KelvoClient::connect(
            KelvoConnectionProfile{server->address(), server->port(), "kelvo", KelvoHostTrustPolicy::acceptNew}, identity,
            knownHosts));
    }

    ConnectedTestHost(const ConnectedTestHost&) = delete;
    ConnectedTestHost& operator=(const ConnectedTestHost&) = delete;

    ~ConnectedTestHost()
    {
        client.reset();
        work.reset();
        io.stop();
        thread.join();
        // The server's handler holds the host as a plain pointer, so the server must go first.
        server.reset();
        host.reset();
        std::filesystem::remove_all(folder);
    }

    // Passes on the operation's result or its exception. Never call it on the io thread, which
    // would wait for itself.
    template <typename T>
    T run(asio::awaitable<T> operation)
    {
        return asio::co_spawn(io, std::move(operation), asio::use_future).get();
    }
};

} // namespace kelvo::test
