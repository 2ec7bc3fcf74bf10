// The page of a remote project, offscreen, against a Kelvo test host on loopback QUIC.
#include "RemoteProjectTestSupport.h"

#include <KelvoApp/Hosts/KelvoHostWorkspace.h>
#include <KelvoUI/Projects/KelvoFilePreviewPanel.h>
#include <KelvoUI/Projects/KelvoRemoteFileRow.h>
#include <KelvoUI/Projects/KelvoRemoteFileTabBar.h>
#include <KelvoUI/Projects/KelvoRemoteFileTreeModel.h>
#include <KelvoUI/Projects/KelvoRemoteFilesView.h>
#include <KelvoUI/Projects/KelvoTransferBar.h>
#include <KelvoUI/Style/KelvoTheme.h>
#include <KelvoUI/Viewer/KelvoRemoteTextViewer.h>

#include <QApplication>
#include <QDropEvent>
#include <QImage>
#include <QInputDialog>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include <sys/stat.h>

#include <fstream>

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;

// Puts "-" in place of a separator, so one comparison covers the entries, their order and the
// grouping.
std::vector<QString> menuTexts(QMenu* menu)
{
    std::vector<QString> texts;
    for (QAction* action : menu->actions())
        texts.push_back(action->isSeparator() ? "-" : action->text());
    return texts;
}

