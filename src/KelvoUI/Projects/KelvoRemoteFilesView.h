#pragma once

#include <KelvoApp/Projects/KelvoRemoteProjectState.h>
#include <KelvoUI/Projects/KelvoRemoteFileBrowserModel.h>

#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <asio/cancellation_signal.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QHBoxLayout;
class QInputDialog;
class QLabel;
class QMessageBox;
class QPushButton;
class QScrollArea;
class QSplitter;
class QStackedLayout;
class QTreeView;

namespace kelvo {

class KelvoEmptyState;
class KelvoFilePreviewPanel;
class KelvoHostWorkspace;
class KelvoRemoteFileTabBar;
class KelvoRemoteFileTreeModel;
class KelvoRemoteTextViewer;
class KelvoTransferBar;

// The page of one open remote project: a resizable split of the file sidebar (toolbar with
// breadcrumbs, Git summary, paged file tree, transfer bar) and the read-only file tabs. The
// browser reports the folder shown and the expanded folders to the workspace, which saves
// them. Local files dropped on the page, or chosen with "上传", go into the folder shown.
// Downloaded previews are only announced with their location, never opened.
class KelvoRemoteFilesView : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* sidebarWidthKey = "kelvo.remote-files.sidebar-width.v2";
    static constexpr double defaultSidebarWidth = 260;
    static constexpr int minimumSidebarWidth = 200;
    static constexpr int maximumSidebarWidth = 480;

    KelvoRemoteFilesView(std::shared_ptr<KelvoHostWorkspace> workspace, KelvoRemoteProjectState project,
        QWidget* parent = nullptr);
    ~KelvoRemoteFilesView() override;

    const KelvoUUID& projectID() const { return project_.id; }
    // The project as the workspace holds it, or as given when the workspace has it no more.
    KelvoRemoteProjectState currentProject() const;
    const std::shared_ptr<KelvoRemoteFileBrowserModel>& model() const { return model_; }

    // The files "上传" offers; the desktop's file chooser unless replaced (tests).
    using FileChooser = std::function<std::vector<std::filesystem::path>(QWidget* parent)>;
    void setFileChooser(FileChooser chooser) { chooseFiles_ = std::move(chooser); }
    void upload(std::vector<std::filesystem::path> files);
    // The stored width when it lies in the sidebar's range and differs from the stored one by a point.
    static std::optional<double> widthToStore(double reported, double stored);
    // "Detached HEAD" or the branch; the arrows' counts; "N 个更改".
    static QString gitBranchText(const KelvoGitRepositoryStatus& status);
    static QString changedFilesText(const KelvoGitRepositoryStatus& status);

    // For the tests: the sections as shown.
    QTreeView* tree() const { return tree_; }
    KelvoRemoteFileTreeModel* treeModel() const { return treeModel_; }
    QPushButton* goUpButton() const { return goUp_; }
    QPushButton* reloadButton() const { return reload_; }
    QPushButton* newFolderButton() const { return newFolder_; }
    QPushButton* uploadButton() const { return upload_; }
    std::vector<QPushButton*> breadcrumbButtons() const;
    QWidget* gitBar() const { return gitBar_; }
    QString gitBarText() const;
    KelvoTransferBar* transferBar() const { return transferBar_; }
    KelvoFilePreviewPanel* previewPanel() const { return previewPanel_; }
    // "loading", "empty" or "tree".
    QString treeContent() const;
    KelvoRemoteFileTabBar* tabBar() const { return tabBar_; }
    KelvoRemoteTextViewer* viewer() const { return viewer_; }
    QSplitter* splitter() const { return splitter_; }
    // The row's action: expand or collapse a folder, open a text file, preview anything else.
    void activate(int row);
    QMenu* makeRowMenu(int row, QWidget* parent);
    QMessageBox* errorAlert() const { return errorAlert_; }
    QInputDialog* nameDialog() const { return nameDialog_; }
    QMessageBox* deleteConfirmation() const { return deleteConfirmation_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    struct Task {
        std::shared_ptr<asio::cancellation_signal> cancel;
        void stop();
    };

    QWidget* makeSidebar();
    QWidget* makeToolbar();
    QWidget* makeEditorPane();
    void refreshModel();
    void refreshWorkspace();
    void refreshEditor();
    void refreshBreadcrumbs();
    void scrollToCurrentCrumb();
    void refreshGitBar();
    void startTasks();
    void stopTasks();
    void watchOpenFiles();
    void run(asio::awaitable<void> work, Task* task = nullptr);
    void showNewFolder();
    void showRename(const KelvoRemoteFile& file);
    void showDelete(const KelvoRemoteFile& file);
    void showError();
    void showPreview();
    void sidebarMoved();
    void activated();

    const std::shared_ptr<KelvoHostWorkspace> workspace_;
    const KelvoRemoteProjectState project_;
    std::shared_ptr<KelvoRemoteFileBrowserModel> model_;
    FileChooser chooseFiles_;

    QSplitter* splitter_;
    QWidget* sidebar_;
    QPushButton* goUp_;
    QHBoxLayout* crumbs_;
    QScrollArea* crumbScroller_;
    QPushButton* reload_;
    QPushButton* newFolder_;
    QPushButton* upload_;
    QWidget* gitBar_;
    QWidget* gitDivider_;
    QLabel* gitIcon_;
    QLabel* gitBranch_;
    QLabel* gitAhead_;
    QLabel* gitBehind_;
    QLabel* gitChanges_;
    QStackedLayout* treeStack_;
    QWidget* treeLoading_;
    KelvoEmptyState* treeEmpty_;
    QTreeView* tree_;
    KelvoRemoteFileTreeModel* treeModel_;
    KelvoTransferBar* transferBar_;
    KelvoRemoteFileTabBar* tabBar_;
    QStackedLayout* editorStack_;
    KelvoEmptyState* editorEmpty_;
    KelvoRemoteTextViewer* viewer_ = nullptr;
    std::optional<std::string> viewerPath_;

    QMessageBox* errorAlert_ = nullptr;
    // A child of the view, open while previewURL is set.
    KelvoFilePreviewPanel* previewPanel_ = nullptr;
    QPointer<QInputDialog> nameDialog_;
    QPointer<QMessageBox> deleteConfirmation_;

    Task loadTask_;
    Task restoreTask_;
    Task gitTask_;
    Task watchTask_;
    std::string loadedPath_;
    std::vector<std::string> watchedPaths_;
    bool tasksRunning_ = false;
};

} // namespace kelvo
