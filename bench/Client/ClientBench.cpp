// Round trip of one small unary request (fresh stream, request, one response) through the
// service client over real QUIC on loopback against the test host.
#include "peers/ConnectedTestHost.h"

#include <benchmark/benchmark.h>

namespace kelvo {
namespace {

void BM_UnaryRequestRoundTrip(benchmark::State& state)
{
    test::ConnectedTestHost session("kelvo-client-bench");
    for (auto _ : state) {
        benchmark::DoNotOptimize(session.run(session.client->fileCapabilities()));
    }
}
BENCHMARK(BM_UnaryRequestRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
} // namespace kelvo
