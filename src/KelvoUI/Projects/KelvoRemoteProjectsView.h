#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

class QDialog;

namespace kelvo {

class KelvoEmptyState;
class KelvoHostWorkspace;
class KelvoRemoteFilesView;
class KelvoTerminalWorkspaceView;

// A host's remote projects as tabs: one per open project, a create button that opens the
// folder picker, and the selected project's page below, or an empty state inviting the user
// to open a remote folder. Everything shown lives in the workspace.
class KelvoRemoteProjectsView : public QWidget {
    Q_OBJECT

public:
    explicit KelvoRemoteProjectsView(std::shared_ptr<KelvoHostWorkspace> workspace, QWidget* parent = nullptr);
    ~KelvoRemoteProjectsView() override;

    KelvoTerminalWorkspaceView& tabWorkspace() const { return *tabs_; }
    KelvoEmptyState& emptyState() const { return *empty_; }
    KelvoRemoteFilesView* filesView() const { return files_.get(); }
    // The folder picker sheet while it is shown.
    QDialog* pickerSheet() const { return picker_; }
    void showDirectoryPicker();

private:
    void rebuild();

    std::shared_ptr<KelvoHostWorkspace> workspace_;
    KelvoTerminalWorkspaceView* tabs_;
    std::unique_ptr<KelvoEmptyState> empty_;
    std::unique_ptr<KelvoRemoteFilesView> files_;
    QPointer<QDialog> picker_;
};

} // namespace kelvo
