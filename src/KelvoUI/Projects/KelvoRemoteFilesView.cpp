/*
 * Shows the files of one remote project: a sidebar with toolbar, Git bar, tree and transfer bar,
 * and beside it the tabs and text viewer. User actions start coroutines on the browser model or
 * call the workspace, and the widgets are then brought up to date from their change signals by
 * refreshModel and refreshWorkspace. Listing, tree restoring, Git monitoring and watching of open
 * files run only between startTasks and stopTasks, which follow showing and hiding. Other work
 * runs without a handle in the view and goes on when it is hidden.
 */
#include <KelvoUI/Projects/KelvoRemoteFilesView.h>

#include <KelvoUI/Projects/KelvoFilePreviewPanel.h>

#include <KelvoApp/Hosts/KelvoHostWorkspace.h>
#include <KelvoApp/Support/KelvoMainThreadExecutor.h>
#include <KelvoApp/Support/KelvoTaskCancellation.h>
#include <KelvoApp/Text/KelvoRemoteTextFile.h>
#include <KelvoUI/Projects/KelvoRemoteFileTabBar.h>
#include <KelvoUI/Projects/KelvoRemoteFileTreeModel.h>
#include <KelvoUI/Projects/KelvoRemoteFolderWidgets.h>
#include <KelvoUI/Projects/KelvoTransferBar.h>
#include <KelvoUI/Style/KelvoBackground.h>
#include <KelvoUI/Style/KelvoDialogFocus.h>
#include <KelvoUI/Style/KelvoEmptyState.h>
#include <KelvoUI/Style/KelvoIcon.h>
#include <KelvoUI/Style/KelvoPlainText.h>
#include <KelvoUI/Style/KelvoTheme.h>
#include <KelvoUI/Support/KelvoDroppedFiles.h>
#include <KelvoUI/Viewer/KelvoRemoteTextViewer.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QStackedLayout>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <cmath>

namespace kelvo {

namespace {

// Holds the workspace and the model until the work ends.
asio::awaitable<void> keeping(std::shared_ptr<KelvoHostWorkspace>, std::shared_ptr<KelvoRemoteFileBrowserModel>,
    asio::awaitable<void> work)
{
    // The unnamed parameters are stored in the coroutine frame, and that alone is what keeps both
    // objects alive while the work is awaited.
    co_await std::move(work);
}

QFrame* divider(double opacity)
{
    auto* line = new QFrame;
    line->setFixedHeight(1);
    // The opacity is scaled down to a quarter, so divider(0.35) draws white at an alpha of 0.0875.
    fillBackground(line, QColor::fromRgbF(1, 1, 1, float(opacity * 0.25)));
    return line;
}

QPushButton* symbolButton(const QString& symbol, const QString& fallback, const QString& help)
{
    QPushButton* button = makePlainButton();
    button->setIcon(kelvoIcon(symbol));
    if (button->icon().isNull())
        button->setText(fallback);
    button->setToolTip(help);
    return button;
}

// For the host's Git state: branch names and messages show as typed.
QLabel* secondaryLabel()
{
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(11);
    label->setFont(font);
    return label;
}

std::vector<std::string> openPaths(const KelvoRemoteProjectState& project)
{
    // The paths keep the tab order. A comparison with watchedPaths_ therefore also sees files that
    // only changed places.
    std::vector<std::string> paths;
    for (const auto& file : project.openFiles)
        paths.push_back(file.path);
    return paths;
}

} // namespace

// Cancels the work if there is any and lets go of its signal, so a second call does nothing. The
// completion handler set in run holds the signal too, which keeps it alive until the cancelled
// work has ended.
void KelvoRemoteFilesView::Task::stop()
{
    if (cancel)
        cancelTask(*cancel);
    cancel.reset();
}

KelvoRemoteFilesView::KelvoRemoteFilesView(std::shared_ptr<KelvoHostWorkspace> workspace,
    KelvoRemoteProjectState project, QWidget* parent)
    : QWidget(parent)
    , workspace_(std::move(workspace))
    , project_(std::move(project))
{
    // The model stores these callbacks and can outlive the view while work still runs, so they
    // hold the workspace and the project's id instead of this.
    const auto workspaceForCallbacks = workspace_;
    const KelvoUUID id = project_.id;
    // The workspace's own state of the project is preferred; the one passed in serves only when
    // the workspace does not know the id.
    model_ = std::make_shared<KelvoRemoteFileBrowserModel>(
        workspace_->remoteProject(id) ? *workspace_->remoteProject(id) : project_,
        [workspaceForCallbacks, id](const std::string& path) {
            workspaceForCallbacks->updateRemoteProjectDirectory(id, path);
        },
        [workspaceForCallbacks, id](const std::set<std::string>& paths) {
            workspaceForCallbacks->updateRemoteProjectExpandedDirectories(id, paths);
        });
    // A cancelled dialog gives an empty list. The choice is held as a function so that the buttons
    // do not depend on the file dialog directly.
    chooseFiles_ = [](QWidget* owner) {
        std::vector<std::filesystem::path> files;
        for (const QString& name : QFileDialog::getOpenFileNames(owner, "上传"))
            files.emplace_back(name.toStdString());
        return files;
    };

    setAcceptDrops(true);
    fillBackground(this, KelvoTheme::background());
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setChildrenCollapsible(false);
    splitter_->addWidget(makeSidebar());
    splitter_->addWidget(makeEditorPane());
    // The editor pane takes the extra width when the window grows, while the sidebar keeps its
    // own.
    splitter_->setStretchFactor(1, 1);
    const double stored = QSettings().value(sidebarWidthKey, defaultSidebarWidth).toDouble();
    // The stored width comes from the settings and may be out of range, so it is rounded and
    // clamped before use.
    const int width = std::clamp(static_cast<int>(std::lround(stored)), minimumSidebarWidth, maximumSidebarWidth);
    splitter_->setSizes({width, 1000});
    connect(splitter_, &QSplitter::splitterMoved, this, &KelvoRemoteFilesView::sidebarMoved);
    layout->addWidget(splitter_);

    // Connected after makeSidebar on purpose: the tree model connected itself to the same signal
    // there, and Qt calls slots in the order of connection. So the rows are already new when
    // refreshModel asks for rowCount().
    connect(model_.get(), &KelvoRemoteFileBrowserModel::changed, this, &KelvoRemoteFilesView::refreshModel);
    connect(workspace_.get(), &KelvoHostWorkspace::remoteProjectsChanged, this,
        &KelvoRemoteFilesView::refreshWorkspace);
    // The handler remembers the previous state and calls activated() only on the change to active,
    // not when the active state is reported again.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this, last = qGuiApp->applicationState()](Qt::ApplicationState state) mutable {
        if (state == Qt::ApplicationActive && last != Qt::ApplicationActive)
            activated();
        last = state;
    });
    refreshModel();
    refreshEditor();
}

