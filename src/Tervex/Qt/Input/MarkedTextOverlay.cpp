/*
 * Keeps one text layout in step with the text being composed and paints it row by row.
 * setMarkedText rebuilds the layout in units of terminal cells, resizes the widget to the rows
 * that result and requests a repaint; paintEvent then works from the stored layout and style
 * alone.
 */
#include <Tervex/Qt/Input/MarkedTextOverlay.h>

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace tervex {

MarkedTextOverlay::MarkedTextOverlay(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
}

void MarkedTextOverlay::setMarkedText(const QString& text, const Style& style, QPointF caret, int viewWidth)
{
    text_ = text;
    style_ = style;
    QFont font = style.font;
    // Spacing so that every character takes one cell, as the grid would draw it.
    const double advance = QFontMetricsF(font).horizontalAdvance(QLatin1Char('W'));
    font.setLetterSpacing(QFont::AbsoluteSpacing, std::max(0.0, style.cell.width() - advance));
    // A view narrower than the two margins still leaves room for one cell. A view of 800 gives 800
    // - 8 = 792.
    const double width = std::max(style.cell.width(), double(viewWidth - 2 * margin));
    // Measured from the widget's left edge, which itself sits at the margin: a caret at x 50 gives
    // 46, one at x 2 gives 0.
    const double indent = std::max(0.0, std::max(double(margin), caret.x()) - margin);

    layout_.clearLayout();
    layout_.setText(text);
    layout_.setFont(font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout_.setTextOption(option);
    layout_.beginLayout();
    double y = 0;
    for (QTextLine line = layout_.createLine(); line.isValid(); line = layout_.createLine()) {
        // The line just created is already counted, so a count of 1 means the first line.
        const double start = layout_.lineCount() == 1 ? indent : 0;
        line.setLineWidth(std::max(style.cell.width(), width - start));
        line.setPosition(QPointF(start, y));
        y += style.cell.height();
    }
    layout_.endLayout();
    setGeometry(margin, int(std::floor(caret.y())), int(std::ceil(width)), int(std::ceil(std::max(y, style.cell.height()))));
    update();
}

void MarkedTextOverlay::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // The bands go down before the text, so that no band covers glyphs reaching out of a
    // neighbouring row.
    for (int i = 0; i < layout_.lineCount(); ++i) {
        const QTextLine line = layout_.lineAt(i);
        const QRectF band(line.position().x(), line.position().y(), line.width(), style_.cell.height());
        if (band.intersects(event->rect()))
            painter.fillRect(band, style_.background);
    }
    painter.setPen(style_.foreground);
    for (int i = 0; i < layout_.lineCount(); ++i) {
        const QTextLine line = layout_.lineAt(i);
        // Each line is one row of cells high, its text on the row's baseline.
        const double offset = (style_.cell.height() - line.height()) / 2;
        line.draw(&painter, QPointF(0, offset));
    }
}

} // namespace tervex
