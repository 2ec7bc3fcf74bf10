/*
 * Shows lines of code with numbers, syntax colours and a selection, building only what is needed
 * for the view. Painting fetches rows from a bounded cache, splits each into pieces and lays out
 * the pieces between the viewport's left and right edges. Colouring is paid from a budget per
 * paint; pieces beyond it are drawn plain, and a timer colours them in later turns. The vertical
 * scroll bar counts lines and the horizontal one pixels. Columns, piece starts and colour runs all
 * count UTF-16 units of the row's text.
 */
#include <KelvoUI/Viewer/KelvoCodeView.h>

#include <KelvoApp/Text/KelvoSyntaxStyle.h>
#include <Tervex/Screen/UnicodeUtil.h>

#include <QAction>
#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLine>

#include <algorithm>
#include <climits>
#include <cmath>

namespace kelvo {

namespace {

// The scalars of a UTF-8 line: an estimate of its width in cells until its row is laid out.
int scalarCount(const std::string& line)
{
    // Continuation bytes have the form 10xxxxxx and are skipped, so a two-byte "é" counts once.
    return static_cast<int>(std::count_if(line.begin(), line.end(), [](char byte) { return (byte & 0xC0) != 0x80; }));
}

// Where the pieces of a text begin: every pieceLength units, never inside a surrogate pair.
std::vector<int> pieceStarts(const QString& text, int pieceLength)
{
    // The result holds one entry more than there are pieces, since the text's length closes the
    // last one; an empty text gives {0, 0}, one empty piece. Stepping back moves the later starts
    // too: with a pieceLength of 4 and a low surrogate at 4, the starts run 0, 3, 7. The length
    // has to be above 1, or stepping back could keep the loop from advancing.
    std::vector<int> starts{0};
    const int length = static_cast<int>(text.size());
    for (int start = pieceLength; start < length; start += pieceLength) {
        if (text[start].isLowSurrogate())
            --start;
        starts.push_back(start);
    }
    starts.push_back(length);
    return starts;
}

// The width a piece takes in a fixed-pitch font: its characters' cells, tabs to their stops.
qreal estimatedWidth(QStringView piece, qreal cell, qreal tabStop)
{
    // Tab stops are measured from the piece's own start, because each piece is laid out as a text
    // of its own. With cells of 8 and stops of 80, "ab" followed by a tab goes from 16 to 80; a
    // tab standing exactly at 80 moves on to 160.
    qreal x = 0;
    for (const char32_t scalar : piece.toUcs4()) {
        if (scalar == '\t')
            x = (std::floor(x / tabStop) + 1) * tabStop;
        else
            x += cell * (scalar < 0x80 ? 1 : std::max(0, tervex::UnicodeUtil::columnWidth(scalar)));
    }
    return x;
}

QTextCharFormat tokenFormat(KelvoSyntaxTokenKind kind)
{
    QTextCharFormat format;
    const KelvoSyntaxStyle style = KelvoSyntaxStyle::of(kind);
    // Without a colour the format stays empty and the text takes the painter's pen. Bold is
    // applied only together with a colour.
    if (const auto colour = style.foreground()) {
        format.setForeground(QColor::fromRgbF(static_cast<float>(colour->red), static_cast<float>(colour->green),
            static_cast<float>(colour->blue), static_cast<float>(colour->alpha)));
        if (style.bold)
            format.setFontWeight(QFont::Bold);
    }
    return format;
}

} // namespace

// Lies in the view's left margin, outside the viewport, so horizontal scrolling does not move the
// numbers. It passes its painting back to the view, which knows the lines and the scroll position.
class KelvoCodeView::Gutter : public QWidget {
public:
    explicit Gutter(KelvoCodeView* view)
        : QWidget(view)
        , view_(view)
    {
    }

protected:
    void paintEvent(QPaintEvent* event) override { view_->paintGutter(event); }

private:
    KelvoCodeView* view_;
};

KelvoCodeView::KelvoCodeView(std::vector<std::string> lines, KelvoSyntaxLanguage language, QWidget* parent)
    : QAbstractScrollArea(parent)
    , lines_(std::move(lines))
    , language_(language)
    , gutter_(new Gutter(this))
{
    // There is always at least one line. The clamps to lineCount() - 1 and the use of
    // lines_.back() rely on it.
    if (lines_.empty())
        lines_.emplace_back();
    setFrameShape(QFrame::NoFrame);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(12.5);
    setFont(font);
    viewport()->setCursor(Qt::IBeamCursor);
    // The left margin makes room for the gutter. The top margin of 10 has to match the offset in
    // resizeEvent, or the numbers would not line up with their rows.
    setViewportMargins(numberWidth + numberSpacing, 10, 18, 10);
    rowHeight_ = std::max(minimumRowHeight, fontMetrics().lineSpacing());
    cellWidth_ = QFontMetricsF(font).horizontalAdvance(QLatin1Char('M'));
    // The first content width is only an estimate, from scalar counts times the width of an M, so
    // no line has to be laid out here. Rows that prove wider extend it later.
    int longest = 0;
    for (const auto& line : lines_)
        longest = std::max(longest, scalarCount(line));
    contentWidth_ = static_cast<int>(std::ceil(longest * cellWidth_));
    // formats_ is indexed by the kind's numeric value, so attribute has to stay the last kind; one
    // added after it would index past the end.
    for (int kind = 0; kind <= static_cast<int>(KelvoSyntaxTokenKind::attribute); ++kind)
        formats_.push_back(tokenFormat(static_cast<KelvoSyntaxTokenKind>(kind)));

    auto* copyAction = new QAction(QStringLiteral("复制"), this);
    copyAction->setShortcut(QKeySequence::Copy);
    connect(copyAction, &QAction::triggered, this, &KelvoCodeView::copy);
    auto* selectAllAction = new QAction(QStringLiteral("全选"), this);
    selectAllAction->setShortcut(QKeySequence::SelectAll);
    connect(selectAllAction, &QAction::triggered, this, &KelvoCodeView::selectAll);
    // The keys themselves reach keyPressEvent; the menu only shows them.
    for (QAction* action : {copyAction, selectAllAction})
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    viewport()->addActions({copyAction, selectAllAction});
    viewport()->setContextMenuPolicy(Qt::ActionsContextMenu);

    // Starting a single-shot timer again only restarts it, so many plain pieces in one paint lead
    // to one colouring turn.
    colourTimer_.setSingleShot(true);
    connect(&colourTimer_, &QTimer::timeout, this, &KelvoCodeView::colourPiecesInView);
    // The scroll area repaints its viewport on scrolling, but the gutter is a widget of its own
    // and has to be told.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        gutter_->update();
        reportTopLine();
    });
    updateScrollRanges();
}

