/*
 * Runs the remote file operations over SFTP against private SSH servers, one using the sftp-server
 * program and one internal-sftp, so each test body runs once per subsystem. The servers and the
 * login key are made once for the suite, while a test gets its own temporary root and its own
 * connection. The remote folder lies under that root on the same disk, so a test acts through the
 * operations and then checks the result directly in the file system. Failures are compared by the
 * text of the error.
 */
#include "KelvoApp/Files/LocalFiles.h"
#include "KelvoCore/ErrorText.h"
#include "KelvoCore/SSH/SSHTestServer.h"
#include "peers/TestAsync.h"

#include <KelvoApp/Files/KelvoRemoteFileOperations.h>
#include <KelvoCore/SSH/KelvoSSHClient.h>
#include <KelvoCore/Support/KelvoUserDefaults.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using test::contents;
using test::errorText;
using test::runSync;
using test::write;

// An SSH host workspace: the connection is made once, up front; nothing reconnects.
class SSHFileHost final : public KelvoRemoteFileHost {
public:
    KelvoHostProtocol connectionProtocol() const override { return KelvoHostProtocol::ssh; }
    asio::awaitable<std::shared_ptr<KelvoClient>> currentFileClient() override { co_return nullptr; }
    std::shared_ptr<KelvoSSHClient> currentSSHClient() override { return ssh; }
    // Leaves ssh as it is and counts the call, so a test that takes the client away sees both that
    // the operation asked for a connection and that it fails when none appears.
    asio::awaitable<void> connect() override
    {
        ++connects;
        co_return;
    }
    void sshConnectionEnded(const std::shared_ptr<KelvoSSHClient>&) override { }
    asio::awaitable<void> reconnectAfter(std::exception_ptr) override { co_return; }
    void remoteFilesChanged(const std::vector<std::string>&) override { ++changes; }

    std::shared_ptr<KelvoSSHClient> ssh;
    int connects = 0;
    int changes = 0;
};

// The same operations against OpenSSH's sftp-server program and its in-process internal-sftp.
const std::vector<std::string> subsystems{"/usr/lib/openssh/sftp-server -e -l VERBOSE", "internal-sftp"};

// The parameter is the subsystem string, which is also the key of the server in the servers map.
class SFTPRemoteFileOperationsTest : public ::testing::TestWithParam<std::string> {
protected:
    static void SetUpTestSuite()
    {
        identity = new KelvoIdentity(KelvoKeyAlgorithm::ed25519);
        for (const auto& subsystem : subsystems) {
            auto& server = servers[subsystem] = std::make_unique<test::SSHTestServer>();
            server->sftpSubsystem = subsystem;
            server->authorize(identity->authorizedKey());
            server->start();
        }
    }
    static void TearDownTestSuite()
    {
        // The map is static, so without this the servers would live on until the process tears
        // down its statics.
        servers.clear();
        delete identity;
    }

    void SetUp() override
    {
        // mkdtemp writes the generated name over the X's, so the pattern has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/kelvo-sftp-ops-XXXXXX";
        root = ::mkdtemp(pattern);
        auto defaults = std::make_shared<KelvoInMemoryUserDefaults>();
        const test::SSHTestServer& server = *servers.at(GetParam());
        host.ssh = runSync(KelvoSSHClient::connect("127.0.0.1", server.port(), server.user(), *identity, defaults));
    }
    void TearDown() override
    {
        // Goes through host.ssh, so a test that takes the client out has to put it back before it
        // ends.
        runSync(host.ssh->close());
        fs::remove_all(root);
    }

    // An empty name gives the remote folder itself with a trailing slash, as in "<root>/remote/".
    std::string remote(const std::string& name) const { return (root / "remote" / name).string(); }

    static inline std::map<std::string, std::unique_ptr<test::SSHTestServer>> servers;
    static inline KelvoIdentity* identity = nullptr;
    fs::path root;
    SSHFileHost host;
    // Declared after host because its initializer takes host: members are built in declaration
    // order and destroyed in reverse.
    KelvoRemoteFileOperations files{host};
};

INSTANTIATE_TEST_SUITE_P(Servers, SFTPRemoteFileOperationsTest,
    ::testing::ValuesIn(subsystems),
    [](const ::testing::TestParamInfo<std::string>& server) {
        // GoogleTest accepts only letters, digits and underscores in these names, and the
        // subsystem strings hold slashes, spaces and dashes.
        return server.param == "internal-sftp" ? std::string("InternalSftp") : std::string("SftpServer");
    });

