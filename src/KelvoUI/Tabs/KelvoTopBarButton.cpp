/*
 * Draws a top-bar button as a symbol over an optional translucent highlight. Setters and pointer
 * events only record state and ask for a repaint; the next paintEvent reads that state through
 * showsHighlight and draws the highlight first, then the symbol on top.
 */
#include <KelvoUI/Tabs/KelvoTopBarButton.h>

#include <KelvoUI/Style/KelvoSymbol.h>
#include <KelvoUI/Style/KelvoTheme.h>

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace kelvo {

void paintKelvoTopBarHighlight(QPainter& painter, const QRectF& control)
{
    const double inset = KelvoTheme::macOSTopBarEmphasisInset;
    QPainterPath shape;
    shape.addRoundedRect(control.adjusted(inset, inset, -inset, -inset), KelvoTheme::macOSTopBarCornerRadius,
        KelvoTheme::macOSTopBarCornerRadius);
    // The save and restore keep the antialiasing hint from leaking into the caller's painter,
    // which goes on to draw the symbol.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(shape, QColor::fromRgbF(1, 1, 1, 0.11f));
    painter.restore();
}

KelvoTopBarButton::KelvoTopBarButton(const Look& look, QWidget* parent)
    : QToolButton(parent)
    , look_(look)
{
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(look_.frame);
    // A click on the button never reaches the widget behind it, even while it is disabled.
    setAttribute(Qt::WA_NoMousePropagation);
    setAccessibleName(look_.symbol);
}

void KelvoTopBarButton::setSymbol(const QString& symbol)
{
    if (symbol == look_.symbol)
        return;
    look_.symbol = symbol;
    update();
}

void KelvoTopBarButton::setHighlighted(bool highlighted)
{
    if (highlighted == highlighted_)
        return;
    highlighted_ = highlighted;
    update();
}

void KelvoTopBarButton::setTracksHover(bool tracksHover)
{
    tracksHover_ = tracksHover;
    update();
}

bool KelvoTopBarButton::showsHighlight() const
{
    // Hover is recorded even while tracking is off or the button is disabled, so the highlight can
    // appear under a resting pointer once either changes, without a new enter event.
    return highlighted_ || (tracksHover_ && hovered_ && isEnabled());
}

bool KelvoTopBarButton::event(QEvent* event)
{
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
        hovered_ = event->type() == QEvent::Enter;
        update();
    }
    return QToolButton::event(event);
}

void KelvoTopBarButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF face = rect();
    if (showsHighlight())
        paintKelvoTopBarHighlight(painter, face);
    // An enabled button takes the Active group even in a window without focus, so its symbol keeps
    // its colour there.
    const auto group = isEnabled() ? QPalette::Active : QPalette::Disabled;
    paintKelvoSymbol(painter, look_.symbol, face, look_.symbolSize, palette().color(group, QPalette::ButtonText),
        look_.strokeWidth);
}

} // namespace kelvo
