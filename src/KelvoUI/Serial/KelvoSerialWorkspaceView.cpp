/*
 * Shows the workspace's serial sessions as tabs, with the selected session's terminal in one
 * shared pane or an empty state when none is selected. Every workspace change runs rebuild, which
 * refreshes the tabs and swaps terminals only if the selected one is not in the pane yet. Sessions
 * own their terminal views, and the pane is merely a temporary parent, so a view must leave the
 * pane before the pane is destroyed. New sessions come from the connection sheet, which calls back
 * into the workspace.
 */
#include <KelvoUI/Serial/KelvoSerialWorkspaceView.h>

#include <KelvoUI/Serial/KelvoSerialConnectionSheet.h>
#include <KelvoUI/Serial/KelvoSerialSession.h>
#include <KelvoUI/Serial/KelvoSerialWorkspace.h>
#include <KelvoUI/Style/KelvoBackground.h>
#include <KelvoUI/Style/KelvoDialogFocus.h>
#include <KelvoUI/Style/KelvoEmptyState.h>
#include <KelvoUI/Style/KelvoTheme.h>
#include <KelvoUI/Tabs/KelvoSessionTabs.h>
#include <KelvoUI/Tabs/KelvoTerminalWorkspaceView.h>
#include <KelvoUI/Terminal/KelvoNativeTerminalView.h>

#include <QGridLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace kelvo {

KelvoSerialWorkspaceView::KelvoSerialWorkspaceView(KelvoSerialWorkspace& workspace, QWidget* parent)
    : QWidget(parent)
    , workspace_(workspace)
    , tabs_(new KelvoTerminalWorkspaceView(this))
    , empty_(std::make_unique<KelvoEmptyState>(QStringLiteral("cable.connector"), QStringLiteral("连接串口设备"),
          QStringLiteral("支持 USB 串口、开发板和网络设备 Console；每条连接使用独立标签。"),
          KelvoEmptyState::Action{QStringLiteral("选择串口"), [this] { showConnector(); }}))
    , terminalPane_(std::make_unique<QWidget>())
    , error_(new QLabel(terminalPane_.get()))
{
    fillBackground(this, KelvoTheme::background());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(tabs_);

    // The terminal fills the pane; the last error stands over its top trailing corner.
    auto* pane = new QGridLayout(terminalPane_.get());
    pane->setContentsMargins(0, 0, 0, 0);
    QPalette errorColours = error_->palette();
    errorColours.setColor(QPalette::WindowText, Qt::red);
    error_->setPalette(errorColours);
    error_->setContentsMargins(10, 10, 10, 10);
    // Clicks and selections pass through the label to the terminal beneath it.
    error_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The label shares cell 0,0 with the terminal, which is what makes the two overlap.
    pane->addWidget(error_, 0, 0, Qt::AlignTop | Qt::AlignRight);

    connect(&workspace_, &KelvoSerialWorkspace::changed, this, &KelvoSerialWorkspaceView::rebuild);
    rebuild();
}

KelvoSerialWorkspaceView::~KelvoSerialWorkspaceView()
{
    tabs_->setContent(nullptr);
    // The terminal views belong to their sessions.
    for (const auto& session : workspace_.sessions()) {
        // A QWidget deletes its children, so a terminal left in the pane would be deleted there
        // and again by its session.
        if (session->terminalView().parentWidget() == terminalPane_.get())
            session->terminalView().setParent(nullptr);
    }
}

// Translates only the two statuses the tabs name differently; "error" and "closed" pass through
// unchanged.
QString KelvoSerialWorkspaceView::tabStatus(const QString& status)
{
    if (status == QStringLiteral("connected"))
        return QStringLiteral("running");
    if (status == QStringLiteral("connecting"))
        return QStringLiteral("busy");
    return status;
}

void KelvoSerialWorkspaceView::setLeadingInset(double points)
{
    tabs_->setLeadingInset(points);
}

void KelvoSerialWorkspaceView::showConnector()
{
    // Refreshing before the check means that a sheet already open gets a new listing too.
    workspace_.refreshPorts();
    if (sheet_)
        return;
    sheet_ = new KelvoSerialConnectionSheet(
        workspace_, [this](const KelvoSerialConfiguration& configuration) { workspace_.connect(configuration); }, this);
    sheet_->setAttribute(Qt::WA_DeleteOnClose);
    sheet_->setWindowModality(Qt::WindowModal);
    returnFocusOnClose(*sheet_);
    sheet_->open();
}

void KelvoSerialWorkspaceView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    workspace_.refreshPorts();
}

void KelvoSerialWorkspaceView::rebuild()
{
    KelvoTerminalWorkspaceState state;
    // Each tab gets its session's status in the tabs' own wording.
    fillSessionTabs(state, workspace_, [](const KelvoSerialSession& session) { return tabStatus(session.status()); });
    state.canCreate = true;
    state.closeHelp = QStringLiteral("断开串口");
    // Without sessions the tab bar is hidden, leaving the empty state and its button as the way to
    // connect.
    state.showsTabBar = !workspace_.sessions().empty();
    state.create = [this] { showConnector(); };
    tabs_->setState(state);

    auto* session = workspace_.selectedSession();
    if (!session) {
        tabs_->setContent(empty_.get());
        return;
    }
    // Updated on every rebuild, since an error can arrive while the same terminal stays in the
    // pane.
    error_->setText(session->errorMessage().value_or(QString()));
    error_->setVisible(session->errorMessage().has_value());
    auto& view = session->terminalView();
    auto* pane = static_cast<QGridLayout*>(terminalPane_->layout());
    // A title or status change finds the view already in place, so it neither moves the terminal
    // nor takes the keyboard focus.
    if (view.parentWidget() != terminalPane_.get()) {
        for (const auto& other : workspace_.sessions()) {
            if (other.get() != session && other->terminalView().parentWidget() == terminalPane_.get()) {
                pane->removeWidget(&other->terminalView());
                other->terminalView().hide();
                // Without a parent the view belongs to its session alone again. It is hidden first
                // because a parentless widget would be a window of its own.
                other->terminalView().setParent(nullptr);
            }
        }
        pane->addWidget(&view, 0, 0);
        view.show();
        // The newly added terminal is stacked on top of its siblings, so the error label has to be
        // raised again.
        error_->raise();
        // Focus waits for the event loop because the pane may not be shown until setContent below.
        // With the view as context, the call is dropped if the view is deleted first, and the
        // visibility test skips a view swapped out in the meantime.
        QTimer::singleShot(0, &view, [&view] {
            if (view.isVisible())
                view.setFocus();
        });
    }
    tabs_->setContent(terminalPane_.get());
}

} // namespace kelvo
