/*
 * Paints the active buffer's line ring as rows of text over the terminal view, with a status label
 * near the bottom. refresh rewrites the label and schedules a paint; paintEvent then reads the
 * buffer afresh through rowText, so no copy of the lines is kept. Each row shows a storage slot
 * beside the line the ring finds at the same index, which makes a rotated ring visible.
 */
#include <Tervex/Qt/View/TerminalDebugView.h>

#include <Tervex/Qt/View/TerminalView.h>
#include <Tervex/Screen/Buffer.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>

namespace tervex {

namespace {

QFont overlayFont()
{
    // Qt substitutes another font for a missing family, so the resolved family is compared with
    // the requested one. If neither name resolves to itself, the system's fixed-width font is
    // used.
    for (const char* family : {"Lucida Sans Typewriter", "Courier"}) {
        QFont font(QString::fromLatin1(family), 8);
        if (QFontInfo(font).family().compare(QString::fromLatin1(family), Qt::CaseInsensitive) == 0)
            return font;
    }
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(8);
    return font;
}

QString number(std::int64_t value)
{
    // Pads to at least three digits: 7 becomes "007", while 1234 keeps all its digits.
    return QString::asprintf("%03lld", static_cast<long long>(value));
}

} // namespace

TerminalDebugView::TerminalDebugView(const QRect& frame, TerminalView& terminalView)
    : QWidget(&terminalView)
    , terminalView_(terminalView)
    , terminal_(terminalView.getTerminal())
    , font_(overlayFont())
    , dbg_(new QLabel(QStringLiteral("WAITING"), this))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(frame);
    height_ = QFontMetricsF(font_).boundingRect(QStringLiteral("W")).height();
    dbg_->setFont(font_);
    dbg_->setAutoFillBackground(true);
}

QString TerminalDebugView::statusText() const
{
    return dbg_->text();
}

void TerminalDebugView::refresh()
{
    update();
    const Buffer& buffer = *terminal_.buffer;
    const CircularBufferLineList& lines = buffer.lines();
    dbg_->setText(QStringLiteral("x: %1 y: %2 yDisp: %3 yBase: %4 clc: %5 startIndex: %6")
                      .arg(buffer.x())
                      .arg(buffer.y())
                      .arg(buffer.yDisp())
                      .arg(buffer.yBase())
                      .arg(qsizetype(lines.getArray().size()))
                      .arg(lines.getStartIndex()));
}

QString TerminalDebugView::getDebugString(const BufferLine* line, std::int64_t cols, const QString& prefix) const
{
    if (!line)
        return prefix + QStringLiteral("<empty>");
    QString text = prefix;
    // Bounded by both the terminal's width and the line's own length, since the two may differ.
    for (std::int64_t col = 0; col < std::min(cols, line->count()); ++col) {
        const CharData& cell = (*line)[col];
        text += cell.code != 0 ? QString::fromStdU32String(terminal_.getCharacter(cell)) : QStringLiteral(" ");
    }
    return text;
}

// A slot the ring does not use yet shows "<empty>" in both texts: the overlay never makes lines.
QString TerminalDebugView::rowText(std::int64_t index) const
{
    Buffer& buffer = *terminal_.buffer;
    CircularBufferLineList& lines = buffer.lines();
    const QString markers = QString(index == buffer.yDisp() ? QChar('D') : QChar(' '))
        + QString(index == buffer.yBase() ? QChar('B') : QChar(' '));
    // Reads the storage directly, without the ring's rotation, so the index must lie within the
    // array.
    const auto& slot = lines.getArray()[std::size_t(index)];
    const BufferLine* ringLine = index < lines.count() ? &lines[index] : nullptr;
    return getDebugString(CircularBufferLineList::rowOf(slot), terminal_.cols,
               QStringLiteral("[") + number(index) + QStringLiteral(":") + number(lines.debugGetCyclicIndex(index))
                   + QStringLiteral("]") + markers)
        + getDebugString(ringLine, terminal_.cols, QStringLiteral("[") + number(index) + QStringLiteral("]") + markers);
}

void TerminalDebugView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The label is 14 pixels high and ends 8 above the bottom edge: in a view 100 high it spans 78
    // to 92.
    dbg_->setGeometry(0, height() - 8 - 14, width(), 14);
}

// Row r stands r + 2 rows below the top edge; only the rows the paint touches are drawn.
void TerminalDebugView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    // Both row bounds below divide by the row height.
    if (height_ <= 0)
        return;
    painter.setPen(Qt::black);
    painter.setFont(font_);
    const std::int64_t slotCount = terminal_.buffer->lines().maxLength();
    // With rows 10 high, a paint from y 45 to 74 gives rows 2 to 7, whose baselines lie at 40 to
    // 90. The spare rows at both ends cover glyph parts that reach below or above their baseline.
    const auto first = std::max<std::int64_t>(0, std::int64_t(event->rect().top() / height_) - 2);
    const auto last = std::min<std::int64_t>(slotCount - 1, std::int64_t(event->rect().bottom() / height_));
    for (std::int64_t index = first; index <= last; ++index)
        painter.drawText(QPointF(0, height_ * double(index + 2)), rowText(index));
}

} // namespace tervex
