/*
 * Creates, removes and refreshes a debug view over the right half of the terminal view.
 */
#include <Tervex/Qt/View/TerminalView.h>

#include <Tervex/Qt/View/TerminalDebugView.h>

namespace tervex {

void TerminalView::setDebugOverlayVisible(bool visible)
{
    if (visible == bool(debug_))
        return;
    if (!visible) {
        delete debug_;
        debug_ = nullptr;
        return;
    }
    // A width of 801 gives a left edge of 400 and a width of 401.
    debug_ = new TerminalDebugView(QRect(width() / 2, 0, width() - width() / 2, height()), *this);
    debug_->show();
    if (scroller_)
        scroller_->raise();
}

void TerminalView::updateDebugDisplay()
{
    if (debug_)
        debug_->refresh();
}

} // namespace tervex
