/*
 * Runs the file operations of sftpfiles against a real SFTP server and compares the outcome with
 * what the local file system shows. The fixture connects a session to a server process through a
 * shared packet queue, and because the server works on local files, the tests prepare and inspect
 * its side directly through root. Listing and stat come first, then changes to names, then
 * transfers with their progress, failures and temporary files. A test gets its own folder and
 * session, and the handshake is finished before its body starts.
 */
#include "KelvoCore/ErrorText.h"
#include "SFTPTestChannels.h"

#include "peers/TestAsync.h"

#include <KelvoCore/SSH/KelvoSFTPError.h>
#include <KelvoCore/SSH/KelvoSFTPFiles.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <system_error>

namespace kelvo {
namespace {

using test::PipeSFTPChannel;
using test::runSync;

using test::errorText;

// The i / 7 term stretches the repeat from 256 bytes to 1792. Since 65536 is not a multiple of
// 1792, a 64 KiB block written at the wrong place changes the contents and is noticed.
std::string pattern(std::size_t size)
{
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    }
    return data;
}

// Reads the file without newline translation. A file that cannot be opened gives an empty string,
// the same as an empty file.
std::string contents(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test talks to OpenSSH's sftp-server over pipes, rooted in a private folder.
class SFTPFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dirPattern[] = "/tmp/kelvo-sftp-XXXXXX";
        // mkdtemp writes the chosen name back over the X characters, so it needs a writable array
        // and not a string literal.
        root = ::mkdtemp(dirPattern);
        auto queue = std::make_shared<SFTPPacketQueue>();
        // The channel and the session must share one queue: packets arriving on the channel are
        // put there and the session takes its replies from it.
        session = std::make_unique<SFTPSession>(std::make_shared<PipeSFTPChannel>(root, queue), queue);
        runSync(session->initialize());
    }
    void TearDown() override
    {
        // The session is closed before the folder is removed, as the server process was started in
        // that folder.
        runSync(session->close());
        std::filesystem::remove_all(root);
    }

    // Writes straight to the disk, not through SFTP, and replaces what the file held before.
    void write(const std::string& name, const std::string& data)
    {
        std::ofstream(root / name, std::ios::binary) << data;
    }

    std::string remote(const std::string& name) const { return (root / name).string(); }

    // Counts files that still carry the upload suffix, in subfolders too, since a temporary file
    // lies beside its destination. The comparison adds 0 or 1 for an entry.
    int temporaryFiles() const
    {
        int count = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            count += entry.path().extension() == ".sftp-part";
        }
        return count;
    }

    std::filesystem::path root;
    std::unique_ptr<SFTPSession> session;
};

TEST_F(SFTPFilesTest, ListsEveryEntryWithItsAttributes)
{
    std::filesystem::create_directory(root / "dir");
    write("file.txt", "hello");
    write(".hidden", "");
    std::filesystem::create_symlink("dir", root / "link");
    // In Latin-1 the byte E9 is an accented e, but in UTF-8 it opens a three-byte sequence that
    // never follows here. The raw name must survive for later requests while name() shows a
    // replacement character.
    const std::string latin1 = "caf\xE9";
    write(latin1, "x");
    ::chmod((root / "file.txt").c_str(), 0640);
    // OpenSSH's server returns a long listing in several replies, so the client has to keep asking
    // until the end is reported.
    for (int i = 0; i < 150; ++i) {
        write("many-" + std::to_string(i), "");
    }

    auto entries = runSync(sftpfiles::list(*session, root.string()));
    // The 150 numbered files and the five entries made above them; the server's "." and ".." are
    // left out of the count.
    EXPECT_EQ(entries.size(), 155u);
    auto find = [&](const std::string& name) {
        auto found = std::find_if(entries.begin(), entries.end(), [&](auto& e) { return e.nameBytes == name; });
        return found == entries.end() ? nullptr : &*found;
    };
    EXPECT_EQ(find("."), nullptr);
    EXPECT_EQ(find(".."), nullptr);
    ASSERT_NE(find(".hidden"), nullptr);
    ASSERT_NE(find(latin1), nullptr);
    // The folder was listed by its absolute path, yet path holds just the entry's name. A caller
    // has to join the two before using it in a request.
    EXPECT_EQ(find(latin1)->path, latin1);
    EXPECT_EQ(find(latin1)->name(), "caf\uFFFD");
    EXPECT_EQ(find("dir")->kind, KelvoRemoteFileKind::directory);
    EXPECT_EQ(find("link")->kind, KelvoRemoteFileKind::symbolicLink);
    const KelvoRemoteFile& file = *find("file.txt");
    EXPECT_EQ(file.kind, KelvoRemoteFileKind::regular);
    EXPECT_EQ(file.size, 5u);
    // The mode keeps the file type bits: 0100000 for a regular file together with the permissions
    // 0640.
    EXPECT_EQ(file.mode, 0100640u);
    EXPECT_EQ(file.path, "file.txt");
    struct stat status { };
    ::stat((root / "file.txt").c_str(), &status);
    // SFTP version 3 carries whole seconds, so the comparison is with st_mtime and without the
    // fraction the file system may hold.
    EXPECT_EQ(file.modifiedAt.time_since_epoch().count(), static_cast<double>(status.st_mtime));

    std::filesystem::create_directory(root / "empty");
    EXPECT_TRUE(runSync(sftpfiles::list(*session, remote("empty"))).empty());
    EXPECT_EQ(errorText([&] { runSync(sftpfiles::list(*session, remote("missing"))); }), "No such file");
}