// Finds an entry by its exact text, or gives null when the menu has none.
QAction* menuAction(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// Finds a button by the text the user reads, or gives null when the box has none.
QAbstractButton* button(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* candidate : box->buttons()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

// What a button shows of its text: a single '&' marks the next letter as a shortcut and is not
// drawn, "&&" draws one '&'.
QString shownText(const QAbstractButton* button)
{
    QString shown;
    const QString text = button->text();
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Skips the '&' and takes the letter after it as it is: "X&&Y" gives "X&Y" and "X&Y" gives
        // "XY". A '&' at the very end has nothing to mark and is kept.
        if (text[i] == '&' && i + 1 < text.size())
            ++i;
        shown += text[i];
    }
    return shown;
}

// Keeps the workspace beside the view, so a test can act through the one and check the result in
// the other.
class RemoteFilesViewTest : public RemoteProjectTest {
protected:
    // Connects the workspace and opens the view on its project. Tests that use the workspace
    // member call this first, since it is empty until then. The listing arrives later, so they
    // wait for it before they look for rows.
    std::unique_ptr<KelvoRemoteFilesView> showView()
    {
        workspace = connectedWorkspace();
        auto view = std::make_unique<KelvoRemoteFilesView>(workspace, project(*workspace));
        view->resize(900, 600);
        view->show();
        return view;
    }

    // Gives the row's present index, or -1 when the name is not shown. Expanding a folder or
    // listing it again moves the rows, so tests look the index up at each use.
    static int rowOf(KelvoRemoteFilesView& view, const std::string& name)
    {
        for (int row = 0; row < view.treeModel()->rowCount(); ++row) {
            if (view.treeModel()->item(row).file->name() == name)
                return row;
        }
        return -1;
    }

    std::shared_ptr<KelvoHostWorkspace> workspace;
};

TEST(RemoteFileRowTest, IconsBadgesAndCountsFollowKindExtensionAndGitStatus)
{
    const auto row = [](std::string name, KelvoRemoteFileKind kind = KelvoRemoteFileKind::regular) {
        KelvoRemoteFileRow made;
        made.file.nameBytes = std::move(name);
        made.file.kind = kind;
        return made;
    };
    // The extension is compared without regard to case and is what follows the last dot, so
    // "backup.tar.gz" counts as gz. No dot, or nothing after it, gives the plain document. For
    // folders, links and other kinds the name plays no part.
    const std::pair<KelvoRemoteFileRow, const char*> icons[] = {{row("photo.JPG"), "photo"},
        {row("backup.tar.gz"), "archivebox"}, {row("notes.txt"), "doc"}, {row("Makefile"), "doc"}, {row("end."), "doc"},
        {row("main.py"), "doc.text"}, {row("x", KelvoRemoteFileKind::directory), "folder.fill"},
        {row("x", KelvoRemoteFileKind::symbolicLink), "link"}, {row("x", KelvoRemoteFileKind::other), "doc.questionmark"}};
    for (const auto& [drawn, icon] : icons)
        EXPECT_EQ(drawn.icon(), icon) << drawn.file.nameBytes;

    KelvoRemoteFileRow folder = row("src", KelvoRemoteFileKind::directory);
    // Without a badge of its own, a folder shows how many entries below it have changed, in the
    // warning colour.
    folder.changedDescendantCount = 3;
    EXPECT_EQ(folder.trailingMark(), "3");
    EXPECT_EQ(folder.trailingColor(), KelvoTheme::warning());
    // The folder's own badge wins over the count, both in the text and in the colour.
    folder.gitBadge = "A";
    EXPECT_EQ(folder.trailingMark(), "A");
    EXPECT_EQ(folder.trailingColor(), KelvoTheme::success());
    folder.gitBadge.reset();
    // A count below zero draws nothing instead of "-1".
    folder.changedDescendantCount = -1;
    EXPECT_EQ(folder.trailingMark(), "");
    // The comparison minds case: "A" gives the success colour above, while "a" falls through to
    // the warning colour that "M" has.
    const std::pair<const char*, QColor> colours[] = {{"?", KelvoTheme::success()}, {"D", QColor(Qt::red)},
        {"U", QColor(Qt::red)}, {"M", KelvoTheme::warning()}, {"a", KelvoTheme::warning()}};
    for (const auto& [badge, colour] : colours)
        EXPECT_EQ(KelvoRemoteFileRow::gitStatusColor(badge), colour) << badge;
}

TEST(RemoteFilesViewValuesTest, TheSidebarWidthIsStoredInsideItsRangeWhenItMovedAPoint)
{
    // The columns are the reported width, the stored width and what to store, where no value means
    // leave it alone. Both ends of 200 to 480 belong to the range. From 260, a width of 260.9
    // moved by less than a point and is ignored, while 261 moved by one and is stored. A NaN is
    // not stored either.
    const std::tuple<double, double, std::optional<double>> cases[] = {{199.9, 260, std::nullopt},
        {480.1, 260, std::nullopt}, {200, 260, 200.0}, {480, 260, 480.0}, {260.9, 260, std::nullopt}, {261, 260, 261.0},
        {std::nan(""), 260, std::nullopt}};
    for (const auto& [reported, stored, expected] : cases)
        EXPECT_EQ(KelvoRemoteFilesView::widthToStore(reported, stored), expected) << reported;

    KelvoGitRepositoryStatus status;
    status.branch = "feature";
    // Five digits show that the count is written without a separator for thousands.
    status.files.resize(12345);
    EXPECT_EQ(KelvoRemoteFilesView::gitBranchText(status), "feature");
    EXPECT_EQ(KelvoRemoteFilesView::changedFilesText(status), "12345 个更改");
    // The branch name is still set here, and the detached state takes precedence over it.
    status.isDetached = true;
    status.files.clear();
    EXPECT_EQ(KelvoRemoteFilesView::gitBranchText(status), "Detached HEAD");
    EXPECT_EQ(KelvoRemoteFilesView::changedFilesText(status), "0 个更改");
}

TEST_F(RemoteFilesViewTest, TheTreeShowsPagesLoadMoreRowsAndGitMarks)
{
    // Ten more than the 500 entries of a page, so the folder needs a second page.
    for (int i = 0; i < 510; ++i)
        write(root() / "many" / ("n" + std::to_string(i)));
    ASSERT_TRUE(commitTrackedFile());
    write(root() / "tracked.txt", "two");
    auto view = showView();
    // The Git status and the listing arrive independently, so both are awaited before the rows and
    // their marks are checked.
    ASSERT_TRUE(processEventsUntil([&] { return view->model()->gitStatus() && view->treeContent() == "tree"; }));
    // Git lists every untracked file on its own.
    EXPECT_EQ(view->gitBarText(), "main 511 个更改");
    EXPECT_FALSE(view->gitBar()->isHidden());
    // Branch names and Git's messages come from the host.
    for (auto* label : view->gitBar()->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText);

    auto* tree = view->treeModel();
    const int many = rowOf(*view, "many");
    const int tracked = rowOf(*view, "tracked.txt");
    ASSERT_GE(many, 0);
    EXPECT_EQ(tree->fileRow(tracked).gitBadge, "M");
    // The count comes from the Git status alone: the folder has not been expanded, so none of its
    // children has been listed yet.
    EXPECT_EQ(tree->fileRow(many).changedDescendantCount, 510);
    EXPECT_EQ(tree->fileRow(many).trailingMark(), "510");

    view->activate(many);
    // The folder is shown as expanded with its first page, which alone brings 500 rows.
    ASSERT_TRUE(processEventsUntil([&] { return tree->rowCount() > 500; }));
    EXPECT_TRUE(tree->fileRow(many).expanded);
    // Found by its kind, since it stands neither first nor last: with the folder at row 0 its
    // children take rows 1 to 500, this row is 501 and tracked.txt follows at 502.
    int loadMore = -1;
    for (int row = 0; row < tree->rowCount(); ++row) {
        if (tree->item(row).kind == KelvoRemoteFileBrowserModel::TreeItem::Kind::loadMore)
            loadMore = row;
    }
    ASSERT_GE(loadMore, 0);
    // The row belongs to the children of the folder, so it is indented like them.
    EXPECT_EQ(tree->item(loadMore).depth, 1);
    EXPECT_EQ(tree->data(tree->index(loadMore), Qt::DisplayRole).toString(), "加载更多");
    EXPECT_EQ(tree->item(loadMore + 1).file->name(), "tracked.txt");
    view->activate(loadMore);
    // The row keeps its place while the page is under way, so the same index serves for the checks
    // of its busy state.
    ASSERT_TRUE(processEventsUntil([&] { return tree->data(tree->index(loadMore), KelvoRemoteFileTreeModel::busyRole).toBool(); }));
    EXPECT_EQ(tree->data(tree->index(loadMore), Qt::DisplayRole).toString(), "正在加载…");
    // A row that is not enabled cannot be chosen a second time while its page is loading.
    EXPECT_FALSE(tree->flags(tree->index(loadMore)) & Qt::ItemIsEnabled);
    ASSERT_TRUE(processEventsUntil([&] { return view->model()->children(remote("many"))->size() == 510; }));
    for (int row = 0; row < tree->rowCount(); ++row)
        EXPECT_NE(tree->item(row).kind, KelvoRemoteFileBrowserModel::TreeItem::Kind::loadMore);
    // The tree view follows the model row for row.
    EXPECT_EQ(view->tree()->model()->rowCount(), tree->rowCount());
    // The view passes expansion and current folder on to the workspace's project, from which a
    // later view can restore them.
    EXPECT_EQ(workspace->remoteProject(view->projectID())->expandedDirectories, std::set<std::string>{remote("many")});
    EXPECT_EQ(workspace->remoteProject(view->projectID())->currentDirectory, remote("many"));
}

TEST_F(RemoteFilesViewTest, TheToolbarFollowsTheTrailTheListingAndARunningTransfer)
{
    write(root() / "sub" / "inner.txt");
    const fs::path local = folder_ / "local" / "big.bin";
    // 24 MiB, so that the transfer lasts long enough for the toolbar to be examined while it runs.
    write(local, std::string(24 * 1024 * 1024, 'b'));
    auto view = showView();
    ASSERT_TRUE(processEventsUntil([&] { return view->treeContent() == "tree"; }));
    EXPECT_FALSE(view->goUpButton()->isEnabled());
    EXPECT_TRUE(view->reloadButton()->isEnabled());
    ASSERT_EQ(view->breadcrumbButtons().size(), 1u);
    EXPECT_EQ(view->breadcrumbButtons()[0]->text(), "project");
    // The folder is in no repository, so the bar stays hidden unless there is a Git error to show.
    EXPECT_TRUE(view->gitBar()->isHidden() || view->model()->gitStatusError());

    view->activate(rowOf(*view, "sub"));
    ASSERT_TRUE(processEventsUntil([&] { return view->breadcrumbButtons().size() == 2; }));
    EXPECT_TRUE(view->goUpButton()->isEnabled());
    EXPECT_EQ(view->breadcrumbButtons()[1]->text(), "sub");
    // The crumb of the current folder is marked by a property, and the mark moves on to the new
    // folder.
    EXPECT_TRUE(view->breadcrumbButtons()[1]->property("current").toBool());
    EXPECT_FALSE(view->breadcrumbButtons()[0]->property("current").toBool());

    // No target is given: the upload goes into the current folder, which is sub, as the file size
    // checked below confirms.
    view->upload({local});
    ASSERT_TRUE(processEventsUntil([&] { return view->model()->transfer().has_value(); }));
    // A running transfer disables going up, reloading, making a folder and uploading. The crumbs
    // stay usable.
    EXPECT_FALSE(view->goUpButton()->isEnabled());
    EXPECT_FALSE(view->reloadButton()->isEnabled());
    EXPECT_FALSE(view->newFolderButton()->isEnabled());
    EXPECT_FALSE(view->uploadButton()->isEnabled());
    EXPECT_TRUE(view->breadcrumbButtons()[0]->isEnabled());
    EXPECT_FALSE(view->transferBar()->isHidden());
    EXPECT_EQ(view->transferBar()->titleText(), "正在上传 big.bin");
    // The bar hides and the buttons return when the transfer ends. The new row needs a listing
    // from the host after that, so it has its own wait further down.
    ASSERT_TRUE(processEventsUntil([&] { return !view->model()->transfer(); }));
    EXPECT_TRUE(view->transferBar()->isHidden());
    EXPECT_TRUE(view->uploadButton()->isEnabled());
    EXPECT_EQ(fs::file_size(root() / "sub" / "big.bin"), 24u * 1024 * 1024);
    ASSERT_TRUE(processEventsUntil([&] { return rowOf(*view, "big.bin") >= 0; }));

    // Back at the root, so that the new folder is made there and not in sub.
    view->breadcrumbButtons()[0]->click();
    EXPECT_EQ(view->model()->locations().size(), 1u);
    view->newFolderButton()->click();
    // The click returns with the dialog open, so the test can fill it in and accept it in the
    // lines that follow.
    ASSERT_TRUE(view->nameDialog());
    EXPECT_EQ(view->nameDialog()->windowTitle(), "新建文件夹");
    EXPECT_EQ(view->nameDialog()->textValue(), "");
    view->nameDialog()->setTextValue("made");
    view->nameDialog()->accept();
    ASSERT_TRUE(processEventsUntil([&] { return rowOf(*view, "made") >= 0; }));
    EXPECT_TRUE(fs::is_directory(root() / "made"));
}

// The transfer bar's button ends the running upload, silently, and gives the toolbar back.
TEST_F(RemoteFilesViewTest, TheTransferBarCancelsTheRunningUpload)
{
    const fs::path local = folder_ / "local" / "huge.bin";
    write(local, std::string(std::size_t(48) << 20, 'h'));
    auto view = showView();
    // The folder holds nothing, so the content does not become "tree"; the end of "loading" is
    // what can be awaited.
    ASSERT_TRUE(processEventsUntil([&] { return view->treeContent() != "loading"; }));
    view->upload({local});
    // Waits until some bytes are counted, so the button interrupts a transfer that is truly under
    // way.
    ASSERT_TRUE(processEventsUntil([&] { return view->model()->transfer() && view->model()->transfer()->completed > 0; }));
    view->transferBar()->cancelButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return !view->model()->transfer(); }));
    EXPECT_TRUE(view->transferBar()->isHidden());
    EXPECT_TRUE(view->uploadButton()->isEnabled());
    // A cancel the user asked for is not reported as a failure, and the file is not left on the
    // host under its name.
    EXPECT_FALSE(view->model()->errorMessage());
    EXPECT_FALSE(fs::exists(root() / "huge.bin"));
}

