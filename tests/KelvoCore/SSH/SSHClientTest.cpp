#include "KelvoCore/ErrorText.h"
#include "KelvoCore/Trust/IdentityTestSupport.h"
#include "SSHTestServer.h"

#include "peers/TestAsync.h"

#include <KelvoCore/SSH/KelvoSFTPError.h>
#include <KelvoCore/SSH/KelvoSSHClient.h>
#include <KelvoCore/SSH/KelvoSSHError.h>
#include <KelvoCore/SSH/KelvoSSHHostKeys.h>
#include <KelvoCore/SSH/KelvoSSHTerminalAttachment.h>
#include <KelvoCore/SSH/SSHCiphers.h>
#include <KelvoCore/Support/KelvoFileUserDefaults.h>
#include <KelvoCore/Trust/KelvoIdentity.h>

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <dirent.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace kelvo {
namespace {

using test::runSync;
using test::SSHTestServer;

using test::errorText;

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int threadCount()
{
    int count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(tasks)) {
            count += entry->d_name[0] != '.';
        }
        ::closedir(tasks);
    }
    return count;
}

// Descriptors this process holds, and of them the TCP sockets whose far end is `port`.
struct OpenDescriptors {
    int all = 0;
    int socketsToPort = 0;
};

OpenDescriptors openDescriptors(std::uint16_t port)
{
    OpenDescriptors open;
    std::set<std::string> socketInodes;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (dirent* entry = ::readdir(fds)) {
            if (entry->d_name[0] == '.')
                continue;
            ++open.all;
            char target[64] = {};
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
            const std::string text(target, length > 0 ? static_cast<std::size_t>(length) : 0);
            if (text.starts_with("socket:["))
                socketInodes.insert(text.substr(8, text.size() - 9));
        }
        ::closedir(fds);
    }
    char remotePort[8];
    std::snprintf(remotePort, sizeof remotePort, ":%04X", port);
    for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        std::ifstream lines(table);
        std::string line;
        std::getline(lines, line);
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            open.socketsToPort += remote.ends_with(remotePort) && socketInodes.contains(inode);
        }
    }
    return open;
}

class SSHClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server = new SSHTestServer();
        ed25519 = new KelvoIdentity(KelvoKeyAlgorithm::ed25519);
        rsa = new KelvoIdentity(KelvoKeyAlgorithm::rsa);
        server->authorize(ed25519->authorizedKey());
        server->authorize(rsa->authorizedKey());
        server->start();
    }
    static void TearDownTestSuite()
    {
        delete server;
        delete ed25519;
        delete rsa;
    }

    std::unique_ptr<KelvoSSHClient> connect(const KelvoIdentity& identity, std::string host = "127.0.0.1")
    {
        return runSync(KelvoSSHClient::connect(host, server->port(), server->user(), identity, defaults));
    }

    std::string connectFailure(const KelvoIdentity& identity, std::string host = "127.0.0.1")
    {
        try {
            connect(identity, host);
        } catch (const std::exception& error) {
            return error.what();
        }
        return "connected";
    }

    std::string endpoint(const std::string& host = "127.0.0.1") const
    {
        return host + ":" + std::to_string(server->port());
    }

    static inline SSHTestServer* server = nullptr;
    static inline KelvoIdentity* ed25519 = nullptr;
    static inline KelvoIdentity* rsa = nullptr;
    std::shared_ptr<KelvoUserDefaults> defaults = std::make_shared<KelvoInMemoryUserDefaults>();
};

TEST_F(SSHClientTest, LogsInWithEd25519AndRSAIdentities)
{
    for (const KelvoIdentity* identity : {ed25519, rsa}) {
        auto client = connect(*identity);
        auto entries = runSync(client->listSFTPFiles("/"));
        EXPECT_FALSE(entries.empty());
        runSync(client->close());
    }
    // RSA keys can only have signed with SHA-512: the server accepts nothing else.
    EXPECT_TRUE(server->waitFor("Accepted publickey for " + server->user()));
    EXPECT_GT(server->countInLog("RSA SHA256:"), 0);
}

