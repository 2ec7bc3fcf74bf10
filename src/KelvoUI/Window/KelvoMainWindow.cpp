/*
 * Builds the main window and keeps the sidebar, the detail pages and the application model in
 * step. A choice in the sidebar or on an overview card goes through select, which stores it, tells
 * the model and refreshes; changes in the model come back as signals that adjust the stored
 * selection and refresh again. refreshDetail turns the resulting selection into a page, reusing
 * the host page while its workspace stays the same. Dialogs open without blocking and are held in
 * guarded pointers that empty when they are deleted. Host sync starts on the first show and is
 * cancelled on destruction.
 */
#include <KelvoUI/Window/KelvoMainWindow.h>

#include <KelvoApp/Model/KelvoAppModel.h>
#include <KelvoApp/Support/KelvoMainThreadExecutor.h>
#include <KelvoApp/Support/KelvoSettingsUserDefaults.h>
#include <KelvoApp/Support/KelvoTaskCancellation.h>
#include <KelvoApp/Terminal/KelvoTerminalPreferences.h>
#include <KelvoCore/Trust/KelvoKnownHosts.h>
#include <KelvoUI/Hosts/KelvoHostEditor.h>
#include <KelvoUI/Keys/KelvoKeyManagerSheet.h>
#include <KelvoUI/LocalShell/KelvoLocalShellSession.h>
#include <KelvoUI/LocalShell/KelvoLocalShellWorkspace.h>
#include <KelvoUI/LocalShell/KelvoLocalShellWorkspaceView.h>
#include <KelvoUI/Serial/KelvoSerialWorkspace.h>
#include <KelvoUI/Serial/KelvoSerialWorkspaceView.h>
#include <KelvoUI/Settings/KelvoSettingsView.h>
#include <KelvoUI/Sidebar/KelvoSidebar.h>
#include <KelvoUI/Style/KelvoBackground.h>
#include <KelvoUI/Style/KelvoDialogFocus.h>
#include <KelvoUI/Style/KelvoEmptyState.h>
#include <KelvoUI/Style/KelvoTheme.h>
#include <KelvoUI/Window/KelvoConnectionsOverview.h>
#include <KelvoUI/Window/KelvoFirstFrame.h>
#include <KelvoUI/Window/KelvoHostPages.h>
#include <KelvoUI/Window/KelvoWindowFrame.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <QAbstractButton>
#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <algorithm>

