/*
 * Turns wheel movement into whole rows and sends them where the terminal's route says: to the
 * program as mouse reports or cursor keys, or to the local scrollback. Parts of a row or notch are
 * kept between events in two accumulators, one for pixel deltas and one for wheel angles. Positive
 * counts mean up throughout.
 */
#include <Tervex/Qt/View/TerminalView.h>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>

namespace tervex {

namespace {

constexpr int wheelNotch = 120;

// Halves away from zero, and never less than one row for a wheel that moved.
std::int64_t wheelRows(double delta, int direction)
{
    // A delta of 0.15 rounds to 0 and so becomes one row in the given direction.
    auto n = std::int64_t(std::round(delta));
    return n != 0 ? n : direction;
}

} // namespace

void TerminalView::setScrollSensitivity(double value)
{
    // The lower bound keeps the factor positive, so scrolling can neither stop nor reverse.
    scrollSensitivity_ = std::max(0.05, value);
}

void TerminalView::wheelEvent(QWheelEvent* event)
{
    event->accept();
    const bool precise = !event->pixelDelta().isNull();
    const int dy = precise ? event->pixelDelta().y() : event->angleDelta().y();
    if (dy == 0 || !cellDimension_ || cellDimension_->height() <= 0)
        return;
    const double h = cellDimension_->height();
    const auto route = terminal_->wheelInputRoute(mouseReportingGate(event->modifiers()));
    // What was gathered so far is dropped, so it cannot cause a jump once scrolling is allowed
    // again.
    if (route == WheelInputRoute::suppressed) {
        scrollAccumulator_ = 0;
        wheelAngleAccumulator_ = 0;
        return;
    }
    std::int64_t n = 0;
    if (precise) {
        // With 16-pixel cells and sensitivity 1, two deltas of 10 give no row, then one row with 4
        // pixels left over.
        scrollAccumulator_ += dy * scrollSensitivity_;
        n = std::int64_t(scrollAccumulator_ / h);
        scrollAccumulator_ -= double(n) * h;
    } else {
        scrollAccumulator_ = 0;
        // A notch moves the desktop's lines per wheel step.
        const int lines = std::max(1, QGuiApplication::styleHints()->wheelScrollLines());
        if (std::abs(dy) < wheelNotch) {
            // A high-resolution wheel sends parts of a notch; a row moves per whole notch.
            wheelAngleAccumulator_ += dy;
            // Division truncates toward zero, so both directions behave alike: three deltas of -50
            // make -150, which is one notch down with -30 kept.
            const int notches = wheelAngleAccumulator_ / wheelNotch;
            wheelAngleAccumulator_ -= notches * wheelNotch;
            if (notches != 0)
                n = wheelRows(notches * lines * scrollSensitivity_, notches > 0 ? 1 : -1);
        } else {
            wheelAngleAccumulator_ = 0;
            // One notch of 120 at 3 lines and sensitivity 1 moves 3 rows.
            n = wheelRows(double(dy) / wheelNotch * lines * scrollSensitivity_, dy > 0 ? 1 : -1);
        }
    }
    if (n == 0)
        return;
    const bool up = n > 0;
    const std::int64_t count = std::abs(n);
    switch (route) {
    case WheelInputRoute::mouseReport: {
        const MouseHit hit = calculateMouseHit(event->position());
        // Wheel movement is reported as presses of button 4 or 5, one per row and with no release.
        for (std::int64_t i = 0; i < count; ++i)
            sendMouseReport(hit, up ? 4 : 5, false, event->modifiers(), false);
        break;
    }
    case WheelInputRoute::applicationCursor: {
        // Cursor keys have two forms, and the program's cursor key mode decides which one it
        // expects.
        const std::string key = terminal_->applicationCursor ? (up ? "\x1bOA" : "\x1bOB") : (up ? "\x1b[A" : "\x1b[B");
        for (std::int64_t i = 0; i < count; ++i)
            send(key);
        break;
    }
    case WheelInputRoute::localHistory:
        up ? scrollUp(count) : scrollDown(count);
        break;
    case WheelInputRoute::suppressed: break;
    }
}

void TerminalView::scrollUp(std::int64_t lines)
{
    scrollTo(terminal_->displayBuffer().yDisp() - lines);
}

void TerminalView::scrollDown(std::int64_t lines)
{
    scrollTo(terminal_->displayBuffer().yDisp() + lines);
}

// On the alternate screen the program does its own paging, so it gets the Page Up key; otherwise
// the view scrolls by one screen.
void TerminalView::pageUp()
{
    if (terminal_->isDisplayBufferAlternate())
        send("\x1b[5~");
    else
        scrollUp(terminal_->rows);
}

void TerminalView::pageDown()
{
    if (terminal_->isDisplayBufferAlternate())
        send("\x1b[6~");
    else
        scrollDown(terminal_->rows);
}

} // namespace tervex
