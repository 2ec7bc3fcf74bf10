#include "KelvoCore/ErrorText.h"
#include "SSHTestServer.h"

#include "peers/TestAsync.h"

#include <KelvoCore/SSH/KelvoSSHClient.h>
#include <KelvoCore/Support/KelvoUserDefaults.h>
#include <KelvoCore/Trust/KelvoIdentity.h>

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

    std::unique_ptr<KelvoSSHClient> connect(std::chrono::milliseconds limit = KelvoSSHClient::answerTimeout)
    {
        return runSync(KelvoSSHClient::connect("127.0.0.1", server->port(), server->user(), *identity, defaults, limit));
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

} // namespace
} // namespace kelvo