// Only the four tasks with a handle are cancelled. An upload, a rename or a preview started
// through run goes on and holds the model and the workspace itself.
KelvoRemoteFilesView::~KelvoRemoteFilesView() { stopTasks(); }

KelvoRemoteProjectState KelvoRemoteFilesView::currentProject() const
{
    // The pointer is used and copied at once and never kept. When the workspace no longer has the
    // project, the state given at construction stands in.
    const KelvoRemoteProjectState* live = workspace_->remoteProject(project_.id);
    return live ? *live : project_;
}

// ---- Building -----------------------------------------------------------------------------------

QWidget* KelvoRemoteFilesView::makeSidebar()
{
    sidebar_ = new QWidget;
    sidebar_->setMinimumWidth(minimumSidebarWidth);
    sidebar_->setMaximumWidth(maximumSidebarWidth);
    auto* column = new QVBoxLayout(sidebar_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeToolbar());

    gitBar_ = new QWidget;
    fillBackground(gitBar_, KelvoTheme::tabBar());
    gitBar_->setMinimumHeight(34);
    auto* git = new QHBoxLayout(gitBar_);
    git->setContentsMargins(14, 0, 14, 0);
    git->setSpacing(8);
    gitIcon_ = secondaryLabel();
    gitBranch_ = secondaryLabel();
    // The ignored width hint keeps a long branch name from widening the sidebar; the label gets
    // just the space its neighbours leave.
    gitBranch_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    gitAhead_ = secondaryLabel();
    gitBehind_ = secondaryLabel();
    gitChanges_ = secondaryLabel();
    git->addWidget(gitIcon_);
    git->addWidget(gitBranch_, 1);
    git->addWidget(gitAhead_);
    git->addWidget(gitBehind_);
    git->addWidget(gitChanges_);
    column->addWidget(gitBar_);
    gitDivider_ = divider(0.35);
    column->addWidget(gitDivider_);
    column->addWidget(divider(0.45));

    // The stack has three pages, for loading, an empty folder and the tree; refreshModel picks
    // among them.
    treeStack_ = new QStackedLayout;
    treeLoading_ = makeFolderLoadingPane(120);
    treeStack_->addWidget(treeLoading_);
    treeEmpty_ = new KelvoEmptyState("folder", "空文件夹", "上传文件，或把文件管理器中的文件拖到这里。",
        KelvoEmptyState::Action{"上传文件", [this] { upload(chooseFiles_(this)); }});
    treeStack_->addWidget(treeEmpty_);
    tree_ = new QTreeView;
    treeModel_ = new KelvoRemoteFileTreeModel(model_, tree_);
    tree_->setModel(treeModel_);
    tree_->setItemDelegate(new KelvoRemoteFileTreeDelegate(tree_));
    tree_->setHeaderHidden(true);
    // KelvoRemoteFileRow draws the chevron and indents by depth itself, so the view's own
    // decoration and indentation are turned off.
    tree_->setRootIsDecorated(false);
    tree_->setIndentation(0);
    tree_->setUniformRowHeights(true);
    tree_->setSelectionMode(QAbstractItemView::NoSelection);
    tree_->setFocusPolicy(Qt::NoFocus);
    tree_->setFrameShape(QFrame::NoFrame);
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tree_, &QTreeView::clicked, this, [this](const QModelIndex& index) { activate(index.row()); });
    connect(tree_, &QTreeView::customContextMenuRequested, this, [this](const QPoint& at) {
        // For a scroll area the requested position is in viewport coordinates, which is why it is
        // mapped back through the viewport when the menu pops up.
        const QModelIndex index = tree_->indexAt(at);
        if (!index.isValid())
            return;
        if (QMenu* menu = makeRowMenu(index.row(), tree_)) {
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(tree_->viewport()->mapToGlobal(at));
        }
    });
    treeStack_->addWidget(tree_);
    column->addLayout(treeStack_, 1);

    transferBar_ = new KelvoTransferBar;
    connect(transferBar_, &KelvoTransferBar::cancelRequested, this, [this] { model_->cancelTransfer(); });
    column->addWidget(transferBar_);
    return sidebar_;
}

