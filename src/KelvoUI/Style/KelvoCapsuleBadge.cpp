/*
 * Shows a label's text in small semibold type over a pill-shaped tint painted just before it.
 */
#include <KelvoUI/Style/KelvoCapsuleBadge.h>

#include <QPainter>
#include <QPainterPath>

namespace kelvo {

KelvoCapsuleBadge::KelvoCapsuleBadge(const QString& text, QWidget* parent)
    : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    setContentsMargins(7, 3, 7, 3);
    setForegroundRole(QPalette::PlaceholderText);
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.8);
    small.setWeight(QFont::DemiBold);
    setFont(small);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void KelvoCapsuleBadge::paintEvent(QPaintEvent* event)
{
    {
        // The enclosing block ends this painter before QLabel opens its own, as a widget takes one
        // active painter at a time.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(0.1);
        QPainterPath capsule;
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        // A radius of half the height turns both ends into semicircles.
        capsule.addRoundedRect(box, box.height() / 2, box.height() / 2);
        painter.fillPath(capsule, fill);
    }
    QLabel::paintEvent(event);
}

} // namespace kelvo