// Files dropped while an upload runs wait for it; the toolbar comes back once the last is up.
TEST_F(RemoteFilesViewTest, ADropDuringAnUploadWaitsForIt)
{
    const fs::path big = folder_ / "local" / "big.bin";
    const fs::path small = folder_ / "local" / "small.txt";
    write(big, std::string(24 * 1024 * 1024, 'b'));
    write(small, "small");
    // Gives the folder one row, so that its content becomes "tree" and the test can wait for that.
    write(root() / "kept.txt", "kept");
    auto view = showView();
    ASSERT_TRUE(processEventsUntil([&] { return view->treeContent() == "tree"; }));
    view->upload({big});
    ASSERT_TRUE(processEventsUntil([&] { return view->model()->transfer().has_value(); }));

    // The events keep a pointer to this data and do not copy it, so it has to outlive both of
    // them.
    QMimeData dropped;
    dropped.setUrls({QUrl::fromLocalFile(QString::fromStdString(small.string()))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &enter);
    // A drag must be accepted on entering before a drop can follow, so the order is the one a real
    // drag has.
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &drop);
    // The drop is accepted at once, although its upload has to wait for the running one.
    EXPECT_TRUE(drop.isAccepted());

    // The button was disabled by the first transfer. That it is enabled again stands for the end
    // of both, which the checks below confirm.
    ASSERT_TRUE(processEventsUntil([&] { return view->uploadButton()->isEnabled(); }));
    EXPECT_FALSE(view->model()->transfer());
    // The existence is tested first because file_size throws for a missing file. The full size
    // shows that the first upload was finished and not cut short by the drop.
    EXPECT_TRUE(fs::exists(root() / "big.bin") && fs::file_size(root() / "big.bin") == 24u * 1024 * 1024)
        << "the toolbar came back before the first upload ended";
    EXPECT_TRUE(fs::exists(root() / "small.txt"));
    ASSERT_TRUE(processEventsUntil([&] { return rowOf(*view, "big.bin") >= 0 && rowOf(*view, "small.txt") >= 0; }));
}