QWidget* KelvoRemoteFilesView::makeToolbar()
{
    auto* toolbar = new QWidget;
    fillBackground(toolbar, KelvoTheme::tabBar());
    toolbar->setMinimumHeight(48);
    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(10);
    goUp_ = symbolButton("chevron.left", "‹", "上一级");
    connect(goUp_, &QPushButton::clicked, this, [this] { model_->goUp(); });
    row->addWidget(goUp_);
    crumbs_ = new QHBoxLayout;
    QScrollArea* scroller = makeBreadcrumbScroller(crumbs_, 30);
    // The trail ends in the current folder, which uploads and new folders go to: keep it in sight.
    crumbScroller_ = scroller;
    // The width of the trail is known only after layout, so the scroll is repeated whenever the
    // range changes, for example when the sidebar is resized.
    connect(scroller->horizontalScrollBar(), &QScrollBar::rangeChanged, this, &KelvoRemoteFilesView::scrollToCurrentCrumb);
    row->addWidget(scroller, 1);
    row->addSpacing(8);
    reload_ = symbolButton("arrow.clockwise", "⟳", "刷新");
    connect(reload_, &QPushButton::clicked, this, [this] {
        // The lambda captures nothing and takes the model and workspace as parameters. Parameters
        // are copied into the coroutine frame, whereas captures would die with the temporary
        // lambda before the work is done.
        run([](std::shared_ptr<KelvoRemoteFileBrowserModel> model,
                std::shared_ptr<KelvoHostWorkspace> workspace) -> asio::awaitable<void> {
            co_await model->load(workspace, true);
            co_await model->refreshGitStatus(workspace);
        }(model_, workspace_));
    });
    row->addWidget(reload_);
    newFolder_ = symbolButton("folder.badge.plus", "+", "新建文件夹");
    connect(newFolder_, &QPushButton::clicked, this, &KelvoRemoteFilesView::showNewFolder);
    row->addWidget(newFolder_);
    upload_ = new QPushButton(kelvoIcon("square.and.arrow.up"), "上传");
    QPalette accent = upload_->palette();
    accent.setColor(QPalette::Button, KelvoTheme::accent());
    upload_->setPalette(accent);
    connect(upload_, &QPushButton::clicked, this, [this] { upload(chooseFiles_(this)); });
    row->addWidget(upload_);
    return toolbar;
}

