/*
 * Blinks the text that carries the blink style. A timer flips textBlinkVisible and redraws just
 * the rows on screen that hold such text. Changes of application state or reduced motion store a
 * flag and then call updateTextBlinkLifecycle, which creates or deletes the timer to match.
 */
#include <Tervex/Qt/View/TerminalView.h>

#include <Tervex/Qt/View/CaretView.h>
#include <Tervex/Qt/View/TerminalDebugView.h>
#include <Tervex/Qt/View/TerminalProgressBarView.h>
#include <Tervex/Render/ColorConversion.h>

#include <QApplication>

namespace tervex {

// Text blinking.

void TerminalView::setupTextBlinking()
{
    // The signal reports later changes only, so the current state is read once here.
    textBlinkApplicationActive_ = QGuiApplication::applicationState() == Qt::ApplicationActive;
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        setTextBlinkApplicationActive(state == Qt::ApplicationActive);
    });
}

void TerminalView::setTextBlinkApplicationActive(bool active)
{
    textBlinkApplicationActive_ = active;
    updateTextBlinkLifecycle();
    if (active && isMetalRendererEligibleForRetry())
        requestMetalDisplay();
}

void TerminalView::setTextBlinkMotionReduced(bool reduced)
{
    textBlinkMotionReduced_ = reduced;
    updateTextBlinkLifecycle();
}

std::vector<std::int64_t> TerminalView::visibleBlinkRows() const
{
    std::vector<std::int64_t> rows;
    Terminal& terminal = getTerminal();
    Buffer& buffer = terminal.displayBuffer();
    const std::int64_t start = std::max<std::int64_t>(0, buffer.yDisp());
    // Rows are buffer indexes, cut off at the last line: yDisp 100 with 24 rows and 110 lines
    // gives 100 to 109.
    const std::int64_t end = std::min(buffer.lines().count(), start + terminal.rows);
    for (std::int64_t row = start; row < end; ++row) {
        if (buffer.lines()[row].anyCellStyled(CharacterStyle::blink, buffer.cols()))
            rows.push_back(row);
    }
    return rows;
}

// Only the rows that blink are drawn again.
void TerminalView::invalidateTextBlinkRows(const std::vector<std::int64_t>& rows)
{
    Terminal& terminal = getTerminal();
    const Buffer& buffer = terminal.displayBuffer();
    // updateRange is given the row relative to the top of the display: row 105 at yDisp 100
    // becomes 5.
    for (const std::int64_t row : rows)
        terminal.updateRange(buffer, row - buffer.yDisp());
    queuePendingDisplay();
}

void TerminalView::updateTextBlinkLifecycle()
{
    const std::vector<std::int64_t> rows = visibleBlinkRows();
    const bool wanted = window() && isVisible() && textBlinkApplicationActive_ && !textBlinkMotionReduced_ && !rows.empty();
    if (!wanted) {
        if (textBlinkTimer_) {
            delete textBlinkTimer_;
            textBlinkTimer_ = nullptr;
        }
        // Stopping in the hidden phase would leave the text invisible, so it is shown and drawn
        // again.
        if (!textBlinkVisible) {
            textBlinkVisible = true;
            invalidateTextBlinkRows(rows);
        }
        return;
    }
    // A running timer is kept, so repeated calls do not restart the phase.
    if (textBlinkTimer_)
        return;
    textBlinkVisible = true;
    textBlinkTimer_ = new QTimer(this);
    textBlinkTimer_->setInterval(CaretView::blinkPhaseMs);
    connect(textBlinkTimer_, &QTimer::timeout, this, &TerminalView::textBlinkTick);
    textBlinkTimer_->start();
}

void TerminalView::textBlinkTick()
{
    textBlinkVisible = !textBlinkVisible;
    // The rows are looked up at each tick, because scrolling or output may have moved them.
    invalidateTextBlinkRows(visibleBlinkRows());
}

} // namespace tervex
