#pragma once

#include <Tervex/Terminal/TerminalModes.h>

#include <QColor>
#include <QWidget>

#include <cstdint>
#include <optional>

class QVariantAnimation;

namespace tervex {

// A thin strip that shows a program's progress report: a bar filled to a percentage, or without
// one a segment sliding from edge to edge over a faint track. Red for an error, orange while
// paused, the accent colour otherwise. Clicks pass through to the terminal below.
class TerminalProgressBarView : public QWidget {
    Q_OBJECT

public:
    static constexpr double barWidthRatio = 0.25;
    static constexpr int indeterminateDurationMs = 1200;
    static constexpr int determinateDurationMs = 200;

    explicit TerminalProgressBarView(QWidget* parent = nullptr);

    void apply(ProgressReportState state, std::optional<std::uint8_t> progress);

    ProgressReportState state() const { return state_; }
    std::optional<std::uint8_t> progress() const { return progress_; }
    const QColor& color() const { return color_; }
    // The bar as drawn now, and where a running change of percentage ends.
    QRectF barRect() const;
    double targetBarWidth() const { return targetWidth_; }
    bool trackVisible() const { return !isHidden() && !progress_; }
    bool isSliding() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateState(bool animated);

    ProgressReportState state_ = ProgressReportState::remove;
    std::optional<std::uint8_t> progress_;
    QColor color_;
    double barWidth_ = 0;
    double targetWidth_ = 0;
    // Centre of the sliding segment as a fraction of its travel, 0 at the left edge.
    double slide_ = 0;
    QVariantAnimation* widthAnimation_;
    QVariantAnimation* slideAnimation_;
};

} // namespace tervex