QWidget* KelvoRemoteFilesView::makeEditorPane()
{
    auto* pane = new QWidget;
    pane->setMinimumWidth(420);
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The tab bar gets a function instead of a state, so each of its refreshes reads the project
    // as it is then.
    tabBar_ = new KelvoRemoteFileTabBar(workspace_, project_.id, [this] { return currentProject(); });
    column->addWidget(tabBar_);
    column->addWidget(divider(0.35));
    editorStack_ = new QStackedLayout;
    editorEmpty_ = new KelvoEmptyState("doc.text", "选择一个文件", "文本文件会在项目内以只读标签打开。");
    editorStack_->addWidget(editorEmpty_);
    column->addLayout(editorStack_, 1);
    return pane;
}

// ---- Following the model and the workspace ------------------------------------------------------

void KelvoRemoteFilesView::refreshModel()
{
    // A running transfer locks moving up, reloading, new folders and the upload button. Reloading
    // also waits for a running listing.
    const bool busy = model_->transfer().has_value();
    // The root is the first location, so a trail of one has nothing above it.
    goUp_->setEnabled(model_->locations().size() > 1 && !busy);
    reload_->setEnabled(!model_->loading() && !busy);
    newFolder_->setEnabled(!busy);
    upload_->setEnabled(!busy);
    refreshBreadcrumbs();
    refreshGitBar();
    if (model_->transfer()) {
        transferBar_->show(*model_->transfer());
        transferBar_->setVisible(true);
    } else {
        transferBar_->setVisible(false);
    }
    // The loading page shows only when there are no rows yet. A reload of a folder with rows keeps
    // the tree in place instead of flashing.
    if (model_->loading() && treeModel_->rowCount() == 0)
        treeStack_->setCurrentWidget(treeLoading_);
    else if (treeModel_->rowCount() == 0)
        treeStack_->setCurrentWidget(treeEmpty_);
    else
        treeStack_->setCurrentWidget(tree_);
    // Both run on every change while their value is set, so showError and showPreview must cope
    // with being called again while their dialog is open.
    if (model_->errorMessage())
        showError();
    if (model_->previewURL())
        showPreview();
    // Every move to another folder lists it, cancelling the listing before.
    if (tasksRunning_ && model_->currentLocation().path != loadedPath_) {
        // The path is noted before the listing starts, because the load can emit changed and come
        // back here; otherwise it would cancel and restart itself.
        loadedPath_ = model_->currentLocation().path;
        loadTask_.stop();
        run(model_->load(workspace_), &loadTask_);
    }
}

void KelvoRemoteFilesView::refreshBreadcrumbs()
{
    // The buttons are built again on each change of the model, so no button may be kept across
    // refreshes.
    clearBreadcrumbs(crumbs_);
    const auto& locations = model_->locations();
    for (const auto& location : locations) {
        const bool current = location == model_->currentLocation();
        auto* crumb = addBreadcrumb(crumbs_, location.title, location.path == locations.front().path,
            current ? QFont::DemiBold : QFont::Normal);
        crumb->setProperty("current", current);
        // The location is captured by value, since opening it changes the very trail the reference
        // points into.
        connect(crumb, &QPushButton::clicked, this, [this, location] { model_->open(location); });
    }
    crumbs_->addStretch();
    // New buttons have no position before the layout has run, so the scroll waits for the event
    // loop.
    QTimer::singleShot(0, this, &KelvoRemoteFilesView::scrollToCurrentCrumb);
}

// The current folder's name shows from its start, also when the trail is wider than the sidebar.
void KelvoRemoteFilesView::scrollToCurrentCrumb()
{
    for (QPushButton* crumb : breadcrumbButtons()) {
        if (crumb->property("current").toBool())
            crumbScroller_->horizontalScrollBar()->setValue(crumb->x());
    }
}

std::vector<QPushButton*> KelvoRemoteFilesView::breadcrumbButtons() const
{
    // The qualified name calls the free function; without it the method would call itself.
    return kelvo::breadcrumbButtons(crumbs_);
}

QString KelvoRemoteFilesView::gitBranchText(const KelvoGitRepositoryStatus& status)
{
    return status.isDetached ? QStringLiteral("Detached HEAD") : QString::fromStdString(status.branch);
}

QString KelvoRemoteFilesView::changedFilesText(const KelvoGitRepositoryStatus& status)
{
    return QString::number(status.files.size()) + " 个更改";
}