namespace kelvo {

namespace {

constexpr int sidebarIdealWidth = 270;
// Also how offerKeyringUnlock finds its button again, so the label and the search must share this
// text.
const QString unlockKeyringText = QStringLiteral("解锁密钥环");

// The host is taken by value, since the coroutine outlives the call that starts it. The window is
// checked after the wait because it may have closed during the save; the host is selected only
// once the save has finished.
asio::awaitable<void> saveThenSelect(QPointer<KelvoMainWindow> window, KelvoAppModel* model, KelvoHostProfile host)
{
    co_await model->saveHost(host);
    if (window)
        window->select(KelvoSidebarSelection::host(host.id));
}

// With no host to show, the window opens on the local shell: its shell starts at once and comes up
// while the window is built.
std::unique_ptr<KelvoLocalShellWorkspace> localShellWorkspaceFor(const KelvoAppModel& model)
{
    auto workspace = std::make_unique<KelvoLocalShellWorkspace>();
    // firstSelection makes the same test when the window shows, so the shell started here belongs
    // to the page that then appears, unless something was selected before.
    if (!model.selectedHostID()) {
        workspace->activate();
        if (KelvoLocalShellSession* session = workspace->selectedSession())
            session->startIfNeeded();
    }
    return workspace;
}

} // namespace

// Members are initialised in the order the class declares them, and that order matters: the local
// shell workspace reads the model, and the pages take references to their workspaces. The
// callbacks only capture the window here and use its members when they are called later.
KelvoMainWindow::KelvoMainWindow(
    std::unique_ptr<KelvoAppModel> model, std::unique_ptr<KelvoSerialWorkspace> serialWorkspace, QWidget* parent)
    : QWidget(parent)
    , model_(model ? std::move(model) : std::make_unique<KelvoAppModel>(kelvoHostWorkspaceFactory()))
    , localShellWorkspace_(localShellWorkspaceFor(*model_))
    , serialWorkspace_(serialWorkspace ? std::move(serialWorkspace) : std::make_unique<KelvoSerialWorkspace>())
    , splitter_(new QSplitter(Qt::Horizontal, this))
    , sidebar_(new KelvoSidebar(
          {
              .select = [this](const KelvoSidebarSelection& selection) { select(selection); },
              .addHost = [this] { editHost(std::nullopt); },
              .editHost = [this](const KelvoHostProfile& host) { editHost(host); },
              .askToDeleteHost = [this](const KelvoHostProfile& host) { askToDeleteHost(host); },
              .deleteHosts = [this](const std::set<std::size_t>& offsets) { deleteHostsAt(offsets); },
              .disconnectHost =
                  [this](const KelvoUUID& id) {
                      asio::co_spawn(KelvoMainThreadExecutor{}, model_->disconnectHost(id), asio::detached);
                  },
              .isHostConnected = [this](const KelvoUUID& id) { return model_->isHostConnected(id); },
              .showKeyManager = [this] { showKeyManager(); },
              .showSettings = [this] { showSettings(); },
          },
          splitter_))
    , detail_(new QStackedWidget(splitter_))
    , overview_(new KelvoConnectionsOverview([this](const KelvoUUID& id) { select(KelvoSidebarSelection::host(id)); }))
    , localShellPage_(new KelvoLocalShellWorkspaceView(*localShellWorkspace_))
    , serialPage_(new KelvoSerialWorkspaceView(*serialWorkspace_))
    , applicationMenu_(new QMenu(this))
{
    setWindowTitle(QStringLiteral("Kelvo Shell"));
    setMinimumSize(minimumWidth, minimumHeight);
    resize(defaultWidth, defaultHeight);
    // Comes after resize, so that a restored frame has the last word over the default size.
    restoreWindowFrame(*this, *model_->defaults());
    fillBackground(this, KelvoTheme::background());

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter_);
    // The three pages were made without a parent; adding them to the stack gives them one.
    detail_->addWidget(overview_);
    detail_->addWidget(localShellPage_);
    detail_->addWidget(serialPage_);
    splitter_->addWidget(sidebar_);
    splitter_->addWidget(detail_);
    // Index 0 is the sidebar and 1 the detail, by the order they were added. The user can drag the
    // sidebar shut, but not the page.
    splitter_->setCollapsible(0, true);
    splitter_->setCollapsible(1, false);
    // Only the detail has a stretch factor, so a wider window gives its extra width to the page.
    // The starting split is 270 and 1220 - 270 = 950.
    splitter_->setStretchFactor(1, 1);
    splitter_->setSizes({sidebarIdealWidth, defaultWidth - sidebarIdealWidth});
    connect(splitter_, &QSplitter::splitterMoved, this, &KelvoMainWindow::updateLeadingInset);

