/*
 * Drives the remote file operations against a live test host and checks both what they return and
 * what they leave on disk. A typical test writes files under the host's root or the local folder,
 * runs an operation to its end, then compares contents, modes, progress reports or request counts.
 * Response edits and faults, set per command, change the host's answers to force the retry, resume
 * and refusal paths; an empty edit puts the plain answers back. Transfers move in chunks of 1 MiB,
 * hence the offsets 1048576 and 2097152 in the expectations.
 */
#include "LocalFiles.h"
#include "RemoteFileTestHost.h"

#include "KelvoCore/ErrorText.h"

#include <KelvoApp/Files/KelvoRemoteFileOperations.h>
#include <KelvoApp/Support/KelvoTaskCancellation.h>
#include <KelvoCore/Support/KelvoFileDigest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/post.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using test::contents;
using test::errorText;
using test::write;
using Progress = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// The i / 7 term stretches the repeat to 1792 bytes, which does not divide 1 MiB, so a chunk
// stored at the wrong offset shows up in a comparison. With seed 0, byte 0 is 0 while byte 1048576
// is 36.
std::string pattern(std::size_t size, int seed = 0)
{
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 131 + i / 7 + static_cast<std::size_t>(seed)) & 0xFF);
    return data;
}

class RemoteFileOperationsTest : public ::testing::Test {
protected:
    // The order of these members matters: the operations keep working against the host and the
    // local path is built from its folder, so the host is constructed first and destroyed last.
    test::RemoteFileTestHost host{"kelvo-files-ops"};
    KelvoRemoteFileOperations files{host};
    fs::path local = host.folder / "local";

    std::string remote(const std::string& name) const { return (host.root() / name).string(); }

    template <typename T>
    T run(asio::awaitable<T> operation)
    {
        return host.run(std::move(operation));
    }

    // The callback holds a reference, so the vector must outlive the operation. It appends, so a
    // vector used for a second transfer has to be cleared first.
    KelvoTransferProgress record(Progress& into)
    {
        return [&into](std::uint64_t done, std::uint64_t total) { into.emplace_back(done, total); };
    }

    // Counts from the start of the fixture's host, not from the last call, so a test that runs
    // several cases has to subtract the earlier total.
    int requestsOf(v1::Request::CommandCase command) const
    {
        int count = 0;
        for (const auto& observed : host.host->requests())
            count += observed.command == command;
        return count;
    }
};

// An empty directory and "." both yield the bare name. Nothing is normalised: ".." stays in the
// path, and an empty name still leaves the trailing slash.
TEST(RemoteFilePathTest, JoinsWithOneSlash)
{
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"", "a", "a"},
        {".", "a", "a"},
        {"/", "a", "/a"},
        {"/srv", "a", "/srv/a"},
        {"/srv/", "a", "/srv/a"},
        {"/srv/../x", "a/b", "/srv/../x/a/b"},
        {"/srv", "", "/srv/"},
    };
    for (const auto& [directory, name, joined] : cases)
        EXPECT_EQ(KelvoRemoteFileOperations::joinRemotePath(directory, name), joined) << directory << " " << name;
}

TEST(RemoteFileErrorTest, TextsAndEquality)
{
    using Case = KelvoRemoteFileError::Case;
    EXPECT_STREQ(KelvoRemoteFileError(Case::disconnected).what(), "Host 尚未连接");
    // Five ASCII bytes plus four characters of three bytes each make 17, which pins the text's
    // encoding to UTF-8.
    EXPECT_EQ(std::string(KelvoRemoteFileError(Case::disconnected).what()).size(), 17u);
    EXPECT_STREQ(KelvoRemoteFileError(Case::checksumMismatch).what(), "文件 SHA-256 校验失败");
    EXPECT_EQ(KelvoRemoteFileError(Case::localFileChanged), KelvoRemoteFileError(Case::localFileChanged));
    EXPECT_FALSE(KelvoRemoteFileError(Case::localFileChanged) == KelvoRemoteFileError(Case::unsupportedServer));
}