void KelvoRemoteFilesView::refreshGitBar()
{
    const auto& status = model_->gitStatus();
    const auto& error = model_->gitStatusError();
    // The status and the error can both be set. The bar then keeps the last branch and counts and
    // shows the error by its colour and icon; the error text appears only when there is no status.
    const bool shown = status || error;
    gitBar_->setVisible(shown);
    gitDivider_->setVisible(shown);
    if (!shown)
        return;
    QPalette colours = gitBar_->palette();
    QColor text = error ? KelvoTheme::warning() : QColor::fromRgbF(1, 1, 1, 0.6f);
    for (QLabel* label : {gitIcon_, gitBranch_, gitAhead_, gitBehind_, gitChanges_}) {
        QPalette own = label->palette();
        own.setColor(QPalette::WindowText, text);
        label->setPalette(own);
    }
    const QIcon icon = kelvoIcon(error ? "exclamationmark.triangle" : "arrow.triangle.branch");
    gitIcon_->setPixmap(icon.pixmap(12, 12));
    // Setting a text replaces the pixmap of a label, so the sign stands in only when the icon is
    // missing.
    if (icon.isNull())
        gitIcon_->setText(error ? "⚠" : "⑂");
    if (status) {
        gitBranch_->setText(gitBranchText(*status));
        gitAhead_->setText("↑" + QString::number(status->ahead));
        gitAhead_->setVisible(status->ahead > 0);
        gitBehind_->setText("↓" + QString::number(status->behind));
        gitBehind_->setVisible(status->behind > 0);
        gitChanges_->setText(changedFilesText(*status));
        gitChanges_->setVisible(true);
    } else {
        gitBranch_->setText(QString::fromStdString(error.value_or("")));
        gitAhead_->setVisible(false);
        gitBehind_->setVisible(false);
        gitChanges_->setVisible(false);
    }
}

QString KelvoRemoteFilesView::gitBarText() const
{
    // A branch main that is two ahead, none behind and has three changed files reads "main ↑2 3
    // 个更改". The test is isHidden, which sees only a label's own state, so the text is the same
    // while the window is not shown.
    QStringList parts;
    for (QLabel* label : {gitBranch_, gitAhead_, gitBehind_, gitChanges_}) {
        if (!label->isHidden() && !label->text().isEmpty())
            parts << label->text();
    }
    return parts.join(' ');
}

QString KelvoRemoteFilesView::treeContent() const
{
    if (treeStack_->currentWidget() == treeLoading_)
        return "loading";
    return treeStack_->currentWidget() == treeEmpty_ ? "empty" : "tree";
}

void KelvoRemoteFilesView::refreshWorkspace()
{
    tabBar_->refresh();
    refreshEditor();
    // An unchanged list leaves the running watch alone, so changes to the project that do not
    // touch its open files do not restart it.
    if (tasksRunning_ && openPaths(currentProject()) != watchedPaths_)
        watchOpenFiles();
}

void KelvoRemoteFilesView::refreshEditor()
{
    const KelvoRemoteProjectState project = currentProject();
    // A selected path that is not among the open files counts as no selection and leads to the
    // empty page.
    std::optional<KelvoRemoteOpenFileState> selected;
    if (project.selectedFilePath) {
        for (const auto& file : project.openFiles) {
            if (file.path == *project.selectedFilePath) {
                selected = file;
                break;
            }
        }
    }
    const std::optional<std::string> path = selected ? std::optional(selected->path) : std::nullopt;
    // The viewer is replaced only when the path changes. A new stored position for the same file
    // leaves it untouched, although the viewer itself causes such updates.
    if (path == viewerPath_)
        return;
    viewerPath_ = path;
    if (viewer_) {
        editorStack_->removeWidget(viewer_);
        // The old viewer leaves the stack now but is deleted from the event loop, so a call that
        // began inside it can still return.
        viewer_->deleteLater();
        viewer_ = nullptr;
    }
    if (!selected) {
        editorStack_->setCurrentWidget(editorEmpty_);
        return;
    }
    // The position callback holds the workspace and not the view, so it does not depend on the
    // view's members; the preview callback does use the view.
    const auto workspace = workspace_;
    const std::string filePath = selected->path;
    std::weak_ptr<KelvoRemoteFileBrowserModel> weakModel = model_;
    viewer_ = new KelvoRemoteTextViewer(
        workspace_->remoteTextCache(), *workspace_, project_.id, *selected,
        [this, filePath] { run(model_->preview(filePath, workspace_)); },
        [workspace](const KelvoUUID& projectID, const std::string& file, std::int64_t line) {
            workspace->updateRemoteFilePosition(projectID, file, line);
        });
    editorStack_->addWidget(viewer_);
    editorStack_->setCurrentWidget(viewer_);
}

