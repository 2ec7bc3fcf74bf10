#include "KelvoCore/ErrorText.h"
#include "SSHTestServer.h"

#include "peers/TestAsync.h"

#include <KelvoCore/SSH/KelvoSSHClient.h>
#include <KelvoCore/Support/KelvoUserDefaults.h>
#include <KelvoCore/Trust/KelvoIdentity.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>

namespace kelvo {
namespace {

using test::errorText;
using test::runSync;
using test::SSHTestServer;

constexpr const char* realSFTPServer = "/usr/lib/openssh/sftp-server";
constexpr std::chrono::milliseconds shortLimit{300};

std::string fileContents(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string varied(std::size_t size)
{
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    }
    return data;
}

// A clock that moves on by `step` each time it is read.
std::function<std::chrono::steady_clock::time_point()> steppingClock(std::chrono::seconds step)
{
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    return [now, step] { return *now += step; };
}

// Runs `work` as a task of its own that `cancel` ends, as the file views run a transfer.
asio::awaitable<void> cancellableBy(asio::cancellation_signal& cancel, asio::awaitable<void> work)
{
    co_await asio::co_spawn(co_await asio::this_coro::executor, std::move(work),
        asio::bind_cancellation_slot(cancel.slot(), asio::use_awaitable));
}

// Cancels from beside the task, while it waits on the server.
asio::awaitable<void> cancelSoon(asio::cancellation_signal& cancel)
{
    asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(200));
    co_await pause.async_wait(asio::use_awaitable);
    cancel.emit(asio::cancellation_type::terminal);
}

// Whether the work ended as cancelled, whichever wait noticed it.
bool endsCancelled(const std::function<void()>& work)
{
    try {
        work();
    } catch (const std::system_error& error) {
        return error.code() == asio::error::operation_aborted;
    } catch (...) {
    }
    return false;
}

int temporaryFilesIn(const std::filesystem::path& folder)
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        count += entry.path().extension() == ".sftp-part";
    }
    return count;
}

// SFTP servers that stop answering, or go away, behind a real sshd.
class SFTPPeerFaultsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server = new SSHTestServer();
        identity = new KelvoIdentity(KelvoKeyAlgorithm::ed25519);
        server->authorize(identity->authorizedKey());
    }
    static void TearDownTestSuite()
    {
        delete server;
        delete identity;
    }

    void serve(const std::string& subsystem)
    {
        server->stop();
        server->sftpSubsystem = subsystem;
        server->start();
    }

    std::unique_ptr<KelvoSSHClient> connect(std::chrono::milliseconds limit = KelvoSSHClient::answerTimeout,
        SFTPProgressFloor floor = {})
    {
        return runSync(
            KelvoSSHClient::connect("127.0.0.1", server->port(), server->user(), *identity, defaults, limit, floor));
    }

    static inline SSHTestServer* server = nullptr;
    static inline KelvoIdentity* identity = nullptr;
    std::shared_ptr<KelvoUserDefaults> defaults = std::make_shared<KelvoInMemoryUserDefaults>();
};

TEST_F(SFTPPeerFaultsTest, ASilentServerFailsEachOperationAfterTheLimit)
{
    serve(std::string(KELVO_SFTP_PEER) + " silent");
    auto client = connect(shortLimit);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(errorText([&] { runSync(client->listSFTPFiles("/")); }), "SFTP 服务端在 300 毫秒内没有响应");
        EXPECT_EQ(errorText([&] { runSync(client->statSFTPFile("/")); }), "SFTP 服务端在 300 毫秒内没有响应");
    }
    runSync(client->close());
}

// What must succeed runs with the full limit, so a loaded machine cannot fail it.
TEST_F(SFTPPeerFaultsTest, AServerThatSendsNoDataFailsTheDownloadAlone)
{
    serve(std::string(KELVO_SFTP_PEER) + " no-read-replies " + realSFTPServer);
    const auto folder = server->dir() / "no-data";
    std::filesystem::create_directories(folder);
    std::ofstream(server->dir() / "local.bin", std::ios::binary) << std::string(200000, 'd');
    auto client = connect();
    runSync(client->uploadSFTPFile(server->dir() / "local.bin", (folder / "file.bin").string()));
    const auto entries = runSync(client->listSFTPFiles(folder.string()));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].nameBytes, "file.bin");
    runSync(client->close());
    auto impatient = connect(shortLimit);
    EXPECT_EQ(errorText([&] {
        runSync(impatient->downloadSFTPFile((folder / "file.bin").string(), 200000, server->dir() / "copy.bin"));
    }),
        "SFTP 服务端在 300 毫秒内没有响应");
    runSync(impatient->close());
}