KelvoCodeView::~KelvoCodeView() = default;

QString KelvoCodeView::text() const
{
    QStringList all;
    all.reserve(static_cast<qsizetype>(lines_.size()));
    for (const auto& line : lines_)
        all.push_back(QString::fromStdString(line));
    return all.join(QChar('\n'));
}

int KelvoCodeView::topVisibleLine() const
{
    // The vertical scroll bar counts lines.
    return verticalScrollBar()->value();
}

void KelvoCodeView::showLineAtTop(int line)
{
    // setValue emits nothing when the value stays the same, so the line is reported explicitly as
    // well. When both paths run, reportTopLine emits just once.
    verticalScrollBar()->setValue(std::clamp(line, 0, verticalScrollBar()->maximum()));
    reportTopLine();
}

QList<QTextLayout::FormatRange> KelvoCodeView::formatsOf(int line) const
{
    QList<QTextLayout::FormatRange> ranges;
    // Only rows in the cache have colours to return; for any other line the list is empty, and
    // asking does not build the row.
    if (const auto found = rows_.find(line); found != rows_.end()) {
        for (const auto& run : found->second.colours.runs())
            ranges.push_back({run.start, run.length, formats_[static_cast<std::size_t>(run.kind)]});
    }
    return ranges;
}

qsizetype KelvoCodeView::laidOutLength() const
{
    qsizetype length = 0;
    for (const auto& [line, built] : rows_) {
        for (const auto& [index, laidOut] : built.pieces)
            length += laidOut.layout->text().size();
    }
    return length;
}

