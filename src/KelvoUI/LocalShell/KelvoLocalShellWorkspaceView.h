#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

namespace kelvo {

class KelvoEmptyState;
class KelvoLocalShellWorkspace;
class KelvoTerminalWorkspaceView;

// The local shell page: one tab per session, a create button, the selected session's
// terminal below, or an empty state when nothing is selected. Showing the page activates the
// workspace, so an empty one gets its first shell.
class KelvoLocalShellWorkspaceView : public QWidget {
    Q_OBJECT

public:
    explicit KelvoLocalShellWorkspaceView(KelvoLocalShellWorkspace& workspace, QWidget* parent = nullptr);
    ~KelvoLocalShellWorkspaceView() override;

    KelvoTerminalWorkspaceView& tabWorkspace() const { return *tabs_; }
    KelvoEmptyState& emptyState() const { return *empty_; }
    void setLeadingInset(double points);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();

    KelvoLocalShellWorkspace& workspace_;
    KelvoTerminalWorkspaceView* tabs_;
    std::unique_ptr<KelvoEmptyState> empty_;
};

} // namespace kelvo
