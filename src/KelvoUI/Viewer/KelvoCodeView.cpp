#include <KelvoUI/Viewer/KelvoCodeView.h>

#include <KelvoApp/Text/KelvoSyntaxHighlighter.h>
#include <KelvoApp/Text/KelvoSyntaxStyle.h>

#include <QFontDatabase>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>

namespace kelvo {

namespace {

// The state of a block whose line has been coloured.
constexpr int highlightedState = 1;

QList<QTextLayout::FormatRange> lineFormats(const QString& text, KelvoSyntaxLanguage language)
{
    QList<QTextLayout::FormatRange> ranges;
    int start = 0;
    for (const auto& token : KelvoSyntaxHighlighter::tokens(text.toStdString(), language)) {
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

KelvoCodeView::KelvoCodeView(const std::vector<std::string>& lines, KelvoSyntaxLanguage language, QWidget* parent)
    : QPlainTextEdit(parent)
    , language_(language)
    , gutter_(new Gutter(this))
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setFrameShape(QFrame::NoFrame);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(12.5);
    setFont(font);
    setViewportMargins(numberWidth + numberSpacing, 10, 18, 10);

    QStringList text;
    text.reserve(static_cast<qsizetype>(lines.size()));
    for (const auto& line : lines)
        text.push_back(QString::fromStdString(line));
    setPlainText(text.join(QChar('\n')));

    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        gutter_->update();
        const int top = topVisibleLine();
        if (top != reportedTopLine_) {
            reportedTopLine_ = top;
            emit topVisibleLineChanged(top);
        }
    });
    connect(this, &QPlainTextEdit::updateRequest, gutter_, [this](const QRect&, int) { gutter_->update(); });
}

int KelvoCodeView::topVisibleLine() const
{
    return firstVisibleBlock().blockNumber();
}

void KelvoCodeView::showLineAtTop(int line)
{
    // Without wrapping the vertical scroll bar counts lines.
    verticalScrollBar()->setValue(std::clamp(line, 0, verticalScrollBar()->maximum()));
    if (reportedTopLine_ != topVisibleLine()) {
        reportedTopLine_ = topVisibleLine();
        emit topVisibleLineChanged(reportedTopLine_);
    }
}

void KelvoCodeView::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    const QRect area = contentsRect();
    gutter_->setGeometry(area.left(), area.top() + 10, numberWidth, area.height() - 10);
}

void KelvoCodeView::paintEvent(QPaintEvent* event)
{
    highlightVisibleLines();
    QPlainTextEdit::paintEvent(event);
}

void KelvoCodeView::highlightVisibleLines()
{
    QTextBlock block = firstVisibleBlock();
    qreal top = blockBoundingGeometry(block).translated(contentOffset()).top();
    const int bottom = viewport()->height();
    while (block.isValid() && top <= bottom) {
        if (block.userState() != highlightedState)
            highlight(block);
        top += blockBoundingRect(block).height();
        block = block.next();
    }
}

void KelvoCodeView::highlight(QTextBlock block)
{
    block.layout()->setFormats(lineFormats(block.text(), language_));
    block.setUserState(highlightedState);
    ++highlightedLineCount_;
    document()->markContentsDirty(block.position(), block.length());
}

void KelvoCodeView::paintGutter(QPaintEvent* event)
{
    QPainter painter(gutter_);
    QColor numberColour = palette().color(QPalette::Text);
    numberColour.setAlphaF(0.35f);
    painter.setPen(numberColour);
    painter.setFont(font());
    QTextBlock block = firstVisibleBlock();
    qreal top = blockBoundingGeometry(block).translated(contentOffset()).top();
    while (block.isValid() && top <= event->rect().bottom()) {
        const qreal height = blockBoundingRect(block).height();
        painter.drawText(QRectF(0, top, numberWidth, height), Qt::AlignRight | Qt::AlignVCenter,
            QString::number(block.blockNumber() + 1));
        block = block.next();
        top += height;
    }
}

} // namespace kelvo
