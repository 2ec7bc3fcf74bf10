/*
 * Shows a project's open files as a scrolling row of tabs. Clicks and menu entries call the host
 * workspace and change nothing in the bar itself; the bar catches up when refresh reads the
 * project again through currentProject_. The refresh compares the open paths with shownPaths_ to
 * decide whether to rebuild, then marks the selected tab, then scrolls if the selection is a new
 * one. Each tab widget carries its path and its selection as dynamic properties, which link it
 * back to the project.
 */
#include <KelvoUI/Projects/KelvoRemoteFileTabBar.h>

#include <KelvoApp/Hosts/KelvoHostWorkspace.h>
#include <KelvoApp/Support/KelvoMainThreadExecutor.h>
#include <KelvoApp/Text/KelvoRemoteTextFile.h>
#include <KelvoUI/Style/KelvoBackground.h>
#include <KelvoUI/Style/KelvoIcon.h>
#include <KelvoUI/Style/KelvoPlainText.h>
#include <KelvoUI/Style/KelvoTheme.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

namespace kelvo {

namespace {
constexpr const char* pathProperty = "kelvoPath";
constexpr const char* selectedProperty = "kelvoSelected";

// Holds the workspace until the reload ends.
asio::awaitable<void> reloadText(std::shared_ptr<KelvoHostWorkspace> workspace, std::string path)
{
    co_await workspace->remoteTextCache().reload(std::move(path), *workspace);
}
} // namespace

KelvoRemoteFileTabBar::KelvoRemoteFileTabBar(std::shared_ptr<KelvoHostWorkspace> workspace, KelvoUUID projectID,
    std::function<KelvoRemoteProjectState()> currentProject, QWidget* parent)
    : QWidget(parent)
    , workspace_(std::move(workspace))
    , projectID_(projectID)
    , currentProject_(std::move(currentProject))
    , scroller_(new QScrollArea(this))
    , row_(new QHBoxLayout)
{
    setMinimumHeight(42);
    fillBackground(this, KelvoTheme::tabBar());
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* holder = new QWidget;
    row_->setContentsMargins(8, 6, 8, 6);
    row_->setSpacing(2);
    holder->setLayout(row_);
    scroller_->setWidget(holder);
    scroller_->setWidgetResizable(true);
    scroller_->setFrameShape(QFrame::NoFrame);
    scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroller_, 1);
    // The first refresh builds the tabs. With no open files the paths equal the empty shownPaths_,
    // so the row stays empty.
    refresh();
}

std::vector<QWidget*> KelvoRemoteFileTabBar::tabs() const
{
    std::vector<QWidget*> found;
    // The row ends in a stretch, whose layout item has no widget and is passed over here.
    for (int i = 0; i < row_->count(); ++i) {
        if (QWidget* tab = row_->itemAt(i)->widget())
            found.push_back(tab);
    }
    return found;
}

bool KelvoRemoteFileTabBar::isSelectedTab(QWidget* tab) const { return tab->property(selectedProperty).toBool(); }

void KelvoRemoteFileTabBar::refresh()
{
    const KelvoRemoteProjectState project = currentProject_();
    std::vector<std::string> paths;
    for (const auto& file : project.openFiles)
        paths.push_back(file.path);
    // The same tabs only change their selection; the rest of a project's changes pass them by.
    if (paths != shownPaths_) {
        shownPaths_ = std::move(paths);
        rebuild(project);
    }
    QWidget* selectedTab = nullptr;
    for (QWidget* tab : tabs()) {
        // Paths are compared as bytes, without decoding them, so that two different names which
        // are not valid UTF-8 cannot be taken for one another.
        const QByteArray path = tab->property(pathProperty).toByteArray();
        const bool selected = project.selectedFilePath && path == QByteArray::fromStdString(*project.selectedFilePath);
        markSelected(tab, selected);
        if (selected)
            selectedTab = tab;
    }
    // A new selection is scrolled into the middle of the row.
    if (project.selectedFilePath != scrolledTo_) {
        // The selection is remembered, so later refreshes with the same one do not pull the row
        // back after the user has scrolled away.
        scrolledTo_ = project.selectedFilePath;
        if (selectedTab) {
            // The scroll waits for the event loop, since a tab just added has no place in the
            // layout yet. Another rebuild may delete the tab before then, hence the guarded
            // pointer.
            QPointer<QWidget> target = selectedTab;
            QTimer::singleShot(0, this, [this, target] {
                if (target)
                    scroller_->ensureWidgetVisible(target, scroller_->viewport()->width() / 2, 0);
            });
        }
    }
}