TEST_F(SSHClientTest, RefusedKeyGetsOneOfferAndAChineseText)
{
    KelvoIdentity stranger;
    int before = server->countInLog("Failed publickey");
    EXPECT_EQ(connectFailure(stranger), "SSH 服务端拒绝了身份密钥");
    EXPECT_TRUE(server->waitFor("Failed publickey"));
    EXPECT_EQ(server->countInLog("Failed publickey") - before, 1);
}

TEST_F(SSHClientTest, ServerWithoutPublicKeysGetsNoOffer)
{
    server->stop();
    server->start("hostA", "PubkeyAuthentication no\n");
    EXPECT_EQ(connectFailure(*ed25519), "SSH 服务端不接受公钥认证");
    EXPECT_EQ(server->countInLog("Failed publickey"), 0);
    server->stop();
    server->start("hostA");
}

std::set<std::string> cipherSet(const std::string& list)
{
    std::set<std::string> names;
    std::istringstream in(list);
    for (std::string name; std::getline(in, name, ',');) {
        names.insert(name);
    }
    return names;
}

TEST(SSHCiphersTest, TheCPUChangesOnlyTheOrderOfTheOfferedCiphers)
{
    EXPECT_EQ(cipherSet(offeredCiphers(true)), cipherSet(offeredCiphers(false)));
    EXPECT_TRUE(offeredCiphers(true).starts_with("aes128-gcm@openssh.com,"));
    EXPECT_TRUE(offeredCiphers(false).starts_with("chacha20-poly1305@openssh.com,"));
}

// AES-GCM where the CPU has AES instructions, ChaCha20-Poly1305 elsewhere; a server that takes
// only one of the others still gets it. Never compression.
TEST_F(SSHClientTest, NegotiatesTheCipherThisCPUMovesFastest)
{
    const std::string preferred = cpuHasAESInstructions() ? "aes128-gcm@openssh.com" : "chacha20-poly1305@openssh.com";
    const struct {
        std::string serverCiphers;
        std::string expected;
    } cases[] = {
        {"", preferred},
        {"chacha20-poly1305@openssh.com", "chacha20-poly1305@openssh.com"},
        {"aes256-gcm@openssh.com", "aes256-gcm@openssh.com"},
        {"aes128-ctr", "aes128-ctr"},
    };
    server->logLevel = "DEBUG1";
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.serverCiphers);
        server->stop();
        server->start("hostA", testCase.serverCiphers.empty() ? "" : "Ciphers " + testCase.serverCiphers + "\n");
        runSync(connect(*ed25519)->close());
        for (const char* direction : {"client->server", "server->client"}) {
            const std::string line = std::string("kex: ") + direction + " cipher: " + testCase.expected + " MAC: ";
            EXPECT_TRUE(server->waitFor(line)) << server->log();
        }
        EXPECT_EQ(server->countInLog(" compression: none"), 2);
    }
    server->logLevel = "VERBOSE";
    server->stop();
    server->start("hostA");
}

// ssh-keygen's own fingerprint of the server's public host key.
std::string keygenFingerprint(const std::filesystem::path& publicKey)
{
    const auto listed = identity_test::run("ssh-keygen -l -E sha256 -f " + identity_test::quoted(publicKey));
    std::istringstream fields(listed.output);
    std::string bits, fingerprint;
    fields >> bits >> fingerprint;
    return fingerprint;
}

