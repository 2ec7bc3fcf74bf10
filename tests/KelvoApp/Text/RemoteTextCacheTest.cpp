/*
 * Drives the text cache against the fake host and real files on disk, and checks which host calls
 * each load costs. A load may be answered from memory, confirmed by comparing versions, or
 * completed by a download; the begins, stats and downloads counters tell these apart. Revision
 * numbers show how often the cache published a change. Tests that look at a load midway close the
 * gate, spawn the load, process events until the call is held, inspect the cache, and then release
 * it. Failed loads show up as error text on the path, not as exceptions.
 */
#include "FakeRemoteTextWorkspace.h"
#include "KelvoApp/UITestEnvironment.h"

#include <KelvoApp/Text/KelvoRemoteTextCache.h>
#include <KelvoApp/Text/KelvoRemoteTextDiskLevel.h>

#include <asio/cancellation_signal.hpp>
#include <asio/error.hpp>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <memory>

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test::FakeRemoteTextWorkspace;

// True just for a system_error carrying Asio's operation_aborted. A null failure, another error
// code or another exception type gives false.
bool isCancellation(const std::exception_ptr& failure)
{
    try {
        // Rethrowing a null exception_ptr is undefined, so a task that ended without failure must
        // skip this.
        if (failure)
            std::rethrow_exception(failure);
    } catch (const std::system_error& error) {
        return error.code() == asio::error::operation_aborted;
    } catch (...) {
    }
    return false;
}

// Each test gets a random host ID, so stored copies from one test do not turn up in another. The
// cache and the disk level are built from the same ID, which lets a test read directly what the
// cache wrote. hostID must stay declared before both, because members are initialised in
// declaration order.
class RemoteTextCacheTest : public ::testing::Test {
protected:
    KelvoUUID hostID = KelvoUUID::random();
    std::unique_ptr<KelvoRemoteTextCache> cache = std::make_unique<KelvoRemoteTextCache>(hostID);
    FakeRemoteTextWorkspace workspace;
    KelvoRemoteTextDiskLevel disk{hostID};

    void SetUp() override { workspace.files["/src/main.c"] = FakeRemoteTextWorkspace::text("int main;\nreturn 0;\n"); }

    void load(const std::string& path, bool force = false) { test::runOnMainThread(cache->load(path, workspace, force)); }
    void reload(const std::string& path) { test::runOnMainThread(cache->reload(path, workspace)); }

    std::vector<std::string> linesOf(const std::string& path) const
    {
        const auto* document = cache->document(path);
        // The placeholder keeps a missing document distinct from an empty one, and lets callers
        // index the first line without a check.
        return document ? document->lines : std::vector<std::string>{"<none>"};
    }

    // A fresh cache of the same host, as after a restart.
    void restart() { cache = std::make_unique<KelvoRemoteTextCache>(hostID); }
};

