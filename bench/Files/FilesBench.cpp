// A verified own-protocol download of a 256 MiB file from the test host over real QUIC on
// loopback: chunks of 1 MiB, each checked by its SHA-256, then the whole file's. The same
// chunk requests without checks or disk show what the transport and the host take; compare
// both with QUIC-bench's BM_LargeFrameThroughput for the raw stream. Listing a folder of
// 100,000 entries over both protocols.
#include "KelvoApp/Files/RemoteFileTestHost.h"
#include "KelvoCore/SSH/SSHTestServer.h"
#include "peers/TestAsync.h"

#include <KelvoApp/Files/KelvoRemoteFileOperations.h>
#include <KelvoCore/Support/KelvoUserDefaults.h>

#include <benchmark/benchmark.h>

#include <fstream>

namespace kelvo {
namespace {

constexpr std::size_t fileSize = 256 * 1024 * 1024;
constexpr std::uint32_t chunkSize = KelvoRemoteFileOperations::maximumChunkSize;

// A test host serving one file of fileSize bytes.
struct Served {
    Served()
    {
        std::ofstream out(host.root() / "big.bin", std::ios::binary);
        const std::string block(1024 * 1024, 'k');
        for (std::size_t written = 0; written < fileSize; written += block.size())
            out << block;
    }
    std::string path() const { return (host.root() / "big.bin").string(); }

    test::RemoteFileTestHost host{"kelvo-files-bench"};
    KelvoRemoteFileOperations files{host};
};

void BM_OwnProtocolVerifiedDownload(benchmark::State& state)
{
    Served served;
    const KelvoRemoteFile file = served.host.run(served.files.statRemoteFile(served.path()));
    const auto destination = served.host.folder / "download.bin";
    for (auto _ : state) {
        served.host.run(served.files.downloadRemoteFile(file, destination));
        std::filesystem::remove(destination);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize));
}
BENCHMARK(BM_OwnProtocolVerifiedDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The same after the host has handed out its descriptor: the test host reads and hashes the
// whole file to begin, which says nothing of the client.
void BM_OwnProtocolVerifiedDownloadAfterBegin(benchmark::State& state)
{
    Served served;
    const auto destination = served.host.folder / "download.bin";
    for (auto _ : state) {
        state.PauseTiming();
        KelvoDownloadDescriptor descriptor = served.host.run(served.files.beginRemoteFileDownload(served.path()));
        state.ResumeTiming();
        served.host.run(served.files.downloadRemoteFile(std::move(descriptor), destination));
        state.PauseTiming();
        std::filesystem::remove(destination);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize));
}
BENCHMARK(BM_OwnProtocolVerifiedDownloadAfterBegin)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Only the chunk requests of one download, one after another, as the download sends them.
void BM_OwnProtocolChunkRequests(benchmark::State& state)
{
    Served served;
    const KelvoDownloadDescriptor descriptor = served.host.run(served.files.beginRemoteFileDownload(served.path()));
    for (auto _ : state) {
        served.host.run([&]() -> asio::awaitable<void> {
            for (std::uint64_t offset = 0; offset < fileSize; offset += chunkSize)
                benchmark::DoNotOptimize(
                    co_await served.host.client->readFileChunk(served.path(), descriptor.snapshot, offset, chunkSize));
        }());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize));
}
BENCHMARK(BM_OwnProtocolChunkRequests)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

constexpr int folderSize = 100'000;

void makeFolder(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
    for (int i = 0; i < folderSize; ++i)
        std::ofstream(folder / ("entry-" + std::to_string(i) + (i % 10 == 0 ? "" : ".txt")));
}

// All pages of the folder, 500 entries each, one after another.
void BM_OwnProtocolListingOfALargeFolder(benchmark::State& state)
{
    test::RemoteFileTestHost host("kelvo-files-bench");
    KelvoRemoteFileOperations files(host);
    makeFolder(host.root() / "big");
    for (auto _ : state)
        benchmark::DoNotOptimize(host.run(files.listRemoteFiles((host.root() / "big").string())));
}
BENCHMARK(BM_OwnProtocolListingOfALargeFolder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// An SSH host workspace over a private sshd, connected up front.
class SSHFileHost final : public KelvoRemoteFileHost {
public:
    KelvoHostProtocol connectionProtocol() const override { return KelvoHostProtocol::ssh; }
    asio::awaitable<std::shared_ptr<KelvoClient>> currentFileClient() override { co_return nullptr; }
    std::shared_ptr<KelvoSSHClient> currentSSHClient() override { return ssh; }
    asio::awaitable<void> connect() override { co_return; }
    // The one connection stays for the whole run: a benchmark that loses it fails on its next call.
    void sshConnectionEnded(const std::shared_ptr<KelvoSSHClient>&) override { }
    asio::awaitable<void> reconnectAfter(std::exception_ptr) override { co_return; }
    void remoteFilesChanged(const std::vector<std::string>&) override { }

    std::shared_ptr<KelvoSSHClient> ssh;
};

// The folder as one page, sorted for the sidebar: the part after the reply runs on the
// operation's thread, in the application the main thread.
void BM_SFTPListingOfALargeFolder(benchmark::State& state)
{
    test::SSHTestServer server;
    server.sftpSubsystem = "internal-sftp";
    KelvoIdentity identity(KelvoKeyAlgorithm::ed25519);
    server.authorize(identity.authorizedKey());
    server.start();
    SSHFileHost host;
    host.ssh = test::runSync(KelvoSSHClient::connect(
        "127.0.0.1", server.port(), server.user(), identity, std::make_shared<KelvoInMemoryUserDefaults>()));
    KelvoRemoteFileOperations files(host);
    makeFolder(server.dir() / "big");
    const std::string folder = (server.dir() / "big").string();
    for (auto _ : state)
        benchmark::DoNotOptimize(test::runSync(files.listRemoteFiles(folder), std::chrono::seconds(120)));
    test::runSync(host.ssh->close());
}
BENCHMARK(BM_SFTPListingOfALargeFolder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
} // namespace kelvo
