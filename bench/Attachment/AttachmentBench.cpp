// A live terminal attachment over real QUIC on loopback against the test host: the round
// trip of one keystroke (input command out, echoed output event back) and the rate at which
// output events of a given size reach the consumer.
#include "peers/KelvoTestHost.h"
#include "peers/TestQUICServer.h"

#include <KelvoCore/KelvoClient.h>
#include <KelvoCore/KelvoTerminalAttachment.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

namespace kelvo {
namespace {

struct Session {
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kelvo-attachment-bench-" + std::to_string(::getpid()));
  std::unique_ptr<test::KelvoTestHost> host;
  std::unique_ptr<test::TestQUICServer> server;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread;
  std::shared_ptr<KelvoClient> client;
  std::shared_ptr<KelvoTerminalAttachment> attachment;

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
    const std::string workspace = host->defaultWorkspaceID();
    const std::string terminal = host->addTerminal(workspace, "bench");
    attachment = KelvoTerminalAttachment::start(io.get_executor(), run(client->attachTerminal(terminal, workspace)));
  }

  ~Session() {
    run(attachment->detach());
    attachment.reset();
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

  void expectOutput(std::size_t size) {
    const std::optional<KelvoTerminalEvent> event = run(attachment->events()->pop());
    const auto* output = event ? std::get_if<KelvoTerminalEvent::Output>(&event->value) : nullptr;
    if (!output || output->bytes.size() != size) throw std::runtime_error("unexpected event");
  }
};

void BM_KeystrokeRoundTrip(benchmark::State& state) {
  Session session;
  session.host->setEchoInput(true);
  for (auto _ : state) {
    session.run(session.attachment->sendInput("x"));
    session.expectOutput(1);
  }
}
BENCHMARK(BM_KeystrokeRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The host queues a batch of output events; the consumer takes all of them.
void BM_OutputEvents(benchmark::State& state) {
  Session session;
  const auto size = static_cast<std::size_t>(state.range(0));
  constexpr int batch = 64;
  v1::TerminalEvent event = session.host->terminalEvent();
  event.set_output(std::string(size, 'y'));
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) session.host->sendEvent(event);
    for (int i = 0; i < batch; ++i) session.expectOutput(size);
  }
  state.SetItemsProcessed(state.iterations() * batch);
  state.SetBytesProcessed(state.iterations() * batch * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_OutputEvents)->Arg(64)->Arg(32 * 1024)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kelvo
