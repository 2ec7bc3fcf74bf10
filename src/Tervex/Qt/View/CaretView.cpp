/*
 * Holds the caret's area, style and blink phase, and turns changes to them into repaint requests
 * on the view. Painting comes back through paint, which checks visibility and phase and leaves the
 * drawing to the view's drawCursor.
 */
#include <Tervex/Qt/View/CaretView.h>

#include <Tervex/Qt/View/TerminalView.h>

#include <QPainter>
#include <QRegion>

namespace tervex {

CaretView::CaretView(TerminalView& view, CursorStyle style)
    : QObject(&view)
    , view_(&view)
    , style_(style)
{
    blink_.setInterval(blinkPhaseMs);
    connect(&blink_, &QTimer::timeout, this, [this] {
        phaseVisible_ = !phaseVisible_;
        update();
    });
}

void CaretView::setStyle(CursorStyle style)
{
    style_ = style;
    updateCursorStyle();
}

void CaretView::updateCursorStyle()
{
    const bool focusPermits = !tracksFocus || !view_ || view_->hasFocus();
    const bool blinking = focusPermits
        && (style_ == CursorStyle::blinkBlock || style_ == CursorStyle::blinkUnderline || style_ == CursorStyle::blinkBar);
    // A timer already running is left alone, so repeated calls do not restart the blink.
    if (blinking && !blink_.isActive()) {
        phaseVisible_ = true;
        blink_.start();
    } else if (!blinking) {
        disableAnimations();
    }
    update();
}

void CaretView::disableAnimations()
{
    blink_.stop();
    // Without this, a caret stopped in its hidden phase would stay invisible.
    phaseVisible_ = true;
}

void CaretView::setGeometry(const QRect& area)
{
    if (area == geometry_)
        return;
    // The old area must be requested before geometry_ changes, or the caret's image would remain
    // there.
    update();
    geometry_ = area;
    update();
}

void CaretView::setShown(bool shown)
{
    if (shown == shown_)
        return;
    shown_ = shown;
    // Repainted either way: with the caret now, or without it.
    if (view_)
        view_->update(geometry_);
}

void CaretView::update()
{
    if (view_ && shown_)
        view_->update(geometry_);
}

void CaretView::paint(QPainter& painter, const QRegion& region)
{
    if (!view_ || !shown_ || !phaseVisible_ || !region.intersects(geometry_))
        return;
    view_->drawCursor(painter, QRectF(geometry_), !tracksFocus || view_->hasFocus());
}

} // namespace tervex