int KelvoCodeView::piecesAwaitingColours() const
{
    int count = 0;
    for (const auto& [line, built] : rows_)
        count += static_cast<int>(std::count_if(built.pieces.begin(), built.pieces.end(),
            [](const auto& entry) { return !entry.second.coloured; }));
    return count;
}

QString KelvoCodeView::selectedText() const
{
    // The anchor lies after the cursor when the user drags upwards, so the two are put in order
    // first. The first line then counts from its start column, the last up to its end column, and
    // those between are taken whole.
    const auto [from, to] = std::minmax(anchor_, cursor_);
    QStringList parts;
    for (int line = from.line; line <= to.line && line < lineCount(); ++line) {
        const QString text = QString::fromStdString(lines_[static_cast<std::size_t>(line)]);
        const int start = line == from.line ? from.column : 0;
        const int end = line == to.line ? to.column : static_cast<int>(text.size());
        parts.push_back(text.mid(start, std::max(0, end - start)));
    }
    return parts.join(QChar('\n'));
}

void KelvoCodeView::selectAll()
{
    anchor_ = {};
    // The column is the length of the converted text, not of the UTF-8 bytes, which would be too
    // large for a line with non-ASCII characters.
    cursor_ = {lineCount() - 1, static_cast<int>(QString::fromStdString(lines_.back()).size())};
    viewport()->update();
}

void KelvoCodeView::copy() const
{
    // An empty selection leaves the clipboard as it was.
    if (anchor_ != cursor_)
        QGuiApplication::clipboard()->setText(selectedText());
}

// Returns a row from the cache or builds it, keeping recentRows_ ordered from newest to oldest.
// Each row stores its place in that list, so a hit moves to the front without a search. The
// reference holds only until a later call evicts the row.
KelvoCodeView::Row& KelvoCodeView::row(int line)
{
    if (const auto found = rows_.find(line); found != rows_.end()) {
        recentRows_.splice(recentRows_.begin(), recentRows_, found->second.place);
        return found->second;
    }
    // The cache holds at least twice the rows in view, so a paint does not evict rows it is still
    // showing. A viewport of 600 with rows of 20 gives 2 * 31 = 62, unless keptRows is larger.
    const int kept = std::max(keptRows, 2 * (viewport()->height() / rowHeight() + 1));
    // Room is made before the insertion, so the cache does not exceed the limit once the new row
    // is in.
    while (static_cast<int>(rows_.size()) >= kept) {
        rows_.erase(recentRows_.back());
        recentRows_.pop_back();
    }
    recentRows_.push_front(line);
    Row& built = rows_.emplace(line, buildRow(line)).first->second;
    built.place = recentRows_.begin();
    return built;
}

KelvoCodeView::Row KelvoCodeView::buildRow(int line) const
{
    const std::string& source = lines_[static_cast<std::size_t>(line)];
    QString text = QString::fromStdString(source);
    std::vector<int> starts = pieceStarts(text, pieceLength);
    // The offsets begin with 0 for the first piece, which lets measureTo and pieceAt read
    // offsets.back() at once. The other offsets and the layouts are made on demand.
    return Row{std::move(text), KelvoSyntaxLineScanner(source, language_), std::move(starts), {0}, {}, {}};
}

// Extends the running offsets until offsets[index] exists or the row's end is reached. They are
// estimates, so a piece far to the right can be placed without laying out those before it. A row
// of three pieces has four starts and at most four offsets, the last being its estimated end.
void KelvoCodeView::measureTo(Row& built, std::size_t index)
{
    const qreal tabStop = QTextOption().tabStopDistance();
    while (built.offsets.size() <= index && built.offsets.size() < built.starts.size()) {
        const std::size_t next = built.offsets.size() - 1;
        const QStringView text = QStringView(built.text).mid(built.starts[next], built.starts[next + 1] - built.starts[next]);
        built.offsets.push_back(built.offsets.back() + estimatedWidth(text, cellWidth_, tabStop));
    }
    // A row of many pieces is as wide as its cells until its last piece is laid out.
    if (const int width = static_cast<int>(std::ceil(built.offsets.back())); built.starts.size() > 2 && width > contentWidth_) {
        contentWidth_ = width;
        updateScrollRanges();
    }
}

