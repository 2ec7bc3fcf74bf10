// The file browser of a project against a Kelvo test host on loopback QUIC.
#include "RemoteProjectTestSupport.h"

#include <KelvoApp/Hosts/KelvoHostWorkspace.h>

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;
using Model = KelvoRemoteFileBrowserModel;

// Collects what the model tells its owner in one list, so tests can check the order between the
// two kinds of report and also that none was made.
class RemoteFileBrowserModelTest : public RemoteProjectTest {
protected:
    // Both callbacks append to reports: a change of folder with its path, a change of expansion
    // with just the number of expanded paths. They capture the fixture, so the model must not
    // report after the fixture is gone.
    std::shared_ptr<Model> makeModel(const KelvoRemoteProjectState& project)
    {
        return std::make_shared<Model>(
            project, [this](const std::string& path) { reports.push_back("folder " + path); },
            [this](const std::set<std::string>& paths) { reports.push_back("expanded " + std::to_string(paths.size())); });
    }

    // Builds an entry without asking the host, so it can be passed before its folder was listed.
    // For "sub/moved.txt" the name is "moved.txt" and the path is the full one below the root.
    KelvoRemoteFile entry(const std::string& relative, KelvoRemoteFileKind kind)
    {
        KelvoRemoteFile file;
        file.path = remote(relative);
        file.nameBytes = fs::path(relative).filename().string();
        file.kind = kind;
        return file;
    }

    std::vector<std::string> reports;
};

TEST(RemoteFileBrowserOrderTest, FoldersComeFirstThenNamesByValueAndCaseThenBytes)
{
    const auto file = [](std::string name, KelvoRemoteFileKind kind = KelvoRemoteFileKind::regular) {
        KelvoRemoteFile made;
        made.nameBytes = name;
        made.path = "/p/" + name;
        made.kind = kind;
        return made;
    };
    // One pair for each rule: 9 sorts before 10 because digits compare as numbers; a folder
    // precedes a file and also a link, whatever the names; "apple" precedes "Banana" because case
    // is ignored at first; "B" precedes "b" because equal names fall back to their bytes, 0x42
    // before 0x62.
    const std::pair<KelvoRemoteFile, KelvoRemoteFile> ordered[] = {
        {file("name9"), file("name10")},
        {file("zz", KelvoRemoteFileKind::directory), file("aa")},
        {file("zz", KelvoRemoteFileKind::directory), file("aa", KelvoRemoteFileKind::symbolicLink)},
        {file("apple"), file("Banana")},
        {file("B"), file("b")},
    };
    for (const auto& [first, second] : ordered) {
        EXPECT_TRUE(Model::fileTreeOrder(first, second)) << first.nameBytes << " " << second.nameBytes;
        // The reverse must be false too, since a sort needs a strict order. A comparison that
        // answered true both ways would pass the first check.
        EXPECT_FALSE(Model::fileTreeOrder(second, first)) << first.nameBytes << " " << second.nameBytes;
    }
    EXPECT_EQ(Model::pathDepth("/a/b"), 2u);
}

