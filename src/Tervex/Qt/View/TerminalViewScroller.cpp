#include <Tervex/Qt/View/TerminalView.h>

#include <Tervex/Qt/View/TerminalDebugView.h>
#include <Tervex/Qt/View/TerminalProgressBarView.h>

namespace tervex {

// Scroller.

double TerminalView::scrollPosition() const
{
    const Terminal& terminal = getTerminal();
    if (terminal.isCurrentBufferAlternate())
        return 0;
    const Buffer& buffer = terminal.displayBuffer();
    const std::int64_t range = buffer.lines().count() - terminal.rows;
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
    // A screen switched back and forth thousands of times in one read would repaint the scroller,
    // and the rows under it, at each turn of the event loop.
    if (feedingOutput_) {
        scrollerBehind_ = true;
        return;
    }
    const Terminal& terminal = getTerminal();
    const Buffer& buffer = terminal.displayBuffer();
    const std::int64_t range = std::max<std::int64_t>(0, buffer.lines().count() - terminal.rows);
    const bool canScroll = buffer.hasScrollback && !terminal.isCurrentBufferAlternate() && range > 0;
    settingScroller_ = true;
    scroller_->setEnabled(canScroll);
    scroller_->setRange(0, canScroll ? int(range) : 0);
    scroller_->setPageStep(int(terminal.rows));
    scroller_->setValue(canScroll ? int(buffer.yDisp()) : 0);
    settingScroller_ = false;
}

void TerminalView::changeScrollback(std::optional<std::int64_t> rows)
{
    getTerminal().changeScrollback(rows);
    afterHistoryChange();
}

void TerminalView::clearScrollback()
{
    getTerminal().clearScrollback();
    afterHistoryChange();
}

void TerminalView::followScroll()
{
    updateScroller();
    if (auto* delegate = terminalDelegate())
        delegate->scrolled(*this, scrollPosition());
}

void TerminalView::afterHistoryChange()
{
    followScroll();
    queuePendingDisplay();
}

void TerminalView::scrollTo(std::int64_t row)
{
    Terminal& terminal = getTerminal();
    Buffer& buffer = terminal.displayBuffer();
    const std::int64_t last = std::max<std::int64_t>(0, buffer.lines().count() - terminal.rows);
    const std::int64_t target = std::clamp<std::int64_t>(row, 0, last);
    // Set also when nothing moves, so a request for the live screen always ends user scrolling.
    terminal.userScrolling = target < last;
    if (target == buffer.yDisp())
        return;
    terminal.setViewYDisp(target);
    update();
    updateCursorPosition();
    followScroll();
}

int TerminalView::scrollerWidth() const
{
    return scroller_ ? scroller_->sizeHint().width() : 0;
}

// A hidden scroller leaves its strip to the text.
int TerminalView::reservedScrollerWidth() const
{
    return scroller_ && scroller_->isHidden() ? 0 : scrollerWidth();
}

QRect TerminalView::terminalArea() const
{
    if (!scroller_ || scroller_->isHidden())
        return rect();
    // The width it was laid out at: its size hint asks the style each time.
    return QRect(0, 0, std::max(0, width() - scroller_->width()), height());
}

void TerminalView::layoutChildren()
{
    if (scroller_) {
        const int w = scrollerWidth();
        scroller_->setGeometry(width() - w, 0, w, height());
    }
    if (progressBarView_)
        progressBarView_->setGeometry(0, 0, width(), 2);
    if (debug_)
        debug_->setGeometry(width() / 2, 0, width() - width() / 2, height());
    if (metalRenderer_ && metalRenderer_->surface())
        metalRenderer_->surface()->setGeometry(metalSurfaceRect());
    updateCursorPosition();
}

} // namespace tervex
