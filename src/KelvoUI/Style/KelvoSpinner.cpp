/*
 * Animates a ring of lines with a timer that runs from the show event to the hide event. Each tick
 * advances a step counter and asks for a repaint, and painting derives the opacity of each spoke
 * from that counter.
 */
#include <KelvoUI/Style/KelvoSpinner.h>

#include <QPainter>
#include <QTimer>

#include <cmath>

namespace kelvo {

KelvoSpinner::KelvoSpinner(int side, QWidget* parent)
    : QWidget(parent)
    , turn_(new QTimer(this))
{
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // 1000 / 8 gives 125 ms a step, so one turn takes a second.
    turn_->setInterval(1000 / spokes);
    connect(turn_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % spokes;
        update();
    });
}

bool KelvoSpinner::spinning() const
{
    return turn_->isActive();
}

void KelvoSpinner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    turn_->start();
}

// A hidden spinner costs no timer.
void KelvoSpinner::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    turn_->stop();
}

void KelvoSpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    const double outer = width() / 2.0 - 1;
    QColor color = palette().color(QPalette::ButtonText);
    for (int spoke = 0; spoke < spokes; ++spoke) {
        // Steps since this spoke was the brightest; adding `spokes` keeps the remainder from going
        // negative. At step 1, spoke 1 has age 0 and opacity 1.0, spoke 2 has age 7 and opacity
        // 0.2.
        const int age = (step_ - spoke + spokes) % spokes;
        color.setAlphaF(1.0 - 0.8 * age / (spokes - 1));
        painter.setPen(QPen(color, std::max(1.5, width() / 8.0), Qt::SolidLine, Qt::RoundCap));
        // Angle 0 points right and y grows downwards, so the bright spoke moves clockwise.
        const double angle = 2 * M_PI * spoke / spokes;
        const QPointF direction(std::cos(angle), std::sin(angle));
        painter.drawLine(centre + direction * outer * 0.45, centre + direction * outer);
    }
}

} // namespace kelvo