TEST_F(RemoteTextCacheTest, FirstLoadDownloadsDecodesAndKeepsThePrivateCopy)
{
    EXPECT_EQ(cache->revision(), 0u);
    int notifications = 0;
    // The lambda counts publishes separately from revision(), so a revision raised without a
    // signal, or the reverse, would fail the test.
    QObject::connect(cache.get(), &KelvoRemoteTextCache::revisionChanged, [&] { ++notifications; });
    load("/src/main.c");
    // The final newline yields a third, empty line. The byte count below covers both newlines: 9 +
    // 1 + 9 + 1 = 20.
    EXPECT_EQ(linesOf("/src/main.c"), (std::vector<std::string>{"int main;", "return 0;", ""}));
    const auto* document = cache->document("/src/main.c");
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->version, "s1");
    EXPECT_EQ(document->byteCount, 20);
    EXPECT_EQ(document->encodingName, "UTF-8");
    EXPECT_EQ(workspace.begins, 1);
    EXPECT_EQ(workspace.downloads, 1);
    EXPECT_EQ(cache->revision(), 3u) << "start, store, end";
    EXPECT_EQ(notifications, 3);
    EXPECT_FALSE(cache->isLoading("/src/main.c"));
    EXPECT_EQ(cache->errorMessage("/src/main.c"), std::nullopt);

    const auto locations = disk.cacheURLs("/src/main.c");
    struct stat info { };
    ASSERT_EQ(::stat(locations.content.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(locations.metadata.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Reads past the cache, so this proves the copy on disk equals the one in memory, under the
    // version it was stored with.
    EXPECT_EQ(disk.readDiskDocument("/src/main.c", "s1"s), *document);
}

TEST_F(RemoteTextCacheTest, HeldUnmarkedPathIsServedFromMemoryUnlessForced)
{
    load("/src/main.c");
    const auto revision = cache->revision();
    load("/src/main.c");
    EXPECT_EQ(workspace.begins, 1);
    EXPECT_EQ(cache->revision(), revision) << "a memory hit publishes nothing";

    load("/src/main.c", true);
    EXPECT_EQ(workspace.begins, 2);
    EXPECT_EQ(workspace.downloads, 2) << "force downloads even an unchanged version";
}

TEST_F(RemoteTextCacheTest, InvalidationKeepsTheDocumentAndRaisesGenerations)
{
    load("/src/main.c");
    const auto revision = cache->revision();
    // An empty batch must not publish, or observers would refresh for nothing.
    cache->invalidate(std::vector<std::string>{});
    EXPECT_EQ(cache->revision(), revision);
    EXPECT_EQ(cache->generation("/src/main.c"), 0u);

    // A path listed twice in a batch has its generation raised twice, from 0 to 2, yet the whole
    // batch raises the revision by one. A path that was never loaded counts as well.
    cache->invalidate(std::vector<std::string>{"/src/main.c", "/other", "/src/main.c"});
    EXPECT_EQ(cache->revision(), revision + 1) << "one publish for the batch";
    EXPECT_EQ(cache->generation("/src/main.c"), 2u);
    EXPECT_EQ(cache->generation("/other"), 1u);
    EXPECT_EQ(cache->generation("/never"), 0u);
    EXPECT_EQ(linesOf("/src/main.c")[0], "int main;");
}

// Invalidation marks a path without dropping its document. The next load asks the host for the
// current snapshot: s1 against the held s1 ends without a transfer, while s2 forces the second
// download.
TEST_F(RemoteTextCacheTest, MarkedPathIsConfirmedByItsVersionWithoutDownload)
{
    load("/src/main.c");
    cache->invalidate(std::vector<std::string>{"/src/main.c"});
    workspace.files["/src/main.c"].sha256 = "another digest"; // not part of the version
    load("/src/main.c");
    EXPECT_EQ(workspace.begins, 2);
    EXPECT_EQ(workspace.downloads, 1);
    load("/src/main.c");
    EXPECT_EQ(workspace.begins, 2) << "confirmed paths are unmarked";

    cache->invalidate(std::vector<std::string>{"/src/main.c"});
    workspace.files["/src/main.c"] = FakeRemoteTextWorkspace::text("changed", "s2");
    load("/src/main.c");
    EXPECT_EQ(workspace.downloads, 2);
    EXPECT_EQ(linesOf("/src/main.c"), std::vector<std::string>{"changed"});
    EXPECT_EQ(cache->document("/src/main.c")->version, "s2");
}

TEST_F(RemoteTextCacheTest, RestartShowsTheStoredCopyThenChecksIt)
{
    load("/src/main.c");
    restart();
    // The load has to be spawned, not run to completion: with the gate closed, a blocking run
    // would never reach the release() below.
    workspace.holdNextCall();
    const auto task = test::spawnOnMainThread(cache->load("/src/main.c", workspace));
    ASSERT_TRUE(test::processEventsUntil([&] { return workspace.isHolding(); }));
    EXPECT_EQ(linesOf("/src/main.c")[0], "int main;") << "the stored copy shows while the host is asked";
    EXPECT_TRUE(cache->isLoading("/src/main.c"));
    // The new cache starts at revision 0. Showing the disk copy makes it 1 and the start of
    // loading makes it 2, so the stored text is published before the host answers.
    EXPECT_EQ(cache->revision(), 2u) << "store, start";
    workspace.release();
    ASSERT_TRUE(test::processEventsUntil([&] { return task->done; }));
    EXPECT_EQ(workspace.downloads, 1) << "the same version needs no download";
    const auto begins = workspace.begins;
    load("/src/main.c");
    EXPECT_EQ(workspace.begins, begins) << "the confirmed copy is unmarked";

    restart();
    // The disk still holds s1 from before this restart, so the differing snapshot must replace it
    // and bring the total to two downloads.
    workspace.files["/src/main.c"] = FakeRemoteTextWorkspace::text("new", "s2");
    load("/src/main.c");
    EXPECT_EQ(workspace.downloads, 2);
    EXPECT_EQ(linesOf("/src/main.c"), std::vector<std::string>{"new"});
}

TEST_F(RemoteTextCacheTest, StoredCopyOfTheCurrentVersionServesAfterEviction)
{
    load("/src/main.c");
    restart();
    workspace.protocol = KelvoHostProtocol::kelvo;
    // Nothing held: the stale copy is shown and then confirmed from disk, not downloaded.
    load("/src/main.c");
    // This one download belongs to the first load, before the restart.
    EXPECT_EQ(workspace.downloads, 1);
    EXPECT_EQ(cache->document("/src/main.c")->version, "s1");
}

// Over SSH the cache asks for file metadata instead of a download descriptor, so the version has
// to be derived from size and modification time.
TEST_F(RemoteTextCacheTest, SSHHostsVersionFilesBySizeAndModificationTime)
{
    workspace.protocol = KelvoHostProtocol::ssh;
    load("/src/main.c");
    EXPECT_EQ(workspace.stats, 1);
    EXPECT_EQ(workspace.begins, 0);
    EXPECT_EQ(workspace.downloads, 1);
    // Mirrors the fake file's 20 bytes and its default time of 1000 seconds, so metadataVersion()
    // must produce the version the cache stored.
    KelvoRemoteFile file;
    file.size = 20;
    file.modifiedAt = KelvoTimePoint(std::chrono::duration<double>(1000));
    EXPECT_EQ(cache->document("/src/main.c")->version, KelvoRemoteTextCache::metadataVersion(file));

    cache->invalidate(std::vector<std::string>{"/src/main.c"});
    load("/src/main.c");
    EXPECT_EQ(workspace.downloads, 1);
    cache->invalidate(std::vector<std::string>{"/src/main.c"});
    // Half a second is enough to change the version, so the time must not be cut to whole seconds.
    workspace.files["/src/main.c"].modifiedAt = 1000.5;
    load("/src/main.c");
    EXPECT_EQ(workspace.downloads, 2);
}

TEST_F(RemoteTextCacheTest, FilesAboveTheLimitAreRefusedBeforeDownload)
{
    // A file of exactly the maximum size must still load; the refusal starts one byte later.
    workspace.files["/max"] = FakeRemoteTextWorkspace::text(std::string(KelvoRemoteTextCache::maximumFileSize, 'a'));
    load("/max");
    ASSERT_NE(cache->document("/max"), nullptr);
    EXPECT_EQ(cache->document("/max")->byteCount, 5'242'880);

    load("/src/main.c");
    cache->invalidate(std::vector<std::string>{"/src/main.c"});
    // The content stays at 20 bytes and just the reported size exceeds the limit, so the refusal
    // has to come from the host's answer, before any transfer.
    workspace.files["/src/main.c"].reportedSize = 5'242'881;
    workspace.files["/src/main.c"].snapshot = "s2";
    const int downloads = workspace.downloads;
    load("/src/main.c");
    EXPECT_EQ(workspace.downloads, downloads);
    EXPECT_EQ(cache->errorMessage("/src/main.c"), "文件大小为 5.2 MB，只读查看器最多打开 5 MB");
    EXPECT_EQ(linesOf("/src/main.c")[0], "int main;") << "the earlier version stays held";
    load("/src/main.c");
    // The four calls are the load of /max, the first load here, the refused one and this retry.
    // Had the refusal cleared the mark, the retry would be a memory hit and the count would stay
    // at 3.
    EXPECT_EQ(workspace.begins, 4) << "and marked";
}

TEST_F(RemoteTextCacheTest, FailedReloadKeepsTheDocumentWithTheFailureText)
{
    load("/src/main.c");
    // The reload's first host call uses up this failure, so the load further down meets a working
    // host.
    workspace.failNextCall = "连接已断开";
    const auto generation = cache->generation("/src/main.c");
    reload("/src/main.c");
    // The generation rises although the reload failed, so it counts reload requests and not
    // successful results.
    EXPECT_EQ(cache->generation("/src/main.c"), generation + 1);
    EXPECT_EQ(cache->errorMessage("/src/main.c"), "连接已断开");
    EXPECT_EQ(linesOf("/src/main.c")[0], "int main;");
    EXPECT_FALSE(cache->isLoading("/src/main.c"));

    workspace.holdNextCall();
    const auto task = test::spawnOnMainThread(cache->load("/src/main.c", workspace));
    ASSERT_TRUE(test::processEventsUntil([&] { return workspace.isHolding(); }));
    EXPECT_EQ(cache->errorMessage("/src/main.c"), std::nullopt) << "the next start clears the text";
    workspace.release();
    ASSERT_TRUE(test::processEventsUntil([&] { return task->done; }));
    // The calls are the first load, the failed reload and this load. An unmarked path would have
    // been served from memory with no third call.
    EXPECT_EQ(workspace.begins, 3) << "the path was still marked";
}

TEST_F(RemoteTextCacheTest, ContentThatIsNotTextFailsAndLeavesNoMismatchedCopy)
{
    load("/src/main.c");
    cache->invalidate(std::vector<std::string>{"/src/main.c"});
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // \x7F escape. The s suffix keeps the zero bytes, at which a plain C string would end.
    workspace.files["/src/main.c"] = FakeRemoteTextWorkspace::text("\x7F"
                                                                   "ELF\0\0\0"s,
        "s2");
    load("/src/main.c");
    EXPECT_EQ(cache->errorMessage("/src/main.c"), "文件不是支持的文本编码，可能是二进制文件");
    EXPECT_EQ(cache->document("/src/main.c")->version, "s1");
    // The content file holds the new bytes now; the old record must not claim them.
    EXPECT_EQ(disk.readDiskDocument("/src/main.c", std::nullopt), std::nullopt);
    // Asking for any version and asking for s1 must both find nothing, although memory still holds
    // s1.
    EXPECT_EQ(disk.readDiskDocument("/src/main.c", "s1"s), std::nullopt);
}

TEST_F(RemoteTextCacheTest, ConcurrentLoadsOfOnePathRunOneAfterTheOther)
{
    workspace.holdNextCall();
    const auto first = test::spawnOnMainThread(cache->load("/src/main.c", workspace));
    ASSERT_TRUE(test::processEventsUntil([&] { return workspace.isHolding(); }));
    const auto second = test::spawnOnMainThread(cache->load("/src/main.c", workspace));
    // Taken after the first load has published its start, so just its store and its end remain to
    // be counted.
    const auto revision = cache->revision();
    // Gives the second load a chance to run; it must wait for the first one and not finish or call
    // the host itself.
    QCoreApplication::processEvents();
    EXPECT_FALSE(second->done);
    workspace.release();
    ASSERT_TRUE(test::processEventsUntil([&] { return first->done && second->done; }));
    EXPECT_EQ(workspace.begins, 1) << "the waiting load took the first one's result";
    EXPECT_EQ(cache->revision(), revision + 2) << "the first one's store and end only";
}

TEST_F(RemoteTextCacheTest, AWaitingLoadRetriesWhenTheFirstFailed)
{
    // The failure is consumed after the gate, so it hits the held first call. The second load then
    // finds no document to reuse and asks the host again, and its success leaves no error text
    // behind.
    workspace.failNextCall = "远程错误";
    workspace.holdNextCall();
    const auto first = test::spawnOnMainThread(cache->load("/src/main.c", workspace));
    ASSERT_TRUE(test::processEventsUntil([&] { return workspace.isHolding(); }));
    const auto second = test::spawnOnMainThread(cache->load("/src/main.c", workspace));
    workspace.release();
    ASSERT_TRUE(test::processEventsUntil([&] { return first->done && second->done; }));
    EXPECT_EQ(workspace.begins, 2);
    EXPECT_EQ(cache->errorMessage("/src/main.c"), std::nullopt);
    EXPECT_EQ(linesOf("/src/main.c")[0], "int main;");
}

TEST_F(RemoteTextCacheTest, CancellationEndsLoadsSilently)
{
    workspace.holdNextCall();
    asio::cancellation_signal cancelFirst, cancelEarly, cancelWaiting;
    const auto first = test::spawnOnMainThread(cache->load("/src/main.c", workspace), &cancelFirst);
    ASSERT_TRUE(test::processEventsUntil([&] { return workspace.isHolding(); }));
    const auto revision = cache->revision();

    // Before it began, and while waiting for the other load: no trace at all.
    const auto early = test::spawnOnMainThread(cache->load("/src/main.c", workspace), &cancelEarly);
    // Cancelled before events are processed again, so the cancellation arrives ahead of the load's
    // first step. It surfaces as an exception on the task, unlike the quiet endings checked below.
    cancelTask(cancelEarly);
    const auto waiting = test::spawnOnMainThread(cache->load("/src/main.c", workspace), &cancelWaiting);
    // These rounds let the third load start and queue behind the first. Without them its
    // cancellation would repeat the early case.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    cancelTask(cancelWaiting);
    ASSERT_TRUE(test::processEventsUntil([&] { return early->done && waiting->done; }));
    EXPECT_TRUE(isCancellation(early->failure)) << "refused before the load began";
    EXPECT_EQ(waiting->failure, nullptr) << test::failureText(waiting->failure);
    // Neither cancelled load may publish or clear the loading mark, which belongs to the first
    // load, still held at the gate.
    EXPECT_EQ(cache->revision(), revision);
    EXPECT_TRUE(cache->isLoading("/src/main.c"));

    // After the start: the loading mark goes, with a publish and no text.
    cancelTask(cancelFirst);
    // The gate was not released, so the held call fails with operation_aborted. The load has to
    // treat that as a quiet end and not store it as an error.
    ASSERT_TRUE(test::processEventsUntil([&] { return first->done; }));
    EXPECT_EQ(first->failure, nullptr) << test::failureText(first->failure);
    EXPECT_FALSE(cache->isLoading("/src/main.c"));
    EXPECT_EQ(cache->revision(), revision + 1);
    EXPECT_EQ(cache->errorMessage("/src/main.c"), std::nullopt);
    EXPECT_EQ(cache->document("/src/main.c"), nullptr);
    EXPECT_EQ(workspace.downloads, 0);
}

TEST_F(RemoteTextCacheTest, ACacheGoneDuringALoadIsNotTouched)
{
    workspace.holdNextCall();
    const auto task = test::spawnOnMainThread(cache->load("/src/main.c", workspace));
    ASSERT_TRUE(test::processEventsUntil([&] { return workspace.isHolding(); }));
    // The cache is destroyed while its load is suspended in a host call. When the call returns,
    // the coroutine has no cache behind it and must end without touching members.
    cache.reset();
    workspace.release();
    ASSERT_TRUE(test::processEventsUntil([&] { return task->done; }));
    EXPECT_EQ(task->failure, nullptr);
}

TEST_F(RemoteTextCacheTest, ACacheGoneBeforeItsLoadBeginsIsNotTouched)
{
    for (bool reloading : {false, true}) {
        restart();
        // The coroutine is created here but its body does not run until it is spawned, by which
        // time the cache is gone. Even its first step must therefore check that the cache still
        // exists.
        auto work = reloading ? cache->reload("/src/main.c", workspace) : cache->load("/src/main.c", workspace);
        cache.reset();
        const auto task = test::spawnOnMainThread(std::move(work));
        ASSERT_TRUE(test::processEventsUntil([&] { return task->done; }));
        EXPECT_EQ(task->failure, nullptr);
        // With no cache left to fill, neither entry point may reach the host.
        EXPECT_EQ(workspace.begins, 0);
    }
}

// A download that fails after writing the destination must not leave the new bytes under
// the old version's record.
TEST_F(RemoteTextCacheTest, NewBytesNeverSitUnderTheOldVersion)
{
    load("/src/main.c");
    workspace.files["/src/main.c"] = FakeRemoteTextWorkspace::text("changed\n", "s2");
    // The fake overwrites the destination with the s2 bytes and then throws, so a record of s1
    // left in place would describe content that is no longer there.
    workspace.failDownloadAfterWriting = true;
    reload("/src/main.c");
    EXPECT_NE(cache->errorMessage("/src/main.c"), std::nullopt);
    restart();
    // Passing no version accepts any stored copy, so an empty result means that no record survived
    // at all.
    EXPECT_EQ(disk.readDiskDocument("/src/main.c", std::nullopt), std::nullopt);
}

TEST_F(RemoteTextCacheTest, PathsAreComparedByteForByte)
{
    // Both names display alike, but this one has a single code point for the accented letter and
    // the next has a plain e followed by a combining accent. Normalising paths would merge two
    // distinct remote files.
    workspace.files["/caf\xC3\xA9"] = FakeRemoteTextWorkspace::text("composed", "a");
    workspace.files["/cafe\xCC\x81"] = FakeRemoteTextWorkspace::text("decomposed", "b");
    load("/caf\xC3\xA9");
    load("/cafe\xCC\x81");
    EXPECT_EQ(linesOf("/caf\xC3\xA9"), std::vector<std::string>{"composed"});
    EXPECT_EQ(linesOf("/cafe\xCC\x81"), std::vector<std::string>{"decomposed"});
    // Separate disk locations matter as well, or the second download would overwrite the first
    // file's copy.
    EXPECT_NE(disk.cacheURLs("/caf\xC3\xA9").content, disk.cacheURLs("/cafe\xCC\x81").content);
}

} // namespace
} // namespace kelvo