// A drag of links to no local file is refused on entering, so its source keeps what it offered.
TEST_F(RemoteFilesViewTest, ADropOfNoLocalFileIsRefused)
{
    write(root() / "kept.txt", "kept");
    auto view = showView();
    ASSERT_TRUE(processEventsUntil([&] { return view->treeContent() == "tree"; }));

    QMimeData dropped;
    dropped.setUrls({QUrl("https://example.com/file.txt")});
    // A move is offered here: a source that saw it accepted could delete what it had handed over.
    QDragEnterEvent enter(QPoint(10, 10), Qt::MoveAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &enter);
    EXPECT_FALSE(enter.isAccepted());
    // The drop is sent although the drag was refused, which a real drag would not do. It shows
    // that the drop handler checks the links for itself.
    QDropEvent drop(QPointF(10, 10), Qt::MoveAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &drop);
    EXPECT_FALSE(drop.isAccepted());
    EXPECT_FALSE(view->model()->transfer());
}

// The file sidebar is narrow: the trail keeps the current folder, where uploads go, in sight.
TEST_F(RemoteFilesViewTest, TheTrailShowsTheCurrentFolderInANarrowSidebar)
{
    fs::create_directories(root() / "a-long-folder-name" / "another-long-folder-name");
    auto view = showView();
    ASSERT_TRUE(processEventsUntil([&] { return view->treeContent() == "tree"; }));
    // One step down is enough: the project's crumb and this long one together need more room than
    // the trail has.
    view->activate(rowOf(*view, "a-long-folder-name"));
    ASSERT_TRUE(processEventsUntil([&] { return view->breadcrumbButtons().size() == 2; }));
    // The trail scrolls once its layout has settled, which takes longer on a loaded machine.
    const auto currentCrumbInSight = [&] {
        QPushButton* current = view->breadcrumbButtons().back();
        // The crumb sits in the trail's content widget, whose parent is the viewport that cuts it.
        // Mapping needs an ancestor of the button, and this is the one whose edges count.
        QWidget* viewport = current->parentWidget()->parentWidget();
        const int left = current->mapTo(viewport, QPoint(0, 0)).x();
        // Just the start of the crumb must be in sight; a long name may run past the right edge.
        return left >= 0 && left < viewport->width();
    };
    EXPECT_TRUE(processEventsUntil(currentCrumbInSight)) << "the current folder's crumb starts outside the trail";
}

// A short folder name fits the narrow trail whole: the crumb is as wide as its name, not as a
// push button's least width, which centred the name where the trail cut it ("proje").
TEST_F(RemoteFilesViewTest, TheTrailShowsAShortFolderNameWhole)
{
    fs::create_directories(root() / "sub");
    auto view = showView();
    ASSERT_TRUE(processEventsUntil([&] { return view->treeContent() == "tree"; }));
    // Measures the name and not the button. The text is centred, so in a button 80 wide a name 30
    // wide starts at (80 - 30) / 2 = 25. Both that start and the end at 55 must lie inside the
    // viewport.
    const auto currentNameShown = [&] {
        QPushButton* current = view->breadcrumbButtons().back();
        QWidget* viewport = current->parentWidget()->parentWidget();
        const int nameWidth = current->fontMetrics().horizontalAdvance(current->text());
        const int left = current->mapTo(viewport, QPoint((current->width() - nameWidth) / 2, 0)).x();
        return nameWidth < viewport->width() && left >= 0 && left + nameWidth <= viewport->width();
    };
    // Tried again until it holds, since the trail takes its final position after the layout has
    // settled.
    EXPECT_TRUE(processEventsUntil(currentNameShown)) << "the project's crumb is cut";
    view->activate(rowOf(*view, "sub"));
    ASSERT_TRUE(processEventsUntil([&] { return view->breadcrumbButtons().size() == 2; }));
    EXPECT_TRUE(processEventsUntil(currentNameShown)) << "the folder's crumb is cut";
}

