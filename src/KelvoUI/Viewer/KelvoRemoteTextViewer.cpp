/*
 * Shows one remote file from a text cache as a stack of three pages: the lines, a busy indicator
 * with a status text, or a failure with buttons. The cache's revision signal drives it: refresh()
 * reads the cache state for the path, picks the page and starts a load when the path's generation
 * differs from the one last loaded. Results are not handed over by the loads started here; they
 * come back through the cache and its signal. The top line is kept apart from the code view, so it
 * survives the view being replaced for a new version.
 */
#include <KelvoUI/Viewer/KelvoRemoteTextViewer.h>

#include <KelvoApp/Support/KelvoMainThreadExecutor.h>
#include <KelvoApp/Support/KelvoTaskCancellation.h>
#include <KelvoApp/Text/KelvoRemoteTextFile.h>
#include <KelvoApp/Text/KelvoSyntaxLanguage.h>
#include <KelvoUI/Style/KelvoTheme.h>
#include <KelvoUI/Viewer/KelvoCodeView.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace kelvo {
namespace {

const QColor& terminalBackground()
{
    static const QColor colour = QColor::fromRgbF(0.055f, 0.063f, 0.09f);
    return colour;
}

// A range of 0 to 0 puts the bar in Qt's busy state, which shows activity without a known end.
QProgressBar* busyIndicator(QWidget* parent)
{
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumWidth(120);
    return bar;
}

} // namespace

// topLine_ is read from the member fileState_, not from the moved-from argument. That works
// because the class declares fileState_ before topLine_, and members are initialised in
// declaration order.
KelvoRemoteTextViewer::KelvoRemoteTextViewer(KelvoRemoteTextCache& cache, KelvoRemoteTextWorkspace& workspace,
    KelvoUUID projectID, KelvoRemoteOpenFileState fileState, std::function<void()> preview,
    PositionReport reportPosition, QWidget* parent)
    : QWidget(parent)
    , cache_(&cache)
    , workspace_(workspace)
    , projectID_(projectID)
    , fileState_(std::move(fileState))
    , preview_(std::move(preview))
    , reportPosition_(std::move(reportPosition))
    , pages_(new QStackedLayout(this))
    , codePage_(new QWidget(this))
    , progressPage_(new QWidget(this))
    , failurePage_(new QWidget(this))
    , topLine_(fileState_.topVisibleLine)
{
    // A plain child widget does not paint its palette's Window colour unless this is set.
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, terminalBackground());
    colours.setColor(QPalette::Base, terminalBackground());
    setPalette(colours);

    new QVBoxLayout(codePage_);
    codePage_->layout()->setContentsMargins(0, 0, 0, 0);
    // Neither corner mark is added to the page's layout, so both float above the lines and
    // placeCornerMarks() has to size and move them.
    cornerLabel_ = new QLabel(QStringLiteral("显示缓存内容"), codePage_);
    QPalette warning = cornerLabel_->palette();
    warning.setColor(QPalette::WindowText, KelvoTheme::warning());
    cornerLabel_->setPalette(warning);
    cornerLabel_->setContentsMargins(10, 7, 10, 7);
    cornerSpinner_ = busyIndicator(codePage_);
    cornerSpinner_->setMaximumWidth(40);
    codePage_->installEventFilter(this);

    auto* progressLayout = new QVBoxLayout(progressPage_);
    progressLayout->addStretch();
    progressLayout->addWidget(busyIndicator(progressPage_), 0, Qt::AlignHCenter);
    progressLabel_ = new QLabel(progressPage_);
    progressLayout->addWidget(progressLabel_, 0, Qt::AlignHCenter);
    progressLayout->addStretch();

    auto* failureLayout = new QVBoxLayout(failurePage_);
    failureLayout->addStretch();
    failureLayout->addWidget(new QLabel(QStringLiteral("无法显示文件"), failurePage_), 0, Qt::AlignHCenter);
    failureMessage_ = new QLabel(failurePage_);
    // The host's own message.
    failureMessage_->setTextFormat(Qt::PlainText);
    failureMessage_->setWordWrap(true);
    failureLayout->addWidget(failureMessage_, 0, Qt::AlignHCenter);
    auto* buttons = new QHBoxLayout;
    auto* retryButton = new QPushButton(QStringLiteral("重试"), failurePage_);
    auto* previewButton = new QPushButton(QStringLiteral("使用系统预览"), failurePage_);
    buttons->addStretch();
    buttons->addWidget(retryButton);
    buttons->addWidget(previewButton);
    buttons->addStretch();
    failureLayout->addLayout(buttons);
    failureLayout->addStretch();
    connect(retryButton, &QPushButton::clicked, this, [this] { retry(); });
    connect(previewButton, &QPushButton::clicked, this, [this] {
        if (preview_)
            preview_();
    });

    // The pages must be in the stack before refresh() runs, since it selects one of them as the
    // current widget.
    pages_->addWidget(codePage_);
    pages_->addWidget(progressPage_);
    pages_->addWidget(failurePage_);
    connect(&cache, &KelvoRemoteTextCache::revisionChanged, this, [this] { refresh(); });
    refresh();
}

KelvoRemoteTextViewer::~KelvoRemoteTextViewer()
{
    if (loadCancel_)
        cancelTask(*loadCancel_);
}

QString KelvoRemoteTextViewer::statusText() const
{
    if (pages_->currentWidget() == progressPage_)
        return progressLabel_->text();
    if (pages_->currentWidget() == failurePage_)
        return QStringLiteral("无法显示文件\n") + failureMessage_->text();
    return {};
}

