#include <Tervex/Qt/View/CaretView.h>

#include <Tervex/Qt/View/TerminalView.h>

#include <QPainter>

namespace tervex {

CaretView::CaretView(TerminalView& view, CursorStyle style)
    : QWidget(&view)
    , view_(&view)
    , style_(style)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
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
    phaseVisible_ = true;
}

void CaretView::paintEvent(QPaintEvent*)
{
    if (!view_ || !phaseVisible_)
        return;
    QPainter painter(this);
    view_->drawCursor(painter, QRectF(rect()), !tracksFocus || view_->hasFocus());
}

} // namespace tervex