TEST_F(RemoteFilesViewTest, RowsOpenTextAsTabsPreviewOtherFilesAndOfferTheirMenus)
{
    write(root() / "notes.md", "# title\n");
    write(root() / "image.png", "png");
    fs::create_directories(root() / "folder");
    auto view = showView();
    ASSERT_TRUE(processEventsUntil([&] { return view->treeContent() == "tree"; }));

    // The menu is a child of the view but owned here. Being declared after the view it is
    // destroyed first, which takes it out of the view's children, so it is not deleted twice.
    const std::unique_ptr<QMenu> folderMenu(view->makeRowMenu(rowOf(*view, "folder"), view.get()));
    EXPECT_EQ(menuTexts(folderMenu.get()), (std::vector<QString>{"展开", "重命名", "-", "删除"}));
    // The first entry depends on the file: text opens read-only in a tab, while an image is
    // offered as a preview.
    EXPECT_EQ(menuTexts(std::unique_ptr<QMenu>(view->makeRowMenu(rowOf(*view, "notes.md"), view.get())).get())[0], "只读打开");
    const std::unique_ptr<QMenu> imageMenu(view->makeRowMenu(rowOf(*view, "image.png"), view.get()));
    EXPECT_EQ(menuTexts(imageMenu.get())[0], "预览");

    view->activate(rowOf(*view, "notes.md"));
    // Activating a file that is already open selects its tab again and does not open a second one.
    view->activate(rowOf(*view, "notes.md"));
    const auto* project = workspace->remoteProject(view->projectID());
    ASSERT_EQ(project->openFiles.size(), 1u);
    EXPECT_EQ(project->selectedFilePath, remote("notes.md"));
    ASSERT_TRUE(view->viewer());
    // The tab and its viewer exist at once, while the text comes from the host and lands in the
    // cache later.
    ASSERT_TRUE(processEventsUntil([&] { return workspace->remoteTextCache().document(remote("notes.md")); }));

    view->activate(rowOf(*view, "image.png"));
    ASSERT_TRUE(processEventsUntil([&] { return view->model()->previewURL().has_value(); }));
    // The preview did not add a tab: notes.md is still the one open file.
    EXPECT_EQ(workspace->remoteProject(view->projectID())->openFiles.size(), 1u);
    // The panel shows the image here; closing it clears the preview.
    ASSERT_TRUE(processEventsUntil([&] { return view->previewPanel() != nullptr; }));
    EXPECT_EQ(view->previewPanel()->kind(), KelvoFilePreviewPanel::Kind::image);
    view->previewPanel()->reject();
    // Closing the panel also clears the model's preview, so the same file can be asked for again.
    ASSERT_TRUE(processEventsUntil([&] { return !view->model()->previewURL() && !view->previewPanel(); }));

    // The menu was made before the files were opened and still acts on its folder.
    menuAction(folderMenu.get(), "删除")->trigger();
    ASSERT_TRUE(view->deleteConfirmation());
    EXPECT_EQ(view->deleteConfirmation()->text(), "删除 folder？");
    EXPECT_EQ(view->deleteConfirmation()->textFormat(), Qt::PlainText);
    EXPECT_EQ(view->deleteConfirmation()->informativeText(), "只能删除空文件夹。");
    // Choosing the entry only asks; the folder stays on the host until the box is confirmed.
    EXPECT_TRUE(fs::exists(root() / "folder"));
    button(view->deleteConfirmation(), "删除")->click();
    ASSERT_TRUE(processEventsUntil([&] { return rowOf(*view, "folder") < 0; }));
    EXPECT_FALSE(fs::exists(root() / "folder"));

    // A failure shows in the alert, and "好" clears it.
    write(root() / "full" / "kept.txt");
    // The folder was written behind the model's back. The forced load is needed because an
    // ordinary one leaves a complete listing as it is.
    runOnMainThread(view->model()->load(workspace, true));
    ASSERT_TRUE(processEventsUntil([&] { return rowOf(*view, "full") >= 0; }));
    // Copied out of the tree, so the entry does not depend on rows that may change while the
    // removal runs.
    KelvoRemoteFile full = *view->treeModel()->item(rowOf(*view, "full")).file;
    // The host refuses because the folder holds a file, which gives the alert a real failure to
    // show.
    runOnMainThread(view->model()->remove(full, workspace));
    ASSERT_TRUE(view->errorAlert());
    EXPECT_EQ(view->errorAlert()->text(), "文件操作失败");
    EXPECT_EQ(view->errorAlert()->informativeText().toStdString(), *view->model()->errorMessage());
    // A server's message that looks like markup shows as typed.
    view->model()->setErrorMessage("<b>denied</b>");
    EXPECT_TRUE(view->errorAlert()->informativeText().contains("&lt;b&gt;denied"));
    // The alert and the model share one message: closing the alert clears it there too.
    button(view->errorAlert(), "好")->click();
    EXPECT_FALSE(view->model()->errorMessage());
}

