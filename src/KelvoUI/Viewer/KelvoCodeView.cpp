#include <KelvoUI/Viewer/KelvoCodeView.h>

#include <KelvoApp/Text/KelvoSyntaxHighlighter.h>
#include <KelvoApp/Text/KelvoSyntaxStyle.h>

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

namespace kelvo {

namespace {

QList<QTextLayout::FormatRange> lineFormats(const std::string& line, KelvoSyntaxLanguage language)
{
    QList<QTextLayout::FormatRange> ranges;
    int start = 0;
    for (const auto& token : KelvoSyntaxHighlighter::tokens(line, language)) {
        const int length = static_cast<int>(QString::fromStdString(token.text).size());
        const KelvoSyntaxStyle style = KelvoSyntaxStyle::of(token.kind);
        if (const auto colour = style.foreground()) {
            QTextCharFormat format;
            format.setForeground(QColor::fromRgbF(static_cast<float>(colour->red), static_cast<float>(colour->green),
                static_cast<float>(colour->blue), static_cast<float>(colour->alpha)));
            if (style.bold)
                format.setFontWeight(QFont::Bold);
            ranges.push_back({start, length, format});
        }
        start += length;
    }
    return ranges;
}

// The scalars of a UTF-8 line: an estimate of its width in cells until its row is laid out.
int scalarCount(const std::string& line)
{
    return static_cast<int>(std::count_if(line.begin(), line.end(), [](char byte) { return (byte & 0xC0) != 0x80; }));
}

} // namespace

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
    if (lines_.empty())
        lines_.emplace_back();
    setFrameShape(QFrame::NoFrame);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(12.5);
    setFont(font);
    viewport()->setCursor(Qt::IBeamCursor);
    setViewportMargins(numberWidth + numberSpacing, 10, 18, 10);
    rowHeight_ = std::max(minimumRowHeight, fontMetrics().lineSpacing());
    int longest = 0;
    for (const auto& line : lines_)
        longest = std::max(longest, scalarCount(line));
    contentWidth_ = longest * fontMetrics().horizontalAdvance(QLatin1Char('M'));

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
    verticalScrollBar()->setValue(std::clamp(line, 0, verticalScrollBar()->maximum()));
    reportTopLine();
}

QList<QTextLayout::FormatRange> KelvoCodeView::formatsOf(int line) const
{
    const auto found = rows_.find(line);
    return found == rows_.end() ? QList<QTextLayout::FormatRange>{} : found->second->formats();
}

QString KelvoCodeView::selectedText() const
{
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
    cursor_ = {lineCount() - 1, static_cast<int>(QString::fromStdString(lines_.back()).size())};
    viewport()->update();
}

void KelvoCodeView::copy() const
{
    if (anchor_ != cursor_)
        QGuiApplication::clipboard()->setText(selectedText());
}

QTextLayout& KelvoCodeView::row(int line)
{
    auto& built = rows_[line];
    if (!built) {
        const std::string& source = lines_[static_cast<std::size_t>(line)];
        built = std::make_unique<QTextLayout>(QString::fromStdString(source), font());
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        built->setTextOption(option);
        built->setFormats(lineFormats(source, language_));
        built->beginLayout();
        QTextLine textLine = built->createLine();
        if (textLine.isValid())
            textLine.setLineWidth(INT_MAX / 4);
        built->endLayout();
        const int width = textLine.isValid() ? static_cast<int>(std::ceil(textLine.naturalTextWidth())) : 0;
        if (width > contentWidth_) {
            contentWidth_ = width;
            updateScrollRanges();
        }
    }
    return *built;
}

KelvoCodeView::Position KelvoCodeView::positionAt(QPoint point)
{
    const int line = std::clamp(topVisibleLine() + point.y() / rowHeight(), 0, lineCount() - 1);
    QTextLayout& layout = row(line);
    const int x = point.x() + horizontalScrollBar()->value();
    const QTextLine textLine = layout.lineAt(0);
    return {line, textLine.isValid() ? textLine.xToCursor(x) : 0};
}

void KelvoCodeView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Text));
    const auto [from, to] = std::minmax(anchor_, cursor_);
    const int first = topVisibleLine();
    const int last = std::min(lineCount() - 1, first + viewport()->height() / rowHeight());
    for (int line = first; line <= last; ++line) {
        QTextLayout& layout = row(line);
        const QTextLine textLine = layout.lineAt(0);
        const qreal lineHeight = textLine.isValid() ? textLine.height() : rowHeight();
        const QPointF origin(-horizontalScrollBar()->value(), (line - first) * rowHeight() + (rowHeight() - lineHeight) / 2);
        QList<QTextLayout::FormatRange> selections;
        if (from != to && line >= from.line && line <= to.line) {
            const int start = line == from.line ? from.column : 0;
            const int end = line == to.line ? to.column : static_cast<int>(layout.text().size()) + 1;
            QTextCharFormat selected;
            selected.setBackground(palette().color(QPalette::Highlight));
            selected.setForeground(palette().color(QPalette::HighlightedText));
            selections.push_back({start, end - start, selected});
        }
        layout.draw(&painter, origin, selections);
    }
}

void KelvoCodeView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    const QRect area = contentsRect();
    gutter_->setGeometry(area.left(), area.top() + 10, numberWidth, area.height() - 10);
    updateScrollRanges();
}

void KelvoCodeView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    cursor_ = positionAt(event->position().toPoint());
    if (!(event->modifiers() & Qt::ShiftModifier))
        anchor_ = cursor_;
    viewport()->update();
}

void KelvoCodeView::mouseMoveEvent(QMouseEvent* event)
{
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
    const int last = std::min(lineCount() - 1, first + gutter_->height() / rowHeight());
    for (int line = first; line <= last; ++line)
        painter.drawText(QRect(0, (line - first) * rowHeight(), numberWidth, rowHeight()), Qt::AlignRight | Qt::AlignVCenter,
            QString::number(line + 1));
}

void KelvoCodeView::updateScrollRanges()
{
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
    if (top != reportedTopLine_) {
        reportedTopLine_ = top;
        emit topVisibleLineChanged(top);
    }
}

} // namespace kelvo