// ---- Tasks --------------------------------------------------------------------------------------

void KelvoRemoteFilesView::run(asio::awaitable<void> work, Task* task)
{
    // Every piece of work is wrapped here, so callers may pass a coroutine of the model or the
    // workspace without holding either.
    auto wrapped = keeping(workspace_, model_, std::move(work));
    // Without a task there is no way to cancel from the view; the work runs to its own end, also
    // after stopTasks.
    if (!task) {
        asio::co_spawn(KelvoMainThreadExecutor{}, std::move(wrapped), asio::detached);
        return;
    }
    // Each run gets a new signal, which overwrites the former one. Callers that reuse a task must
    // stop it first, as refreshModel and watchOpenFiles do, or the earlier work could no longer be
    // cancelled.
    task->cancel = std::make_shared<asio::cancellation_signal>();
    // The slot belongs to the signal, so the signal must outlive the work. The completion handler
    // holds it for that reason and drops the exception the work may end with.
    asio::co_spawn(KelvoMainThreadExecutor{}, std::move(wrapped),
        asio::bind_cancellation_slot(task->cancel->slot(), [keep = task->cancel](std::exception_ptr) {}));
}

void KelvoRemoteFilesView::startTasks()
{
    // A second show event while the tasks run must not start them twice.
    if (tasksRunning_)
        return;
    tasksRunning_ = true;
    // Noted before the load, so that a change it emits does not make refreshModel list the same
    // folder again.
    loadedPath_ = model_->currentLocation().path;
    run(model_->load(workspace_), &loadTask_);
    run(model_->restoreTree(workspace_), &restoreTask_);
    run(model_->monitorGitStatus(workspace_), &gitTask_);
    watchOpenFiles();
}

void KelvoRemoteFilesView::stopTasks()
{
    // Cleared before the cancelling, so that a change signalled meanwhile cannot start a new
    // listing or watch.
    tasksRunning_ = false;
    for (Task* task : {&loadTask_, &restoreTask_, &gitTask_, &watchTask_})
        task->stop();
}

void KelvoRemoteFilesView::watchOpenFiles()
{
    // The monitor is given a fixed list of paths, so a changed list means stopping it and starting
    // another. With no open files nothing is started.
    watchTask_.stop();
    watchedPaths_ = openPaths(currentProject());
    if (!watchedPaths_.empty())
        run(workspace_->fileOperations().monitorRemoteFileChanges(watchedPaths_), &watchTask_);
}

void KelvoRemoteFilesView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    startTasks();
}

void KelvoRemoteFilesView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    stopTasks();
}

void KelvoRemoteFilesView::activated()
{
    // Returning to the application invalidates the cached text of the open files, whatever the
    // watch has seen. The connection is made in the constructor, so this happens for a hidden view
    // too.
    const std::vector<std::string> paths = openPaths(currentProject());
    workspace_->remoteTextCache().invalidate(paths);
}

// ---- Rows ---------------------------------------------------------------------------------------

void KelvoRemoteFilesView::activate(int row)
{
    // The menu passes -1 for a file that has left the tree, and this test turns that into nothing.
    if (row < 0 || row >= treeModel_->rowCount())
        return;
    const auto& item = treeModel_->item(row);
    if (item.kind == KelvoRemoteFileBrowserModel::TreeItem::Kind::loadMore) {
        // A second click while the page is on its way is ignored.
        if (!model_->loadingDirectories().contains(item.path()))
            run(model_->loadMoreChildren(item.path(), workspace_));
        return;
    }
    // A copy, because toggling can emit changed, which replaces the rows the item refers to.
    const KelvoRemoteFile file = *item.file;
    if (file.kind == KelvoRemoteFileKind::directory)
        run(model_->toggle(file, workspace_));
    else if (KelvoRemoteTextFile::shouldOpenAsText(file.name()))
        workspace_->openRemoteFile(project_.id, file.path);
    else
        run(model_->preview(file, workspace_));
}