// Each dialog frees itself when it closes; the next one of its kind opens on a clean slate.
TEST_F(RemoteFilesViewTest, EachDialogOpensAgainAfterTheLastOneClosed)
{
    fs::create_directories(root() / "folder");
    auto view = showView();
    ASSERT_TRUE(processEventsUntil([&] { return rowOf(*view, "folder") >= 0; }));
    const std::unique_ptr<QMenu> folderMenu(view->makeRowMenu(rowOf(*view, "folder"), view.get()));
    // Each pair holds the step that opens a dialog and the accessor that finds it. The last two
    // reuse one menu, so its entries must work more than once.
    const std::vector<std::pair<std::function<void()>, std::function<QDialog*()>>> dialogs = {
        {[&] { view->newFolderButton()->click(); }, [&] { return view->nameDialog(); }},
        {[&] { menuAction(folderMenu.get(), "重命名")->trigger(); }, [&] { return view->nameDialog(); }},
        {[&] { menuAction(folderMenu.get(), "删除")->trigger(); }, [&] { return view->deleteConfirmation(); }},
    };
    for (const auto& [show, shown] : dialogs) {
        // The second round is the one that matters: it opens a new dialog after the first has been
        // freed.
        for (int round = 0; round < 2; ++round) {
            show();
            ASSERT_TRUE(shown());
            shown()->reject();
            // Deletion by deleteLater waits for the event loop. Sending the deferred deletes here
            // carries it out before the pointer is checked.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // The accessor must give null by now, not the address of the freed dialog.
            EXPECT_EQ(shown(), nullptr) << "a closed dialog is still referenced in round " << round;
        }
    }
    // Both delete boxes were rejected, so the folder is still there.
    EXPECT_TRUE(fs::exists(root() / "folder"));
}

// A tab's menu stays open, and acts, while the tabs are rebuilt under it.
TEST_F(RemoteFilesViewTest, ATabMenuOutlivesARebuildOfTheTabs)
{
    for (const char* name : {"a.txt", "b.txt"})
        write(root() / name, name);
    auto view = showView();
    const KelvoUUID id = view->projectID();
    workspace->openRemoteFile(id, remote("a.txt"));
    QWidget* tab = view->tabBar()->tabs()[0];
    // Stands in for a right click on the tab. The menu opens as a popup without blocking, so the
    // test finds it as the application's active popup.
    emit tab->customContextMenuRequested(QPoint(4, 4));
    // This pointer turns null when the menu is deleted, which is how the test notices whether a
    // rebuild took the menu with it.
    QPointer<QMenu> menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_TRUE(menu);
    workspace->openRemoteFile(id, remote("b.txt"));
    // Carries out the deferred deletion of the replaced tabs now, so their children would be gone
    // before the next check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(menu) << "the rebuild deleted the open menu";
    // The menu was opened for a.txt and still refers to it: b.txt, opened since, is the tab that
    // gets closed.
    menuAction(menu, "关闭其他")->trigger();
    menu->close();
    ASSERT_EQ(view->tabBar()->tabs().size(), 1u);
    EXPECT_EQ(workspace->remoteProject(id)->openFiles[0].path, remote("a.txt"));
}

// The tabs are built again only when the open files change: a new selection, a scroll
// position or a folder of the project leaves them in place.
TEST_F(RemoteFilesViewTest, TabsStayInPlaceUntilTheOpenFilesChange)
{
    for (const char* name : {"a.txt", "b.txt"})
        write(root() / name, name);
    auto view = showView();
    const KelvoUUID id = view->projectID();
    for (const char* name : {"a.txt", "b.txt"})
        workspace->openRemoteFile(id, remote(name));
    // These are the widgets themselves, so comparing the lists later shows whether the same tabs
    // are still in place, not just tabs with equal titles.
    const auto built = view->tabBar()->tabs();
    ASSERT_EQ(built.size(), 2u);
    // b.txt was opened last and is selected, so this is a real change of selection.
    workspace->selectRemoteFile(id, remote("a.txt"));
    for (int line = 1; line <= 20; ++line)
        workspace->updateRemoteFilePosition(id, remote("a.txt"), line);
    // Sets the folder the project is already in, which still must not touch the tabs.
    workspace->updateRemoteProjectDirectory(id, workspace->remoteProject(id)->rootPath);
    EXPECT_EQ(view->tabBar()->tabs(), built);
    // The selection moved to the first tab on the existing widgets.
    EXPECT_TRUE(view->tabBar()->isSelectedTab(built[0]));
    EXPECT_FALSE(view->tabBar()->isSelectedTab(built[1]));
    // Closing a file changes the list of open files, so the tabs are built again. The old pointers
    // are not used after this.
    workspace->closeRemoteFile(id, remote("b.txt"));
    ASSERT_EQ(view->tabBar()->tabs().size(), 1u);
    EXPECT_TRUE(view->tabBar()->isSelectedTab(view->tabBar()->tabs()[0]));
}

