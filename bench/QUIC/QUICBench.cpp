// Latency of one small frame on an open stream (the keystroke path) and throughput of
// 4 MiB frames, both over real QUIC on loopback against the test server.
#include "peers/TestAsync.h"
#include "peers/TestQUICServer.h"

#include <KelvoCore/Transport/KelvoFrameCodec.h>
#include <KelvoCore/Transport/KelvoFramedQUICStream.h>
#include <KelvoCore/Transport/KelvoQUICMultiplexer.h>

#include <benchmark/benchmark.h>

namespace kelvo {
namespace {

using test::runSync;
using test::TestCertificate;
using test::TestQUICServer;

v1::WireMessage inputMessage(std::string input)
{
    v1::WireMessage message;
    message.mutable_terminal_command()->set_input(std::move(input));
    return message;
}

// Echoes small frames; answers a large one with an empty frame so that only one direction
// carries the bulk.
asio::awaitable<void> serve(std::shared_ptr<KelvoQUICStream> raw)
{
    KelvoFramedQUICStream framed(raw);
    for (;;) {
        v1::WireMessage message = co_await framed.receive();
        if (message.ByteSizeLong() > 1024) {
            co_await framed.send(v1::WireMessage{});
        } else {
            co_await framed.send(message);
        }
    }
}

struct Connection {
    TestCertificate certificate = TestCertificate::generate();
    TestQUICServer server{certificate, serve};
    std::shared_ptr<KelvoQUICMultiplexer> multiplexer;
    std::shared_ptr<KelvoFramedStream> stream;

    Connection()
    {
        const auto pinned = certificate.der;
        multiplexer = runSync(KelvoQUICMultiplexer::connect(
            server.address(), server.port(), [pinned](std::span<const std::uint8_t> der) {
                return std::vector<std::uint8_t>(der.begin(), der.end()) == pinned
                    ? KelvoCertificateVerdict::accept()
                    : KelvoCertificateVerdict::refuse("pin mismatch");
            }));
        stream = runSync(multiplexer->openStream());
    }
};

// Each iteration is one request on the same coroutine, so the figure is the round trip.
void BM_SmallFrameRoundTrip(benchmark::State& state)
{
    Connection connection;
    const v1::WireMessage keystroke = inputMessage(std::string(20, 'k'));
    runSync([&]() -> asio::awaitable<void> {
        for (auto _ : state) {
            co_await connection.stream->send(keystroke);
            benchmark::DoNotOptimize(co_await connection.stream->receive());
        }
    }());
}
BENCHMARK(BM_SmallFrameRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_LargeFrameThroughput(benchmark::State& state)
{
    Connection connection;
    const v1::WireMessage large = inputMessage(std::string(KelvoFrameCodec::maximumFrameSize - 10, 'x'));
    runSync([&]() -> asio::awaitable<void> {
        for (auto _ : state) {
            co_await connection.stream->send(large);
            benchmark::DoNotOptimize(co_await connection.stream->receive());
        }
    }(),
        std::chrono::seconds(300));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * KelvoFrameCodec::maximumFrameSize);
}
BENCHMARK(BM_LargeFrameThroughput)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace kelvo