// Returns the layout of one piece, making it on first use. It colours as far as the current budget
// allows, clips the colour runs to the piece and lays the text out as a single line. A piece whose
// colours are not fully known is still returned, marked as uncoloured, and the timer is started
// for it.
QTextLayout& KelvoCodeView::piece(Row& built, int index)
{
    Piece& laidOut = built.pieces[index];
    if (laidOut.layout)
        return *laidOut.layout;
    const int start = built.starts[static_cast<std::size_t>(index)];
    const int end = built.starts[static_cast<std::size_t>(index) + 1];
    laidOut.layout = std::make_unique<QTextLayout>(built.text.mid(start, end - start), font());
    QTextLayout* layout = laidOut.layout.get();
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout->setTextOption(option);
    // The min stops the budget at zero should the scanner report more work than it was given.
    paintColourBudget_ -= std::min(paintColourBudget_, built.colours.colourTowards(end, paintColourBudget_));
    laidOut.coloured = built.colours.knowsColoursTo(end);
    if (!laidOut.coloured)
        colourTimer_.start();
    const auto& runs = built.colours.runs();
    QList<QTextLayout::FormatRange> ranges;
    // Finds the first run that ends after the piece begins, which needs the runs in ascending
    // order. Each is then clipped and made relative to the piece: for a piece from 100 to 200, a
    // run from 90 to 120 becomes start 0, length 20.
    const auto first = std::lower_bound(runs.begin(), runs.end(), start,
        [](const KelvoSyntaxLineScanner::Run& run, int at) { return run.start + run.length <= at; });
    for (auto run = first; run != runs.end() && run->start < end; ++run) {
        const int from = std::max(run->start, start);
        const int to = std::min(run->start + run->length, end);
        ranges.push_back({from - start, to - from, formats_[static_cast<std::size_t>(run->kind)]});
    }
    layout->setFormats(ranges);
    layout->beginLayout();
    QTextLine textLine = layout->createLine();
    // The width is far beyond any expected text, so the single line takes in the whole piece.
    if (textLine.isValid())
        textLine.setLineWidth(INT_MAX / 4);
    layout->endLayout();
    // The last piece ends the row: its real end widens the content.
    if (textLine.isValid() && static_cast<std::size_t>(index) + 2 == built.starts.size()) {
        measureTo(built, static_cast<std::size_t>(index));
        const qreal rowEnd = built.offsets[static_cast<std::size_t>(index)] + textLine.naturalTextWidth();
        const int width = static_cast<int>(std::ceil(rowEnd));
        if (width > contentWidth_) {
            contentWidth_ = width;
            updateScrollRanges();
        }
    }
    return *layout;
}

// The piece under x, the first or last where x lies beyond the row.
int KelvoCodeView::pieceAt(Row& built, qreal x)
{
    // Offsets are added one piece at a time and only until one lies past x, so the far end of a
    // long row is not measured before it is needed.
    while (built.offsets.back() <= x && built.offsets.size() < built.starts.size())
        measureTo(built, built.offsets.size());
    // The piece is the one before the first offset greater than x. With offsets 0, 800 and 1600,
    // an x of 900 gives piece 1. An x of 2000 gives 2, which is the row's end and is clamped to
    // piece 1; a negative x gives -1, clamped to 0.
    const auto after = std::upper_bound(built.offsets.begin(), built.offsets.end(), x);
    const int index = static_cast<int>(after - built.offsets.begin()) - 1;
    return std::clamp(index, 0, static_cast<int>(built.starts.size()) - 2);
}