TEST_P(SFTPRemoteFileOperationsTest, ListsFoldersFirstInNameOrderAsOnePage)
{
    for (const char* name : {"b", "A", "a10", "a9"})
        write(root / "remote" / name, "");
    fs::create_directories(root / "remote" / "z");
    const KelvoFileListPage page = runSync(files.listRemoteFilePage(remote("")));
    std::vector<std::string> names;
    for (const auto& file : page.files)
        names.push_back(file.nameBytes);
    // The folder z leads although its name sorts last, and a9 comes before a10 because digits
    // compare as numbers; plain byte order would put a10 first.
    EXPECT_EQ(names, (std::vector<std::string>{"z", "A", "a9", "a10", "b"}));
    // The folder was listed with a trailing slash, yet the entry's path has a single one before
    // its name.
    EXPECT_EQ(page.files.front().path, remote("z"));
    EXPECT_TRUE(page.nextCursor.empty());
    // The first page held everything, so a call with a cursor finds nothing more.
    EXPECT_TRUE(runSync(files.listRemoteFilePage(remote(""), "more")).files.empty());
    EXPECT_EQ(runSync(files.remoteGitStatus(remote(""))), std::nullopt);
    runSync(files.monitorRemoteFileChanges({remote("b")}));
    EXPECT_EQ(host.changes, 0);
    // SFTP has no counterpart to this kind of download; the message says that the server lacks the
    // full Kelvo Files/1 protocol.
    EXPECT_EQ(errorText([&] { runSync(files.beginRemoteFileDownload(remote("b"))); }),
        "服务器不支持完整的 Kelvo Files/1 协议");
}

// The callback the file browser passes owns what it reports to; each report copies and
// releases it exactly once.
TEST_P(SFTPRemoteFileOperationsTest, AnUploadReleasesWhatItsProgressCallbackOwns)
{
    fs::create_directories(root / "remote");
    write(root / "local" / "owned.bin", std::string(300000, 'o'));
    auto owned = std::make_shared<std::string>("title");
    std::uint64_t reported = 0;
    // The capture raises the count to 2, and the temporary callback dies at the end of this
    // statement. A count of 1 afterwards therefore means that no copy was left behind.
    runSync(files.uploadRemoteFile(root / "local" / "owned.bin", remote(""), false,
        [owned, &reported](std::uint64_t done, std::uint64_t) { reported = done; }));
    EXPECT_EQ(reported, 300000u);
    EXPECT_EQ(owned.use_count(), 1);
}