TEST_F(SSHClientTest, HostKeyIsTrustedOnFirstUseThenPinnedUntilForgotten)
{
    auto hostKey = "ssh-ed25519 " +
        [&] {
            std::ifstream in(server->dir() / "hostA.pub");
            std::string type, base64;
            in >> type >> base64;
            return base64;
        }();
    const std::string key = sshhostkeys::storageKey(endpoint());
    connect(*ed25519);
    EXPECT_EQ(defaults->string(key), hostKey);
    connect(*ed25519);
    EXPECT_EQ(defaults->string(key), hostKey);
    // Another letter case of the host is another endpoint with its own entry.
    connect(*ed25519, "LOCALHOST");
    EXPECT_EQ(defaults->string(sshhostkeys::storageKey(endpoint("LOCALHOST"))), hostKey);
    const std::string keptFingerprint = keygenFingerprint(server->dir() / "hostA.pub");
    const std::string offeredFingerprint = keygenFingerprint(server->dir() / "hostB.pub");
    ASSERT_TRUE(keptFingerprint.starts_with("SHA256:")) << keptFingerprint;
    EXPECT_EQ(sshhostkeys::storedFingerprint(*defaults, endpoint()), keptFingerprint);

    server->stop();
    server->start("hostB");
    // The refusal names both keys, so the user can compare them with the server's own.
    EXPECT_EQ(connectFailure(*ed25519), "SSH 主机密钥已改变：" + endpoint() + "\n已保存的主机密钥：" + keptFingerprint + "\n服务端提供的主机密钥：" + offeredFingerprint + "\n如确认服务端已更换密钥，可在编辑 Host 中忘记已保存的密钥后重新连接。");
    EXPECT_EQ(defaults->string(key), hostKey);
    try {
        connect(*ed25519);
        ADD_FAILURE() << "a changed key connected";
    } catch (const KelvoSSHError& error) {
        EXPECT_EQ(error.errorCase(), KelvoSSHError::Case::hostKeyChanged);
        EXPECT_EQ(error.endpoint(), endpoint());
    }

    // Forgetting the kept key of one endpoint trusts the next key offered there, and only there.
    sshhostkeys::forget(*defaults, endpoint());
    EXPECT_FALSE(defaults->string(key).has_value());
    EXPECT_TRUE(defaults->string(sshhostkeys::storageKey(endpoint("LOCALHOST"))).has_value());
    connect(*ed25519);
    EXPECT_EQ(sshhostkeys::storedFingerprint(*defaults, endpoint()), offeredFingerprint);
    server->stop();
    server->start("hostA");
}

TEST_F(SSHClientTest, HostKeysPersistInTheFileDefaults)
{
    auto file = server->dir() / "defaults" / "settings.json";
    defaults = std::make_shared<KelvoFileUserDefaults>(file);
    connect(*ed25519);
    KelvoFileUserDefaults reread(file);
    EXPECT_TRUE(reread.string(sshhostkeys::storageKey(endpoint())).has_value());
    sshhostkeys::forget(*defaults, endpoint());
    EXPECT_FALSE(KelvoFileUserDefaults(file).string(sshhostkeys::storageKey(endpoint())).has_value());
}

// Host keys count only from a settings file no other account can change; one that others can
// write is refused by name and left as it is. A settings file that links to the user's own
// file is trusted, and a new key is written through the link.
TEST_F(SSHClientTest, HostKeysFromASettingsFileOthersCanWriteAreNotTrusted)
{
    const auto folder = server->dir() / "untrusted";
    const auto file = folder / "settings.json";
    std::filesystem::create_directories(folder);
    defaults = std::make_shared<KelvoFileUserDefaults>(file);
    connect(*ed25519);
    const std::string pinned = readFile(file);
    for (const auto& [path, mode] : {std::pair{file, 0666}, std::pair{folder, 0777}}) {
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        const std::string failure = connectFailure(*ed25519);
        EXPECT_NE(failure.find(file.string()), std::string::npos) << failure;
        try {
            connect(*ed25519);
        } catch (const KelvoSSHError& error) {
            EXPECT_EQ(error.errorCase(), KelvoSSHError::Case::untrustedHostKeyFile);
        }
        EXPECT_EQ(readFile(file), pinned);
        ASSERT_EQ(::chmod(path.c_str(), path == file ? 0600 : 0700), 0);
    }

    const auto link = server->dir() / "linked.json";
    std::filesystem::create_symlink(file, link);
    std::ofstream(file, std::ios::trunc) << "{}\n";
    defaults = std::make_shared<KelvoFileUserDefaults>(link);
    EXPECT_EQ(connectFailure(*ed25519), "connected");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(readFile(file), pinned);
}

