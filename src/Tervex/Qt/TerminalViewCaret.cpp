/*
 * Places and paints the caret, drives blinking text and keeps the scroll bar in step with the
 * buffer. Colour and focus changes go through updateCaretView, which refreshes the caret widget's
 * style and then has updateCursorPosition place it. Caret and scroll bar are both worked out from
 * the display buffer's current rows and yDisp, so code that scrolls must move yDisp first and
 * refresh afterwards, as scrollTo does. The blink timer flips textBlinkVisible, which drawCursor
 * also reads for the character under a block caret.
 */
#include <Tervex/Qt/TerminalView.h>

#include <Tervex/Qt/CaretView.h>
#include <Tervex/Qt/TerminalProgressBarView.h>
#include <Tervex/Render/PowerlineRenderer.h>
#include <Tervex/Render/TerminalBidi.h>
#include <Tervex/Screen/Buffer.h>

#include <QApplication>
#include <QFocusEvent>
#include <QPainter>
#include <QScrollBar>

#include <cmath>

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
    // Passing no colour restores the default, and the text then follows the effective background,
    // reverse video included.
    cursorTextColorIsDefault = !color;
    updateCaretView();
}

QColor TerminalView::effectiveCaretColor() const
{
    return caretColor_;
}

// Without a chosen text colour, the character under a block caret takes the background.
QColor TerminalView::effectiveCaretTextColor() const
{
    return caretTextColor_.value_or(effectiveNativeBackgroundColor());
}

bool TerminalView::hasFocus() const
{
    const QWidget* top = window();
    // Keyboard focus counts only while the window is active, except that a window not currently
    // visible is not held to that.
    return QWidget::hasFocus() && (!top || !top->isWindow() || top->isActiveWindow() || !top->isVisible());
}

void TerminalView::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    Terminal& terminal = getTerminal();
    if (terminal.sendFocus) {
        terminal.reportedFocusState = true;
        terminal.sendFocusReport();
    }
    updateCaretView();
}

void TerminalView::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    Terminal& terminal = getTerminal();
    if (terminal.sendFocus) {
        terminal.reportedFocusState = false;
        terminal.sendFocusReport();
    }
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
    // With yBase 100, y 5 and yDisp 90, the caret is in ring row 105 and viewport row 15. Scrolled
    // back to yDisp 80, it falls in row 25, which a 24-row view does not show.
    const std::int64_t viewportRow = ringRow - buffer.yDisp();
    // An x at or past the last column is held to the last cell: with 80 columns, x 80 gives column
    // 79, so the line is not indexed beyond the grid.
    std::int64_t column = std::min(buffer.x(), terminal.cols - 1);
    int columns = 1;
    if (ringRow >= 0 && ringRow < buffer.lines().count()) {
        const BufferLine& line = buffer.lines()[ringRow];
        // The width is read at the logical column, before the bidi layout replaces it with the
        // visual one. A cell of width 0 still gets a caret one column wide.
        columns = int(std::max<std::int64_t>(1, line[column].width));
        if (const auto layout = TerminalBidi::layout(ringRow, buffer, terminal.cols, terminal, fontSet_.identity, bidiHostPolicy_))
            if (column < std::int64_t(layout->logicalToVisualCol.size()))
                column = layout->logicalToVisualCol[std::size_t(column)];
    }
    caretView_->glyphColumnWidth = columns;
    const double W = cellDimension_->width();
    const double H = cellDimension_->height();
    // toAlignedRect rounds outwards, so fractional cells are fully covered: with a width of 8.5,
    // column 3 spans 25.5 to 34 and the widget takes 25 to 34.
    caretView_->setGeometry(QRectF(double(column) * W, double(viewportRow) * H, W * columns, H).toAlignedRect());
    const bool onScreen = viewportRow >= 0 && viewportRow < terminal.rows;
    // The caret widget stays hidden while a Metal renderer exists, whatever the terminal asks for.
    caretView_->setVisible(onScreen && !terminal.cursorHidden && !metalRenderer_);
    caretView_->update();
}

void TerminalView::updateCaretView()
{
    if (!caretView_)
        return;
    if (caretView_->style() != getTerminal().options.cursorStyle)
        caretView_->setStyle(getTerminal().options.cursorStyle);
    caretView_->tracksFocus = caretViewTracksFocus;
    caretView_->updateCursorStyle();
    // Placement comes last and also covers the repaint, since updateCursorPosition ends by
    // updating the caret widget.
    updateCursorPosition();
}

void TerminalView::drawCursor(QPainter& painter, const QRectF& cell, bool focused)
{
    painter.save();
    // The clip keeps drawing inside the cell. The unfocused outline, 3 wide and centred on the
    // cell's edge, therefore shows only its inner 1.5.
    painter.setClipRect(cell);
    painter.fillRect(cell, Qt::transparent);
    const QColor colour = effectiveCaretColor();
    const CursorStyle style = caretView_ ? caretView_->style() : getTerminal().options.cursorStyle;
    if (!focused) {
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
        // When the buffer has no such row, the plain block stands alone; the break still reaches
        // the restore() that balances save().
        if (ringRow < 0 || ringRow >= buffer.lines().count())
            break;
        const CharData& data = buffer.lines()[ringRow][std::min(buffer.x(), terminal.cols - 1)];
        // An empty cell has no character to draw, and blinking text in its hidden phase leaves
        // just the block.
        if (data.code == 0 || (!textBlinkVisible && data.attribute.style.contains(CharacterStyle::blink)))
            break;
        const RunAttributes attributes = getAttributedValue(data.attribute, colour, effectiveCaretTextColor());
        painter.setPen(attributes.foregroundColor);
        painter.setFont(attributes.font);
        const QRawFont normal = QRawFont::fromFont(fontSet_.normal);
        // The distance from the cell's bottom up to the baseline is rounded up: a descent of 3.2
        // plus a leading of 0.5 gives 4.
        const double baseline = std::ceil(normal.descent() + normal.leading());
        painter.drawText(QPointF(cell.left(), cell.bottom() - baseline), QString::fromStdU32String(terminal.getCharacter(data)));
        break;
    }
    }
    painter.restore();
}