TEST_P(SFTPRemoteFileOperationsTest, CreatesAndTransfers)
{
    fs::create_directories(root / "remote");
    runSync(files.createRemoteDirectory(remote(""), "dir"));
    EXPECT_TRUE(fs::is_directory(root / "remote" / "dir"));

    const std::string data(300000, 'k');
    write(root / "local" / "up.bin", data);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    // Overwriting is off, and the upload still succeeds because up.bin does not exist there yet.
    runSync(files.uploadRemoteFile(root / "local" / "up.bin", remote("dir"), false,
        [&](std::uint64_t done, std::uint64_t total) { progress.emplace_back(done, total); }));
    EXPECT_EQ(contents(root / "remote" / "dir" / "up.bin"), data);
    // The last report has to show the whole file as done, 300000 of 300000 bytes.
    EXPECT_EQ(progress.back(), (std::pair<std::uint64_t, std::uint64_t>(300000, 300000)));
    // Without overwrite the remote file stays as it was.
    write(root / "local" / "up.bin", "changed");
    EXPECT_NE(errorText([&] { runSync(files.uploadRemoteFile(root / "local" / "up.bin", remote("dir"))); }),
        "no error");
    EXPECT_EQ(contents(root / "remote" / "dir" / "up.bin"), data);

    fs::permissions(root / "remote" / "dir" / "up.bin", static_cast<fs::perms>(0755));
    const KelvoRemoteFile file = runSync(files.statRemoteFile(remote("dir/up.bin")));
    EXPECT_EQ(file.size, 300000u);
    // The test never makes the folder "down"; the download has to create it.
    const fs::path destination = root / "down" / "up.bin";
    runSync(files.downloadRemoteFile(file, destination));
    EXPECT_EQ(contents(destination), data);
    // The bytes are collected in a ".sftp-part" file beside the destination, which must be gone
    // once the download has succeeded.
    EXPECT_FALSE(fs::exists(root / "down" / "up.bin.sftp-part"));
    // A runnable remote file never arrives runnable.
    EXPECT_EQ(fs::status(destination).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    write(destination, "mine");
    // Overwriting is off and the destination exists, so the download fails at its last step: the
    // user's "mine" stays, and the part file keeps the complete 300000 bytes.
    EXPECT_NE(errorText([&] { runSync(files.downloadRemoteFile(file, destination, false)); }), "no error");
    EXPECT_EQ(contents(destination), "mine");
    EXPECT_EQ(contents(root / "down" / "up.bin.sftp-part"), data);
}

TEST_P(SFTPRemoteFileOperationsTest, UploadsOnlyRegularFiles)
{
    fs::create_directories(root / "remote");
    for (const fs::path& source : test::nonRegularSources(root / "local")) {
        // The refusal has to come before anything is created on the server. The folder is checked
        // after each source, so a leftover is reported with the source that caused it.
        EXPECT_EQ(errorText([&] { runSync(files.uploadRemoteFile(source, remote(""))); }), test::notRegularText(source))
            << source;
        EXPECT_TRUE(fs::is_empty(root / "remote")) << source;
    }
}

TEST_P(SFTPRemoteFileOperationsTest, RenamesRemovesAndRefusesShortFiles)
{
    write(root / "remote" / "dir" / "up.bin", "12345");
    const KelvoRemoteFile file = runSync(files.statRemoteFile(remote("dir/up.bin")));
    // Moves and renames in one step, from dir/up.bin to moved.bin one folder up, which leaves dir
    // empty for the removal below.
    runSync(files.renameRemoteFile(file, remote(""), "moved.bin"));
    EXPECT_TRUE(fs::exists(root / "remote" / "moved.bin"));
    const KelvoRemoteFile folder = runSync(files.statRemoteFile(remote("dir")));
    runSync(files.removeRemoteFile(folder));
    EXPECT_FALSE(fs::exists(root / "remote" / "dir"));

    // A file that shrank since its listing is a failed download.
    KelvoRemoteFile stale = runSync(files.statRemoteFile(remote("moved.bin")));
    // The file holds 5 bytes, and the record now claims 15. The transfer ends short of that, and
    // the error text says the server gave an invalid response.
    stale.size += 10;
    EXPECT_EQ(errorText([&] { runSync(files.downloadRemoteFile(stale, root / "down" / "stale")); }),
        "SFTP 服务端返回了无效响应");
    EXPECT_FALSE(fs::exists(root / "down" / "stale"));
    EXPECT_FALSE(fs::exists(root / "down" / "stale.sftp-part")) << "no part of an unverified file stays";
}

TEST_P(SFTPRemoteFileOperationsTest, DownloadsAreTheUsersAloneFromTheFirstByte)
{
    // With a umask of 0 nothing is masked off, so the modes seen below are exactly those the
    // download asked for.
    const test::ScopedUmask permissive(0);
    write(root / "remote" / "wide.bin", std::string(200000, 'w'));
    // Setuid plus every permission for everyone: any bit copied from the remote file would show up
    // in the modes checked below.
    ASSERT_EQ(::chmod((root / "remote" / "wide.bin").c_str(), 04777), 0);
    const KelvoRemoteFile file = runSync(files.statRemoteFile(remote("wide.bin")));
    const fs::path destination = root / "private" / "wide.bin";
    std::set<unsigned> modesSeen;
    // Looks at the part file's mode during each progress report. The set must end up holding 0600
    // alone, which also proves that at least one report came.
    runSync(files.downloadRemoteFile(file, destination, true, [&](std::uint64_t, std::uint64_t) {
        modesSeen.insert(test::modeOf(root / "private" / "wide.bin.sftp-part"));
    }));
    EXPECT_EQ(modesSeen, std::set<unsigned>{0600});
    EXPECT_EQ(test::modeOf(destination), 0600u);
    // The folder was created by the download as well, and it has to be closed to other users just
    // like the file.
    EXPECT_EQ(test::modeOf(root / "private"), 0700u);
}

TEST_P(SFTPRemoteFileOperationsTest, WithoutAConnectionOperationsSaySo)
{
    runSync(host.ssh->close());
    // The exchange leaves host.ssh null, and connect() of this host does not fill it in again.
    auto closed = std::exchange(host.ssh, nullptr);
    EXPECT_EQ(errorText([&] { runSync(files.statRemoteFile(remote("x"))); }), "Host 尚未连接");
    EXPECT_EQ(errorText([&] { runSync(files.listRemoteFiles(remote(""))); }), "Host 尚未连接");
    // One connect() for the stat and one for the listing: an operation asks once and then gives
    // up.
    EXPECT_EQ(host.connects, 2);
    // TearDown closes the connection through host.ssh and would otherwise dereference null.
    host.ssh = std::move(closed);
}

} // namespace
} // namespace kelvo