// isVisibleTo() asks whether the mark would show if the code page did, so the answer does not
// depend on the window being open or the page being current.
QString KelvoRemoteTextViewer::cornerText() const
{
    return cornerLabel_->isVisibleTo(codePage_) ? cornerLabel_->text() : QString();
}

bool KelvoRemoteTextViewer::showsCornerSpinner() const
{
    return cornerSpinner_->isVisibleTo(codePage_);
}

QWidget* KelvoRemoteTextViewer::cornerMark() const
{
    return cornerSpinner_->isVisibleTo(codePage_) ? static_cast<QWidget*>(cornerSpinner_) : cornerLabel_;
}

void KelvoRemoteTextViewer::refresh()
{
    // cache_ is a QPointer and turns null once the cache is destroyed; whatever page is showing
    // then stays.
    if (!cache_)
        return;
    const std::string& path = fileState_.path;
    const auto error = cache_->errorMessage(path);
    // A held document wins over loading and error. With a document and an error the lines stay,
    // marked by the label with the error as its tooltip; while a load runs, the spinner takes the
    // label's place. Without a document, loading hides an earlier error.
    if (const auto* document = cache_->document(path)) {
        showDocument(*document);
        const bool loading = cache_->isLoading(path);
        cornerSpinner_->setVisible(loading);
        cornerLabel_->setVisible(!loading && error.has_value());
        cornerLabel_->setToolTip(error ? QString::fromStdString(*error) : QString());
        placeCornerMarks();
    } else if (cache_->isLoading(path)) {
        showProgress(QStringLiteral("正在打开文件…"));
    } else if (error) {
        showFailure(QString::fromStdString(*error));
    } else {
        showProgress(QStringLiteral("正在准备文件…"));
    }
    // loadedGeneration_ is empty at first, so the refresh in the constructor starts the first
    // load.
    if (loadedGeneration_ != cache_->generation(path))
        startLoad();
}

// The marks sit 8 points in from the top trailing corner of the lines, whatever their width.
void KelvoRemoteTextViewer::placeCornerMarks()
{
    // With a page 800 wide, right is 792, and a spinner 40 wide goes to x 752. Raising is needed
    // because a code view created later would otherwise be stacked above the marks.
    const int right = codePage_->width() - 8;
    cornerSpinner_->adjustSize();
    cornerLabel_->adjustSize();
    cornerSpinner_->move(right - cornerSpinner_->width(), 8);
    cornerLabel_->move(right - cornerLabel_->width(), 8);
    cornerSpinner_->raise();
    cornerLabel_->raise();
}

// The marks depend on the width of the page, so its own resize is watched. The event is passed on,
// not consumed.
bool KelvoRemoteTextViewer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == codePage_ && event->type() == QEvent::Resize)
        placeCornerMarks();
    return QWidget::eventFilter(watched, event);
}

void KelvoRemoteTextViewer::showDocument(const KelvoRemoteTextDocument& document)
{
    pages_->setCurrentWidget(codePage_);
    // Refreshes come for loading and error changes too; keeping the view for an unchanged version
    // preserves its selection and scroll position.
    if (codeView_ && shownVersion_ == document.version)
        return;
    shownVersion_ = document.version;
    delete codeView_;
    const auto language = KelvoSyntaxLanguage::detect(KelvoRemoteTextFile::displayName(fileState_.path));
    codeView_ = new KelvoCodeView(document.lines, language, codePage_);
    codePage_->layout()->addWidget(codeView_);
    connect(codeView_, &KelvoCodeView::topVisibleLineChanged, this, [this](int line) {
        topLine_ = line;
        if (reportPosition_)
            reportPosition_(projectID_, fileState_.path, line);
    });
    // Uses the last top line reported, so a new version opens where the old one stood. The signal
    // is connected before this, so a change caused here is recorded and reported as well.
    codeView_->showLineAtTop(static_cast<int>(topLine_));
}

void KelvoRemoteTextViewer::showProgress(const QString& text)
{
    progressLabel_->setText(text);
    pages_->setCurrentWidget(progressPage_);
}

void KelvoRemoteTextViewer::showFailure(const QString& message)
{
    failureMessage_->setText(message);
    pages_->setCurrentWidget(failurePage_);
}

void KelvoRemoteTextViewer::startLoad()
{
    // Recorded before the load starts, so refreshes during it see an equal generation and do not
    // start another one, unless the generation moves on again.
    loadedGeneration_ = cache_->generation(fileState_.path);
    if (loadCancel_)
        cancelTask(*loadCancel_);
    // Each load gets a signal of its own, so cancelling the previous one cannot touch the new one.
    loadCancel_ = std::make_shared<asio::cancellation_signal>();
    // The signal lives until the load has ended, whatever happens to the viewer.
    asio::co_spawn(KelvoMainThreadExecutor{}, cache_->load(fileState_.path, workspace_, false),
        asio::bind_cancellation_slot(loadCancel_->slot(), [keep = loadCancel_](std::exception_ptr) {}));
}

void KelvoRemoteTextViewer::retry()
{
    // Runs without loadCancel_, so neither a later startLoad() nor the destructor cancels it.
    if (cache_)
        asio::co_spawn(KelvoMainThreadExecutor{}, cache_->reload(fileState_.path, workspace_), asio::detached);
}

} // namespace kelvo