    auto* newWindowAction = new QAction(QStringLiteral("新建窗口"), this);
    newWindowAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    newWindowAction->setShortcutContext(Qt::WindowShortcut);
    connect(newWindowAction, &QAction::triggered, this, &KelvoMainWindow::newWindowRequested);
    // Adding the action to the window as well as the menu lets its shortcut work while the menu is
    // closed.
    addAction(newWindowAction);
    auto* restartAction = new QAction(QStringLiteral("Reload Kelvo Shell"), this);
    restartAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    restartAction->setShortcutContext(Qt::WindowShortcut);
    connect(restartAction, &QAction::triggered, this, &KelvoMainWindow::restart);
    addAction(restartAction);
    // Ctrl+Q belongs to the shell.
    auto* closeAction = new QAction(QStringLiteral("退出 Kelvo Shell"), this);
    closeAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Q));
    connect(closeAction, &QAction::triggered, this, &QWidget::close);
    addAction(closeAction);
    applicationMenu_->addAction(newWindowAction);
    applicationMenu_->addAction(restartAction);
    applicationMenu_->addSeparator();
    applicationMenu_->addAction(closeAction);
    sidebar_->setApplicationMenu(applicationMenu_);
    auto* settingsAction = new QAction(QStringLiteral("设置"), this);
    settingsAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connect(settingsAction, &QAction::triggered, this, &KelvoMainWindow::showSettings);
    addAction(settingsAction);

    connect(model_.get(), &KelvoAppModel::hostsChanged, this, &KelvoMainWindow::hostsChanged);
    connect(model_.get(), &KelvoAppModel::selectedHostIDChanged, this, &KelvoMainWindow::selectedHostChanged);
    connect(model_.get(), &KelvoAppModel::selectedWorkspaceChanged, this, &KelvoMainWindow::refreshDetail);
    connect(model_.get(), &KelvoAppModel::errorMessageChanged, this, &KelvoMainWindow::showError);
    connect(model_.get(), &KelvoAppModel::keyStoreChanged, this, &KelvoMainWindow::offerKeyringUnlock);
    refresh();
    // Flushing waits until the window has drawn, so it does not hold up the first frame. The work
    // is dropped if the window goes first, so the model pointer is not used after its owner.
    afterFirstFrame(*this, [model = model_.get()] { model->flushDefaults(); });
}

// The pages refer to workspaces and navigation state that are members of this window. Members are
// destroyed before QWidget deletes its children, so these pages must be deleted here, while what
// they refer to still exists. Sync is told to stop first, before the model goes.
KelvoMainWindow::~KelvoMainWindow()
{
    if (hostSyncCancel_)
        cancelTask(*hostSyncCancel_);
    if (hostPage_)
        delete hostPage_;
    delete localShellPage_;
    delete serialPage_;
}

QWidget* KelvoMainWindow::detailPage() const
{
    return detail_->currentWidget();
}

// The sidebar's own choice wins. Before one is made, the model's selected host stands in for it;
// with neither, the result is empty and refreshDetail shows the overview.
std::optional<KelvoSidebarSelection> KelvoMainWindow::effectiveSelection() const
{
    if (sidebarSelection_)
        return sidebarSelection_;
    if (const auto& id = model_->selectedHostID())
        return KelvoSidebarSelection::host(*id);
    return std::nullopt;
}

void KelvoMainWindow::select(const std::optional<KelvoSidebarSelection>& selection)
{
    // Stored before the model is told: when the model then drops its host, selectedHostChanged
    // finds the local shell or serial entry here and leaves it alone, where an old host entry
    // would be cleared.
    sidebarSelection_ = selection;
    if (selection && selection->isHost()) {
        model_->selectHost(selection->hostID());
    } else {
        model_->selectHost(std::nullopt);
        // The model has no host now, but the chosen page still needs preparing: the local shell is
        // activated, and the serial ports are read again on each visit.
        if (selection && selection->isLocalShell())
            localShellWorkspace_->activate();
        else if (selection && selection->isSerial())
            serialWorkspace_->refreshPorts();
    }
    // Going from the local shell to serial leaves the model without a host as before, so the
    // refresh can't be left to its signals.
    refresh();
}

// A window can be shown many times. firstSelection does nothing once there is a selection, and the
// cancellation signal doubles as the mark that sync has already been started.
void KelvoMainWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    firstSelection();
    if (!hostSyncCancel_) {
        // A failure the model met while loading, such as a locked keyring, shows with the window.
        showError();
        // The signal lives as long as the task, which may end after the window.
        hostSyncCancel_ = std::make_shared<asio::cancellation_signal>();
        asio::co_spawn(KelvoMainThreadExecutor{}, model_->runHostSyncLoop(),
            asio::bind_cancellation_slot(hostSyncCancel_->slot(), [cancel = hostSyncCancel_](std::exception_ptr) {}));
    }
}

