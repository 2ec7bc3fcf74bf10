/*
 * Turns progress reports into an animated bar. apply stores the report, sets visibility and
 * colour, and calls updateState, which runs either the width animation or the endless slide. Their
 * callbacks write barWidth_ and slide_, from which barRect computes the rectangle that paintEvent
 * fills.
 */
#include <Tervex/Qt/View/TerminalProgressBarView.h>

#include <QPainter>
#include <QVariantAnimation>

namespace tervex {

namespace {

const QColor errorColor(255, 59, 48);
const QColor pauseColor(255, 149, 0);

} // namespace

TerminalProgressBarView::TerminalProgressBarView(QWidget* parent)
    : QWidget(parent)
    , widthAnimation_(new QVariantAnimation(this))
    , slideAnimation_(new QVariantAnimation(this))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    widthAnimation_->setDuration(determinateDurationMs);
    widthAnimation_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(widthAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        barWidth_ = value.toDouble();
        update();
    });
    // One sweep there and one back per loop, each eased at both ends.
    slideAnimation_->setDuration(2 * indeterminateDurationMs);
    slideAnimation_->setStartValue(0.0);
    slideAnimation_->setEndValue(2.0);
    slideAnimation_->setLoopCount(-1);
    connect(slideAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const double phase = value.toDouble();
        // Folds the 0 to 2 range into a way there and a way back: phases 0.25 and 1.75 both give
        // progress 0.25, which the curve eases to 0.125.
        slide_ = QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(phase <= 1 ? phase : 2 - phase);
        update();
    });
    hide();
}

void TerminalProgressBarView::apply(ProgressReportState state, std::optional<std::uint8_t> progress)
{
    state_ = state;
    progress_ = progress;
    // Visibility is settled before updateState, which does nothing while the widget is hidden.
    setHidden(state == ProgressReportState::remove);
    if (isHidden()) {
        slideAnimation_->stop();
        return;
    }
    color_ = state == ProgressReportState::error ? errorColor
        : state == ProgressReportState::pause    ? pauseColor
                                                 : palette().color(QPalette::Highlight);
    updateState(true);
}

QRectF TerminalProgressBarView::barRect() const
{
    if (progress_)
        return QRectF(0, 0, barWidth_, height());
    const double w = width() * barWidthRatio;
    // In a strip 400 wide the segment is 100 wide and travels 300, so a slide of 0.5 puts its left
    // edge at 150.
    return QRectF(slide_ * (width() - w), 0, w, height());
}

bool TerminalProgressBarView::isSliding() const
{
    return slideAnimation_->state() == QAbstractAnimation::Running;
}

void TerminalProgressBarView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A resize jumps to the new width, as the percentage itself has not changed.
    updateState(false);
}

void TerminalProgressBarView::updateState(bool animated)
{
    if (isHidden())
        return;
    if (progress_) {
        slideAnimation_->stop();
        // 30 percent of a 200 pixel strip gives 60.
        targetWidth_ = width() * double(*progress_) / 100;
        widthAnimation_->stop();
        if (animated) {
            // Starts from the width drawn now, so a report arriving in mid-animation causes no
            // jump.
            widthAnimation_->setStartValue(barWidth_);
            widthAnimation_->setEndValue(targetWidth_);
            widthAnimation_->start();
        } else {
            barWidth_ = targetWidth_;
        }
    } else {
        widthAnimation_->stop();
        // Every update starts the slide again from the left edge.
        slideAnimation_->stop();
        slide_ = 0;
        const double w = width() * barWidthRatio;
        // A strip of zero width has no room to travel, so the slide stays stopped.
        if (w > 0 && w < width())
            slideAnimation_->start();
    }
    update();
}

void TerminalProgressBarView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (!progress_) {
        QColor track = color_;
        track.setAlphaF(0.3f);
        painter.fillRect(rect(), track);
    }
    // The report may exceed 100, up to 255; clipping keeps such a bar inside the strip.
    painter.fillRect(barRect().intersected(QRectF(rect())), color_);
}

} // namespace tervex
