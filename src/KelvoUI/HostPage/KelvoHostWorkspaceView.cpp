/*
 * Keeps a host's page in step with its workspace. A change in the workspace or one of its sessions
 * queues a rebuild, which reads the state afresh, picks the connect screen or the tabs, and syncs
 * three dialogs. The rename and confirmation dialogs follow renameTarget_ and
 * pendingOverviewAction_: code sets or empties these and calls the matching sync method, which
 * opens or closes the dialog. Work on the host goes through start as a coroutine, and its results
 * come back through the workspace's state.
 */
#include <KelvoUI/HostPage/KelvoHostWorkspaceView.h>

#include <KelvoApp/Support/KelvoMainThreadExecutor.h>
#include <KelvoUI/HostPage/KelvoHostConnectScreen.h>
#include <KelvoUI/HostPage/KelvoHostOverview.h>
#include <KelvoUI/HostPage/KelvoPageAlert.h>
#include <KelvoUI/Projects/KelvoRemoteDirectoryPicker.h>
#include <KelvoUI/Projects/KelvoRemoteFilesView.h>
#include <KelvoUI/Style/KelvoBackground.h>
#include <KelvoUI/Style/KelvoDialogFocus.h>
#include <KelvoUI/Style/KelvoProgressPane.h>
#include <KelvoUI/Style/KelvoTheme.h>
#include <KelvoUI/Support/KelvoQtText.h>
#include <KelvoUI/Tabs/KelvoTerminalWorkspaceView.h>
#include <KelvoUI/Terminal/KelvoTerminalSurface.h>

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <asio/co_spawn.hpp>

namespace kelvo {

namespace {

// Cleared before it closes, so that a sync the closing sets off finds no dialog.
void dismiss(QPointer<KelvoPageAlert>& dialog)
{
    if (QPointer<KelvoPageAlert> closing = dialog) {
        dialog = nullptr;
        closing->close();
        // Deleted later because the call often comes from a button of this very dialog, as when
        // confirmOverviewAction syncs.
        closing->deleteLater();
    }
}

std::unique_ptr<QWidget> makeOpeningIndicator()
{
    std::unique_ptr<QWidget> page(makeProgressPane(QStringLiteral("正在打开 Shell…"), 160));
    page->setObjectName(QStringLiteral("openingShell"));
    return page;
}

} // namespace

// The lambdas capture the bare page pointer; the connect screen and the action that hold them are
// its children and go with it.
KelvoHostWorkspaceView::KelvoHostWorkspaceView(std::shared_ptr<KelvoHostWorkspace> workspace,
    KelvoHostTabBinding selectedTab, QWidget* parent)
    : QWidget(parent)
    , workspace_(std::move(workspace))
    , selectedTab_(std::move(selectedTab))
    , stack_(new QStackedWidget(this))
    , connectScreen_(new KelvoHostConnectScreen([this] { start(workspace_->connect()); }, stack_))
    , tabs_(new KelvoTerminalWorkspaceView(stack_))
    , overview_(std::make_unique<KelvoHostOverview>())
    , opening_(makeOpeningIndicator())
{
    setObjectName(QStringLiteral("hostPage"));
    fillBackground(this, KelvoTheme::background());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(stack_);
    stack_->addWidget(connectScreen_);
    stack_->addWidget(tabs_);
    // A keyboard path to the button that starts the work on a host; its tab page has the tab keys.
    connectAction_ = new QAction(QStringLiteral("连接"), this);
    connectAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K));
    connect(connectAction_, &QAction::triggered, this, [this] { start(workspace_->connect()); });
    // A QAction's shortcut works only once the action belongs to a widget.
    addAction(connectAction_);
    connect(workspace_.get(), &KelvoHostWorkspace::changed, this, &KelvoHostWorkspaceView::scheduleRebuild);
    // Called directly, not queued, so the page has its content as soon as it is constructed.
    rebuild();
}

KelvoHostWorkspaceView::~KelvoHostWorkspaceView()
{
    // The overview and the opening indicator are owned by members of the page, which are destroyed
    // before the base class deletes the child tabs_. The content is therefore taken from tabs_
    // while all of them still exist.
    tabs_->setContent(nullptr);
}

