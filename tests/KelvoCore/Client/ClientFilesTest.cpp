/*
 * Exercises the client's file calls against a test host that serves a folder on the local disk, so
 * answers can be compared with the files themselves. Each test logs in, puts files under root()
 * with write() or git(), and then runs one client coroutine at a time with run(), or with
 * errorOf() where the exact error text matters. Uploads and downloads are multi-step: a begin call
 * fixes size, digest or snapshot, and later chunk calls refer back to it. The last two tests
 * replace the host's answers with edited or scripted ones, to check how the client judges results
 * and how a watch ends.
 */
#include "ClientTestSupport.h"
#include "peers/KelvoTestHostProcess.h"

#include <KelvoCore/Support/KelvoFileDigest.h>

namespace kelvo::test {
namespace {

class ClientFilesTest : public ClientTest {
protected:
    // The host's answers are compared with these paths as plain strings, so symbolic links in the
    // temporary folder's own path must be resolved first. The weak form also accepts a "files"
    // folder that does not exist yet.
    std::string root() const { return std::filesystem::weakly_canonical(folder_ / "files").string(); }

    // Makes missing parent folders and replaces an existing file. The stream is a temporary, so
    // the bytes are flushed and the file closed before the next request can look at it.
    void write(const std::string& relative, const std::string& bytes)
    {
        const auto path = folder_ / "files" / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // The arguments must not be empty, as the first one names the failed step. An ASSERT here ends
    // only this helper: the test is marked as failed but runs on.
    static void git(const std::string& folder, std::vector<std::string> arguments)
    {
        // The identity is given on the command line because a commit needs one and the machine may
        // have none configured. Git takes -C and -c only ahead of the subcommand, so the caller's
        // arguments are appended after them.
        std::vector<std::string> argv{"git", "-C", folder, "-c", "user.name=Kelvo", "-c", "user.email=kelvo@example.invalid"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        ASSERT_EQ(runProgram(argv).status, 0) << arguments.front();
    }
};

TEST_F(ClientFilesTest, CapabilitiesListingAndStat)
{
    auto client = login();
    const KelvoFileCapabilities capabilities = run(client->fileCapabilities());
    // The 1024 * 1024 is the chunk limit in bytes, the same value that beginDownload reports as
    // its maximumChunkSize.
    EXPECT_EQ(capabilities, (KelvoFileCapabilities{1, 1024 * 1024, true, true, true, true}));

    // Each file holds its own name, which makes a.txt five bytes long, the size expected below.
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        write(name, name);
    std::filesystem::create_directory(folder_ / "files" / "dir");
    // The relative target is resolved from the link's own folder, so the link leads to a.txt.
    std::filesystem::create_symlink("a.txt", folder_ / "files" / "link");
    // There are five entries and the page limit is three, so the first page holds the three text
    // files and a cursor, and the second holds dir and link and an empty cursor, which marks the
    // end.
    const KelvoFileListPage first = run(client->listFiles(root(), "", 3));
    ASSERT_EQ(first.files.size(), 3u);
    EXPECT_EQ(first.files[0].name(), "a.txt");
    EXPECT_EQ(first.files[0].kind, KelvoRemoteFileKind::regular);
    EXPECT_EQ(first.files[0].size, 5u);
    EXPECT_FALSE(first.nextCursor.empty());
    const KelvoFileListPage second = run(client->listFiles(root(), first.nextCursor, 3));
    ASSERT_EQ(second.files.size(), 2u);
    // The listing reports the link itself and not the regular file it points to.
    EXPECT_EQ(second.files[0].kind, KelvoRemoteFileKind::directory);
    EXPECT_EQ(second.files[1].kind, KelvoRemoteFileKind::symbolicLink);
    EXPECT_TRUE(second.nextCursor.empty());
    EXPECT_EQ(run(client->listFiles(root())).files.size(), 5u);

    // By default stat follows the link to a.txt; passing false describes the link instead.
    EXPECT_EQ(run(client->statFile(root() + "/link")).kind, KelvoRemoteFileKind::regular);
    EXPECT_EQ(run(client->statFile(root() + "/link", false)).kind, KelvoRemoteFileKind::symbolicLink);
    EXPECT_EQ(errorOf(client->statFile(root() + "/missing")), "not_found: no such file");
    // The refusal depends on where the path lies and is distinct from the answer for a missing
    // file inside the folder.
    EXPECT_EQ(errorOf(client->statFile("/etc/passwd")), "forbidden: path outside the served folder");
}

// Follows one transfer through begin, chunks and commit, with two refused chunks on the way, and a
// second one that is aborted.
TEST_F(ClientFilesTest, UploadIsCheckedPerChunkAndCommittedWhole)
{
    auto client = login();
    const std::string destination = root() + "/uploaded.bin";
    const std::string first(70000, 'x');
    const std::string rest = "tail";
    const std::string whole = first + rest;
    // The size and digest of the whole content are declared before a byte is sent; here that is
    // 70000 + 4 = 70004 bytes.
    const KelvoUploadStatus begun = run(client->beginUpload("t-1", destination, whole.size(), KelvoFileDigest::sha256(whole), false, 0600));
    EXPECT_EQ(begun, (KelvoUploadStatus{"t-1", destination, whole.size(), 0, "open"}));
    EXPECT_EQ(run(client->writeFileChunk("t-1", 0, first, KelvoFileDigest::sha256(first))).committedOffset, 70000u);
    // The digest matches its chunk, so only the offset is at fault: 70000 bytes are committed and
    // the chunk claims to start at 0.
    EXPECT_EQ(errorOf(client->writeFileChunk("t-1", 0, rest, KelvoFileDigest::sha256(rest))),
        "offset_mismatch: chunk offset is not the committed offset");
    // Now the offset is right and the digest has the 32 bytes of a SHA-256, so the chunk fails on
    // the comparison alone.
    EXPECT_EQ(errorOf(client->writeFileChunk("t-1", 70000, rest, std::string(32, '\0'))),
        "checksum_mismatch: chunk SHA-256 differs");
    // The same chunk is accepted at the same offset, which shows that neither refusal moved the
    // committed offset or ended the transfer.
    EXPECT_EQ(run(client->writeFileChunk("t-1", 70000, rest, KelvoFileDigest::sha256(rest))).committedOffset,
        whole.size());
    // Having received all bytes does not complete a transfer; it stays open until the commit.
    EXPECT_EQ(run(client->queryUpload("t-1")).state, "open");
    EXPECT_EQ(run(client->commitUpload("t-1")).state, "completed");
    std::ifstream in(destination, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), whole);

    // One byte is announced and none is sent before the abort. Afterwards the transfer ID is
    // unknown and nothing is left at the destination.
    run(client->beginUpload("t-2", root() + "/aborted", 1, KelvoFileDigest::sha256("z"), false, 0));
    EXPECT_EQ(run(client->abortUpload("t-2")).state, "aborted");
    EXPECT_EQ(errorOf(client->queryUpload("t-2")), "not_found: no such transfer");
    EXPECT_FALSE(std::filesystem::exists(root() + "/aborted"));
}

// The snapshot handed out by beginDownload ties later reads to the content as it was then, even if
// the file changes in between.
TEST_F(ClientFilesTest, DownloadReadsChunksOfASnapshot)
{
    auto client = login();
    const std::string content = "0123456789abcdef";
    write("data.txt", content);
    const KelvoDownloadDescriptor download = run(client->beginDownload(root() + "/data.txt"));
    EXPECT_EQ(download.file.size, content.size());
    EXPECT_EQ(download.sha256, KelvoFileDigest::sha256(content));
    EXPECT_EQ(download.maximumChunkSize, 1024u * 1024u);
    // Overwrites the file under the running download. The chunks below must still carry the old
    // bytes, or they would not fit the size and digest already announced.
    write("data.txt", "changed after the download began");
    // Bytes 0 to 9 of 16 leave six unread, so this chunk is not the last.
    const KelvoFileChunk head = run(client->readFileChunk(root() + "/data.txt", download.snapshot, 0, 10));
    EXPECT_EQ(head, (KelvoFileChunk{0, "0123456789", KelvoFileDigest::sha256("0123456789"), false}));
    // Ten bytes are asked for at offset 10 but only six remain: the chunk comes back short and is
    // flagged as the end.
    const KelvoFileChunk tail = run(client->readFileChunk(root() + "/data.txt", download.snapshot, 10, 10));
    EXPECT_EQ(tail.data, "abcdef");
    EXPECT_TRUE(tail.isEOF);
    // With false no digest is computed for the caller, and the field is empty rather than wrong.
    EXPECT_TRUE(run(client->beginDownload(root() + "/data.txt", false)).sha256.empty());
}

TEST_F(ClientFilesTest, DirectoriesRemovalAndRenaming)
{
    auto client = login();
    run(client->createDirectory(root() + "/made"));
    EXPECT_TRUE(std::filesystem::is_directory(root() + "/made"));
    EXPECT_EQ(errorOf(client->createDirectory(root() + "/made")), "exists: the directory exists");
    write("one", "1");
    write("two", "2");
    // Without the overwrite flag the rename is refused and must leave both files in place, since
    // the next call renames the same pair again.
    EXPECT_EQ(errorOf(client->renameFile(root() + "/one", root() + "/two")), "exists: the destination exists");
    run(client->renameFile(root() + "/one", root() + "/two", true));
    EXPECT_FALSE(std::filesystem::exists(root() + "/one"));
    run(client->removeFile(root() + "/two")); // acknowledged with a message, which is ignored
    EXPECT_FALSE(std::filesystem::exists(root() + "/two"));
    EXPECT_EQ(errorOf(client->removeFile(root() + "/two")), "not_found: no such file");
}

// Builds one change of each tested kind: an edit that is not staged, a staged rename and an
// untracked file in a new folder.
TEST_F(ClientFilesTest, GitStatusOfARealRepository)
{
    auto client = login();
    const std::string repo = root() + "/repo";
    std::filesystem::create_directories(repo);
    // Naming the branch keeps the check on "main" independent of the machine's Git configuration.
    git(repo, {"init", "-q", "-b", "main"});
    write("repo/kept.txt", "kept\n");
    write("repo/old.txt", "old\n");
    git(repo, {"add", "."});
    git(repo, {"commit", "-q", "-m", "first"});
    write("repo/kept.txt", "changed\n");
    // git mv also stages the move, so Git can report it as a rename instead of a deletion and an
    // untracked file.
    git(repo, {"mv", "old.txt", "new.txt"});
    write("repo/src/untracked.txt", "new\n");

    const KelvoGitRepositoryStatus status = run(client->gitStatus(repo));
    EXPECT_EQ(status.repositoryRoot, repo);
    EXPECT_EQ(status.branch, "main");
    EXPECT_FALSE(status.isDetached);
    ASSERT_TRUE(status.status(repo + "/kept.txt"));
    EXPECT_EQ(status.status(repo + "/kept.txt")->badge(), "M");
    ASSERT_TRUE(status.status(repo + "/new.txt"));
    EXPECT_EQ(status.status(repo + "/new.txt")->badge(), "R");
    // Lookups take absolute paths, while originalPath is relative to the repository root.
    EXPECT_EQ(status.status(repo + "/new.txt")->originalPath, "old.txt");
    ASSERT_TRUE(status.status(repo + "/src/untracked.txt"));
    EXPECT_EQ(status.status(repo + "/src/untracked.txt")->badge(), "?");
    // Counts cover everything below the given folder: one file in src, and three in the whole
    // repository, where the rename counts once.
    EXPECT_EQ(status.changedFileCount(repo + "/src"), 1);
    EXPECT_EQ(status.changedFileCount(repo), 3);
    // A repository below the path does not count; root() only contains repo and is not inside it.
    EXPECT_EQ(errorOf(client->gitStatus(root())), "not_found: no Git repository holds this path");
}

// An answer of the wrong kind must raise an error that names the operation, and not be turned into
// an empty result.
TEST_F(ClientFilesTest, WrongResultsGiveEachOperationsText)
{
    auto client = login();
    write("f", "f");
    struct Case {
        v1::Request::CommandCase command;
        // The client is a parameter, so the coroutine's frame holds its own reference. Captures
        // live in the closure instead, which the cases array keeps alive while the coroutine runs.
        std::function<asio::awaitable<void>(std::shared_ptr<KelvoClient>)> call;
        std::string text;
    };
    const std::string f = root() + "/f";
    // Swaps the result for a bare ack but leaves the rest of the response alone, so the message is
    // well formed and only its kind is wrong.
    const auto ack = [](v1::Response& r) { r.clear_result(); r.mutable_ack(); };
    const Case cases[] = {
        {v1::Request::kFileCapabilities, [](auto c) -> asio::awaitable<void> { co_await c->fileCapabilities(); },
            "wrong response type for file capabilities request"},
        {v1::Request::kFileList, [this](auto c) -> asio::awaitable<void> { co_await c->listFiles(root()); },
            "wrong response type for file list request"},
        {v1::Request::kQueryUpload, [](auto c) -> asio::awaitable<void> { co_await c->queryUpload("t"); },
            "wrong response type for upload request"},
        {v1::Request::kReadFileChunk, [](auto c) -> asio::awaitable<void> { co_await c->readFileChunk("p", "s", 0, 1); },
            "wrong response type for file chunk request"},
        {v1::Request::kGitStatus, [](auto c) -> asio::awaitable<void> { co_await c->gitStatus("/"); },
            "wrong response type for Git status request"},
    };
    for (const auto& c : cases) {
        // The edit replaces whatever the host would have answered, so it does not matter that
        // transfer "t" and file "p" do not exist.
        host_->setResponseEdit(c.command, ack);
        EXPECT_EQ(errorOf(c.call(client)), "unexpected Kelvo message: " + c.text);
    }
    // Metadata that is absent never yields an empty file.
    host_->setResponseEdit(v1::Request::kFileStat, [](v1::Response& r) { r.mutable_file_stat()->clear_metadata(); });
    EXPECT_EQ(errorOf(client->statFile(f)), "unexpected Kelvo message: wrong response type for file stat request");
    host_->setResponseEdit(v1::Request::kBeginDownload,
        [](v1::Response& r) { r.mutable_begin_download()->clear_metadata(); });
    EXPECT_EQ(errorOf(client->beginDownload(f)), "unexpected Kelvo message: wrong response type for begin download request");
    // An upload status is a valid result for uploads but not one that createDirectory accepts.
    host_->setResponseEdit(v1::Request::kMakeDirectory, [](v1::Response& r) {
        r.clear_result();
        r.mutable_upload_status();
    });
    EXPECT_EQ(errorOf(client->createDirectory(root() + "/d")), "unexpected Kelvo message: wrong response type for file operation");
    // Results pass through unchecked: a transfer ID other than the one sent is returned as it is.
    host_->setResponseEdit(v1::Request::kBeginUpload,
        [](v1::Response& r) { r.mutable_upload_status()->set_transfer_id("someone-else"); });
    EXPECT_EQ(run(client->beginUpload("mine", root() + "/u", 0, "", false, 0)).transferID, "someone-else");
}

// Plays three endings of a watch: the host closes the stream, sends something that is not a batch,
// or stays open until the caller cancels. After each of them next() yields an empty value.
TEST_F(ClientFilesTest, WatchDeliversBatchesUntilItEnds)
{
    auto client = login();
    v1::FileChangesResponse changed;
    auto* change = changed.add_changes();
    change->set_path(root() + "/a");
    change->set_kind("modified");
    // This batch lists no changes and only tells the consumer to scan again, so it must be
    // delivered although it is empty.
    v1::FileChangesResponse rescan;
    rescan.set_rescan_required(true);

    host_->setWatch({changed, rescan}, KelvoTestHost::WatchEnding::closeStream);
    auto watch = run(client->watchFiles({root()}));
    EXPECT_EQ(run(watch->next()), (KelvoRemoteFileChanges{{{root() + "/a", "modified"}}, false}));
    EXPECT_EQ(run(watch->next()), (KelvoRemoteFileChanges{{}, true}));
    // The close is reported once, as an error, because the reader was waiting for the 4 bytes that
    // start a frame. Later calls report a plain end.
    EXPECT_EQ(errorOf(watch->next()), "QUIC stream ended with 0 bytes available; expected 4");
    EXPECT_FALSE(run(watch->next()));

    host_->setWatch({changed}, KelvoTestHost::WatchEnding::ack);
    watch = run(client->watchFiles({root()}));
    EXPECT_TRUE(run(watch->next()));
    EXPECT_EQ(errorOf(watch->next()), "unexpected Kelvo message: wrong response type for file watch request");
    EXPECT_FALSE(run(watch->next())); // the batch after the ack is never delivered

    host_->setWatch({changed}, KelvoTestHost::WatchEnding::stayOpen);
    watch = run(client->watchFiles({root(), root() + "/sub"}));
    EXPECT_TRUE(run(watch->next()));
    // An end asked for by the caller is not an error, so next() goes straight to the empty value.
    watch->cancel();
    EXPECT_FALSE(run(watch->next()));
    const auto requests = host_->requests();
    EXPECT_EQ(requests.back().command, v1::Request::kWatchFiles);
    // The client had closed its sending side after the request, although the answers kept coming.
    EXPECT_TRUE(requests.back().endOfStream);
}

} // namespace
} // namespace kelvo::test