// Text blinking.

void TerminalView::updateTextBlinkLifecycle()
{
    Terminal& terminal = getTerminal();
    Buffer& buffer = terminal.displayBuffer();
    bool wanted = false;
    // Only the rows in view are scanned, and both loops stop at the first blinking cell. The
    // bounds keep the scan inside the buffer when it holds fewer lines than the view.
    const std::int64_t end = std::min(buffer.lines().count(), buffer.yDisp() + terminal.rows);
    for (std::int64_t row = std::max<std::int64_t>(0, buffer.yDisp()); row < end && !wanted; ++row) {
        const BufferLine& line = buffer.lines()[row];
        for (std::int64_t col = 0; col < terminal.cols && !wanted; ++col)
            wanted = line[col].attribute.style.contains(CharacterStyle::blink);
    }
    wanted = wanted && isVisible();
    if (!wanted) {
        if (textBlinkTimer_) {
            delete textBlinkTimer_;
            textBlinkTimer_ = nullptr;
        }
        // If blinking stops during the hidden phase, the text has to be shown again here, as no
        // timer is left to bring it back.
        if (!textBlinkVisible) {
            textBlinkVisible = true;
            update();
        }
        return;
    }
    // A running timer is left alone, so repeated calls do not restart the phase.
    if (textBlinkTimer_)
        return;
    textBlinkVisible = true;
    textBlinkTimer_ = new QTimer(this);
    textBlinkTimer_->setInterval(CaretView::blinkPhaseMs);
    connect(textBlinkTimer_, &QTimer::timeout, this, [this] {
        textBlinkVisible = !textBlinkVisible;
        update();
    });
    textBlinkTimer_->start();
}

// Scroller.

double TerminalView::scrollPosition() const
{
    const Terminal& terminal = getTerminal();
    if (terminal.isCurrentBufferAlternate())
        return 0;
    const Buffer& buffer = terminal.displayBuffer();
    const std::int64_t range = buffer.lines().count() - terminal.rows;
    // The two end checks also protect the division: past them yDisp lies strictly between 0 and
    // range, so range is above zero. With 124 lines and 24 rows the range is 100, and yDisp 25
    // gives 0.25.
    if (buffer.yDisp() <= 0)
        return 0;
    if (buffer.yDisp() >= range)
        return 1;
    return double(buffer.yDisp()) / double(range);
}

void TerminalView::updateScroller()
{
    if (!scroller_)
        return;
    const Terminal& terminal = getTerminal();
    const Buffer& buffer = terminal.displayBuffer();
    const std::int64_t range = std::max<std::int64_t>(0, buffer.lines().count() - terminal.rows);
    const bool canScroll = buffer.hasScrollback && !terminal.isCurrentBufferAlternate() && range > 0;
    // setRange and setValue can make the scroll bar emit valueChanged, so the flag marks these
    // changes as coming from the view itself.
    settingScroller_ = true;
    scroller_->setEnabled(canScroll);
    // The range is set before the value because the scroll bar clamps a value to the range it has
    // at that moment.
    scroller_->setRange(0, canScroll ? int(range) : 0);
    scroller_->setPageStep(int(terminal.rows));
    scroller_->setValue(canScroll ? int(buffer.yDisp()) : 0);
    settingScroller_ = false;
}

void TerminalView::scrollTo(std::int64_t row)
{
    Terminal& terminal = getTerminal();
    Buffer& buffer = terminal.displayBuffer();
    // Rows outside the scrollback are clamped: with yBase 100, a request for 150 goes to 100. If
    // the view is already there, nothing is redrawn and the delegate is not told.
    const std::int64_t target = std::clamp<std::int64_t>(row, 0, buffer.yBase());
    if (target == buffer.yDisp())
        return;
    terminal.setViewYDisp(target);
    // Reaching yBase, the bottom, clears the user-scrolling state; stopping anywhere above sets
    // it.
    terminal.userScrolling = target != buffer.yBase();
    updateScroller();
    update();
    updateCursorPosition();
    if (auto* delegate = terminalDelegate())
        delegate->scrolled(*this, scrollPosition());
}

void TerminalView::layoutChildren()
{
    if (scroller_) {
        const int w = scroller_->sizeHint().width();
        scroller_->setGeometry(width() - w, 0, w, height());
    }
    if (progressBarView_)
        progressBarView_->setGeometry(0, 0, width(), 2);
    if (metalRenderer_ && metalRenderer_->surface())
        metalRenderer_->surface()->setGeometry(metalSurfaceRect());
    // Runs even when no child widget exists, as updateCursorPosition checks for the caret and cell
    // size itself.
    updateCursorPosition();
}

} // namespace tervex