namespace {

// The unnamed parameter has a purpose: a coroutine copies its parameters into its frame, so the
// workspace lives until the task has finished, even if the page closes first.
asio::awaitable<void> holding(std::shared_ptr<KelvoHostWorkspace>, asio::awaitable<void> task)
{
    co_await std::move(task);
}

} // namespace

// One main-thread task per action; it keeps the workspace alive and the page keeps no handle.
void KelvoHostWorkspaceView::start(asio::awaitable<void> task)
{
    // An exception that leaves the task ends in this empty handler. The page shows only the errors
    // it reads from the workspace's errorMessage().
    asio::co_spawn(KelvoMainThreadExecutor{}, holding(workspace_, std::move(task)), [](std::exception_ptr) {});
}

QWidget* KelvoHostWorkspaceView::currentContent() const { return stack_->currentWidget(); }

void KelvoHostWorkspaceView::setLeadingInset(double points) { tabs_->setLeadingInset(points); }

// One rebuild per turn of the event loop: a workspace change often comes from a control of
// this page, which must not be torn down while it is still handling its click.
void KelvoHostWorkspaceView::scheduleRebuild()
{
    // Three changes in one turn thus give one rebuild. The queued call is tied to this page and is
    // dropped if the page is destroyed first.
    if (rebuildScheduled_)
        return;
    rebuildScheduled_ = true;
    QMetaObject::invokeMethod(
        this, [this] {
            // Reset before the rebuild, so that a change raised during it queues another one
            // instead of being lost.
            rebuildScheduled_ = false;
            rebuild();
        },
        Qt::QueuedConnection);
}

// Safe to repeat, since it works from the current state and not from what changed. The dialogs are
// synced whichever of the two screens is showing.
void KelvoHostWorkspaceView::rebuild()
{
    // Titles, busy state and lease live on the sessions, which change without the workspace.
    for (const auto& session : workspace_->sessions())
        connect(session.get(), &KelvoShellSession::changed, this, &KelvoHostWorkspaceView::scheduleRebuild,
            Qt::UniqueConnection);
    // The unique connection above matters because each rebuild visits the same sessions again;
    // plain connections would pile up, one more per rebuild.
    const auto status = workspace_->status().statusCase();
    connectScreen_->setStatus(workspace_->status());
    // Off in all other states, so the shortcut cannot start a second attempt while one is running.
    connectAction_->setEnabled(status == KelvoWorkspaceStatus::Case::disconnected || status == KelvoWorkspaceStatus::Case::failed);
    if (workspace_->showsShellWorkspace()) {
        stack_->setCurrentWidget(tabs_);
        rebuildTabs();
        showSelectedContent();
    } else {
        stack_->setCurrentWidget(connectScreen_);
    }
    syncNoticeAlert();
    syncRenameDialog();
    syncConfirmationDialog();
}

// The notice alert: the read-only warning comes before the error text; closing it clears both.

QString KelvoHostWorkspaceView::noticeTitle(const std::optional<std::string>&, const std::optional<std::string>& readOnly)
{
    return readOnly ? QStringLiteral("只读 Shell") : QStringLiteral("连接错误");
}

void KelvoHostWorkspaceView::syncNoticeAlert()
{
    const auto& error = workspace_->errorMessage();
    const auto& readOnly = workspace_->readOnlyInputWarning();
    if (!error && !readOnly) {
        // The member is emptied before closing, so a sync set off by the close finds no alert to
        // close again.
        if (auto alert = noticeAlert_) {
            noticeAlert_ = nullptr;
            alert->close();
            alert->deleteLater();
        }
        return;
    }
    // Captures the workspace and not the page, so it needs nothing of the page to be alive. It
    // only clears the messages; the alert goes when a sync finds both empty.
    const auto clear = [ws = workspace_] {
        ws->setErrorMessage(std::nullopt);
        ws->setReadOnlyInputWarning(std::nullopt);
    };
    // The read-only warning shows in the page, blocking nothing and leaving the keys with the
    // terminal, so the eye it points to takes the input over at the first click; an error waits
    // to be acknowledged.
    const bool inPage = readOnly.has_value();
    // An alert is shown either in the page or as a dialog, so a change of kind needs a new one.
    // The old one is hidden, not closed, because closing clears both messages, including the one
    // about to be shown.
    if (auto alert = noticeAlert_; alert && alert->inPage() != inPage) {
        noticeAlert_ = nullptr;
        alert->hide();
        alert->deleteLater();
    }
    if (!noticeAlert_) {
        noticeAlert_ = new KelvoPageAlert(clear, this);
        noticeAlert_->setObjectName(QStringLiteral("hostNoticeAlert"));
        noticeAlert_->setContent({}, {}, {{QStringLiteral("知道了"), KelvoPageAlert::Role::plain, clear}});
        if (inPage)
            noticeAlert_->showInPage();
        else
            noticeAlert_->open();
    }
    // At least one of the two is set after the early return above, so error can be read when
    // readOnly is empty.
    const std::string message = readOnly ? *readOnly : *error;
    noticeAlert_->setContent(noticeTitle(error, readOnly), qtText(message),
        {{QStringLiteral("知道了"), KelvoPageAlert::Role::plain, clear}});
}