// The server side dies at the first confirmed chunk: of the server's SFTP program alone, or of
// the whole connection. Nothing appears under the final name, and a retry without overwrite
// succeeds.
TEST_F(SFTPPeerFaultsTest, AnUploadCutOffLeavesTheDestinationAloneAndARetrySucceeds)
{
    serve(realSFTPServer);
    const std::string data(32 * 1024 * 1024, 'c');
    const auto local = server->dir() / "large.bin";
    std::ofstream(local, std::ios::binary) << data;
    struct Case {
        const char* name;
        std::function<void()> cut;
        bool connectionSurvives;
    };
    const std::vector<Case> cases{
        {"the SFTP program killed", [] { server->killProgram("sftp-server"); }, true},
        {"the connection killed", [] { server->killConnections(); }, false},
    };
    for (const Case& c : cases) {
        const auto folder = server->dir() / ("cut-" + std::to_string(&c - cases.data()));
        std::filesystem::create_directories(folder);
        const std::string remote = (folder / "large.bin").string();
        auto client = connect();
        bool cut = false;
        const auto cutOnce = [&](std::uint64_t, std::uint64_t) -> asio::awaitable<void> {
            if (!std::exchange(cut, true)) {
                c.cut();
            }
            co_return;
        };
        EXPECT_EQ(errorText([&] { runSync(client->uploadSFTPFile(local, remote, cutOnce, false)); }), "SFTP 连接已断开")
            << c.name;
        EXPECT_FALSE(std::filesystem::exists(remote)) << c.name;
        if (c.connectionSurvives) {
            EXPECT_EQ(temporaryFilesIn(folder), 0) << c.name;
        } else {
            client = connect();
        }
        runSync(client->uploadSFTPFile(local, remote, {}, false));
        EXPECT_TRUE(fileContents(remote) == data) << c.name;
        runSync(client->close());
    }
}

// Sizes a server gives in listings and STAT replies are halved by the peer: a file read to its
// end arrives whole all the same, within its cap.
TEST_F(SFTPPeerFaultsTest, AFileReadToItsEndArrivesWholeWhateverItsListingSays)
{
    serve(std::string(KELVO_SFTP_PEER) + " understate " + realSFTPServer);
    const auto folder = server->dir() / "understated";
    std::filesystem::create_directories(folder);
    auto client = connect();
    for (const std::size_t size : {std::size_t(300000), std::size_t(3 * 65536 + 7), std::size_t(1), std::size_t(0)}) {
        const std::string data = varied(size);
        const auto remote = folder / ("file-" + std::to_string(size));
        std::ofstream(remote, std::ios::binary) << data;
        const KelvoRemoteFile listed = runSync(client->statSFTPFile(remote.string()));
        EXPECT_EQ(listed.size, size / 2);
        const auto copy = server->dir() / "understated-copy";
        std::pair<std::uint64_t, std::uint64_t> last{};
        const auto record = [&](std::uint64_t done, std::uint64_t total) -> asio::awaitable<void> {
            last = {done, total};
            co_return;
        };
        runSync(client->downloadSFTPFile(remote.string(), listed.size, copy, record, 1 << 20));
        EXPECT_TRUE(fileContents(copy) == data) << size << " bytes arrived as " << fileContents(copy).size();
        EXPECT_EQ(last, (size == 0 ? std::pair<std::uint64_t, std::uint64_t>{} : std::pair{size, size})) << size;
    }
    // Past the cap the file is refused, at once where the listing already says so.
    const auto large = (folder / "file-300000").string();
    for (const std::uint64_t listed : {150000, 300000}) {
        EXPECT_EQ(errorText([&] {
            runSync(client->downloadSFTPFile(large, listed, server->dir() / "capped", {}, 200000));
        }),
            "文件大于 200000 字节的上限")
            << listed;
    }
    runSync(client->close());
}