TEST_F(SFTPFilesTest, StatFollowsLinksAndNamesTheLastComponent)
{
    std::filesystem::create_directories(root / "a" / "b");
    write("a/b/c", "12345678");
    std::filesystem::create_directory_symlink(root / "a", root / "to-a");

    auto file = runSync(sftpfiles::stat(*session, remote("a/b/c")));
    // Unlike a listing, stat gives back the path as it was asked for and takes nameBytes from what
    // follows the last slash.
    EXPECT_EQ(file.path, remote("a/b/c"));
    EXPECT_EQ(file.nameBytes, "c");
    EXPECT_EQ(file.size, 8u);
    EXPECT_EQ(file.kind, KelvoRemoteFileKind::regular);
    // The link is reported as the folder it points to, whereas a listing reports a link as a link.
    EXPECT_EQ(runSync(sftpfiles::stat(*session, remote("to-a"))).kind, KelvoRemoteFileKind::directory);
    // Nothing follows the last slash, so the name is empty and is not taken from the component
    // before it.
    EXPECT_EQ(runSync(sftpfiles::stat(*session, remote("a/"))).nameBytes, "");
    EXPECT_EQ(errorText([&] { runSync(sftpfiles::stat(*session, remote("nothing"))); }), "No such file");
}

TEST_F(SFTPFilesTest, CreatesRenamesAndRemoves)
{
    runSync(sftpfiles::createDirectory(*session, remote("made")));
    EXPECT_TRUE(std::filesystem::is_directory(root / "made"));
    write("made/f", "data");
    // The final argument selects folder removal. The folder still holds f, so the server refuses;
    // the rename below moves f out, and then the same call succeeds.
    EXPECT_NE(errorText([&] { runSync(sftpfiles::remove(*session, remote("made"), true)); }), "no error");
    runSync(sftpfiles::rename(*session, remote("made/f"), remote("g")));
    EXPECT_EQ(contents(root / "g"), "data");
    runSync(sftpfiles::remove(*session, remote("g"), false));
    runSync(sftpfiles::remove(*session, remote("made"), true));
    EXPECT_FALSE(std::filesystem::exists(root / "g"));
    EXPECT_FALSE(std::filesystem::exists(root / "made"));
    EXPECT_EQ(errorText([&] { runSync(sftpfiles::remove(*session, remote("g"), false)); }), "No such file");
    // REMOVE on a directory is refused by the server.
    std::filesystem::create_directory(root / "d");
    EXPECT_NE(errorText([&] { runSync(sftpfiles::remove(*session, remote("d"), false)); }), "no error");
}

TEST_F(SFTPFilesTest, UploadsAndDownloadsInChunks)
{
    using Progress = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    struct Case {
        std::size_t size;
        Progress up;
        Progress down;
    };
    // OpenSSH's server states its limits: reads and writes are larger than 64 KiB, and the
    // progress comes once per request, in order.
    const SFTPTransferLimits limits = runSync(session->transferLimits());
    // If the server's lengths were no larger than chunkSize, the expected steps could not tell the
    // stated limits from the 64 KiB default.
    ASSERT_GT(limits.readLength, sftp::chunkSize);
    ASSERT_GT(limits.writeLength, sftp::chunkSize);
    // Works out the expected progress. For a size of 600000 and a chunk of 261120 it gives 261120,
    // 522240 and 600000, each paired with the total; a size of 0 gives no step, as an empty
    // transfer reports nothing.
    const auto steps = [&](std::uint64_t size, std::uint64_t chunk) {
        Progress out;
        for (std::uint64_t done = 0; done < size;) {
            done = std::min(size, done + chunk);
            out.emplace_back(done, size);
        }
        return out;
    };
    std::vector<Case> cases;
    const std::uint64_t read = limits.readLength;
    const std::uint64_t written = limits.writeLength;
    // The sizes sit on the edges: nothing at all, one byte over 64 KiB that still fits one larger
    // request, exactly one read, one byte more than a read or a write, and several reads with a
    // partial last one.
    for (const std::uint64_t size : {std::uint64_t(0), std::uint64_t(sftp::chunkSize + 1), read, read + 1, written + 1, 3 * read + 200000}) {
        cases.push_back({size, steps(size, written), steps(size, read)});
    }
    for (const auto& c : cases) {
        const std::string data = pattern(c.size);
        write("local", data);
        // These bytes are longer than the empty upload, so anything left of them afterwards shows
        // that the file was not replaced as a whole.
        write("remote", "old contents that are longer than some uploads");
        Progress up;
        auto record = [](Progress& into) {
            // The returned callback keeps a reference to the vector, which therefore has to
            // outlive the transfer; runSync returns only after the transfer has ended.
            return [&into](std::uint64_t done, std::uint64_t total) -> asio::awaitable<void> {
                into.emplace_back(done, total);
                co_return;
            };
        };
        runSync(sftpfiles::upload(*session, sftpfiles::openLocalSource(root / "local"), remote("remote"), record(up)));
        EXPECT_EQ(up, c.up) << c.size;
        EXPECT_EQ(contents(root / "remote"), data);

        Progress down;
        write("copy", "previous");
        runSync(sftpfiles::download(*session, remote("remote"), c.size, root / "copy", record(down)));
        EXPECT_EQ(down, c.down) << c.size;
        EXPECT_EQ(contents(root / "copy"), data);
    }
}

