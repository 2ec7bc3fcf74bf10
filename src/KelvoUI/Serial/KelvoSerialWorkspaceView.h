#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;

namespace kelvo {

class KelvoEmptyState;
class KelvoSerialConnectionSheet;
class KelvoSerialWorkspace;
class KelvoTerminalWorkspaceView;

// The serial page: one tab per session while there are any, the selected session's terminal
// with its last error over it, or the empty state that opens the connect sheet.
class KelvoSerialWorkspaceView : public QWidget {
    Q_OBJECT

public:
    explicit KelvoSerialWorkspaceView(KelvoSerialWorkspace& workspace, QWidget* parent = nullptr);
    ~KelvoSerialWorkspaceView() override;

    KelvoTerminalWorkspaceView& tabWorkspace() const { return *tabs_; }
    KelvoEmptyState& emptyState() const { return *empty_; }
    QLabel& errorLabel() const { return *error_; }
    QPointer<KelvoSerialConnectionSheet> connectionSheet() const { return sheet_; }
    void setLeadingInset(double points);
    // Refreshes the ports and opens the connect sheet.
    void showConnector();

    // The tab bar's colour words for a session status.
    static QString tabStatus(const QString& status);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();

    KelvoSerialWorkspace& workspace_;
    KelvoTerminalWorkspaceView* tabs_;
    std::unique_ptr<KelvoEmptyState> empty_;
    std::unique_ptr<QWidget> terminalPane_;
    QLabel* error_;
    QPointer<KelvoSerialConnectionSheet> sheet_;
};

} // namespace kelvo