KelvoCodeView::Position KelvoCodeView::positionAt(QPoint point)
{
    // A drag can leave the viewport, so the line is clamped to the text.
    const int line = std::clamp(topVisibleLine() + point.y() / rowHeight(), 0, lineCount() - 1);
    Row& built = row(line);
    // The scroll offset turns the viewport's x into the row's x. Further down, the piece's offset
    // is taken off for the layout, and its start is added to the result to give a column in the
    // row.
    const qreal x = point.x() + horizontalScrollBar()->value();
    const int index = pieceAt(built, x);
    const QTextLine textLine = piece(built, index).lineAt(0);
    const int start = built.starts[static_cast<std::size_t>(index)];
    const qreal offset = built.offsets[static_cast<std::size_t>(index)];
    return {line, start + (textLine.isValid() ? textLine.xToCursor(x - offset) : 0)};
}

void KelvoCodeView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Text));
    // The budget is refilled once per paint and shared by all rows in it, so upper rows get their
    // colours first.
    paintColourBudget_ = colouredBytesPerPaint;
    const int first = topVisibleLine();
    for (int line = first; line <= lastShownLine(); ++line)
        paintRow(painter, row(line), line, (line - first) * rowHeight());
}

int KelvoCodeView::lastShownLine() const
{
    // Includes a row cut off at the bottom: with a height of 610 and rows of 20 it is the 31st row
    // shown, or the last line if that comes sooner.
    return std::min(lineCount() - 1, topVisibleLine() + viewport()->height() / rowHeight());
}

// Colours, a bounded part per turn, the pieces in view that were drawn plain; each is laid out
// again once its colours are known.
void KelvoCodeView::colourPiecesInView()
{
    std::size_t budget = colouredBytesPerTurn;
    bool waiting = false;
    bool changed = false;
    for (int line = topVisibleLine(); line <= lastShownLine(); ++line) {
        // Looks rows up directly instead of through row(), so a turn neither builds rows nor
        // changes their order in the cache.
        const auto found = rows_.find(line);
        if (found == rows_.end())
            continue;
        Row& built = found->second;
        for (auto entry = built.pieces.begin(); entry != built.pieces.end();) {
            const int end = built.starts[static_cast<std::size_t>(entry->first) + 1];
            if (!entry->second.coloured) {
                budget -= std::min(budget, built.colours.colourTowards(end, budget));
                if (built.colours.knowsColoursTo(end)) {
                    // Erasing the piece makes the next paint lay it out again, this time with its
                    // formats; the scanner stays in the row and keeps its progress. erase already
                    // returns the next entry, so the increment below has to be skipped.
                    entry = built.pieces.erase(entry);
                    changed = true;
                    continue;
                }
                waiting = true;
            }
            ++entry;
        }
    }
    if (changed)
        viewport()->update();
    // Another turn follows only while a piece in view lacks its colours, so the timer comes to
    // rest once they are all known.
    if (waiting)
        colourTimer_.start();
}