TEST_F(RemoteFileBrowserModelTest, AFolderArrivesInPagesBehindALoadMoreRowUntilItIsComplete)
{
    // With the two folders below this makes 1205 entries, which arrive as pages of 500, 500 and
    // 205.
    for (int i = 1; i <= 1203; ++i)
        write(root() / ("f" + std::to_string(i)));
    fs::create_directories(root() / "d10");
    fs::create_directories(root() / "d2");
    auto workspace = connectedWorkspace();
    auto model = makeModel(project(*workspace));
    // Creating a model asks the host for nothing; rows appear after the first load.
    EXPECT_TRUE(model->visibleTreeItems().empty());

    runOnMainThread(model->load(workspace));
    auto rows = model->visibleTreeItems();
    // 500 entries of the first page and the row that loads more.
    ASSERT_EQ(rows.size(), 501u);
    EXPECT_EQ(rows.back().kind, Model::TreeItem::Kind::loadMore);
    // The row carries the path of the folder it continues, which is the path loadMoreChildren
    // takes, and it stands at the depth of that folder's children.
    EXPECT_EQ(rows.back().path(), root().string());
    EXPECT_EQ(rows.back().depth, 0);
    // Compares each entry with the one before it and stops short of the last row, which is the
    // load-more row and no entry of the folder.
    for (std::size_t i = 1; i + 1 < rows.size(); ++i)
        EXPECT_TRUE(Model::fileTreeOrder(*rows[i - 1].file, *rows[i].file)) << i;

    runOnMainThread(model->loadMoreChildren(root().string(), workspace));
    // The second page joins the first: 1000 entries and still one row to load more.
    EXPECT_EQ(model->visibleTreeItems().size(), 1001u);
    runOnMainThread(model->loadMoreChildren(root().string(), workspace));
    const auto names = rowNames(*model);
    // The last 205 entries complete the folder, so the load-more row is gone and the count is
    // exactly 1205.
    ASSERT_EQ(names.size(), 1205u);
    EXPECT_EQ(names[0], "d2");
    EXPECT_EQ(names[1], "d10");
    // The two folders take indexes 0 and 1, so f1 is at 2 and f1203 at 1204. This also shows that
    // the pages join without a gap, a repeat or a break in the numeric order.
    for (int i = 1; i <= 1203; ++i)
        ASSERT_EQ(names[static_cast<std::size_t>(i + 1)], "f" + std::to_string(i));
    EXPECT_EQ(model->nextCursor(root().string()), "");

    // Once a folder is complete, neither asking for its next page nor an ordinary load sends a
    // request.
    const std::size_t before = listings();
    runOnMainThread(model->loadNextPage(root().string(), workspace));
    runOnMainThread(model->load(workspace));
    EXPECT_EQ(listings(), before);
    // The forced load starts over: the three pages are replaced by the first one, which gives 501
    // rows again.
    runOnMainThread(model->load(workspace, true));
    EXPECT_EQ(model->visibleTreeItems().size(), 501u);
    EXPECT_FALSE(model->loading());
}

TEST_F(RemoteFileBrowserModelTest, AnEntryListedTwiceShowsOnceWithItsFirstCopy)
{
    write(root() / "a.txt", "12345");
    write(root() / "b.txt");
    // The host's answer gets a second copy of its first entry. The different size makes it
    // possible to tell afterwards which of the two was kept.
    host_->setResponseEdit(v1::Request::kFileList, [](v1::Response& response) {
        auto* page = response.mutable_file_list();
        // An empty page has no entry 0 to copy.
        if (page->entries_size() == 0)
            return;
        v1::FileMetadata copy = page->entries(0);
        copy.set_size(99);
        *page->add_entries() = copy;
    });
    auto workspace = connectedWorkspace();
    auto model = makeModel(project(*workspace));
    runOnMainThread(model->load(workspace));
    const auto rows = model->visibleTreeItems();
    ASSERT_EQ(rowNames(*model), (std::vector<std::string>{"a.txt", "b.txt"}));
    // Five bytes is the size of the file as written; 99 would mean that the later copy had
    // replaced the first.
    EXPECT_EQ(rows[0].file->size, 5u);
}

TEST_F(RemoteFileBrowserModelTest, RestoringLoadsTheRootThenExpandedFoldersShallowestFirstAndStopsAtAMissingOne)
{
    write(root() / "a" / "b" / "c" / "d" / "deep.txt");
    write(root() / "a" / "b" / "in-b.txt");
    auto workspace = connectedWorkspace();
    KelvoRemoteProjectState state = project(*workspace);
    // Deliberately out of order. Below the root, a has depth 1, a/b 2, gone/x/y 3 and a/b/c/d 4,
    // so the missing folder is reached before the deepest one.
    state.expandedDirectories = {root().string(), remote("a/b/c/d"), remote("a"), remote("a/b"), remote("gone/x/y")};
    auto model = makeModel(state);
    runOnMainThread(model->restoreTree(workspace));
    // The four requests are the root, a, a/b and the failing gone/x/y. The restore stops there,
    // which is why a/b/c/d has no children although it exists.
    EXPECT_EQ(listings(), 4u);
    EXPECT_TRUE(model->children(remote("a/b")));
    EXPECT_FALSE(model->children(remote("a/b/c/d")));
    EXPECT_TRUE(model->errorMessage());
    // What was loaded before the failure stays visible. The leading spaces give the depth, and c
    // is a row because a/b was listed, not because c itself was.
    EXPECT_EQ(rowNames(*model), (std::vector<std::string>{"a", " b", "  c", "  in-b.txt"}));
    // Restoring replays a state the owner already has, so it is not reported back as a change.
    EXPECT_TRUE(reports.empty());
}