void KelvoMainWindow::closeEvent(QCloseEvent* event)
{
    // Written to the same defaults from which the constructor restores the frame.
    keepWindowFrame(*this, *model_->defaults());
    QWidget::closeEvent(event);
}

void KelvoMainWindow::firstSelection()
{
    if (sidebarSelection_)
        return;
    // The model already has this host, so the sidebar entry is just filled in, without going
    // through select and choosing the host a second time.
    if (const auto& id = model_->selectedHostID()) {
        sidebarSelection_ = KelvoSidebarSelection::host(*id);
        refresh();
        return;
    }
    select(KelvoSidebarSelection::localShell());
}

// Follows the model to a new host. When the model has none, a sidebar entry for a host is stale
// and is cleared, while the local shell or serial page stays selected.
void KelvoMainWindow::selectedHostChanged()
{
    if (const auto& id = model_->selectedHostID())
        sidebarSelection_ = KelvoSidebarSelection::host(*id);
    else if (sidebarSelection_ && sidebarSelection_->isHost())
        sidebarSelection_.reset();
    refresh();
}

void KelvoMainWindow::hostsChanged()
{
    std::set<KelvoUUID> ids;
    for (const auto& host : model_->hosts())
        ids.insert(host.id);
    // Drops the remembered tab of each host that is no longer in the list, so the state does not
    // grow with deleted hosts.
    hostNavigationState_.retainHosts(ids);
    refresh();
}

// After the deletion the model may have another host selected, and the sidebar follows it. If it
// has none, effectiveSelection returns the sidebar's own entry, which is cleared if it still names
// a host.
void KelvoMainWindow::deleteHostsAt(const std::set<std::size_t>& offsets)
{
    model_->deleteHosts(offsets);
    if (const auto& id = model_->selectedHostID())
        sidebarSelection_ = KelvoSidebarSelection::host(*id);
    else if (const auto effective = effectiveSelection(); effective && effective->isHost())
        sidebarSelection_.reset();
    refresh();
}

// Without a host the editor starts a new one. A second request while it is open is ignored;
// closing deletes the editor, which empties the guarded pointer and lets the next request through.
void KelvoMainWindow::editHost(const std::optional<KelvoHostProfile>& host)
{
    if (hostEditor_)
        return;
    hostEditor_ = new KelvoHostEditor(
        model_->keys(), host,
        [this](const KelvoHostProfile& profile) {
            asio::co_spawn(KelvoMainThreadExecutor{}, saveThenSelect(this, model_.get(), profile), asio::detached);
        },
        this);
    hostEditor_->setTrust(
        KelvoHostTrust(std::make_shared<KelvoSettingsUserDefaults>(model_->defaults()), KelvoKnownHosts::defaultFileURL()));
    hostEditor_->setAttribute(Qt::WA_DeleteOnClose);
    hostEditor_->setWindowModality(Qt::WindowModal);
    returnFocusOnClose(*hostEditor_);
    hostEditor_->open();
}

void KelvoMainWindow::showKeyManager()
{
    if (keyManager_)
        return;
    keyManager_ = new KelvoKeyManagerSheet(*model_, {}, this);
    keyManager_->setAttribute(Qt::WA_DeleteOnClose);
    keyManager_->setWindowModality(Qt::WindowModal);
    returnFocusOnClose(*keyManager_);
    keyManager_->open();
}

void KelvoMainWindow::showSettings()
{
    if (settings_)
        return;
    settings_ = new KelvoSettingsView(model_->hostSyncStatus(), KelvoTerminalPreferences::shared(), this);
    // The dialog is the connection's context, so the updates end when it is deleted and the
    // callback does not meet an empty settings_.
    connect(model_.get(), &KelvoAppModel::hostSyncStatusChanged, settings_,
        [this] { settings_->setHostSyncStatus(model_->hostSyncStatus()); });
    settings_->setAttribute(Qt::WA_DeleteOnClose);
    settings_->setWindowModality(Qt::WindowModal);
    returnFocusOnClose(*settings_);
    settings_->open();
}