TEST_F(RemoteFileOperationsTest, ListsPageByPageAndWhole)
{
    for (int i = 0; i < 1203; ++i)
        write(host.root() / "many" / ("f" + std::to_string(i)), "");
    const KelvoFileListPage first = run(files.listRemoteFilePage(remote("many")));
    EXPECT_EQ(first.files.size(), 500u);
    EXPECT_FALSE(first.nextCursor.empty());
    EXPECT_EQ(first.files.front().path, remote("many") + "/" + first.files.front().nameBytes);

    const auto all = run(files.listRemoteFiles(remote("many")));
    EXPECT_EQ(all.size(), 1203u);
    // One request for the single page above, then three for the whole listing: 500, 500 and 203
    // entries.
    EXPECT_EQ(requestsOf(v1::Request::kFileList), 4);
    EXPECT_EQ(errorText([&] { run(files.listRemoteFiles(remote("nothing"))); }).substr(0, 9), "not_found");
}

TEST_F(RemoteFileOperationsTest, StatsCreatesRenamesAndRemoves)
{
    write(host.root() / "a.txt", "hello");
    write(host.root() / "taken", "keep");
    const KelvoRemoteFile file = run(files.statRemoteFile(remote("a.txt")));
    EXPECT_EQ(file.size, 5u);
    EXPECT_EQ(file.kind, KelvoRemoteFileKind::regular);

    run(files.createRemoteDirectory(host.root().string(), "made"));
    EXPECT_TRUE(fs::is_directory(host.root() / "made"));
    run(files.renameRemoteFile(file, remote("made"), "b.txt"));
    EXPECT_EQ(contents(host.root() / "made" / "b.txt"), "hello");
    // A rename never replaces what is there.
    const KelvoRemoteFile moved = run(files.statRemoteFile(remote("made/b.txt")));
    // The wording of the refusal is left open; what counts is that the rename fails and that the
    // file in the way keeps its content.
    EXPECT_NE(errorText([&] { run(files.renameRemoteFile(moved, host.root().string(), "taken")); }), "no error");
    EXPECT_EQ(contents(host.root() / "taken"), "keep");
    run(files.removeRemoteFile(moved));
    EXPECT_FALSE(fs::exists(host.root() / "made" / "b.txt"));
}

TEST_F(RemoteFileOperationsTest, GitStatusOfARealRepository)
{
    const fs::path repository = host.root() / "repo";
    write(repository / "tracked.txt", "one\n");
    // The identity is given on the command line so that the commit works on a machine with no git
    // user configured.
    const std::string git = "git -C " + repository.string() + " -c user.name=t -c user.email=t@example ";
    ASSERT_EQ(std::system((git + "init -q -b main && " + git + "add tracked.txt && " + git + "commit -qm one").c_str()), 0);
    write(repository / "tracked.txt", "two\n");
    write(repository / "new.txt", "");

    const auto status = run(files.remoteGitStatus(repository.string()));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->branch, "main");
    // The two entries are the tracked file with its changed content and the untracked new one.
    ASSERT_EQ(status->files.size(), 2u);

    // Where the server knows no repository by "not_found" there is none; other codes fail.
    EXPECT_EQ(run(files.remoteGitStatus(host.root().string())), std::nullopt);
    // The edit swaps the error code for one other than "not_found", so the same folder that just
    // gave no status now has to raise the error, shown as code, colon and message.
    host.host->setResponseEdit(v1::Request::kGitStatus, [](v1::Response& response) {
        response.mutable_error()->set_code("git_failed");
        response.mutable_error()->set_message("gone");
    });
    EXPECT_EQ(errorText([&] { run(files.remoteGitStatus(host.root().string())); }), "git_failed: gone");
}