// The folder sheet: the picker's "取消" closes it; a chosen folder opens as a project and is selected.

void KelvoHostWorkspaceView::showFolderSheet()
{
    // One sheet at a time; a repeated request leaves the open one as it is.
    if (folderSheet_)
        return;
    folderSheet_ = new QDialog(this);
    folderSheet_->setAttribute(Qt::WA_DeleteOnClose);
    folderSheet_->setWindowTitle(QStringLiteral("打开远程文件夹"));
    auto* layout = new QVBoxLayout(folderSheet_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new KelvoRemoteDirectoryPicker(workspace_,
        [this](const std::string& path, const std::string& title) { openChosenFolder(path, title); }));
    returnFocusOnClose(*folderSheet_);
    // open() returns at once, so the sheet outlives this call and deletes itself when it closes.
    folderSheet_->open();
}

void KelvoHostWorkspaceView::openChosenFolder(const std::string& path, const std::string& title)
{
    // A detached project chosen again comes back as a tab.
    const KelvoUUID id = workspace_->openRemoteProject(path, title);
    detachedProjectIDs_.erase(id);
    selectedTab_.set(KelvoHostWorkspaceTabID::project(id));
    // Accepting the sheet also deletes it, so the member is emptied first and the local copy is
    // used.
    if (auto sheet = folderSheet_) {
        folderSheet_ = nullptr;
        sheet->accept();
    }
    // The set of detached projects belongs to the page, so the workspace cannot announce a change
    // to it.
    scheduleRebuild();
}

// The rename dialog: "保存" sends the text as typed; the workspace trims it.

void KelvoHostWorkspaceView::startRename(const KelvoTerminalSummary& terminal)
{
    renameTarget_ = terminal;
    // A shell without a custom name starts with an empty field.
    renameName_ = qtText(terminal.customName.value_or(""));
    syncRenameDialog();
    // The sync leaves a dialog that is already open untouched, so the field is set here in case it
    // still shows another shell's name.
    if (renameDialog_)
        renameDialog_->field()->setText(renameName_);
}

QLineEdit* KelvoHostWorkspaceView::renameField() const { return renameDialog_ ? renameDialog_->field() : nullptr; }

void KelvoHostWorkspaceView::saveRename()
{
    if (!renameTarget_)
        return;
    // Taking the target out first makes the sync below close the dialog, and a second call returns
    // at the check above.
    KelvoTerminalSummary target = *std::exchange(renameTarget_, std::nullopt);
    std::string name = renameName_.toStdString();
    syncRenameDialog();
    start(workspace_->renameTerminal(std::move(target), std::move(name)));
}

// Harmless after a save: the target is already empty and dismiss ignores a null dialog.
void KelvoHostWorkspaceView::cancelRename()
{
    renameTarget_ = std::nullopt;
    syncRenameDialog();
}

