/*
 * Shows the workspace's remote projects as tabs over a single page: the selected project's files,
 * or an invitation to open a folder. The view changes no project itself. Tab actions and the
 * picker call the workspace, whose changed signal runs rebuild, and rebuild derives tabs,
 * selection and page afresh. The two possible pages belong to this view while the tab widget only
 * shows them, so a page has to be taken out of the tab widget before it is destroyed.
 */
#include <KelvoUI/Projects/KelvoRemoteProjectsView.h>

#include <KelvoApp/Hosts/KelvoHostWorkspace.h>
#include <KelvoUI/Projects/KelvoRemoteDirectoryPicker.h>
#include <KelvoUI/Projects/KelvoRemoteFilesView.h>
#include <KelvoUI/Style/KelvoDialogFocus.h>
#include <KelvoUI/Style/KelvoEmptyState.h>
#include <KelvoUI/Style/KelvoIcon.h>
#include <KelvoUI/Tabs/KelvoTerminalWorkspaceView.h>

#include <QDialog>
#include <QMenu>
#include <QVBoxLayout>

namespace kelvo {

namespace {

std::optional<KelvoUUID> projectID(const QString& tabID) { return KelvoUUID::parse(tabID.toStdString()); }

} // namespace

KelvoRemoteProjectsView::KelvoRemoteProjectsView(std::shared_ptr<KelvoHostWorkspace> workspace, QWidget* parent)
    : QWidget(parent)
    , workspace_(std::move(workspace))
    , tabs_(new KelvoTerminalWorkspaceView(this))
    , empty_(std::make_unique<KelvoEmptyState>("folder.badge.plus", "尚未打开项目",
          "选择一个远程文件夹后，只会加载该项目目录中的文件。",
          KelvoEmptyState::Action{"打开远程文件夹", [this] { showDirectoryPicker(); }}))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(tabs_);
    connect(workspace_.get(), &KelvoHostWorkspace::changed, this, &KelvoRemoteProjectsView::rebuild);
    rebuild();
}

// The member pages die before the child widget tabs_, which the QWidget base deletes, so the shown
// page is taken out first.
KelvoRemoteProjectsView::~KelvoRemoteProjectsView() { tabs_->setContent(nullptr); }

void KelvoRemoteProjectsView::showDirectoryPicker()
{
    // One picker at a time. Closing deletes the dialog, which clears the QPointer, so the next
    // call builds a new one.
    if (picker_)
        return;
    picker_ = new QDialog(this);
    picker_->setAttribute(Qt::WA_DeleteOnClose);
    picker_->setWindowTitle("打开远程文件夹");
    auto* layout = new QVBoxLayout(picker_);
    layout->setContentsMargins(0, 0, 0, 0);
    // The callback holds its own guarded pointer because the sheet may be gone by the time
    // openRemoteProject returns.
    QPointer<QDialog> sheet = picker_;
    layout->addWidget(new KelvoRemoteDirectoryPicker(workspace_, [this, sheet](const std::string& path, const std::string& title) {
        workspace_->openRemoteProject(path, title);
        if (sheet)
            sheet->accept();
    }));
    returnFocusOnClose(*picker_);
    picker_->open();
}

void KelvoRemoteProjectsView::rebuild()
{
    KelvoTerminalWorkspaceState state;
    for (const auto& project : workspace_->remoteProjects())
        state.tabs.push_back({QString::fromStdString(project.id.lowercaseText()), QString::fromStdString(project.displayName),
            "project"});
    if (const auto& selected = workspace_->selectedRemoteProjectID())
        state.selectedID = QString::fromStdString(selected->lowercaseText());
    state.canCreate = workspace_->status().statusCase() == KelvoWorkspaceStatus::Case::connected;
    state.closeHelp = "关闭项目";
    // A tab ID that does not parse is passed on as an empty selection, whereas closing ignores
    // such an ID.
    state.select = [this](const KelvoTerminalTabItem& tab) { workspace_->selectRemoteProject(projectID(tab.id)); };
    state.close = [this](const KelvoTerminalTabItem& tab) {
        if (const auto id = projectID(tab.id))
            workspace_->closeRemoteProject(*id);
    };
    state.create = [this] { showDirectoryPicker(); };
    state.tabMenu = [this](QMenu& menu, const KelvoTerminalTabItem& tab) {
        const auto id = projectID(tab.id);
        // The action captures the parsed ID, not the tab reference, since it runs after this
        // function has returned.
        menu.addAction(kelvoIcon("xmark"), "关闭项目", [this, id] {
            if (id)
                workspace_->closeRemoteProject(*id);
        });
    };
    tabs_->setState(state);

    const KelvoRemoteProjectState* project = workspace_->selectedRemoteProject();
    if (!project) {
        // The empty state replaces the files page before reset destroys that page.
        tabs_->setContent(empty_.get());
        files_.reset();
        return;
    }
    // The page keeps its state while the same project stays selected.
    if (!files_ || files_->projectID() != project->id) {
        // Assigning files_ destroys the previous project's page, so the tab widget lets go of it
        // first.
        tabs_->setContent(nullptr);
        files_ = std::make_unique<KelvoRemoteFilesView>(workspace_, *project);
    }
    tabs_->setContent(files_.get());
}

} // namespace kelvo
