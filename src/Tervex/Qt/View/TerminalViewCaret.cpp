/*
 * Keeps the caret's colours, focus state and position in step with the terminal, and paints it.
 * The colour setters and focus events end in updateCaretView, which passes on style and focus
 * tracking before updateCursorPosition turns the buffer position into widget geometry. drawCursor
 * takes its colours from the effective getters, so a default caret follows the native colours,
 * reversed or not, without being set again.
 */
#include <Tervex/Qt/View/TerminalView.h>

#include <Tervex/Qt/View/CaretView.h>
#include <Tervex/Render/ColorConversion.h>
#include <Tervex/Render/TerminalBidi.h>

#include <QPainter>

namespace tervex {

// Caret colours.

void TerminalView::setCaretColor(const QColor& color)
{
    caretColor_ = color;
    cursorColorIsDefault = false;
    updateCaretView();
}

void TerminalView::setCaretTextColor(const std::optional<QColor>& color)
{
    caretTextColor_ = color;
    cursorTextColorIsDefault = !color;
    updateCaretView();
}

// A default caret is drawn in the foreground in force, and the character under a block caret in
// the background; a caret colour chosen without a text colour shows the character in the foreground.
QColor TerminalView::effectiveCaretColor() const
{
    return cursorColorIsDefault ? effectiveNativeForegroundColor() : caretColor_;
}

QColor TerminalView::effectiveCaretTextColor() const
{
    if (cursorTextColorIsDefault)
        return effectiveNativeBackgroundColor();
    return caretTextColor_.value_or(effectiveNativeForegroundColor());
}

// The two halves are independent: an absent colour returns only its own half to the default, and
// only once there is a caret view; before that the earlier choice stands.
void TerminalView::setCursorColor(const std::optional<Color>& color, const std::optional<Color>& textColor)
{
    if (color) {
        cursorColorIsDefault = false;
        caretColor_ = ColorConversion::make(*color);
    } else if (caretView_) {
        cursorColorIsDefault = true;
        caretColor_ = defaultCaretColor;
    }
    if (textColor) {
        cursorTextColorIsDefault = false;
        caretTextColor_ = ColorConversion::make(*textColor);
    } else if (caretView_) {
        cursorTextColorIsDefault = true;
        caretTextColor_.reset();
    }
    updateCaretView();
}

bool TerminalView::hasFocus() const
{
    const QWidget* top = window();
    // Keyboard focus alone is not enough while the top-level window is visible but inactive; a
    // hidden window cannot be active, so there Qt's own answer stands.
    return QWidget::hasFocus() && (!top || !top->isWindow() || top->isActiveWindow() || !top->isVisible());
}

void TerminalView::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // Told even while the program does not ask, so that a later request learns the truth.
    getTerminal().setTerminalFocus(true);
    updateCaretView();
}

void TerminalView::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    getTerminal().setTerminalFocus(false);
    updateCaretView();
}

// Caret placement.

void TerminalView::updateCursorPosition()
{
    if (!caretView_ || !cellDimension_)
        return;
    Terminal& terminal = getTerminal();
    Buffer& buffer = terminal.displayBuffer();
    const std::int64_t ringRow = buffer.yBase() + buffer.y();
    // Counted from the top of the viewport: with yBase 100, y 5 and yDisp 90 the caret is on row
    // 15; scrolled back to yDisp 70 it is on row 35, below the end of a 24-row screen.
    const std::int64_t viewportRow = ringRow - buffer.yDisp();
    // x may stand one past the last column, so on 80 columns 80 becomes 79 and the cell lookup
    // stays in range.
    std::int64_t column = std::min(buffer.x(), terminal.cols - 1);
    int columns = 1;
    double scale = 1;
    if (ringRow >= 0 && ringRow < buffer.lines().count()) {
        const BufferLine& line = buffer.lines()[ringRow];
        columns = int(std::max<std::int64_t>(1, line[column].width));
        if (line.renderMode() != BufferLine::RenderLineMode::single)
            scale = 2;
        // Bidirectional text may show the logical column elsewhere on the row, and the caret goes
        // to the visual one. The width above is read at the logical column, so this remapping has
        // to come after it.
        if (const auto layout = TerminalBidi::layout(ringRow, buffer, terminal.cols, terminal, fontSet_.identity, bidiHostPolicy_))
            if (column < std::int64_t(layout->logicalToVisualCol.size()))
                column = layout->logicalToVisualCol[std::size_t(column)];
    }
    caretView_->glyphColumnWidth = columns;
    const double W = cellDimension_->width();
    const double H = cellDimension_->height();
    // On a double-size line, with cells 8 by 16, column 5 starts at 80 and a one-column caret is
    // 16 wide; toAlignedRect rounds outwards to whole pixels.
    caretView_->setGeometry(QRectF(double(column) * W * scale, double(viewportRow) * H, W * scale * columns, H).toAlignedRect());
    const bool onScreen = viewportRow >= 0 && viewportRow < terminal.rows;
    // With the GPU renderer in use the caret widget stays hidden.
    caretView_->setShown(onScreen && !terminal.cursorHidden && !metalRenderer_);
    caretView_->update();
}