TEST_F(RemoteFileBrowserModelTest, TogglingAFolderMakesItCurrentAndReportsTheExpansionAfterItsListing)
{
    write(root() / "sub" / "inner.txt");
    write(root() / "file.txt");
    fs::create_symlink(root() / "sub", root() / "link");
    auto workspace = connectedWorkspace();
    auto model = makeModel(project(*workspace));
    runOnMainThread(model->load(workspace));

    // A file and a link are no folders to expand: toggling them changes neither the current folder
    // nor the expansion, even where the link points at a folder.
    runOnMainThread(model->toggle(entry("file.txt", KelvoRemoteFileKind::regular), workspace));
    runOnMainThread(model->toggle(entry("link", KelvoRemoteFileKind::symbolicLink), workspace));
    EXPECT_TRUE(reports.empty());

    runOnMainThread(model->toggle(entry("sub", KelvoRemoteFileKind::directory), workspace));
    // The change of folder is reported first and the expansion second.
    EXPECT_EQ(reports, (std::vector<std::string>{"folder " + remote("sub"), "expanded 1"}));
    EXPECT_EQ(rowNames(*model), (std::vector<std::string>{"sub", " inner.txt", "file.txt", "link"}));
    ASSERT_EQ(model->locations().size(), 2u);
    EXPECT_EQ(model->currentLocation(), (Model::Location{"sub", remote("sub")}));

    // The second toggle collapses the folder but does not leave it: its rows go, while it stays
    // the current location.
    runOnMainThread(model->toggle(entry("sub", KelvoRemoteFileKind::directory), workspace));
    EXPECT_TRUE(model->expandedDirectories().empty());
    EXPECT_EQ(model->currentLocation().path, remote("sub"));
    EXPECT_EQ(rowNames(*model), (std::vector<std::string>{"sub", "file.txt", "link"}));

    // The trail: a location not in it and going up at the root change nothing.
    reports.clear();
    // /tmp is not in the trail, so opening it is ignored. The step up then leads from sub to the
    // root and makes the single report checked below.
    model->open({"elsewhere", "/tmp"});
    model->goUp();
    EXPECT_EQ(model->locations().size(), 1u);
    EXPECT_EQ(reports, std::vector<std::string>{"folder " + root().string()});
    model->goUp();
    model->open(model->locations().front());
    // The second report comes from opening the root's own crumb while it is already current; the
    // step up before it added none.
    EXPECT_EQ(reports.size(), 2u);
}

TEST_F(RemoteFileBrowserModelTest, ChangesOnTheHostListTheCurrentFolderAgainOrShowTheirFailure)
{
    write(root() / "sub" / "moved.txt");
    write(root() / "full" / "kept.txt");
    auto workspace = connectedWorkspace();
    auto model = makeModel(project(*workspace));
    runOnMainThread(model->load(workspace));

    // An empty name is taken as nothing to do, for a new folder as for a rename, and leaves no
    // error.
    runOnMainThread(model->createDirectory("", workspace));
    runOnMainThread(model->rename(entry("sub", KelvoRemoteFileKind::directory), "", workspace));
    EXPECT_FALSE(model->errorMessage());
    runOnMainThread(model->createDirectory("新建", workspace));
    EXPECT_TRUE(fs::is_directory(root() / "新建"));
    // An entry shown under an expanded folder is renamed where it lies.
    runOnMainThread(model->rename(entry("sub/moved.txt", KelvoRemoteFileKind::regular), "renamed.txt", workspace));
    // The new name is joined to the entry's own parent. Joined to the current folder, which is the
    // root here, it would have moved the file out of sub.
    EXPECT_TRUE(fs::exists(root() / "sub" / "renamed.txt"));
    EXPECT_FALSE(fs::exists(root() / "renamed.txt"));
    // The new folder shows without a load by the test, since the change lists the current folder
    // again.
    EXPECT_EQ(rowNames(*model), (std::vector<std::string>{"full", "sub", "新建"}));

    // A folder that holds something is not removed: its content stays and the failure becomes the
    // model's message.
    runOnMainThread(model->remove(entry("full", KelvoRemoteFileKind::directory), workspace));
    EXPECT_TRUE(fs::exists(root() / "full" / "kept.txt"));
    ASSERT_TRUE(model->errorMessage());
    EXPECT_FALSE(model->errorMessage()->empty());
}