TEST_F(SSHClientTest, RefusedConnectionLeavesNoThread)
{
    int before = threadCount();
    auto port = SSHTestServer::freePort();
    try {
        runSync(KelvoSSHClient::connect("127.0.0.1", port, "nobody", *ed25519, defaults));
        ADD_FAILURE() << "connected to a closed port";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::connection_refused);
        // The system's own text stands inside the user's language, never alone.
        EXPECT_EQ(std::string(error.what()), "无法连接到 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(ECONNREFUSED));
    }
    // The failed connect may drop its last hold on the loop from the loop's own thread, which
    // then ends by itself a moment later.
    const auto deadline = std::chrono::steady_clock::now() + test::liveWaitLimit;
    while (threadCount() != before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(threadCount(), before);
}

TEST_F(SSHClientTest, ReleasingAClientEndsItsThread)
{
    int before = threadCount();
    auto client = connect(*ed25519);
    EXPECT_EQ(threadCount(), before + 1);
    client.reset();
    EXPECT_EQ(threadCount(), before);
}

// Reads events until the output holds `needle` or the stream ends.
asio::awaitable<std::string> readUntil(KelvoTerminalEventStream& events, std::string needle, std::string& output)
{
    while (output.find(needle) == std::string::npos) {
        auto event = co_await events.pop();
        if (!event) {
            break;
        }
        if (auto* chunk = std::get_if<KelvoTerminalEvent::Output>(&event->value)) {
            output += chunk->bytes;
        }
    }
    co_return output;
}

// Everything until the end of the stream: the last non-output event, or the end's error text.
asio::awaitable<std::string> readToEnd(KelvoTerminalEventStream& events)
{
    std::string last = "normal end";
    try {
        while (auto event = co_await events.pop()) {
            if (auto* exited = std::get_if<KelvoTerminalEvent::Exited>(&event->value)) {
                last = "exited " + std::to_string(exited->code);
            } else if (auto* error = std::get_if<KelvoTerminalEvent::Error>(&event->value)) {
                last = error->message;
            }
        }
    } catch (const std::exception& error) {
        co_return std::string("error: ") + error.what();
    }
    co_return last;
}

TEST_F(SSHClientTest, ShellEchoesResizesAndExits)
{
    auto client = connect(*ed25519);
    auto shell = runSync(client->openShell("terminal-1", 40, 120));
    EXPECT_EQ(shell->terminal().rows, 24u);
    EXPECT_EQ(shell->terminal().columns, 80u);
    EXPECT_EQ(shell->terminal().name, "terminal-1");
    EXPECT_EQ(shell->terminal().id.size(), 36u);
    EXPECT_EQ(shell->semanticStateVersion(), 0u);
    EXPECT_EQ(shell->attachmentID(), "");
    auto events = shell->events();
    std::string output;

    runSync(shell->sendInput("echo kel''vo-$((6*7)); echo $TERM\n"));
    runSync(readUntil(*events, "xterm-256color\r\n", output));
    EXPECT_NE(output.find("kelvo-42"), std::string::npos);

    runSync(shell->sendInput("stty size\n"));
    runSync(readUntil(*events, "40 120", output));
    runSync(shell->resize({0, 100}));
    runSync(shell->resize({30, 100, 640, 480}));
    runSync(shell->sendInput("stty size\n"));
    runSync(readUntil(*events, "30 100", output));

    // Standard error arrives in order with standard output.
    runSync(shell->sendInput("printf 'a1-'; printf 'b2-' >&2; printf 'c3\\n'\n"));
    runSync(readUntil(*events, "a1-b2-c3", output));

    runSync(shell->sendInput("exit 3\n"));
    EXPECT_EQ(runSync(readToEnd(*events)), "exited 3");
    runSync(shell->detach());
}

// A view slower than the network: the stream holds no more than its bound while the rest
// waits behind the channel's window, and every line arrives before the exit.
TEST_F(SSHClientTest, ASlowConsumerHoldsTheServerBackAndLosesNothing)
{
    auto client = connect(*ed25519);
    auto shell = runSync(client->openShell("terminal-10"));
    struct Seen {
        std::string output;
        std::size_t mostHeld = 0;
        std::string last;
    };
    auto consume = [](std::shared_ptr<KelvoTerminalEventStream> events) -> asio::awaitable<Seen> {
        Seen seen;
        asio::steady_timer pause(co_await asio::this_coro::executor);
        for (int pops = 0;; ++pops) {
            seen.mostHeld = std::max(seen.mostHeld, events->size());
            std::optional<KelvoTerminalEvent> event = co_await events->pop();
            if (!event) {
                break;
            }
            if (auto* chunk = std::get_if<KelvoTerminalEvent::Output>(&event->value)) {
                seen.output += chunk->bytes;
            } else if (auto* exited = std::get_if<KelvoTerminalEvent::Exited>(&event->value)) {
                seen.last = "exited " + std::to_string(exited->code);
            }
            if (pops < 200) {
                pause.expires_after(std::chrono::milliseconds(5));
                co_await pause.async_wait(asio::use_awaitable);
            }
        }
        co_return seen;
    };
    runSync(shell->sendInput("stty -echo; yes abcdefgh | head -n 400000; exit 0\n"));
    const Seen seen = runSync(consume(shell->events()));
    // Before the exit, what libssh still holds goes out whole, in reads of 64 KiB: up to twice
    // the channel's window of about 1.3 MB, as libssh grants the window again while what it
    // took in waits in its buffer (39 reads seen on a loaded machine).
    constexpr std::size_t heldAtTheExit = 42;
    EXPECT_LE(seen.mostHeld, maximumQueuedTerminalEvents + heldAtTheExit);
    std::size_t lines = 0;
    for (std::size_t at = seen.output.find("abcdefgh\r\n"); at != std::string::npos;
         at = seen.output.find("abcdefgh\r\n", at + 10)) {
        ++lines;
    }
    EXPECT_EQ(lines, 400'000u);
    EXPECT_EQ(seen.last, "exited 0");
}

// sshd reports a shell's exit before the output its pty still holds: here it is stopped while
// the shell writes its last line and ends, and on waking it handles the exit first.
TEST_F(SSHClientTest, OutputThatFollowsTheExitStatusStillReachesTheStream)
{
    auto client = connect(*ed25519);
    auto shell = runSync(client->openShell("terminal-11"));
    std::string output;
    runSync(shell->sendInput("stty -echo; echo pids=$PPID:$$=g''o; sleep 2; echo last-li''ne; exit 3\n"));
    runSync(readUntil(*shell->events(), "=go", output));
    const std::string pids = output.substr(output.rfind("pids=") + 5);
    const pid_t serverSide = std::stoi(pids);
    const pid_t remoteShell = std::stoi(pids.substr(pids.find(':') + 1));
    ASSERT_EQ(::kill(serverSide, SIGSTOP), 0);
    {
        std::shared_ptr<void> resume(nullptr, [&](void*) { ::kill(serverSide, SIGCONT); });
        // The shell ends but stays unreaped while its server is stopped.
        const auto deadline = std::chrono::steady_clock::now() + test::liveWaitLimit;
        auto ended = [&] {
            std::ifstream stat("/proc/" + std::to_string(remoteShell) + "/stat");
            std::string pid, name, state;
            stat >> pid >> name >> state;
            return !stat || state == "Z";
        };
        while (!ended() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(ended());
    }
    EXPECT_NE(runSync(readUntil(*shell->events(), "last-line", output)).find("last-line"), std::string::npos);
    EXPECT_EQ(runSync(readToEnd(*shell->events())), "exited 3");
}

TEST_F(SSHClientTest, ShellEndsOnSignalAndOnDetach)
{
    auto client = connect(*ed25519);
    auto killed = runSync(client->openShell("terminal-2"));
    runSync(killed->sendInput("kill -KILL $$\n"));
    EXPECT_EQ(runSync(readToEnd(*killed->events())), "process exited with signal KILL");

    auto detached = runSync(client->openShell("terminal-3"));
    runSync(detached->detach());
    runSync(detached->sendInput("echo ignored\n"));
    runSync(detached->detach());
    EXPECT_EQ(runSync(readToEnd(*detached->events())), "error: SSH 服务端返回了无效的 Session channel");

    auto dropped = runSync(client->openShell("terminal-4"));
    runSync(client->close());
    EXPECT_EQ(runSync(readToEnd(*dropped->events())), "error: SSH 服务端返回了无效的 Session channel");
    try {
        runSync(dropped->sendInput("x"));
        ADD_FAILURE() << "input after close";
    } catch (const KelvoSSHError& error) {
        EXPECT_STREQ(error.what(), "SSH 连接已被远端关闭");
    }
}

// Each connect, shell and disconnect gives its socket back, and so does a refused login: none
// stays behind, half closed by the server, and the descriptors the process holds stop growing
// once the first cycle has made what the libraries keep for good.
TEST_F(SSHClientTest, ClosedConnectionsGiveTheirSocketsBack)
{
    const KelvoIdentity stranger(KelvoKeyAlgorithm::ed25519);
    const int before = openDescriptors(server->port()).socketsToPort;
    std::vector<int> held;
    for (int cycle = 0; cycle < 3; ++cycle) {
        EXPECT_NE(connectFailure(stranger), "connected");
        auto client = connect(*ed25519);
        auto shell = runSync(client->openShell("terminal-cycle"));
        std::string output;
        runSync(shell->sendInput("echo cy''cle\n"));
        runSync(readUntil(*shell->events(), "cycle", output));
        EXPECT_EQ(openDescriptors(server->port()).socketsToPort, before + 1);
        runSync(shell->detach());
        runSync(client->close());
        shell.reset();
        client.reset();
        const OpenDescriptors after = openDescriptors(server->port());
        EXPECT_EQ(after.socketsToPort, before) << "cycle " << cycle;
        held.push_back(after.all);
    }
    EXPECT_EQ(held.back(), held.front());
}

// Standard input replaced by a pseudo-terminal of distinctive modes, as when the program is
// started from a terminal; restored on destruction.
class TerminalOnStandardInput {
public:
    TerminalOnStandardInput()
    {
        int controller = -1;
        int terminal = -1;
        if (::openpty(&controller, &terminal, nullptr, nullptr, nullptr) != 0) {
            throw std::runtime_error("openpty");
        }
        termios modes{};
        ::tcgetattr(terminal, &modes);
        modes.c_cc[VINTR] = 0x02;
        modes.c_cc[VERASE] = 0x08;
        modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(terminal, TCSANOW, &modes);
        saved_ = ::dup(0);
        ::dup2(terminal, 0);
        ::close(terminal);
        controller_ = controller;
    }
    ~TerminalOnStandardInput()
    {
        ::dup2(saved_, 0);
        ::close(saved_);
        ::close(controller_);
    }

private:
    int saved_ = -1;
    int controller_ = -1;
};

TEST_F(SSHClientTest, PtyTakesNoModesFromTheLaunchingTerminal)
{
    auto client = connect(*ed25519);
    std::shared_ptr<KelvoSSHTerminalAttachment> shell;
    {
        TerminalOnStandardInput launchingTerminal;
        ASSERT_TRUE(::isatty(0));
        shell = runSync(client->openShell("terminal-7"));
    }
    std::string output;
    runSync(shell->sendInput("stty -a; echo mo''des-done\n"));
    runSync(readUntil(*shell->events(), "modes-done", output));
    EXPECT_NE(output.find("intr = ^C"), std::string::npos) << output;
    EXPECT_NE(output.find("erase = ^?"), std::string::npos) << output;
    EXPECT_EQ(output.find("-echo "), std::string::npos) << output;
    runSync(shell->detach());
}

// The locale travels as the system's client sends it: a server that accepts LANG alone sets it
// and starts the shell all the same without the LC_* it refused.
TEST_F(SSHClientTest, ShellGetsTheUsersLocaleWhereTheServerAcceptsIt)
{
    SSHTestServer accepting;
    accepting.authorize(ed25519->authorizedKey());
    accepting.start("hostA", "AcceptEnv LANG\n");
    ::setenv("LANG", "zh_CN.UTF-8", 1);
    ::setenv("LC_TIME", "en_GB.UTF-8", 1);
    auto client = runSync(KelvoSSHClient::connect("127.0.0.1", accepting.port(), accepting.user(), *ed25519, defaults));
    auto shell = runSync(client->openShell("terminal-12"));
    std::string output;
    runSync(shell->sendInput("echo \"lang=[$LANG] time=[$LC_TIME]\" lo''cale-done\n"));
    runSync(readUntil(*shell->events(), "locale-done", output));
    EXPECT_NE(output.find("lang=[zh_CN.UTF-8] time=[]"), std::string::npos) << output;
    runSync(shell->detach());
}

TEST_F(SSHClientTest, AShellReleasedWithoutDetachClosesItsChannel)
{
    auto client = connect(*ed25519);
    auto shell = runSync(client->openShell("terminal-9"));
    auto events = shell->events();
    std::string output;
    runSync(shell->sendInput("echo shell=$$=e''nd\n"));
    runSync(readUntil(*events, "=end", output));
    const pid_t remoteShell = std::stoi(output.substr(output.rfind("shell=") + 6));
    shell.reset();
    EXPECT_EQ(runSync(readToEnd(*events)), "error: SSH 服务端返回了无效的 Session channel");
    // The server ends the shell once its channel is closed.
    const auto deadline = std::chrono::steady_clock::now() + test::liveWaitLimit;
    while (::kill(remoteShell, 0) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(::kill(remoteShell, 0), 0);
}

TEST_F(SSHClientTest, RefusedPtyEndsTheStreamAsAnInvalidChannel)
{
    KelvoIdentity noPty(KelvoKeyAlgorithm::ed25519);
    server->authorize("no-pty " + noPty.authorizedKey());
    auto client = connect(noPty);
    auto shell = runSync(client->openShell("terminal-8"));
    EXPECT_EQ(runSync(readToEnd(*shell->events())), "error: SSH 服务端返回了无效的 Session channel");
    runSync(shell->detach());
}

// A paste larger than the channel's window into a program that reads nothing: the rest of the
// connection keeps answering and close() does not wait for the window, even once the server's
// side of the connection has stopped reading altogether.
TEST_F(SSHClientTest, StalledPasteBlocksNeitherOtherChannelsNorClose)
{
    auto client = connect(*ed25519);
    auto stalled = runSync(client->openShell("terminal-5"));
    auto other = runSync(client->openShell("terminal-6"));
    std::string output;
    runSync(stalled->sendInput("stty raw -echo; echo sle''eping; exec sleep 3600\n"));
    runSync(readUntil(*stalled->events(), "sleeping", output));
    runSync(other->sendInput("echo rea''dy\n"));
    runSync(readUntil(*other->events(), "ready", output));

    runSync(stalled->sendInput(std::string(6 * 1024 * 1024, 'p')));
    runSync(other->sendInput("echo ans''wered=$PPID=do''ne\n"));
    runSync(readUntil(*other->events(), "=done", output));
    EXPECT_EQ(runSync(client->statSFTPFile("/")).kind, KelvoRemoteFileKind::directory);

    // The shell's parent is the server process that carries this connection.
    const pid_t serverSide = std::stoi(output.substr(output.rfind("answered=") + 9));
    ASSERT_EQ(::kill(serverSide, SIGSTOP), 0);
    {
        std::shared_ptr<void> resume(nullptr, [&](void*) { ::kill(serverSide, SIGCONT); });
        runSync(other->sendInput(std::string(6 * 1024 * 1024, 'q')));
        runSync(client->close());
    }
    EXPECT_EQ(runSync(readToEnd(*stalled->events())), "error: SSH 服务端返回了无效的 Session channel");
}

// Requests of the server's largest write size queue behind each other on the channel, and
// replies arrive in many SSH packets; every byte arrives, in order, both ways.
TEST_F(SSHClientTest, ALargeTransferArrivesWholeAndInOrder)
{
    std::string data(5 * 1024 * 1024 + 12345, '\0');
    std::uint32_t state = 1;
    for (char& byte : data) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    const auto local = server->dir() / "patterned.bin";
    std::ofstream(local, std::ios::binary) << data;
    auto client = connect(*ed25519);
    const auto remote = server->dir() / "patterned-remote.bin";
    runSync(client->uploadSFTPFile(local, remote.string()));
    const auto readAll = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_TRUE(readAll(remote) == data);
    const auto back = server->dir() / "patterned-back.bin";
    runSync(client->downloadSFTPFile(remote.string(), data.size(), back));
    EXPECT_TRUE(readAll(back) == data);
    runSync(client->close());
}

// The server's sftp-server logs to its error stream, which the connection carries as
// extended data beside the packets.
TEST_F(SSHClientTest, SFTPOperationsRunOverTheConnection)
{
    auto client = connect(*rsa);
    auto base = (server->dir() / "files").string();
    runSync(client->createSFTPDirectory(base));
    auto local = server->dir() / "upload.bin";
    std::string data(150000, 'q');
    std::ofstream(local, std::ios::binary) << data;
    std::uint64_t lastDone = 0;
    runSync(client->uploadSFTPFile(local, base + "/u.bin", [&](std::uint64_t done, std::uint64_t) -> asio::awaitable<void> {
        lastDone = done;
        co_return;
    }));
    EXPECT_EQ(lastDone, data.size());
    runSync(client->renameSFTPFile(base + "/u.bin", base + "/v.bin"));

    auto entries = runSync(client->listSFTPFiles(base));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].nameBytes, "v.bin");
    EXPECT_EQ(entries[0].size, data.size());
    auto file = runSync(client->statSFTPFile(base + "/v.bin"));
    EXPECT_EQ(file.kind, KelvoRemoteFileKind::regular);

    auto copy = server->dir() / "download.bin";
    runSync(client->downloadSFTPFile(base + "/v.bin", file.size, copy));
    EXPECT_EQ(std::filesystem::file_size(copy), data.size());

    // A missing local source fails before the remote file is touched.
    EXPECT_THROW(runSync(client->uploadSFTPFile(server->dir() / "absent", base + "/v.bin")), std::system_error);
    EXPECT_EQ(runSync(client->statSFTPFile(base + "/v.bin")).size, data.size());

    try {
        runSync(client->statSFTPFile(base + "/nothing"));
        ADD_FAILURE() << "stat of a missing file";
    } catch (const KelvoSFTPError& error) {
        EXPECT_STREQ(error.what(), "No such file");
    }
    runSync(client->removeSFTPFile(base + "/v.bin", false));
    runSync(client->removeSFTPFile(base, true));
    EXPECT_FALSE(std::filesystem::exists(base));

    runSync(client->close());
    EXPECT_STREQ(errorText([&] { runSync(client->listSFTPFiles("/")); }).c_str(), "SSH 连接已被远端关闭");
}

} // namespace
} // namespace kelvo
