// Round trip of one small unary request (fresh stream, request, one response) through the
// service client over real QUIC on loopback against the test host.
#include "peers/KelvoTestHost.h"
#include "peers/TestQUICServer.h"

#include <KelvoCore/KelvoClient.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <thread>

namespace kelvo {
namespace {

struct Session {
  std::filesystem::path folder = std::filesystem::temp_directory_path() / ("kelvo-client-bench-" + std::to_string(::getpid()));
  std::unique_ptr<test::KelvoTestHost> host;
  std::unique_ptr<test::TestQUICServer> server;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread;
  std::shared_ptr<KelvoClient> client;

  Session() {
    std::filesystem::create_directories(folder / "files");
    host = std::make_unique<test::KelvoTestHost>(folder / "files");
    test::KelvoTestHost* served = host.get();
    server = std::make_unique<test::TestQUICServer>(
        test::TestCertificate::generate(),
        [served](std::shared_ptr<KelvoQUICStream> stream) { return served->serve(std::move(stream)); });
    const KelvoIdentity identity(KelvoKeyAlgorithm::ed25519);
    host->allowKey(identity.authorizedKey());
    thread = std::thread([this] { io.run(); });
    auto knownHosts = std::make_shared<KelvoKnownHosts>(folder / "known_hosts");
    client = run(KelvoClient::connect(
        KelvoConnectionProfile{server->address(), server->port(), "kelvo", KelvoHostTrustPolicy::acceptNew}, identity,
        knownHosts));
  }

  ~Session() {
    client.reset();
    work.reset();
    io.stop();
    thread.join();
    server.reset();
    host.reset();
    std::filesystem::remove_all(folder);
  }

  template <typename T>
  T run(asio::awaitable<T> operation) {
    return asio::co_spawn(io, std::move(operation), asio::use_future).get();
  }
};

void BM_UnaryRequestRoundTrip(benchmark::State& state) {
  Session session;
  for (auto _ : state) {
    benchmark::DoNotOptimize(session.run(session.client->fileCapabilities()));
  }
}
BENCHMARK(BM_UnaryRequestRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace kelvo