void TerminalView::setCaretViewTracksFocus(bool tracks)
{
    caretViewTracksFocus_ = tracks;
    if (caretView_) {
        caretView_->tracksFocus = tracks;
        caretView_->updateCursorStyle();
        caretView_->update();
    }
    queueMetalDisplay();
}

void TerminalView::updateCaretView()
{
    if (!caretView_)
        return;
    if (caretView_->style() != getTerminal().options.cursorStyle)
        caretView_->setStyle(getTerminal().options.cursorStyle);
    // A caret view made after setCaretViewTracksFocus was called takes the remembered setting from
    // here.
    caretView_->tracksFocus = caretViewTracksFocus_;
    caretView_->updateCursorStyle();
    updateCursorPosition();
}

void TerminalView::drawCursor(QPainter& painter, const QRectF& cell, bool focused)
{
    painter.save();
    painter.setClipRect(cell);
    painter.fillRect(cell, Qt::transparent);
    const QColor colour = effectiveCaretColor();
    const CursorStyle style = caretView_ ? caretView_->style() : getTerminal().options.cursorStyle;
    if (!focused) {
        // The pen is centred on the cell's edge and the clip drops its outer half, so 1.5 of the 3
        // units show.
        QPen pen(colour, 3);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(cell);
        painter.restore();
        return;
    }
    switch (style) {
    case CursorStyle::blinkUnderline:
    case CursorStyle::steadyUnderline:
        painter.fillRect(QRectF(cell.left(), cell.bottom() - 2, cell.width(), 2), colour);
        break;
    case CursorStyle::blinkBar:
    case CursorStyle::steadyBar:
        painter.fillRect(QRectF(cell.left(), cell.top(), 2, cell.height()), colour);
        break;
    case CursorStyle::blinkBlock:
    case CursorStyle::steadyBlock: {
        painter.fillRect(cell, colour);
        Terminal& terminal = getTerminal();
        Buffer& buffer = terminal.displayBuffer();
        const std::int64_t ringRow = buffer.yBase() + buffer.y();
        if (ringRow < 0 || ringRow >= buffer.lines().count())
            break;
        const CharData& data = buffer.lines()[ringRow][std::min(buffer.x(), terminal.cols - 1)];
        // An empty cell, or blinking text in its hidden phase, leaves the block plain; break still
        // reaches the restore below.
        if (data.code == 0 || (!textBlinkVisible && data.attribute.style.contains(CharacterStyle::blink)))
            break;
        // Only the face comes from the cell's attributes: the character takes the caret's text colour.
        const QColor textColour = effectiveCaretTextColor();
        const std::uint32_t code = std::uint32_t(data.code);
        if (PowerlineRenderer::shouldRender(code, customBlockGlyphs_)) {
            PowerlineRenderer::draw(code, painter, cell, backingScaleFactor(), backingScaleFactor(), textColour, true);
            break;
        }
        // A space, as an erased echo leaves under the caret, has no ink to shape.
        const std::u32string text = terminal.getCharacter(data);
        if (text == U" ")
            break;
        const RunAttributes attributes = getAttributedValue(data.attribute, colour, textColour);
        const QRawFont normal = QRawFont::fromFont(fontSet_.normal);
        // Rounding up keeps the baseline a whole number of units above the cell's bottom: descent
        // 3.2 and leading 0.5 place it 4 up.
        const double baseline = std::ceil(normal.descent() + normal.leading());
        const int columns = caretView_ ? caretView_->glyphColumnWidth : 1;
        drawShapedCell(QString::fromStdU32String(text), attributes.font, textColour,
            QPointF(cell.left(), cell.bottom() - baseline), columns, painter);
        break;
    }
    }
    painter.restore();
}

} // namespace tervex