TEST_F(RemoteFileBrowserModelTest, AnUploadBatchStopsAtTheFirstFailingFile)
{
    const fs::path local = folder_ / "local";
    write(local / "one.txt", "1");
    write(local / "three.txt", "3");
    auto workspace = connectedWorkspace();
    auto model = makeModel(project(*workspace));
    std::vector<std::string> titles;
    // The model signals each change, progress included, so a title is noted only when it differs
    // from the last one. Signals that come while no transfer is shown are skipped.
    QObject::connect(model.get(), &Model::changed, [&] {
        if (model->transfer() && (titles.empty() || titles.back() != model->transfer()->title))
            titles.push_back(model->transfer()->title);
    });
    // The missing file stands in the middle, so the test sees both what happened before the
    // failure and what was left undone after it.
    runOnMainThread(model->upload({local / "one.txt", local / "missing.txt", local / "three.txt"}, workspace));
    EXPECT_TRUE(fs::exists(root() / "one.txt"));
    EXPECT_FALSE(fs::exists(root() / "three.txt"));
    EXPECT_FALSE(model->transfer());
    EXPECT_TRUE(model->errorMessage());
    // missing.txt was already shown as the running transfer when it failed, and three.txt was not
    // begun.
    EXPECT_EQ(titles, (std::vector<std::string>{"正在上传 one.txt", "正在上传 missing.txt"}));
    // A batch that fails does not list the folder afterwards. The root was not loaded before, so
    // it still has no children here.
    EXPECT_FALSE(model->children(root().string()));

    // An empty batch has nothing to send but still ends with a listing, which brings in the file
    // the failed batch had uploaded.
    runOnMainThread(model->upload({}, workspace));
    EXPECT_EQ(rowNames(*model), std::vector<std::string>{"one.txt"});
}

// A preview that starts and ends while an upload runs leaves the upload's progress shown.
TEST_F(RemoteFileBrowserModelTest, APreviewDuringAnUploadLeavesTheUploadShown)
{
    write(root() / "small.txt", "small");
    const fs::path local = folder_ / "local" / "large.bin";
    // 48 << 20 is 50331648 bytes, enough for the upload to outlast the preview of a five-byte
    // file.
    write(local, std::string(std::size_t(48) << 20, 'x'));
    auto workspace = connectedWorkspace();
    auto model = makeModel(project(*workspace));
    // Starts the upload without waiting for it; its done flag tells later whether it has ended.
    const auto uploading = spawnOnMainThread(model->upload({local}, workspace));
    // Waits for counted progress, so the preview starts while bytes are moving and not while the
    // upload is being prepared.
    ASSERT_TRUE(processEventsUntil([&] { return model->transfer() && model->transfer()->completed > 0; }));
    runOnMainThread(model->preview(remote("small.txt"), workspace));
    ASSERT_TRUE(model->previewURL()) << model->errorMessage().value_or("");
    // Had the upload ended first, the checks below would say nothing about two transfers at once,
    // so the test stops here with that reason.
    ASSERT_FALSE(uploading->done) << "the upload ended before the preview";
    ASSERT_TRUE(model->transfer());
    EXPECT_EQ(model->transfer()->title, "正在上传 large.bin");
    ASSERT_TRUE(processEventsUntil([&] { return uploading->done; }));
    EXPECT_FALSE(model->transfer());
}