TEST_F(RemoteFileOperationsTest, WatchReportsChangesUntilTheServerStops)
{
    v1::FileChangesResponse changed;
    auto* change = changed.add_changes();
    change->set_path("/b");
    change->set_kind("modified");
    v1::FileChangesResponse rescan;
    rescan.set_rescan_required(true);
    // The ack after the batches is not a change batch: the watch ends there.
    host.host->setWatch({changed, rescan}, test::KelvoTestHost::WatchEnding::ack);
    // The path given twice checks that a rescan reports the watched paths once and in sorted
    // order: "/b", "/a", "/b" becomes "/a", "/b". The call returns by itself once the ack arrives.
    run(files.monitorRemoteFileChanges({"/b", "/a", "/b"}));
    // Stops the test here when batches are lacking, since the next lines index into the vector.
    ASSERT_GE(host.changed.size(), 2u);
    EXPECT_EQ(host.changed[0], (std::vector<std::string>{"/b"}));
    EXPECT_EQ(host.changed[1], (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(host.reconnects, 0);
}

TEST_F(RemoteFileOperationsTest, WatchSeesFilesChangeOnTheHost)
{
    write(host.root() / "edited.txt", "one");
    write(host.root() / "removed.txt", "gone soon");
    write(host.root() / "still.txt", "same");
    asio::cancellation_signal stop;
    // The watch runs on the host's thread while this one goes on to change files, so it is started
    // with a future instead of run(), which would block until the watch ended.
    auto watching = asio::co_spawn(host.io,
        files.monitorRemoteFileChanges({remote("edited.txt"), remote("removed.txt"), remote("made.txt"), remote("still.txt")}),
        asio::bind_cancellation_slot(stop.slot(), asio::use_future));
    // Changes count from the first batch on.
    ASSERT_TRUE(host.waitUntil([&] { return !host.changed.empty(); }));

    write(host.root() / "edited.txt", "two!");
    fs::remove(host.root() / "removed.txt");
    write(host.root() / "made.txt", "new");
    // Changes may arrive spread over several batches, so the paths are gathered until they match.
    // The comparison is exact: if the untouched still.txt were ever reported, the sets could not
    // become equal and the wait would run out.
    std::set<std::string> seen;
    const std::set<std::string> expected{remote("edited.txt"), remote("removed.txt"), remote("made.txt")};
    EXPECT_TRUE(host.waitUntil([&] {
        for (const auto& batch : host.changed)
            seen.insert(batch.begin(), batch.end());
        return seen == expected;
    })) << seen.size();

    // A cancellation signal must not be emitted while another thread uses its slot, so the
    // emission is posted to the thread running the watch. The get() that follows also requires the
    // cancelled watch to end without an exception.
    asio::post(host.io, [&] { cancelTask(stop); });
    watching.get();
    EXPECT_EQ(host.reconnects, 0);
}

TEST_F(RemoteFileOperationsTest, UploadsInVerifiedChunks)
{
    const std::string data = pattern(2 * 1024 * 1024 + 5);
    write(local / "up.bin", data);
    ::chmod((local / "up.bin").c_str(), 0640);
    Progress progress;
    run(files.uploadRemoteFile(local / "up.bin", host.root().string(), false, record(progress)));
    EXPECT_EQ(contents(host.root() / "up.bin"), data);
    EXPECT_EQ(fs::status(host.root() / "up.bin").permissions(), static_cast<fs::perms>(0640));
    // 2 MiB + 5 bytes take three chunks, the last of 5 bytes, and the report at 0 comes before the
    // first of them.
    const Progress expected{{0, data.size()}, {1048576, data.size()}, {2097152, data.size()}, {data.size(), data.size()}};
    EXPECT_EQ(progress, expected);

    // Not replaced without overwrite; an empty file goes straight to its commit.
    write(local / "up.bin", "other");
    EXPECT_EQ(errorText([&] { run(files.uploadRemoteFile(local / "up.bin", host.root().string())); }),
        "exists: the destination exists");
    write(local / "empty", "");
    progress.clear();
    run(files.uploadRemoteFile(local / "empty", host.root().string(), false, record(progress)));
    EXPECT_EQ(progress, (Progress{{0, 0}}));
    EXPECT_TRUE(fs::exists(host.root() / "empty"));
}

TEST_F(RemoteFileOperationsTest, UploadsOnlyRegularFiles)
{
    for (const fs::path& source : test::nonRegularSources(local)) {
        EXPECT_EQ(errorText([&] { run(files.uploadRemoteFile(source, host.root().string())); }),
            test::notRegularText(source))
            << source;
        EXPECT_FALSE(fs::exists(host.root() / source.filename())) << source;
    }
    // The refusal happens locally: no upload was even begun for the FIFO, the device links or the
    // folder.
    EXPECT_EQ(requestsOf(v1::Request::kBeginUpload), 0);
}

TEST_F(RemoteFileOperationsTest, UploadBeginsAgainWhenTheServerForgotTheTransfer)
{
    const std::string data = pattern(1500000);
    write(local / "again.bin", data);
    // Atomic because the edit runs while the host answers, outside the test's own thread.
    std::atomic<int> writes = 0;
    // The first chunk's answer alone is turned into "not_found", so the upload has to begin a
    // second time, and the later answers let it finish.
    host.host->setResponseEdit(v1::Request::kWriteFileChunk, [&](v1::Response& response) {
        if (writes++ == 0) {
            response.mutable_error()->set_code("not_found");
            response.mutable_error()->set_message("no such transfer");
        }
    });
    run(files.uploadRemoteFile(local / "again.bin", host.root().string()));
    EXPECT_EQ(contents(host.root() / "again.bin"), data);
    EXPECT_EQ(requestsOf(v1::Request::kBeginUpload), 2);
}

TEST_F(RemoteFileOperationsTest, UploadThatNeverAdvancesEnds)
{
    // 3000 bytes fit into one chunk, so an upload that makes progress would need a single write;
    // further writes are retries.
    write(local / "stuck.bin", pattern(3000));
    struct Case {
        const char* what;
        std::function<void(v1::Response&)> chunkAnswer;
        int begins;
    };
    const std::vector<Case> cases{
        {"confirms without moving on", [](v1::Response& r) { r.mutable_upload_status()->set_committed_offset(0); }, 1},
        // Each forgotten transfer begins again, and the new beginning stands where it stood.
        {"always forgets the transfer",
            [](v1::Response& r) {
                r.mutable_error()->set_code("not_found");
                r.mutable_error()->set_message("no such transfer");
            },
            1 + KelvoRemoteFileOperations::maximumStalls},
    };
    // Totals reached by the previous case. Both cases share one host, whose request log keeps
    // growing, so the checks compare differences.
    int chunks = 0;
    int begins = 0;
    for (const auto& c : cases) {
        host.host->setResponseEdit(v1::Request::kWriteFileChunk, c.chunkAnswer);
        EXPECT_EQ(errorText([&] { run(files.uploadRemoteFile(local / "stuck.bin", host.root().string())); }),
            "服务器返回了无效的文件传输状态")
            << c.what;
        // Both ways of standing still use up the same allowance of chunk writes. In the second, a
        // new beginning follows each forgotten write, which gives one begin more than there are
        // stalls.
        EXPECT_EQ(requestsOf(v1::Request::kWriteFileChunk) - chunks, KelvoRemoteFileOperations::maximumStalls) << c.what;
        EXPECT_EQ(requestsOf(v1::Request::kBeginUpload) - begins, c.begins) << c.what;
        chunks = requestsOf(v1::Request::kWriteFileChunk);
        begins = requestsOf(v1::Request::kBeginUpload);
    }
    EXPECT_FALSE(fs::exists(host.root() / "stuck.bin"));

    // The chunk edit of the last case is still in force, so the different text shows that the
    // upload stopped at the capability check before reaching a stalled chunk.
    host.host->setResponseEdit(v1::Request::kFileCapabilities,
        [](v1::Response& response) { response.mutable_file_capabilities()->set_chunk_sha256(false); });
    EXPECT_EQ(errorText([&] { run(files.uploadRemoteFile(local / "stuck.bin", host.root().string())); }),
        "服务器不支持完整的 Kelvo Files/1 协议");
}

TEST_F(RemoteFileOperationsTest, DownloadRefusesACorruptedChunkThenResumesAndVerifies)
{
    const std::string data = pattern(3 * 1024 * 1024 + 77, 3);
    write(host.root() / "big.bin", data);
    ::chmod((host.root() / "big.bin").c_str(), 0755);
    const KelvoRemoteFile file = run(files.statRemoteFile(remote("big.bin")));
    const fs::path destination = host.folder / "down" / "big.bin";
    const fs::path part = host.folder / "down" / "big.bin.kelvo-part";
    const fs::path snapshot = host.folder / "down" / "big.bin.kelvo-part.snapshot";

    std::atomic<int> chunks = 0;
    // Flips one bit in the second answer and leaves its digest alone, so that the chunk no longer
    // matches its own checksum.
    host.host->setResponseEdit(v1::Request::kReadFileChunk, [&](v1::Response& response) {
        if (chunks++ == 1)
            (*response.mutable_file_chunk()->mutable_data())[10] ^= 1;
    });
    EXPECT_EQ(errorText([&] { run(files.downloadRemoteFile(file, destination)); }), "服务器返回了无效的文件传输状态");
    EXPECT_FALSE(fs::exists(destination));
    // The first chunk was verified before the second failed, so it stays in the part file, and the
    // snapshot file stays beside it for the resume.
    EXPECT_EQ(fs::file_size(part), 1048576u);
    EXPECT_EQ(fs::file_size(snapshot), 32u);

    host.host->setResponseEdit(v1::Request::kReadFileChunk, [](v1::Response&) {});
    Progress progress;
    run(files.downloadRemoteFile(file, destination, true, record(progress)));
    EXPECT_EQ(contents(destination), data);
    EXPECT_EQ(progress.front(), std::make_pair<std::uint64_t>(1048576, data.size()));
    // The reports are 1048576, 2097152, 3145728 and 3145805; a download starting over would have
    // reported 0 first.
    EXPECT_EQ(progress.size(), 4u);
    EXPECT_FALSE(fs::exists(part));
    EXPECT_FALSE(fs::exists(snapshot));
    // Downloads never become runnable.
    EXPECT_EQ(fs::status(destination).permissions(), static_cast<fs::perms>(0600));
}

TEST_F(RemoteFileOperationsTest, DownloadsAreTheUsersAloneWhateverTheHostAndTheUmaskSay)
{
    const test::ScopedUmask permissive(0);
    // Of the host's mode, the owner's read and write bits alone survive: 0444 becomes 0400, 0750
    // becomes 0600, and 04777 loses its set-user-ID bit as well.
    const std::vector<std::pair<unsigned, unsigned>> modes{{0666, 0600}, {04777, 0600}, {0444, 0400}, {0750, 0600}};
    for (const auto& [hostMode, localMode] : modes) {
        // The number is written in decimal, so mode 0666 gives the name "mode-438".
        const std::string name = "mode-" + std::to_string(hostMode);
        write(host.root() / name, "remote content");
        ASSERT_EQ(::chmod((host.root() / name).c_str(), hostMode), 0);
        const fs::path destination = host.folder / "private" / "previews" / name;
        run(files.downloadRemoteFile(run(files.statRemoteFile(remote(name))), destination));
        EXPECT_EQ(test::modeOf(destination), localMode) << std::oct << hostMode;
    }
    // The missing parent folders are made by the download itself, and with umask 0 their privacy
    // depends on the mode it asks for.
    EXPECT_EQ(test::modeOf(host.folder / "private"), 0700u);
    EXPECT_EQ(test::modeOf(host.folder / "private" / "previews"), 0700u);
}

TEST_F(RemoteFileOperationsTest, APartFileThatFailsItsWholeCheckIsDiscarded)
{
    const std::string data = pattern(1048576 + 100, 9);
    write(host.root() / "bad.bin", data);
    const KelvoRemoteFile file = run(files.statRemoteFile(remote("bad.bin")));
    const fs::path destination = host.folder / "bad.bin";
    // Altered and signed again, so that only the whole file's digest tells.
    host.host->setResponseEdit(v1::Request::kReadFileChunk, [](v1::Response& response) {
        if (!response.has_file_chunk() || response.file_chunk().offset() != 0)
            return;
        auto* chunk = response.mutable_file_chunk();
        (*chunk->mutable_data())[5] ^= 1;
        chunk->set_sha256(KelvoFileDigest::sha256(chunk->data()));
    });
    EXPECT_EQ(errorText([&] { run(files.downloadRemoteFile(file, destination)); }), "文件 SHA-256 校验失败");
    // Each chunk passed its own check, so nothing tells which bytes are bad. The part file and its
    // snapshot are therefore dropped, where a chunk failing its own check leaves them for a
    // resume.
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_FALSE(fs::exists(host.folder / "bad.bin.kelvo-part"));
    EXPECT_FALSE(fs::exists(host.folder / "bad.bin.kelvo-part.snapshot"));

    host.host->setResponseEdit(v1::Request::kReadFileChunk, [](v1::Response&) {});
    run(files.downloadRemoteFile(file, destination));
    EXPECT_EQ(contents(destination), data);
}

TEST_F(RemoteFileOperationsTest, DownloadBeginsAgainWhenTheReconnectedHostForgotItsSnapshot)
{
    const std::string data = pattern(2 * 1048576 + 9, 7);
    write(host.root() / "again.bin", data);
    // Ties a download to its connection, so the transfer begun before the drop is unknown to the
    // host after the new login.
    host.host->setDownloadsPerConnection(true);
    std::vector<std::uint64_t> served;
    host.host->setResponseEdit(v1::Request::kReadFileChunk, [&](v1::Response& response) {
        if (response.has_file_chunk())
            served.push_back(response.file_chunk().offset());
    });
    // The connection drops at the second chunk.
    const KelvoTransferProgress dropAfterFirstChunk = [&](std::uint64_t done, std::uint64_t) {
        // The resumed download can report 1048576 again as its starting point; the reconnect count
        // keeps the fault from being set a second time.
        if (done == 1048576 && host.reconnects == 0)
            host.host->setFault(v1::Request::kReadFileChunk, test::KelvoTestHost::Fault::resetStream);
    };
    // Runs before the new login, so the resumed reads no longer meet the fault.
    host.beforeReconnecting = [&] { host.host->clearFault(v1::Request::kReadFileChunk); };
    const KelvoRemoteFile file = run(files.statRemoteFile(remote("again.bin")));
    run(files.downloadRemoteFile(file, host.folder / "again.bin", true, dropAfterFirstChunk));
    EXPECT_EQ(contents(host.folder / "again.bin"), data);
    EXPECT_EQ(host.reconnects, 1);
    // The second begin replaces the forgotten transfer, while the count below shows that offset 0
    // was served once.
    EXPECT_EQ(requestsOf(v1::Request::kBeginDownload), 2);
    EXPECT_EQ(std::count(served.begin(), served.end(), 0u), 1) << "the part file's bytes are not fetched again";
}

TEST_F(RemoteFileOperationsTest, DownloadRecoversFromALostConnection)
{
    const std::string data = pattern(1500000, 5);
    write(host.root() / "far.bin", data);
    // The fault is in place before the download starts, so the connection is lost at the first
    // chunk, with no verified bytes to resume from.
    host.host->setFault(v1::Request::kReadFileChunk, test::KelvoTestHost::Fault::resetStream);
    host.beforeReconnecting = [&] { host.host->clearFault(v1::Request::kReadFileChunk); };
    const KelvoRemoteFile file = run(files.statRemoteFile(remote("far.bin")));
    run(files.downloadRemoteFile(file, host.folder / "far.bin"));
    EXPECT_EQ(contents(host.folder / "far.bin"), data);
    EXPECT_EQ(host.reconnects, 1);
}

TEST_F(RemoteFileOperationsTest, DownloadFailuresKeepWhatTheyMust)
{
    write(host.root() / "f.txt", "fresh");
    const KelvoRemoteFile file = run(files.statRemoteFile(remote("f.txt")));
    const fs::path destination = host.folder / "f.txt";

    // An existing destination without overwrite: all is fetched and verified, then refused.
    write(destination, "mine");
    EXPECT_NE(errorText([&] { run(files.downloadRemoteFile(file, destination, false)); }), "no error");
    EXPECT_EQ(contents(destination), "mine");
    // The verified bytes are kept in the part file, so the refusal does not throw the transfer
    // away.
    EXPECT_EQ(contents(host.folder / "f.txt.kelvo-part"), "fresh");

    struct Case {
        v1::Request::CommandCase command;
        std::function<void(v1::Response&)> edit;
        std::string text;
    };
    // The 32 'x' bytes have the length of a SHA-256 digest but not its value, so the mismatch
    // appears in the whole-file check; the malformed snapshot is refused as an invalid transfer
    // state instead.
    const std::vector<Case> cases{
        {v1::Request::kBeginDownload, [](v1::Response& r) { r.mutable_begin_download()->set_sha256(std::string(32, 'x')); },
            "文件 SHA-256 校验失败"},
        {v1::Request::kBeginDownload, [](v1::Response& r) { r.mutable_begin_download()->set_snapshot("short"); },
            "服务器返回了无效的文件传输状态"},
        // More bytes than asked are refused, however they are signed.
        {v1::Request::kReadFileChunk,
            [](v1::Response& r) {
                auto* chunk = r.mutable_file_chunk();
                chunk->set_data(chunk->data() + "!");
                chunk->set_sha256(KelvoFileDigest::sha256(chunk->data()));
            },
            "服务器返回了无效的文件传输状态"},
    };
    for (const auto& c : cases) {
        // The part left by the refused download holds the full five bytes. Removing it makes the
        // content be fetched again, so that the chunk edit has an answer to alter.
        fs::remove(host.folder / "f.txt.kelvo-part");
        host.host->setResponseEdit(c.command, c.edit);
        EXPECT_EQ(errorText([&] { run(files.downloadRemoteFile(file, destination)); }), c.text);
        EXPECT_EQ(contents(destination), "mine");
        // Edits are set per command, so one left behind on the begin answer would also affect the
        // chunk case.
        host.host->setResponseEdit(c.command, [](v1::Response&) {});
    }
}

TEST_F(RemoteFileOperationsTest, WithoutAClientEveryOperationSaysSo)
{
    host.client.reset();
    // Without this a reconnection would log in again and give the operations a working client.
    host.reconnectable = false;
    EXPECT_EQ(errorText([&] { run(files.statRemoteFile("/x")); }), "Host 尚未连接");
    EXPECT_EQ(errorText([&] { run(files.listRemoteFiles("/x")); }), "Host 尚未连接");
    EXPECT_EQ(errorText([&] { run(files.remoteGitStatus("/x")); }), "Host 尚未连接");
    EXPECT_EQ(host.connects, 3);
    // Unlike the three calls above, the watch has to return quietly when there is no client; an
    // exception here would fail the test.
    run(files.monitorRemoteFileChanges({"/x"}));
}

} // namespace
} // namespace kelvo