QMenu* KelvoRemoteFilesView::makeRowMenu(int row, QWidget* parent)
{
    if (row < 0 || row >= treeModel_->rowCount())
        return nullptr;
    const auto& item = treeModel_->item(row);
    // A load-more row has no file to rename or delete, so it gets no menu.
    if (item.kind != KelvoRemoteFileBrowserModel::TreeItem::Kind::file)
        return nullptr;
    const KelvoRemoteFile file = *item.file;
    auto* menu = new QMenu(parent);
    QString title;
    QString symbol;
    if (file.kind == KelvoRemoteFileKind::directory) {
        title = model_->expandedDirectories().contains(file.path) ? "折叠" : "展开";
        symbol = "folder";
    } else if (KelvoRemoteTextFile::shouldOpenAsText(file.name())) {
        title = "只读打开";
        symbol = "doc.text";
    } else {
        title = "预览";
        symbol = "eye";
    }
    // The menu's parent is chosen by the caller, so the actions check that the view still exists.
    QPointer<KelvoRemoteFilesView> self = this;
    const std::string path = file.path;
    // The row is looked up by path when the action is chosen, because rows can move while the menu
    // is open. A file at row 4 stands at row 7 after three rows arrived above it.
    const auto rowOf = [self, path]() -> int {
        if (!self)
            return -1;
        for (int i = 0; i < self->treeModel_->rowCount(); ++i) {
            if (self->treeModel_->item(i).kind == KelvoRemoteFileBrowserModel::TreeItem::Kind::file
                && self->treeModel_->item(i).path() == path)
                return i;
        }
        return -1;
    };
    menu->addAction(kelvoIcon(symbol), title, [self, rowOf] {
        if (self)
            self->activate(rowOf());
    });
    // Renaming and deleting work on the copied file and need no row, so they act on the same entry
    // even if it has moved.
    menu->addAction(kelvoIcon("pencil"), "重命名", [self, file] {
        if (self)
            self->showRename(file);
    });
    menu->addSeparator();
    menu->addAction(kelvoIcon("trash"), "删除", [self, file] {
        if (self)
            self->showDelete(file);
    });
    return menu;
}

// ---- Dialogs ------------------------------------------------------------------------------------

void KelvoRemoteFilesView::showNewFolder()
{
    // New folder and rename share one dialog pointer, so opening either closes the other. Deleting
    // null is harmless on the first call.
    delete nameDialog_;
    nameDialog_ = new QInputDialog(this);
    nameDialog_->setWindowTitle("新建文件夹");
    nameDialog_->setLabelText("名称");
    nameDialog_->setTextValue({});
    nameDialog_->setOkButtonText("创建");
    nameDialog_->setCancelButtonText("取消");
    // The signal comes only when the dialog is accepted; cancelling it creates nothing.
    connect(nameDialog_, &QInputDialog::textValueSelected, this, [this](const QString& name) {
        run(model_->createDirectory(name.toStdString(), workspace_));
    });
    connect(nameDialog_, &QDialog::finished, nameDialog_, &QObject::deleteLater);
    returnFocusOnClose(*nameDialog_);
    // open() returns at once and the event loop goes on, so the answer arrives through the signals
    // above and running tasks are not held up.
    nameDialog_->open();
}

void KelvoRemoteFilesView::showRename(const KelvoRemoteFile& file)
{
    delete nameDialog_;
    nameDialog_ = new QInputDialog(this);
    nameDialog_->setWindowTitle("重命名");
    nameDialog_->setLabelText("名称");
    // The field starts with the present name, so a small correction need not be typed from
    // scratch.
    nameDialog_->setTextValue(QString::fromStdString(file.name()));
    nameDialog_->setOkButtonText("保存");
    nameDialog_->setCancelButtonText("取消");
    connect(nameDialog_, &QInputDialog::textValueSelected, this, [this, file](const QString& name) {
        run(model_->rename(file, name.toStdString(), workspace_));
    });
    connect(nameDialog_, &QDialog::finished, nameDialog_, &QObject::deleteLater);
    returnFocusOnClose(*nameDialog_);
    nameDialog_->open();
}

