// SFTP throughput and shell echo latency against a private sshd on loopback.
#include <KelvoCore/SSH/SSHTestServer.h>
#include <peers/TestAsync.h>

#include <KelvoCore/SSH/KelvoSSHClient.h>
#include <KelvoCore/SSH/KelvoSSHTerminalAttachment.h>
#include <KelvoCore/Trust/KelvoIdentity.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>

namespace kelvo {
namespace {

using test::runSync;

constexpr std::size_t fileSize = 32 * 1024 * 1024;
// OpenSSH's sftp moves the file this often per login, so that its login weighs little.
constexpr int openSSHFilesPerLogin = 8;

struct Peer {
    Peer()
    {
        // In-process SFTP: the figures then hold no start-up of the user's login shell.
        server.sftpSubsystem = "internal-sftp";
        server.authorize(identity.authorizedKey());
        server.start();
        client = runSync(KelvoSSHClient::connect("127.0.0.1", server.port(), server.user(), identity,
            std::make_shared<KelvoInMemoryUserDefaults>()));
        std::ofstream(server.dir() / "source.bin", std::ios::binary) << std::string(fileSize, 'k');
        // OpenSSH's own client logs in with a key of its own, for the side-by-side figures.
        const std::string keygen = "ssh-keygen -q -t ed25519 -N '' -C '' -f " + (server.dir() / "client-key").string();
        if (std::system(keygen.c_str()) != 0)
            throw std::runtime_error("ssh-keygen failed");
        std::ifstream publicKey(server.dir() / "client-key.pub");
        std::string line;
        std::getline(publicKey, line);
        server.authorize(line);
    }

    // Runs OpenSSH's sftp client with one batch command; true when it succeeded.
    bool openSSHsftp(const std::string& command) const
    {
        const auto batch = server.dir() / "batch";
        std::ofstream out(batch);
        for (int i = 0; i < openSSHFilesPerLogin; ++i)
            out << command << "\n";
        out.close();
        const std::string line = std::string(std::getenv("KELVO_BENCH_PEER_SFTP")) + " -q -b " + batch.string() + " -i " + (server.dir() / "client-key").string()
            + " -P " + std::to_string(server.port())
            + " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR " + server.user()
            + "@127.0.0.1 > /dev/null";
        return std::system(line.c_str()) == 0;
    }

    test::SSHTestServer server;
    KelvoIdentity identity;
    std::unique_ptr<KelvoSSHClient> client;
};

Peer& peer()
{
    static Peer instance;
    return instance;
}

void BM_SFTPDownload(benchmark::State& state)
{
    auto& p = peer();
    auto remote = (p.server.dir() / "source.bin").string();
    for (auto _ : state) {
        runSync(p.client->downloadSFTPFile(remote, fileSize, p.server.dir() / "download.bin"));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize));
}
BENCHMARK(BM_SFTPDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SFTPUpload(benchmark::State& state)
{
    auto& p = peer();
    auto remote = (p.server.dir() / "upload.bin").string();
    for (auto _ : state) {
        runSync(p.client->uploadSFTPFile(p.server.dir() / "source.bin", remote));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize));
}
BENCHMARK(BM_SFTPUpload)->Unit(benchmark::kMillisecond)->UseRealTime();

// The comparisons run only where KELVO_BENCH_PEER_SFTP names an OpenSSH-style sftp client to
// compare with; none is run by default.
bool skipWithoutPeerClient(benchmark::State& state)
{
    if (std::getenv("KELVO_BENCH_PEER_SFTP"))
        return false;
    state.SkipWithError("KELVO_BENCH_PEER_SFTP names no client to compare with");
    return true;
}

// OpenSSH's client on the same server and file; its figures include one login per
// openSSHFilesPerLogin transfers.
void BM_OpenSSHsftpDownload(benchmark::State& state)
{
    if (skipWithoutPeerClient(state))
        return;
    auto& p = peer();
    const std::string command = "get " + (p.server.dir() / "source.bin").string() + " "
        + (p.server.dir() / "openssh-download.bin").string();
    for (auto _ : state) {
        if (!p.openSSHsftp(command)) {
            state.SkipWithError("sftp failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize * openSSHFilesPerLogin));
}
BENCHMARK(BM_OpenSSHsftpDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenSSHsftpUpload(benchmark::State& state)
{
    if (skipWithoutPeerClient(state))
        return;
    auto& p = peer();
    const std::string command = "put " + (p.server.dir() / "source.bin").string() + " "
        + (p.server.dir() / "openssh-upload.bin").string();
    for (auto _ : state) {
        if (!p.openSSHsftp(command)) {
            state.SkipWithError("sftp failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize * openSSHFilesPerLogin));
}
BENCHMARK(BM_OpenSSHsftpUpload)->Unit(benchmark::kMillisecond)->UseRealTime();

// OpenSSH's login and batch without a transfer: what the two figures above hold besides moving
// their files.
void BM_OpenSSHsftpLoginAlone(benchmark::State& state)
{
    if (skipWithoutPeerClient(state))
        return;
    auto& p = peer();
    for (auto _ : state) {
        if (!p.openSSHsftp("pwd")) {
            state.SkipWithError("sftp failed");
            break;
        }
    }
}
BENCHMARK(BM_OpenSSHsftpLoginAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

asio::awaitable<void> awaitOutput(KelvoTerminalEventStream& events, std::string_view needle)
{
    std::string seen;
    while (seen.find(needle) == std::string::npos) {
        auto event = co_await events.pop();
        if (!event) {
            throw std::runtime_error("shell ended");
        }
        if (auto* output = std::get_if<KelvoTerminalEvent::Output>(&event->value)) {
            seen += output->bytes;
        }
    }
}

// One key at a time through a new shell's pty to `cat` and back.
void measureEcho(benchmark::State& state, KelvoSSHClient& client)
{
    auto shell = runSync(client.openShell("bench"));
    auto events = shell->events();
    runSync(shell->sendInput("stty raw -echo; exec cat\n"));
    runSync(shell->sendInput("READY"));
    runSync(awaitOutput(*events, "READY"));
    for (auto _ : state) {
        runSync(shell->sendInput("x"));
        runSync(awaitOutput(*events, "x"));
    }
    runSync(shell->detach());
}

void BM_ShellEchoRoundTrip(benchmark::State& state) { measureEcho(state, *peer().client); }
BENCHMARK(BM_ShellEchoRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same, while another shell on the connection holds a paste larger than its window that
// the program there never reads.
void BM_ShellEchoBesideStalledPaste(benchmark::State& state)
{
    auto& p = peer();
    auto stalled = runSync(p.client->openShell("bench-stalled"));
    runSync(stalled->sendInput("stty raw -echo; echo STA''LLED; exec sleep 3600\n"));
    runSync(awaitOutput(*stalled->events(), "STALLED"));
    runSync(stalled->sendInput(std::string(6 * 1024 * 1024, 'p')));
    measureEcho(state, *p.client);
    runSync(stalled->detach());
}
BENCHMARK(BM_ShellEchoBesideStalledPaste)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
} // namespace kelvo