void KelvoHostWorkspaceView::syncRenameDialog()
{
    if (!renameTarget_) {
        dismiss(renameDialog_);
        return;
    }
    // Rebuilds come here too, so an open dialog keeps the text typed so far.
    if (renameDialog_)
        return;
    renameDialog_ = new KelvoPageAlert([this] { cancelRename(); }, this);
    renameDialog_->setObjectName(QStringLiteral("renameDialog"));
    renameDialog_->setContent(QStringLiteral("编辑 Shell 名称"), QStringLiteral("自定义名称会保存在服务端；清空后恢复显示程序上报的标题。"),
        {{QStringLiteral("保存"), KelvoPageAlert::Role::plain, [this] { saveRename(); }},
            {QStringLiteral("取消"), KelvoPageAlert::Role::cancel, [this] { cancelRename(); }}});
    QLineEdit* field = renameDialog_->field();
    field->setPlaceholderText(QStringLiteral("留空以使用程序标题"));
    field->setText(renameName_);
    connect(field, &QLineEdit::textEdited, this, [this](const QString& edited) { renameName_ = edited; });
    // Unlike textEdited, textChanged also reports setText, so renameName_ follows text that code
    // puts into the field.
    connect(field, &QLineEdit::textChanged, this, [this](const QString& changed) { renameName_ = changed; });
    renameDialog_->open();
}

// The confirmation dialog of the home overview's requests.

void KelvoHostWorkspaceView::setPendingOverviewAction(std::optional<KelvoHostOverviewAction> action)
{
    // An empty value closes the dialog; a new request while one is waiting replaces it in the same
    // dialog.
    pendingOverviewAction_ = std::move(action);
    syncConfirmationDialog();
}

void KelvoHostWorkspaceView::cancelOverviewAction() { setPendingOverviewAction(std::nullopt); }

void KelvoHostWorkspaceView::syncConfirmationDialog()
{
    if (!pendingOverviewAction_) {
        dismiss(confirmationDialog_);
        return;
    }
    // Created and opened once, while the texts and buttons below are set on every sync.
    if (!confirmationDialog_) {
        confirmationDialog_ = new KelvoPageAlert([this] { cancelOverviewAction(); }, this);
        confirmationDialog_->setObjectName(QStringLiteral("overviewConfirmation"));
        confirmationDialog_->open();
    }
    const KelvoHostOverviewAction& action = *pendingOverviewAction_;
    confirmationDialog_->setContent(qtText(action.title()), qtText(action.message()),
        {{qtText(action.actionTitle()), action.destructive() ? KelvoPageAlert::Role::destructive : KelvoPageAlert::Role::plain,
             [this] { confirmOverviewAction(); }},
            {QStringLiteral("取消"), KelvoPageAlert::Role::cancel, [this] { cancelOverviewAction(); }}});
}

void KelvoHostWorkspaceView::confirmOverviewAction()
{
    if (!pendingOverviewAction_)
        return;
    // The request is moved to a local first, because the sync needs the member empty to close the
    // dialog and the steps below still need the request.
    const KelvoHostOverviewAction action = *std::exchange(pendingOverviewAction_, std::nullopt);
    syncConfirmationDialog();
    using Kind = KelvoHostOverviewAction::Kind;
    // Detaching a project changes only this page: its id is noted and the workspace keeps the
    // project open.
    if (action.kind == Kind::detachProject) {
        detachedProjectIDs_.insert(action.projectID);
        scheduleRebuild();
        return;
    }
    if (action.kind == Kind::deleteProject) {
        // Forgets the id, so the set holds no project that has been closed.
        detachedProjectIDs_.erase(action.projectID);
        workspace_->closeRemoteProject(action.projectID);
        scheduleRebuild();
        return;
    }
    // Open tabs are searched first, then the host's list, which can hold shells that have no tab
    // here.
    std::optional<KelvoTerminalSummary> shell = terminalTab(action.terminalID);
    if (!shell) {
        const auto& listed = workspace_->remoteTerminals();
        const auto found = std::find_if(listed.begin(), listed.end(), [&](const auto& each) { return each.id == action.terminalID; });
        if (found != listed.end())
            shell = *found;
    }
    // The shell may have ended while the dialog was waiting; then nothing is left to do.
    if (!shell)
        return;
    // Project requests have returned by now, so the else branch is reached only by
    // terminateTerminal.
    if (action.kind == Kind::detachTerminal)
        start(workspace_->closeTab(*shell));
    else
        start(workspace_->terminateTerminal(*shell));
}

// Returns a copy, which stays valid when the workspace's list changes later.
std::optional<KelvoTerminalSummary> KelvoHostWorkspaceView::terminalTab(const std::string& id) const
{
    for (const auto& each : workspace_->terminalTabs())
        if (each.id == id)
            return each;
    return std::nullopt;
}

} // namespace kelvo