// One byte to each READ, or a clock that runs far ahead of the bytes: both stay inside the
// limit on each answer, and both end at the progress floor.
TEST_F(SFTPPeerFaultsTest, ATransferThatBarelyMovesEndsAtTheFloor)
{
    serve(std::string(KELVO_SFTP_PEER) + " drip " + realSFTPServer);
    const auto folder = server->dir() / "dripping";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "preview.pdf", std::ios::binary) << varied(4000);
    const SFTPProgressFloor floor{2048, std::chrono::seconds(10), steppingClock(std::chrono::seconds(1))};
    auto client = connect(KelvoSSHClient::answerTimeout, floor);
    EXPECT_EQ(errorText([&] {
        runSync(client->downloadSFTPFile((folder / "preview.pdf").string(), 4000, server->dir() / "dripped.pdf"));
    }),
        "SFTP 传输过慢：10 秒内不足 2 KiB，传输已停止");
    // A file smaller than the floor is not held to it.
    std::ofstream(folder / "small.txt", std::ios::binary) << "tiny";
    runSync(client->downloadSFTPFile((folder / "small.txt").string(), 4, server->dir() / "small.txt"));
    EXPECT_EQ(fileContents(server->dir() / "small.txt"), "tiny");
    runSync(client->close());

    serve(realSFTPServer);
    const auto local = server->dir() / "slow-upload.bin";
    std::ofstream(local, std::ios::binary) << std::string(4 << 20, 's');
    auto slow = connect(KelvoSSHClient::answerTimeout,
        SFTPProgressFloor{1 << 20, std::chrono::seconds(10), steppingClock(std::chrono::seconds(60))});
    EXPECT_EQ(errorText([&] { runSync(slow->uploadSFTPFile(local, (folder / "slow-upload.bin").string())); }),
        "SFTP 传输过慢：10 秒内不足 1024 KiB，传输已停止");
    EXPECT_FALSE(std::filesystem::exists(folder / "slow-upload.bin"));
    EXPECT_EQ(temporaryFilesIn(folder), 0);
    runSync(slow->close());
}

// An upload cancelled as it reports progress, and a download cancelled while its server keeps
// every READ unanswered: each ends at once as cancelled, and the upload leaves nothing behind.
TEST_F(SFTPPeerFaultsTest, CancellingATransferEndsItAtOnceAndLeavesNothing)
{
    serve(realSFTPServer);
    const auto folder = server->dir() / "cancelled";
    std::filesystem::create_directories(folder);
    const auto local = server->dir() / "cancelled-upload.bin";
    std::ofstream(local, std::ios::binary) << std::string(32 << 20, 'c');
    auto client = connect();
    for (int round = 0; round < 2; ++round) {
        asio::cancellation_signal cancel;
        bool cancelled = false;
        const auto cancelOnce = [&](std::uint64_t, std::uint64_t) -> asio::awaitable<void> {
            if (!std::exchange(cancelled, true)) {
                cancel.emit(asio::cancellation_type::terminal);
            }
            co_return;
        };
        EXPECT_TRUE(endsCancelled([&] {
            runSync(cancellableBy(cancel, client->uploadSFTPFile(local, (folder / "upload.bin").string(), cancelOnce)));
        }));
        EXPECT_FALSE(std::filesystem::exists(folder / "upload.bin"));
        EXPECT_EQ(temporaryFilesIn(folder), 0);
    }
    // The connection serves on.
    runSync(client->uploadSFTPFile(local, (folder / "upload.bin").string()));
    EXPECT_EQ(std::filesystem::file_size(folder / "upload.bin"), std::uintmax_t(32) << 20);
    runSync(client->close());

    serve(std::string(KELVO_SFTP_PEER) + " no-read-replies " + realSFTPServer);
    auto waiting = connect();
    asio::cancellation_signal cancel;
    const auto download = [&]() -> asio::awaitable<void> {
        asio::co_spawn(co_await asio::this_coro::executor, cancelSoon(cancel), [](std::exception_ptr) {});
        co_await cancellableBy(cancel,
            waiting->downloadSFTPFile((folder / "upload.bin").string(), 1000, server->dir() / "never.bin"));
    };
    EXPECT_TRUE(endsCancelled([&] { runSync(download()); }));
    runSync(waiting->close());
}

} // namespace
} // namespace kelvo
