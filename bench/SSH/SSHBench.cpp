// SFTP throughput and shell echo latency against a private sshd on loopback.
#include <KelvoCore/SSH/SSHTestServer.h>
#include <peers/TestAsync.h>

#include <KelvoCore/SSH/KelvoSSHClient.h>
#include <KelvoCore/SSH/KelvoSSHTerminalAttachment.h>
#include <KelvoCore/Trust/KelvoIdentity.h>

#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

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

std::chrono::nanoseconds processCPUTime()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// CPU time of `root` and every process below it (sshd's connection processes, where
// internal-sftp runs), from the scheduler's nanosecond counters.
std::chrono::nanoseconds treeCPUTime(pid_t root)
{
    std::map<pid_t, pid_t> parents;
    std::map<pid_t, std::int64_t> runtimes;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::ifstream schedstat(entry.path() / "schedstat");
        std::string line;
        std::int64_t runtime = 0;
        if (!std::getline(stat, line) || !(schedstat >> runtime)) {
            continue;
        }
        // The parent is the second field after the command's closing bracket.
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        const pid_t pid = std::stoi(name);
        parents[pid] = parent;
        runtimes[pid] = runtime;
    }
    std::int64_t total = 0;
    for (const auto& [pid, runtime] : runtimes) {
        for (pid_t at = pid; at > 1; at = parents.contains(at) ? parents[at] : 0) {
            if (at == root) {
                total += runtime;
                break;
            }
        }
    }
    return std::chrono::nanoseconds(total);
}

// Runs `transfer` per iteration and reports the CPU time per MiB moved of this process (the
// client: its caller and SSH thread) and of the server, which do not depend on the load.
template <typename Transfer>
void measureTransfer(benchmark::State& state, Transfer transfer)
{
    auto& p = peer();
    const auto clientBefore = processCPUTime();
    const auto serverBefore = treeCPUTime(p.server.pid());
    for (auto _ : state) {
        transfer(p);
    }
    const double mebibytes = double(state.iterations()) * double(fileSize) / (1024.0 * 1024.0);
    const auto perMiB = [&](std::chrono::nanoseconds spent) {
        return std::chrono::duration<double, std::micro>(spent).count() / mebibytes;
    };
    state.counters["client_us_per_MiB"] = perMiB(processCPUTime() - clientBefore);
    state.counters["server_us_per_MiB"] = perMiB(treeCPUTime(p.server.pid()) - serverBefore);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize));
}

void BM_SFTPDownload(benchmark::State& state)
{
    measureTransfer(state, [](Peer& p) {
        runSync(p.client->downloadSFTPFile((p.server.dir() / "source.bin").string(), fileSize,
            p.server.dir() / "download.bin"));
    });
}
BENCHMARK(BM_SFTPDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SFTPUpload(benchmark::State& state)
{
    measureTransfer(state, [](Peer& p) {
        runSync(p.client->uploadSFTPFile(p.server.dir() / "source.bin", (p.server.dir() / "upload.bin").string()));
    });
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
