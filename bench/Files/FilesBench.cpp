// A verified own-protocol download of a 256 MiB file from the test host over real QUIC on
// loopback: chunks of 1 MiB, each checked by its SHA-256, then the whole file's. Compare with
// QUIC-bench's BM_LargeFrameThroughput for the raw stream.
#include "KelvoApp/Files/RemoteFileTestHost.h"

#include <KelvoApp/Files/KelvoRemoteFileOperations.h>

#include <benchmark/benchmark.h>

#include <fstream>

namespace kelvo {
namespace {

constexpr std::size_t fileSize = 256 * 1024 * 1024;

void BM_OwnProtocolVerifiedDownload(benchmark::State& state)
{
    test::RemoteFileTestHost host("kelvo-files-bench");
    KelvoRemoteFileOperations files(host);
    {
        std::ofstream out(host.root() / "big.bin", std::ios::binary);
        const std::string block(1024 * 1024, 'k');
        for (std::size_t written = 0; written < fileSize; written += block.size())
            out << block;
    }
    const KelvoRemoteFile file = host.run(files.statRemoteFile((host.root() / "big.bin").string()));
    const auto destination = host.folder / "download.bin";
    for (auto _ : state) {
        host.run(files.downloadRemoteFile(file, destination));
        std::filesystem::remove(destination);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize));
}
BENCHMARK(BM_OwnProtocolVerifiedDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace
} // namespace kelvo