TEST_F(RemoteFilesViewTest, FileTabsSelectCloseAndOfferTheirMenu)
{
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        write(root() / name, name);
    auto view = showView();
    const KelvoUUID id = view->projectID();
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        workspace->openRemoteFile(id, remote(name));
    auto tabs = view->tabBar()->tabs();
    ASSERT_EQ(tabs.size(), 3u);
    // Opening a file selects it, so the last one opened has the selected tab.
    EXPECT_TRUE(view->tabBar()->isSelectedTab(tabs[2]));
    EXPECT_FALSE(view->tabBar()->isSelectedTab(tabs[0]));
    EXPECT_EQ(tabs[0]->findChild<QPushButton*>("title")->text(), "a.txt");

    tabs[0]->findChild<QPushButton*>("title")->click();
    EXPECT_EQ(workspace->remoteProject(id)->selectedFilePath, remote("a.txt"));
    std::unique_ptr<QMenu> last(view->tabBar()->makeMenu(remote("c.txt"), view.get()));
    EXPECT_EQ(menuTexts(last.get()), (std::vector<QString>{"重新加载", "-", "关闭", "关闭其他", "关闭右侧标签"}));
    // c.txt is the last tab, so there is nothing to its right to close.
    EXPECT_FALSE(menuAction(last.get(), "关闭右侧标签")->isEnabled());
    // Kept for use further down, after one of the tabs has been closed.
    std::unique_ptr<QMenu> first(view->tabBar()->makeMenu(remote("a.txt"), view.get()));
    EXPECT_TRUE(menuAction(first.get(), "关闭右侧标签")->isEnabled());

    // Closes b.txt, which is not the selected file, so the selection stays on a.txt.
    view->tabBar()->tabs()[1]->findChild<QPushButton*>("close")->click();
    EXPECT_EQ(view->tabBar()->tabs().size(), 2u);
    EXPECT_EQ(workspace->remoteProject(id)->selectedFilePath, remote("a.txt"));
    // The menu was built while three tabs were open and acts on those open now: c.txt goes and
    // a.txt stays.
    menuAction(first.get(), "关闭其他")->trigger();
    ASSERT_EQ(view->tabBar()->tabs().size(), 1u);
    std::unique_ptr<QMenu> only(view->tabBar()->makeMenu(remote("a.txt"), view.get()));
    EXPECT_FALSE(menuAction(only.get(), "关闭右侧标签")->isEnabled());
    // With a single tab left, closing the others is still offered, while closing those to the
    // right is not.
    EXPECT_TRUE(menuAction(only.get(), "关闭其他")->isEnabled());
    menuAction(only.get(), "关闭")->trigger();
    EXPECT_TRUE(view->tabBar()->tabs().empty());
    // Without an open file there is no viewer either.
    EXPECT_FALSE(view->viewer());
}

