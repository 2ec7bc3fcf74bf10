/*
 * Sets up the terminal widget and keeps its pixel size, cell metrics and character grid in step.
 * Construction ends in setup, which measures the font and creates the terminal, selection and
 * caret that later methods dereference unchecked. After that, font changes go through resetFont
 * and resizeGrid, and widget resizes through processSizeChange; both divide the usable area by the
 * cell size. What the terminal reports back is passed on to the delegate.
 */
#include <Tervex/Qt/View/TerminalView.h>

#include <Tervex/Qt/View/CaretView.h>
#include <Tervex/Qt/View/TerminalProgressBarView.h>
#include <Tervex/Support/DiagnosticLog.h>

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QResizeEvent>

namespace tervex {

Q_LOGGING_CATEGORY(terminalLog, "tervex.terminal", QtInfoMsg)

namespace {

// The engine's lines from code without a terminal at hand join the view's own debug output.
void installDiagnosticSink()
{
    // The static initialiser runs once per process, however many views are created. The sink
    // captures nothing, so it does not depend on the view that installed it.
    static const bool installed = [] {
        setDiagnosticSink([](std::string_view line) { qCDebug(terminalLog, "%.*s", int(line.size()), line.data()); });
        return true;
    }();
    (void)installed;
}

} // namespace

TerminalView::TerminalView(QWidget* parent)
    : TerminalView(QRect(), std::nullopt, parent)
{
}

TerminalView::TerminalView(const QRect& frame, const std::optional<QFont>& font, QWidget* parent)
    : TerminalView(frame, font, TerminalOptions::defaultOptions(), parent)
{
}

TerminalView::TerminalView(const QRect& frame, const std::optional<QFont>& font, const TerminalOptions& options,
    QWidget* parent)
    : QWidget(parent)
    , startupOptions_(options)
    , fontSet_(font ? *font : FontSet::defaultFont())
{
    // The frame comes first because setup derives the initial grid from the widget's size.
    setGeometry(frame);
    setup();
}

TerminalView::~TerminalView()
{
    // Renderers and decodes reach back into the view; they go while it is whole.
    metalRenderer_.reset();
    retiredMetalRenderers_.clear();
    // The sources give up the decoder before it is destroyed below.
    imageSources_->setDecoder(nullptr);
    imageDecoder_.reset();
    kittyDecodes_.reset();
}

void TerminalView::setTerminalDelegate(TerminalViewDelegate* delegate)
{
    // Keeps the delegate's handle rather than the pointer passed in; null clears it.
    terminalDelegate_ = delegate ? delegate->handle() : nullptr;
}

void TerminalView::setup()
{
    setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    scroller_ = new QScrollBar(Qt::Vertical, this);
    scroller_->setCursor(Qt::ArrowCursor);
    connect(scroller_, &QScrollBar::valueChanged, this, [this](int value) {
        // Changes made while settingScroller_ is set do not scroll, so setting the bar from code
        // need not feed back into the terminal.
        if (!settingScroller_)
            scrollTo(value);
    });
    // Must follow the scroll bar's creation, since it ends up in updateScroller, and precede the
    // steps below, since it creates the terminal.
    setupOptions();
    progressBarView_ = new TerminalProgressBarView(this);
    setupInput();
    setupTextBlinking();
    setupImageDecoding();
    layoutChildren();
}

void TerminalView::setupOptions()
{
    setupOptions(getEffectiveWidth(size()), height());
    paintBackground();
}

// Fonts and cell metrics.

void TerminalView::setTerminalFont(const QFont& font)
{
    fontSet_ = FontSet(font);
    resetFont();
    selection_->selectNone();
}

void TerminalView::setLineSpacing(double value)
{
    lineSpacing_ = value;
    resetFont();
}

QSizeF TerminalView::computeFontDimensions() const
{
    // The cell's width comes from the advance of "W". A font without that glyph leaves the advance
    // at 0, and cellSizeFromMetrics receives it as such.
    const QRawFont raw = QRawFont::fromFont(fontSet_.normal);
    double advance = 0;
    const QList<quint32> glyphs = raw.glyphIndexesForString(QStringLiteral("W"));
    if (!glyphs.isEmpty()) {
        const QList<QPointF> advances = raw.advancesForGlyphIndexes(glyphs);
        if (!advances.isEmpty())
            advance = advances.front().x();
    }
    return cellSizeFromMetrics(raw.ascent(), raw.descent(), raw.leading(), lineSpacing_, advance,
        backingScaleFactor());
}

void TerminalView::resetCaches()
{
    // Both callers clear the caches before measuring the font again, so entries made with the old
    // font are not reused.
    attributes_.clear();
    urlAttributes_.clear();
    trueColors_.clear();
    colors_.fill(std::nullopt);
    cellInks_.clear();
    cellInkCount_ = 0;
    clusterGlyphs_->clear();
}

void TerminalView::resetFont()
{
    resetCaches();
    // Measured before anything else is updated: the cluster glyphs and the new grid both depend on
    // this size.
    cellDimension_ = computeFontDimensions();
    clusterGlyphs_->setCellMetrics(*cellDimension_, baselineOffset());
    // A view without area keeps its present grid instead of shrinking to zero cells. Otherwise
    // fractions are cut off: 800 usable pixels with cells 9 wide make 88 columns.
    if (width() > 0 && height() > 0) {
        resizeGrid(std::int64_t(getEffectiveWidth(size()) / cellDimension_->width()),
            std::int64_t(height() / cellDimension_->height()));
    }
    updateCaretView();
    update();
}

void TerminalView::resetFontSize()
{
    fontSet_ = FontSet(FontSet::defaultFont());
    resetFont();
}

QRectF TerminalView::getOptimalFrameSize() const
{
    // The reverse of the grid computation: 80 columns of 9 pixels need 720, plus the width
    // reserved for the scroll bar.
    const QSizeF cell = cellDimension_.value_or(QSizeF());
    return QRectF(0, 0, cell.width() * double(terminal_->cols) + reservedScrollerWidth(),
        cell.height() * double(terminal_->rows));
}

// The first call creates the terminal from startupOptions_; a later one with a real area applies
// the new grid to the existing terminal's options and sets it up again. Only when both sides are
// zero is the area taken as not yet laid out, and the options' own columns and rows stay.
void TerminalView::setupOptions(double width, double height)
{
    resetCaches();
    cellDimension_ = computeFontDimensions();
    clusterGlyphs_->setCellMetrics(*cellDimension_, baselineOffset());
    const bool emptyArea = width == 0 && height == 0;
    TerminalOptions options = terminal_ ? terminal_->options : startupOptions_;
    if (!emptyArea) {
        options.cols = std::int64_t(width / cellDimension_->width());
        options.rows = std::int64_t(height / cellDimension_->height());
    }
    if (!terminal_) {
        terminal_ = std::make_unique<Terminal>(this, options, &scheduler_);
        // Programs send sequences the engine does not know all the time: debug output only.
        terminal_->logSink = [](std::string_view line) { qCDebug(terminalLog, "%.*s", int(line.size()), line.data()); };
        installDiagnosticSink();
        terminal_->setBackgroundColor(Color::defaultBackground());
        terminal_->setForegroundColor(Color::defaultForeground());
        // Holds on to the terminal, so it is created after it.
        selection_ = std::make_unique<SelectionService>(*terminal_);
        caretView_ = new CaretView(*this, options.cursorStyle);
        updateCaretView();
        updateScroller();
    } else if (!emptyArea) {
        terminal_->options = options;
        terminal_->setup(false);
    }
    update();
}

// Returns whether the grid changed. Widths of 795 and 800 both hold 88 columns of 9 pixels, so
// such a resize leaves the terminal, the selection and the delegate alone here.
bool TerminalView::processSizeChange(QSize newSize)
{
    if (newSize.width() == 0 && newSize.height() == 0)
        return false;
    const auto rows = std::int64_t(newSize.height() / cellDimension_->height());
    const auto cols = std::int64_t(getEffectiveWidth(newSize) / cellDimension_->width());
    if (cols == terminal_->cols && rows == terminal_->rows)
        return false;
    selection_->setActive(false);
    terminal_->resize(cols, rows);
    accessibility_->invalidate();
    search_->invalidate();
    // Told only after the terminal has its new size, so a delegate that queries it sees the same
    // numbers.
    if (auto* delegate = terminalDelegate())
        delegate->sizeChanged(*this, cols, rows);
    updateScroller();
    return true;
}

void TerminalView::resizeGrid(std::int64_t cols, std::int64_t rows)
{
    // Only the grid changes: a soft reset here would reset the running program's modes behind
    // its back on every font change.
    const bool changed = cols != terminal_->cols || rows != terminal_->rows;
    if (changed)
        selection_->setActive(false);
    // Called even for an unchanged grid; only the selection, the search and the delegate's notice
    // depend on a change.
    terminal_->resize(cols, rows);
    if (changed) {
        if (search_)
            search_->invalidate();
        sizeChanged(*terminal_);
    }
}

GlyphSlotFit TerminalView::glyphSlotFit(const QRawFont& font, quint32 glyph, int columnWidth) const
{
    // Until the font is measured there is no cell to fit a glyph into.
    if (!cellDimension_)
        return GlyphSlotFit::identity();
    return clusterGlyphs_->slotFit(font, glyph, columnWidth);
}

double TerminalView::getEffectiveWidth(QSize size) const
{
    // A view narrower than the scroll bar's reserve gives 0, not a negative width and column
    // count.
    return std::max(0, size.width() - reservedScrollerWidth());
}

double TerminalView::backingScaleFactor() const
{
    // The native window handle may not exist before the window is shown. The primary screen's
    // ratio then stands in, and 1 when there is no screen.
    if (const QWidget* top = window(); top && top->windowHandle())
        return top->windowHandle()->devicePixelRatio();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        return screen->devicePixelRatio();
    return 1;
}

void TerminalView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A resize that arrives before setup has measured the font finds no terminal or selection to
    // work on.
    if (!cellDimension_)
        return;
    processSizeChange(size());
    // A changed frame: the selection's cells may now lie elsewhere. The first layout (no old
    // size) changes no frame.
    if (event->oldSize().isValid())
        selection_->setActive(false);
    // Repeated here because processSizeChange returns early when the grid stays the same.
    updateScroller();
    layoutChildren();
    metalSurfaceResized();
    update();
}