void KelvoMainWindow::askToDeleteHost(const KelvoHostProfile& host)
{
    // Unlike the editor, an open question is replaced rather than kept, since the new one may be
    // about another host.
    if (deleteConfirmation_)
        deleteConfirmation_->close();
    auto* dialog = new QMessageBox(this);
    dialog->setIcon(QMessageBox::Warning);
    dialog->setText(QStringLiteral("删除 ") + QString::fromStdString(host.name) + QStringLiteral("？"));
    dialog->setInformativeText(QStringLiteral("此操作会从 Kelvo 和同步设备中删除该 Host 配置，不会结束远端 Shell。"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* remove = dialog->addButton(QStringLiteral("删除 Host"), QMessageBox::DestructiveRole);
    dialog->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    // The id is copied, because the host reference need not last until the user answers.
    connect(remove, &QPushButton::clicked, this, [this, id = host.id] { model_->deleteHost(id); });
    deleteConfirmation_ = dialog;
    returnFocusOnClose(*dialog);
    dialog->open();
}

// Makes the alert match the model's message: none closes it, a new one opens it, and a further one
// replaces the text of the alert already open, so errors don't pile up as dialogs.
void KelvoMainWindow::showError()
{
    const auto& message = model_->errorMessage();
    if (!message) {
        if (errorAlert_)
            errorAlert_->close();
        return;
    }
    if (!errorAlert_) {
        errorAlert_ = new QMessageBox(QMessageBox::Warning, QStringLiteral("Kelvo"), QString(), QMessageBox::NoButton, this);
        // The text may be a host's message.
        errorAlert_->setTextFormat(Qt::PlainText);
        errorAlert_->setAttribute(Qt::WA_DeleteOnClose);
        errorAlert_->addButton(QStringLiteral("好"), QMessageBox::AcceptRole);
        connect(errorAlert_, &QMessageBox::finished, this, [this] {
            // Dismissing the alert clears the message in the model. When the alert closes because
            // the message has already gone, there is nothing left to clear and the model is not
            // called again.
            if (model_->errorMessage())
                model_->setErrorMessage(std::nullopt);
        });
        returnFocusOnClose(*errorAlert_);
        errorAlert_->open();
    }
    errorAlert_->setText(QString::fromStdString(*message));
    offerKeyringUnlock();
}

// Runs when an alert is shown and when the key store changes, so the button can come and go while
// the alert is open. Without an alert it does nothing, and a button already there is not added
// twice.
void KelvoMainWindow::offerKeyringUnlock()
{
    if (!errorAlert_)
        return;
    QAbstractButton* offer = nullptr;
    for (QAbstractButton* button : errorAlert_->buttons()) {
        if (button->text() == unlockKeyringText)
            offer = button;
    }
    if (!model_->keyringLocked()) {
        if (offer)
            errorAlert_->removeButton(offer);
        // removeButton takes the button out of the dialog without deleting it. With no button
        // found, deleting null does nothing.
        delete offer;
        return;
    }
    if (offer)
        return;
    offer = errorAlert_->addButton(unlockKeyringText, QMessageBox::ActionRole);
    connect(offer, &QAbstractButton::clicked, this, [this] {
        asio::co_spawn(KelvoMainThreadExecutor{}, model_->unlockKeyring(), asio::detached);
    });
}

void KelvoMainWindow::restart()
{
    if (restartConfirmation_)
        return;
    auto* confirm = new QMessageBox(this);
    confirm->setIcon(QMessageBox::Warning);
    confirm->setText(QStringLiteral("重新启动 Kelvo Shell？"));
    confirm->setInformativeText(QStringLiteral("当前客户端将退出，并立即启动新的客户端。"));
    confirm->setAttribute(Qt::WA_DeleteOnClose);
    auto* again = confirm->addButton(QStringLiteral("重新启动"), QMessageBox::AcceptRole);
    confirm->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    // Pressing Enter confirms the restart.
    confirm->setDefaultButton(again);
    // Queued: the new instance starts once the confirmation has closed.
    connect(again, &QPushButton::clicked, this, &KelvoMainWindow::launchNewInstance, Qt::QueuedConnection);
    restartConfirmation_ = confirm;
    returnFocusOnClose(*confirm);
    confirm->open();
}

// An empty result means the new instance was launched, and only then does this one quit. On
// failure it keeps running and shows the reason given.
void KelvoMainWindow::launchNewInstance()
{
    const std::optional<QString> failure = restartSteps_.launchNewInstance();
    if (!failure) {
        restartSteps_.quit();
        return;
    }
    if (restartFailure_)
        restartFailure_->close();
    auto* failed = new QMessageBox(QMessageBox::Warning, QStringLiteral("Kelvo"), QStringLiteral("无法重新启动 Kelvo Shell"),
        QMessageBox::Ok, this);
    failed->setTextFormat(Qt::PlainText);
    failed->setInformativeText(*failure);
    failed->setAttribute(Qt::WA_DeleteOnClose);
    restartFailure_ = failed;
    returnFocusOnClose(*failed);
    failed->open();
}

// Passes the current hosts and selection to the sidebar, rebuilds the overview's cards even while
// another page is showing, then picks the detail page.
void KelvoMainWindow::refresh()
{
    sidebar_->setContent(model_->hosts(), effectiveSelection());
    overview_->setHosts(model_->hosts());
    refreshDetail();
}

void KelvoMainWindow::refreshDetail()
{
    const auto selection = effectiveSelection();
    if (selection && selection->isLocalShell()) {
        detail_->setCurrentWidget(localShellPage_);
    } else if (selection && selection->isSerial()) {
        detail_->setCurrentWidget(serialPage_);
    } else if (const auto& workspace = model_->selectedWorkspace(); selection && workspace) {
        // The page is kept while it belongs to the same workspace. The weak pointer does not keep
        // an old workspace alive, and once expired it locks to null, which can't equal the
        // workspace tested above, so a new page is built.
        if (!hostPage_ || hostPageWorkspace_.lock() != workspace) {
            if (hostPage_)
                hostPage_->deleteLater();
            const auto& hosts = model_->hosts();
            const auto host = std::find_if(
                hosts.begin(), hosts.end(), [&](const KelvoHostProfile& h) { return h.id == model_->selectedHostID(); });
            // The model can have a workspace whose host is not in the list, or no selected id,
            // which matches no host. There is then no profile to build a page from, so the
            // overview shows.
            if (host == hosts.end()) {
                detail_->setCurrentWidget(overview_);
                return;
            }
            // Copied because the bindings below outlive this call, while the iterator points into
            // the model's list.
            const KelvoUUID id = host->id;
            // The chosen tab is kept by the window, per host, and not in the page, so a page built
            // again for the same host can return to its tab.
            hostPage_ = makeKelvoHostPage(workspace, *host,
                {[this, id] { return hostNavigationState_.selection(id); },
                    [this, id](const KelvoHostWorkspaceTabID& tab) { hostNavigationState_.select(tab, id); }},
                detail_);
            hostPageWorkspace_ = workspace;
            detail_->addWidget(hostPage_);
        }
        detail_->setCurrentWidget(hostPage_);
    } else {
        detail_->setCurrentWidget(overview_);
    }
    updateLeadingInset();
}

// A sidebar dragged shut has size 0, and the pages then take the theme's inset at their leading
// edge; otherwise the inset is 0. It runs on splitter moves and after a page change, so a newly
// built host page gets the current value.
void KelvoMainWindow::updateLeadingInset()
{
    const bool collapsed = splitter_->sizes().value(0) == 0;
    const double inset = collapsed ? KelvoTheme::macOSCollapsedTitlebarLeadingInset : 0;
    localShellPage_->setLeadingInset(inset);
    serialPage_->setLeadingInset(inset);
    // The cast gives null when there is no host page or when it is the plain page for another
    // workspace type, which has no inset to set.
    if (auto* hostPage = qobject_cast<KelvoHostWorkspaceView*>(hostPage_.data()))
        hostPage->setLeadingInset(inset);
}

} // namespace kelvo