// Names chosen by the host show as they are, and a '&' in them makes no keyboard shortcut.
TEST_F(RemoteFilesViewTest, HostNamesShowVerbatimAndMakeNoShortcut)
{
    write(root() / "X&Y" / "a&b.c");
    write(root() / "X&Y" / "other.txt");
    // A folder inside X&Y makes it possible to go one level deeper, so that X&Y becomes an earlier
    // crumb and not the current one.
    write(root() / "X&Y" / "in" / "x");
    auto view = showView();
    ASSERT_TRUE(processEventsUntil([&] { return rowOf(*view, "X&Y") >= 0; }));
    view->activate(rowOf(*view, "X&Y"));
    ASSERT_TRUE(processEventsUntil([&] { return rowOf(*view, "in") >= 0; }));
    view->activate(rowOf(*view, "in"));
    ASSERT_TRUE(processEventsUntil([&] { return view->breadcrumbButtons().size() == 3; }));
    // The drawn text is compared, not the button's own, which has to hold the '&' doubled for it
    // to be drawn.
    EXPECT_EQ(shownText(view->breadcrumbButtons()[1]).toStdString(), "X&Y");
    EXPECT_TRUE(QKeySequence::mnemonic(view->breadcrumbButtons()[1]->text()).isEmpty());

    const KelvoUUID id = view->projectID();
    workspace->openRemoteFile(id, remote("X&Y/a&b.c"));
    workspace->openRemoteFile(id, remote("X&Y/other.txt"));
    // Gives null until both tabs are built and the first one's title is visible, so it serves both
    // as the condition to wait for and as the lookup afterwards.
    const auto shownTitle = [&]() -> QPushButton* {
        const auto tabs = view->tabBar()->tabs();
        auto* title = tabs.size() == 2 ? tabs[0]->findChild<QPushButton*>("title") : nullptr;
        return title && title->isVisible() ? title : nullptr;
    };
    ASSERT_TRUE(processEventsUntil([&] { return shownTitle(); }));
    const QPushButton* title = shownTitle();
    EXPECT_EQ(shownText(title).toStdString(), "a&b.c");
    EXPECT_TRUE(QKeySequence::mnemonic(title->text()).isEmpty());
    // A shortcut presses its button at once and clicks it a moment later; the buttons of earlier
    // rebuilds go first, or the shortcut would be ambiguous.
    ASSERT_TRUE(processEventsUntil([&] { return view->breadcrumbButtons()[1]->isVisible(); }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Shortcuts act in the active window, so without this the key presses could pass the test by
    // reaching nothing.
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    // Taken as a marker, the '&' in "a&b.c" would make Alt+B the tab's shortcut, and the one in
    // "X&Y" would make Alt+Y the crumb's.
    QTest::keyClick(view.get(), Qt::Key_B, Qt::AltModifier);
    EXPECT_FALSE(title->isDown()) << "Alt+B pressed the tab";
    QTest::keyClick(view.get(), Qt::Key_Y, Qt::AltModifier);
    EXPECT_FALSE(view->breadcrumbButtons()[1]->isDown()) << "Alt+Y pressed the breadcrumb";
}

// What the preview panel does with each kind of downloaded file.
TEST(FilePreviewPanel, ShowsImagesAndTextsAndHandsOnlyHarmlessKindsToTheDesktop)
{
    // The process number in the name keeps runs at the same time out of each other's folder.
    const fs::path folder = fs::temp_directory_path() / ("kelvo-preview-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    // A shared pointer calls its deleter even when it holds null, so the folder is removed on
    // leaving the test, also when a failed ASSERT returns early.
    std::shared_ptr<void> cleanup(nullptr, [&](void*) { fs::remove_all(folder); });
    // An unusual small size that can be recognised later in the panel's pixmap.
    QImage picture(4, 3, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(QString::fromStdString((folder / "photo.png").string())));
    // The stream is a temporary: it is closed at the end of the statement, so the content is on
    // disk before a panel reads it.
    std::ofstream(folder / "notes.md") << "# Notes\n";
    std::ofstream(folder / "build.sh") << "#!/bin/sh\necho built\n";
    std::ofstream(folder / "launcher.desktop") << "[Desktop Entry]\nType=Application\nExec=sh\n";
    std::ofstream(folder / "report.pdf") << "%PDF-1.4\n";
    // A real program whose name has no extension, so the name says nothing about its kind.
    fs::copy_file("/bin/true", folder / "tool");
    // Kinds a default application runs or installs, whatever their mode: a jar is a zip.
    const std::string zip("PK\x03\x04\x14\0\0\0\x08\0", 10);
    // The prefix was built with its length of 10, because the zero bytes in it would otherwise end
    // the string early.
    std::ofstream(folder / "app.jar") << zip << "META-INF/MANIFEST.MF";
    std::ofstream(folder / "setup.msi") << std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    std::ofstream(folder / "tool.deb") << "!<arch>\ndebian-binary   ";
    std::ofstream(folder / "install.run") << "#!/bin/sh\n";
    std::ofstream(folder / "start.bat") << "@echo off\r\n";
    std::ofstream(folder / "script.ps1") << "Write-Host hi\r\n";
    // A name that lies about its content.
    std::ofstream(folder / "invoice.pdf") << zip << "META-INF/MANIFEST.MF";
    // The extension promises text, but the first line makes it a script, and that decides.
    std::ofstream(folder / "readme.txt") << "#!/bin/sh\nrm -rf ~\n";
    // A program under the name of a sound file. It is stripped of its execute permission next, so
    // the mode cannot be the reason it is withheld.
    fs::copy_file("/bin/true", folder / "song.mp3");
    ::chmod((folder / "song.mp3").c_str(), 0600);

    using Kind = KelvoFilePreviewPanel::Kind;
    // The name alone does not settle the kind: report.pdf is handed on while invoice.pdf is
    // withheld, and notes.md is shown as text while readme.txt is not.
    const std::vector<std::pair<std::string, Kind>> cases{
        {"photo.png", Kind::image},
        {"notes.md", Kind::text},
        {"build.sh", Kind::withheld},
        {"launcher.desktop", Kind::withheld},
        {"report.pdf", Kind::external},
        {"tool", Kind::withheld},
        {"app.jar", Kind::withheld},
        {"setup.msi", Kind::withheld},
        {"tool.deb", Kind::withheld},
        {"install.run", Kind::withheld},
        {"start.bat", Kind::withheld},
        {"script.ps1", Kind::withheld},
        {"invoice.pdf", Kind::withheld},
        {"readme.txt", Kind::withheld},
        {"song.mp3", Kind::withheld},
    };
    for (const auto& [name, kind] : cases) {
        KelvoFilePreviewPanel panel(folder / name);
        EXPECT_EQ(panel.kind(), kind) << name;
        // The button that hands a file to the desktop exists for the external kind alone. Images
        // and texts are shown in the panel, and withheld files get no such button.
        EXPECT_EQ(panel.openButton() != nullptr, kind == Kind::external) << name;
        // A withheld file is not met with an empty panel: a label tells the user why it is not
        // opened.
        if (kind == Kind::withheld) {
            auto* reason = panel.findChild<QLabel*>(QStringLiteral("previewLocation"));
            ASSERT_TRUE(reason) << name;
            EXPECT_TRUE(reason->text().startsWith("这个文件不是文档")) << name;
        }
    }
    KelvoFilePreviewPanel image(folder / "photo.png");
    auto* shown = image.findChild<QLabel*>(QStringLiteral("previewImage"));
    ASSERT_TRUE(shown);
    // The pixmap has the picture's own 4 by 3 pixels, so a small image is not scaled up.
    EXPECT_EQ(shown->pixmap().size(), QSize(4, 3));
    KelvoFilePreviewPanel text(folder / "notes.md");
    auto* lines = text.findChild<QPlainTextEdit*>(QStringLiteral("previewText"));
    ASSERT_TRUE(lines);
    // The Markdown source appears as written, with its '#' and its line end, and is not rendered.
    EXPECT_EQ(lines->toPlainText(), "# Notes\n");
    EXPECT_TRUE(lines->isReadOnly());
}

} // namespace
} // namespace kelvo::test