// Draws the pieces of a row in view, and gives up those further away.
void KelvoCodeView::paintRow(QPainter& painter, Row& built, int line, qreal y)
{
    const auto [from, to] = std::minmax(anchor_, cursor_);
    const qreal left = horizontalScrollBar()->value();
    const int firstPiece = pieceAt(built, left);
    const int lastPiece = pieceAt(built, left + viewport()->width());
    // One piece on each side of the visible ones is kept for short scrolls. The rest are dropped,
    // so a very long row holds few layouts at a time.
    std::erase_if(built.pieces, [&](const auto& entry) { return entry.first < firstPiece - 1 || entry.first > lastPiece + 1; });
    for (int index = firstPiece; index <= lastPiece; ++index) {
        QTextLayout& layout = piece(built, index);
        const int start = built.starts[static_cast<std::size_t>(index)];
        const int end = built.starts[static_cast<std::size_t>(index) + 1];
        const QTextLine textLine = layout.lineAt(0);
        const qreal lineHeight = textLine.isValid() ? textLine.height() : rowHeight();
        const QPointF origin(built.offsets[static_cast<std::size_t>(index)] - left, y + (rowHeight() - lineHeight) / 2);
        QList<QTextLayout::FormatRange> selections;
        if (from != to && line >= from.line && line <= to.line) {
            // A selection that goes on past the line takes its end as well.
            const bool lastOfRow = index + 2 == static_cast<int>(built.starts.size());
            const int selectedFrom = std::max(line == from.line ? from.column : 0, start);
            // The extra unit stands for the line's end, and only the last piece may include it. If
            // a selection starts at column 5 of a ten-character line and continues below, it
            // covers 5 to 11 there; on its final line it stops at its own column.
            const int selectedTo = std::min(line == to.line ? to.column : end + 1, lastOfRow ? end + 1 : end);
            QTextCharFormat selected;
            selected.setBackground(palette().color(QPalette::Highlight));
            selected.setForeground(palette().color(QPalette::HighlightedText));
            if (selectedTo > selectedFrom)
                selections.push_back({selectedFrom - start, selectedTo - selectedFrom, selected});
        }
        layout.draw(&painter, origin, selections);
    }
}

void KelvoCodeView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    const QRect area = contentsRect();
    // The same 10 as the viewport's top margin, so number and code rows share their tops.
    gutter_->setGeometry(area.left(), area.top() + 10, numberWidth, area.height() - 10);
    updateScrollRanges();
}

void KelvoCodeView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    cursor_ = positionAt(event->position().toPoint());
    // With Shift held the anchor stays, so the click extends the selection; otherwise both ends
    // meet and the selection is empty.
    if (!(event->modifiers() & Qt::ShiftModifier))
        anchor_ = cursor_;
    viewport()->update();
}

void KelvoCodeView::mouseMoveEvent(QMouseEvent* event)
{
    // Move events name no single button, so the held buttons are checked instead.
    if (!(event->buttons() & Qt::LeftButton))
        return QAbstractScrollArea::mouseMoveEvent(event);
    cursor_ = positionAt(event->position().toPoint());
    viewport()->update();
}

void KelvoCodeView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy))
        copy();
    else if (event->matches(QKeySequence::SelectAll))
        selectAll();
    else
        QAbstractScrollArea::keyPressEvent(event);
}

void KelvoCodeView::paintGutter(QPaintEvent*)
{
    QPainter painter(gutter_);
    QColor numberColour = palette().color(QPalette::Text);
    numberColour.setAlphaF(0.35f);
    painter.setPen(numberColour);
    painter.setFont(font());
    const int first = topVisibleLine();
    // Counts rows by the gutter's own height, which differs from the viewport's, as it has no
    // bottom margin.
    const int last = std::min(lineCount() - 1, first + gutter_->height() / rowHeight());
    for (int line = first; line <= last; ++line)
        painter.drawText(QRect(0, (line - first) * rowHeight(), numberWidth, rowHeight()), Qt::AlignRight | Qt::AlignVCenter,
            QString::number(line + 1));
}

void KelvoCodeView::updateScrollRanges()
{
    // Only whole rows count here, and at least one, even in a viewport lower than a row. With 100
    // lines and 30 visible the range is 0 to 70, so the last line comes to rest at the bottom.
    const int visibleRows = std::max(1, viewport()->height() / rowHeight());
    verticalScrollBar()->setRange(0, std::max(0, lineCount() - visibleRows));
    verticalScrollBar()->setPageStep(visibleRows);
    verticalScrollBar()->setSingleStep(1);
    horizontalScrollBar()->setRange(0, std::max(0, contentWidth_ - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setSingleStep(fontMetrics().horizontalAdvance(QLatin1Char('M')));
}

void KelvoCodeView::reportTopLine()
{
    const int top = topVisibleLine();
    // Several paths lead here for one scroll; remembering the last reported line makes the signal
    // fire only on a real change.
    if (top != reportedTopLine_) {
        reportedTopLine_ = top;
        emit topVisibleLineChanged(top);
    }
}

} // namespace kelvo