void KelvoRemoteFilesView::showDelete(const KelvoRemoteFile& file)
{
    delete deleteConfirmation_;
    const QString message = file.kind == KelvoRemoteFileKind::directory ? "只能删除空文件夹。" : "此操作无法撤销。";
    const QString title = "删除 " + QString::fromStdString(file.name()) + "？";
    deleteConfirmation_ = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, this);
    // The title holds a file name from the host, which must appear as typed and not be read as
    // markup.
    deleteConfirmation_->setTextFormat(Qt::PlainText);
    deleteConfirmation_->setInformativeText(message);
    QPushButton* remove = deleteConfirmation_->addButton("删除", QMessageBox::DestructiveRole);
    deleteConfirmation_->addButton("取消", QMessageBox::RejectRole);
    // The deletion hangs on this one button and not on the dialog's end, so closing the question
    // in another way deletes nothing.
    connect(remove, &QPushButton::clicked, this, [this, file] { run(model_->remove(file, workspace_)); });
    connect(deleteConfirmation_, &QDialog::finished, deleteConfirmation_, &QObject::deleteLater);
    returnFocusOnClose(*deleteConfirmation_);
    deleteConfirmation_->open();
}

void KelvoRemoteFilesView::showError()
{
    // An alert that is already open is kept and only its text changes, so a further failure does
    // not stack a second box.
    if (!errorAlert_) {
        errorAlert_ = new QMessageBox(QMessageBox::Warning, "文件操作失败", "文件操作失败", QMessageBox::NoButton, this);
        errorAlert_->addButton("好", QMessageBox::AcceptRole);
        connect(errorAlert_, &QDialog::finished, this, [this] {
            errorAlert_->deleteLater();
            // The pointer is cleared before the message. Clearing the message can lead back into
            // refreshModel, which must find no closing alert to reuse.
            errorAlert_ = nullptr;
            model_->setErrorMessage(std::nullopt);
        });
        returnFocusOnClose(*errorAlert_);
        errorAlert_->open();
    }
    // The message may quote text from the host, and this label detects rich text by itself, so it
    // is converted to show literally.
    errorAlert_->setInformativeText(plainTextForAutomaticFormat(QString::fromStdString(model_->errorMessage().value_or(""))));
}

void KelvoRemoteFilesView::showPreview()
{
    // An open panel stays with its file, and the calls that come with each change of the model end
    // here.
    if (previewPanel_)
        return;
    previewPanel_ = new KelvoFilePreviewPanel(*model_->previewURL(), this);
    previewPanel_->setAttribute(Qt::WA_DeleteOnClose);
    connect(previewPanel_, &QDialog::finished, this, [this] {
        // As with the alert, the pointer goes first, so that a later preview URL can open a new
        // panel.
        previewPanel_ = nullptr;
        model_->setPreviewURL(std::nullopt);
    });
    returnFocusOnClose(*previewPanel_);
    previewPanel_->open();
}

// ---- Uploads and the sidebar width --------------------------------------------------------------

void KelvoRemoteFilesView::upload(std::vector<std::filesystem::path> files)
{
    // The upload is not bound to a task, so it survives hiding the view; the transfer bar's cancel
    // request is what ends it early. Files dropped during an upload also arrive here and join the
    // model's queue, although the upload button is disabled then.
    run(model_->upload(std::move(files), workspace_));
}

void KelvoRemoteFilesView::dragEnterEvent(QDragEnterEvent* event)
{
    // Accepting the drag is what allows a drop to follow, so data without local files is turned
    // away at the edge.
    if (!droppedLocalFiles(event->mimeData()).empty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void KelvoRemoteFilesView::dropEvent(QDropEvent* event)
{
    // The files are read again from the drop itself, and an empty list is refused before anything
    // is accepted.
    auto files = droppedLocalFiles(event->mimeData());
    if (files.empty()) {
        refuseDrop(*event);
        return;
    }
    event->acceptProposedAction();
    upload(std::move(files));
}

std::optional<double> KelvoRemoteFilesView::widthToStore(double reported, double stored)
{
    // Written as a negated range test so that NaN, which fails every comparison, is rejected as
    // well.
    if (!(reported >= minimumSidebarWidth && reported <= maximumSidebarWidth))
        return std::nullopt;
    // Less than one pixel is no change. Against a stored width of 300, a reported 300.5 is dropped
    // and 301 is kept, provided both lie in range.
    if (std::abs(reported - stored) < 1)
        return std::nullopt;
    return reported;
}

void KelvoRemoteFilesView::sidebarMoved()
{
    // The splitter reports each step of a drag, and the filter in widthToStore keeps steps that
    // change nothing from being written.
    QSettings settings;
    const double stored = settings.value(sidebarWidthKey, defaultSidebarWidth).toDouble();
    if (const auto width = widthToStore(sidebar_->width(), stored))
        settings.setValue(sidebarWidthKey, *width);
}

} // namespace kelvo