TEST_F(SFTPFilesTest, TransferFailuresKeepWhatTheyMust)
{
    write("existing", "precious");
    // The local file is opened by openLocalSource itself, so a missing one fails before any
    // request goes to the server.
    EXPECT_THROW(sftpfiles::openLocalSource(root / "no-such-local"), std::system_error);

    write("local", "abc");
    EXPECT_EQ(errorText([&] {
        runSync(sftpfiles::upload(*session, sftpfiles::openLocalSource(root / "local"),
            remote("no-dir/x"), {}));
    }),
        "No such file");
    write("dest", "untouched");
    // The destination keeps its contents because it is not opened for writing until the server has
    // opened the remote file.
    EXPECT_EQ(errorText([&] { runSync(sftpfiles::download(*session, remote("missing"), 10, root / "dest", {})); }),
        "No such file");
    EXPECT_EQ(contents(root / "dest"), "untouched");

    // Without overwrite an existing remote file is refused and kept; a new one is written.
    EXPECT_EQ(errorText([&] {
        runSync(sftpfiles::upload(*session, sftpfiles::openLocalSource(root / "local"), remote("existing"), {}, false));
    }),
        "远程位置已存在同名文件");
    EXPECT_EQ(contents(root / "existing"), "precious");
    runSync(sftpfiles::upload(*session, sftpfiles::openLocalSource(root / "local"), remote("fresh"), {}, false));
    EXPECT_EQ(contents(root / "fresh"), "abc");

    // A file shorter than asked is a failed download.
    EXPECT_EQ(errorText([&] { runSync(sftpfiles::download(*session, remote("local"), 10, root / "short", {})); }),
        "SFTP 服务端返回了无效响应");

    // A remote file longer than asked: exactly the asked bytes arrive.
    write("long", pattern(100000));
    // The size asked for is the limit, even though 30000 more bytes are there to be read.
    runSync(sftpfiles::download(*session, remote("long"), 70000, root / "part", {}));
    EXPECT_EQ(contents(root / "part"), pattern(100000).substr(0, 70000));
    EXPECT_EQ(contents(root / "existing"), "precious");
    EXPECT_EQ(temporaryFiles(), 0);
}

// An upload replaces the whole file in one step and keeps its permissions; whatever its end,
// nothing stays under a temporary name.
TEST_F(SFTPFilesTest, UploadsReplaceWholeFilesAndLeaveNoTemporaryName)
{
    write("local", pattern(300000));
    write("target", "old");
    ::chmod((root / "target").c_str(), 0750);
    runSync(sftpfiles::upload(*session, sftpfiles::openLocalSource(root / "local"), remote("target"), {}, true));
    EXPECT_EQ(contents(root / "target"), pattern(300000));
    struct stat status { };
    ASSERT_EQ(::stat((root / "target").c_str(), &status), 0);
    // The mask drops the file type bits. The old file's 0750 has to be carried over to the new
    // file, since the upload creates a separate one.
    EXPECT_EQ(status.st_mode & 07777, 0750u);

    // A folder in the way cannot be replaced; the upload fails and takes its temporary file.
    std::filesystem::create_directories(root / "folder" / "inside");
    // A file cannot be renamed over a folder, so this failure comes after the data has been
    // written under the temporary name. That makes it a check of the tidying up after a late
    // error.
    EXPECT_NE(errorText([&] {
        runSync(sftpfiles::upload(*session, sftpfiles::openLocalSource(root / "local"), remote("folder"), {}, true));
    }),
        "no error");
    EXPECT_TRUE(std::filesystem::is_directory(root / "folder"));
    EXPECT_EQ(temporaryFiles(), 0);
}

} // namespace
} // namespace kelvo
