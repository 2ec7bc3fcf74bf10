/*
 * Lets the user walk through a host's folders and pick one. A click changes the model's trail, the
 * model emits changed(), and refresh() rebuilds the breadcrumbs and the list from it. When the
 * trail then ends in a path other than loadedPath_, refresh() also starts a listing, whose
 * coroutine emits changed() again as it begins and ends. The first listing waits for showEvent(),
 * and a new listing cancels the one before it. The model has shared ownership, so a listing still
 * running can outlive the widget.
 */
#include <KelvoUI/Projects/KelvoRemoteDirectoryPicker.h>

#include <KelvoApp/Hosts/KelvoHostWorkspace.h>
#include <KelvoApp/Hosts/KelvoHostWorkspaceErrors.h>
#include <KelvoApp/Support/KelvoMainThreadExecutor.h>
#include <KelvoApp/Support/KelvoTaskCancellation.h>
#include <KelvoUI/Projects/KelvoRemoteFolderWidgets.h>
#include <KelvoUI/Style/KelvoDialogFocus.h>
#include <KelvoUI/Style/KelvoEmptyState.h>
#include <KelvoUI/Style/KelvoIcon.h>
#include <KelvoUI/Style/KelvoPlainText.h>
#include <KelvoUI/Style/KelvoTheme.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace kelvo {

// ---- Model --------------------------------------------------------------------------------------

void KelvoRemoteDirectoryPickerModel::setErrorMessage(std::optional<std::string> message)
{
    errorMessage_ = std::move(message);
    emit changed();
}

asio::awaitable<void> KelvoRemoteDirectoryPickerModel::load(std::shared_ptr<KelvoHostWorkspace> workspace)
{
    // Holds the model until the coroutine ends, since the widget that owns it may be destroyed
    // while the host is still answering.
    auto self = shared_from_this();
    loading_ = true;
    emit changed();
    std::exception_ptr failure;
    std::vector<KelvoRemoteFile> listed;
    try {
        listed = co_await workspace->fileOperations().listRemoteFiles(currentLocation().path);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        directories_.clear();
        // Entries of other kinds are dropped: a reply with three files and two folders leaves two
        // rows.
        for (auto& file : listed) {
            if (file.kind == KelvoRemoteFileKind::directory)
                directories_.push_back(std::move(file));
        }
    } else if (!KelvoRemoteFileOperations::isCancellation(failure)) {
        // A cancelled listing is left unreported, because moving to another folder or closing the
        // sheet cancels it as a matter of course.
        errorMessage_ = userText(failure);
    }
    loading_ = false;
    emit changed();
}

void KelvoRemoteDirectoryPickerModel::enter(const KelvoRemoteFile& directory)
{
    // Title and path are copied before changed() goes out, so the argument may be an element of
    // directories_, as it is when a row is clicked.
    locations_.push_back({directory.name(), directory.path});
    emit changed();
}

void KelvoRemoteDirectoryPickerModel::open(const Location& location)
{
    const auto found = std::find(locations_.begin(), locations_.end(), location);
    if (found == locations_.end())
        return;
    // With the trail "~", "src", "lib", opening "src" leaves "~", "src". Opening the last entry
    // erases nothing but still emits changed().
    locations_.erase(found + 1, locations_.end());
    emit changed();
}

void KelvoRemoteDirectoryPickerModel::goUp()
{
    // The starting folder stays on the trail, because currentLocation() reads back() and needs at
    // least one entry.
    if (locations_.size() == 1)
        return;
    locations_.pop_back();
    emit changed();
}

// ---- View ---------------------------------------------------------------------------------------

KelvoRemoteDirectoryPicker::KelvoRemoteDirectoryPicker(std::shared_ptr<KelvoHostWorkspace> workspace,
    Confirm confirm, QWidget* parent)
    : QWidget(parent)
    , workspace_(std::move(workspace))
    , confirmAction_(std::move(confirm))
    , model_(std::make_shared<KelvoRemoteDirectoryPickerModel>())
    , goUp_(new QPushButton(this))
    , crumbs_(new QHBoxLayout)
    , content_(new QStackedLayout)
    , progress_(makeFolderLoadingPane(160))
    , empty_(new KelvoEmptyState("folder", "没有子文件夹", {}, std::nullopt, this))
    , list_(new QListWidget(this))
    , cancel_(new QPushButton("取消", this))
    , confirm_(new QPushButton("打开此文件夹", this))
{
    setWindowTitle("打开远程文件夹");
    setMinimumSize(560, 440);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(14, 0, 14, 0);
    bar->setSpacing(10);
    goUp_->setIcon(kelvoIcon("chevron.left"));
    if (goUp_->icon().isNull())
        goUp_->setText("‹");
    goUp_->setFlat(true);
    connect(goUp_, &QPushButton::clicked, this, [this] { model_->goUp(); });
    bar->addWidget(goUp_);
    bar->addWidget(makeBreadcrumbScroller(crumbs_, 32), 1);
    auto* barHolder = new QWidget;
    barHolder->setMinimumHeight(48);
    barHolder->setLayout(bar);
    column->addWidget(barHolder);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);

    // The three pages share one area, and refresh() decides which of them is in front.
    content_->addWidget(progress_);
    content_->addWidget(empty_);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    content_->addWidget(list_);
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        // refresh() adds the rows in the order of directories(), so a row number is also an index
        // there. row() gives -1 for an item that is not in the list, hence the check before the
        // cast.
        const int row = list_->row(item);
        if (row >= 0 && static_cast<std::size_t>(row) < model_->directories().size())
            model_->enter(model_->directories()[static_cast<std::size_t>(row)]);
    });
    column->addLayout(content_, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(14, 10, 14, 10);
    buttons->addStretch();
    buttons->addWidget(cancel_);
    confirm_->setDefault(true);
    buttons->addWidget(confirm_);
    column->addLayout(buttons);
    connect(cancel_, &QPushButton::clicked, this, [this] {
        emit dismissed();
        // Outside a QDialog nothing is closed here, and dismissed() is all the surroundings get.
        if (auto* dialog = qobject_cast<QDialog*>(window()))
            dialog->reject();
    });
    connect(confirm_, &QPushButton::clicked, this, [this] {
        // This is a copy, so the strings handed to the callback stay valid even if it moves the
        // model to another folder.
        const auto location = model_->currentLocation();
        if (confirmAction_)
            confirmAction_(location.path, location.title);
    });

    connect(model_.get(), &KelvoRemoteDirectoryPickerModel::changed, this, &KelvoRemoteDirectoryPicker::refresh);
    // Shows the loading page at once; no listing starts here because loadCancel_ is still null.
    refresh();
}