void KelvoRemoteFileTabBar::rebuild(const KelvoRemoteProjectState& project)
{
    // Later: the clicked tab may be the sender of this change.
    while (QLayoutItem* item = row_->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        // takeAt hands over the layout item, which is deleted at once while its widget lives on
        // until the event loop. The old tabs are therefore gone from tabs() before the new ones
        // are added.
        delete item;
    }
    for (const auto& file : project.openFiles)
        row_->addWidget(makeTab(file));
    // The stretch takes the spare width, so the tabs stay packed at the left.
    row_->addStretch();
}

void KelvoRemoteFileTabBar::markSelected(QWidget* tab, bool selected)
{
    tab->setProperty(selectedProperty, selected);
    tab->setAutoFillBackground(selected);
    QPalette colours = tab->palette();
    colours.setColor(QPalette::Window, selected ? QColor(255, 255, 255, 28) : palette().color(QPalette::Window));
    tab->setPalette(colours);
}

QWidget* KelvoRemoteFileTabBar::makeTab(const KelvoRemoteOpenFileState& file)
{
    auto* tab = new QWidget;
    const QByteArray path(file.path.data(), static_cast<qsizetype>(file.path.size()));
    tab->setProperty(pathProperty, path);
    auto* layout = new QHBoxLayout(tab);
    layout->setContentsMargins(0, 0, 4, 0);
    layout->setSpacing(4);
    // A button reads an ampersand in its text as a shortcut marker, so the file name is converted
    // before it becomes the title.
    auto* title = new QPushButton(
        kelvoIcon("doc.text"), plainTextForMnemonicLabel(QString::fromStdString(KelvoRemoteTextFile::displayName(file.path))));
    title->setObjectName("title");
    title->setFlat(true);
    QFont font = title->font();
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    title->setFont(font);
    // The handlers keep their own copy of the path, because the file belongs to the project state
    // that one refresh read.
    const std::string filePath = file.path;
    connect(title, &QPushButton::clicked, this, [this, filePath] { workspace_->selectRemoteFile(projectID_, filePath); });
    layout->addWidget(title);
    auto* close = new QPushButton;
    close->setObjectName("close");
    close->setFlat(true);
    close->setIcon(kelvoIcon("xmark"));
    if (close->icon().isNull())
        close->setText("×");
    close->setFixedSize(24, 28);
    connect(close, &QPushButton::clicked, this, [this, filePath] { workspace_->closeRemoteFile(projectID_, filePath); });
    layout->addWidget(close);
    tab->setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu belongs to the bar: a change of the open files rebuilds the tabs while it is open.
    connect(tab, &QWidget::customContextMenuRequested, this, [this, tab, filePath](const QPoint& at) {
        QMenu* menu = makeMenu(filePath, this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(tab->mapToGlobal(at));
    });
    return tab;
}

QMenu* KelvoRemoteFileTabBar::makeMenu(const std::string& path, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    // The actions hold the workspace, the project and the path by value and use neither the bar
    // nor the tab, which may be replaced while the menu is open.
    const auto workspace = workspace_;
    const KelvoUUID project = projectID_;
    menu->addAction(kelvoIcon("arrow.clockwise"), "重新加载", [workspace, project, path] {
        // The file is selected first, so the reload of a background tab also brings it to the
        // front.
        workspace->selectRemoteFile(project, path);
        asio::co_spawn(KelvoMainThreadExecutor{}, reloadText(workspace, path), asio::detached);
    });
    menu->addSeparator();
    menu->addAction(kelvoIcon("xmark"), "关闭", [workspace, project, path] { workspace->closeRemoteFile(project, path); });
    menu->addAction(kelvoIcon("rectangle.on.rectangle.slash"), "关闭其他",
        [workspace, project, path] { workspace->closeOtherRemoteFiles(project, path); });
    QAction* right = menu->addAction(kelvoIcon("arrow.right.to.line"), "关闭右侧标签",
        [workspace, project, path] { workspace->closeRemoteFilesToRight(project, path); });
    const auto files = currentProject_().openFiles;
    // With the files a, b and c open, the entry is disabled for c and enabled for a and b. The
    // empty test keeps back() from being called on an empty list.
    right->setEnabled(files.empty() || files.back().path != path);
    return menu;
}

} // namespace kelvo