void TerminalView::setBidiHostPolicy(BidiHostPolicy policy)
{
    bidiHostPolicy_ = policy;
    // The policy alters how cells are shown, not the cells, so the full screen is marked for
    // update before a display is queued. The two glyph setters below do the same.
    terminal_->updateFullScreen();
    queuePendingDisplay();
}

void TerminalView::setCustomBlockGlyphs(bool value)
{
    customBlockGlyphs_ = value;
    terminal_->updateFullScreen();
    queuePendingDisplay();
}

void TerminalView::setAntiAliasCustomBlockGlyphs(bool value)
{
    antiAliasCustomBlockGlyphs_ = value;
    terminal_->updateFullScreen();
    queuePendingDisplay();
}

// Answers to the terminal.

void TerminalView::send(Terminal&, std::span<const std::uint8_t> data)
{
    auto* delegate = terminalDelegate();
    // Bytes the terminal emits while feedingOutput_ is set go out as replies, all others as
    // ordinary sends. Without a delegate they are dropped.
    if (delegate && feedingOutput_)
        delegate->sendReply(*this, data);
    else if (delegate)
        delegate->send(*this, data);
}

void TerminalView::sizeChanged(Terminal& source)
{
    if (auto* delegate = terminalDelegate())
        delegate->sizeChanged(*this, source.cols, source.rows);
    updateScroller();
}

void TerminalView::hostCurrentDirectoryUpdated(Terminal& source)
{
    if (auto* delegate = terminalDelegate())
        delegate->hostCurrentDirectoryUpdate(*this, source.hostCurrentDirectory);
}

} // namespace tervex