KelvoRemoteDirectoryPicker::~KelvoRemoteDirectoryPicker()
{
    if (loadCancel_)
        cancelTask(*loadCancel_);
}

void KelvoRemoteDirectoryPicker::startLoad()
{
    if (loadCancel_)
        cancelTask(*loadCancel_);
    // A cancellation slot refers to its signal, so the completion handler keeps a share of the
    // signal until the coroutine is done, even after loadCancel_ has been replaced.
    loadCancel_ = std::make_shared<asio::cancellation_signal>();
    // Set before the spawn, so that the changed() emitted at the start of load() finds the paths
    // equal and does not start the same listing again.
    loadedPath_ = model_->currentLocation().path;
    asio::co_spawn(KelvoMainThreadExecutor{}, model_->load(workspace_),
        asio::bind_cancellation_slot(loadCancel_->slot(), [keep = loadCancel_](std::exception_ptr) {}));
}

std::vector<QPushButton*> KelvoRemoteDirectoryPicker::breadcrumbButtons() const
{
    return kelvo::breadcrumbButtons(crumbs_);
}

QString KelvoRemoteDirectoryPicker::shownContent() const
{
    if (content_->currentWidget() == progress_)
        return "loading";
    return content_->currentWidget() == empty_ ? "empty" : "list";
}

void KelvoRemoteDirectoryPicker::refresh()
{
    const auto& locations = model_->locations();
    goUp_->setEnabled(locations.size() > 1);
    clearBreadcrumbs(crumbs_);
    for (const auto& location : locations) {
        auto* crumb = addBreadcrumb(crumbs_, location.title, location.path == locations.front().path, QFont::Medium);
        // The location is captured by value because the next change of the trail replaces the
        // vector's contents.
        connect(crumb, &QPushButton::clicked, this, [this, location] { model_->open(location); });
    }
    crumbs_->addStretch();

    const auto& directories = model_->directories();
    list_->clear();
    for (const auto& directory : directories) {
        auto* item = new QListWidgetItem(kelvoIcon("folder.fill"), QString::fromStdString(directory.name()));
        list_->addItem(item);
    }
    // Until the first listing has begun the sheet waits for it too.
    if ((model_->loading() || !loadCancel_) && directories.empty())
        content_->setCurrentWidget(progress_);
    else if (directories.empty())
        content_->setCurrentWidget(empty_);
    else
        content_->setCurrentWidget(list_);

    // One alert is open at a time; a further message arriving meanwhile replaces the text of the
    // open one below.
    if (model_->errorMessage() && !alert_) {
        alert_ = new QMessageBox(QMessageBox::Warning, "无法读取目录", "无法读取目录", QMessageBox::NoButton, this);
        alert_->addButton("好", QMessageBox::AcceptRole);
        connect(alert_, &QMessageBox::finished, this, [this] {
            // The alert is still emitting finished() here, so its deletion is put off to the event
            // loop. alert_ is cleared before the message, because setErrorMessage() runs refresh()
            // again, which would otherwise write to the closing alert.
            alert_->deleteLater();
            alert_ = nullptr;
            model_->setErrorMessage(std::nullopt);
        });
        returnFocusOnClose(*alert_);
        alert_->open();
    }
    if (alert_)
        alert_->setInformativeText(plainTextForAutomaticFormat(QString::fromStdString(model_->errorMessage().value_or(""))));

    // The listing follows the current folder; a click on the last breadcrumb lists nothing.
    if (loadCancel_ && model_->currentLocation().path != loadedPath_)
        startLoad();
}

void KelvoRemoteDirectoryPicker::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // loadCancel_ stays set after the first listing, so showing the sheet again does not list the
    // folder a second time.
    if (!loadCancel_)
        startLoad();
}

} // namespace kelvo