// The shown transfer ends when the user cancels it, silently, the waiting files with it.
TEST_F(RemoteFileBrowserModelTest, CancellingTheShownUploadEndsItsBatchSilently)
{
    const fs::path local = folder_ / "local";
    write(local / "large.bin", std::string(std::size_t(48) << 20, 'x'));
    write(local / "next.txt", "next");
    auto workspace = connectedWorkspace();
    auto model = makeModel(project(*workspace));
    // Cancelling while nothing runs must have no effect on the upload that starts next.
    model->cancelTransfer();
    const auto uploading = spawnOnMainThread(model->upload({local / "large.bin", local / "next.txt"}, workspace));
    // The cancel has to meet a file that is partly sent, so some progress is awaited first.
    ASSERT_TRUE(processEventsUntil([&] { return model->transfer() && model->transfer()->completed > 0; }));
    model->cancelTransfer();
    ASSERT_TRUE(processEventsUntil([&] { return uploading->done; }));
    EXPECT_FALSE(model->transfer());
    EXPECT_FALSE(model->errorMessage()) << *model->errorMessage();
    // No part of the cancelled file is left under its final name, and the file waiting behind it
    // was not sent.
    EXPECT_FALSE(fs::exists(root() / "large.bin"));
    EXPECT_FALSE(fs::exists(root() / "next.txt"));

    // The next upload runs as ever.
    runOnMainThread(model->upload({local / "next.txt"}, workspace));
    EXPECT_TRUE(fs::exists(root() / "next.txt"));
}

TEST_F(RemoteFileBrowserModelTest, APreviewDownloadsIntoTheHostsPreviewFolderAndOpensNothing)
{
    write(root() / "picture.png", "png bytes");
    fs::create_directories(root() / "folder");
    auto workspace = connectedWorkspace();
    auto model = makeModel(project(*workspace));
    // A folder cannot be previewed: the request ends without a local file.
    runOnMainThread(model->preview(entry("folder", KelvoRemoteFileKind::directory), workspace));
    EXPECT_FALSE(model->previewURL());

    runOnMainThread(model->preview(remote("picture.png"), workspace));
    ASSERT_TRUE(model->previewURL()) << model->errorMessage().value_or("");
    // The local copy keeps the name it has on the host.
    EXPECT_EQ(model->previewURL()->filename(), "picture.png");
    std::ifstream in(*model->previewURL(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "png bytes");
    EXPECT_FALSE(model->transfer());

    // A file that does not exist ends in an error message, not in a preview.
    runOnMainThread(model->preview(remote("nothing.png"), workspace));
    EXPECT_TRUE(model->errorMessage());
}

TEST_F(RemoteFileBrowserModelTest, GitStatusComesFromTheRepositoryAndAFailureShowsInstead)
{
    ASSERT_TRUE(commitTrackedFile());
    // One changed file and one untracked file, hence the two entries expected in the status.
    write(root() / "tracked.txt", "two");
    write(root() / "sub" / "new.txt");
    auto workspace = connectedWorkspace();
    auto model = makeModel(project(*workspace));
    runOnMainThread(model->refreshGitStatus(workspace));
    ASSERT_TRUE(model->gitStatus()) << model->gitStatusError().value_or("");
    EXPECT_EQ(model->gitStatus()->branch, "main");
    EXPECT_EQ(model->gitStatus()->files.size(), 2u);
    EXPECT_FALSE(model->gitStatusError());

    // A folder in no repository has no status, and that is no failure.
    fs::remove_all(root() / ".git");
    runOnMainThread(model->refreshGitStatus(workspace));
    EXPECT_FALSE(model->gitStatus());
    EXPECT_FALSE(model->gitStatusError()) << model->gitStatusError().value_or("");

    // From here on the host answers a status request with an error, which is distinct from the
    // folder that is in no repository.
    host_->setResponseEdit(v1::Request::kGitStatus, [](v1::Response& response) {
        response.mutable_error()->set_code("git_failed");
        response.mutable_error()->set_message("git status failed");
    });
    runOnMainThread(model->refreshGitStatus(workspace));
    EXPECT_FALSE(model->gitStatus());
    EXPECT_TRUE(model->gitStatusError());
    // Git failures have a message of their own and do not reach the one for file operations.
    EXPECT_FALSE(model->errorMessage());
}

} // namespace
} // namespace kelvo::test
