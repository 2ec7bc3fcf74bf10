#pragma once

#include <Tervex/Terminal/TerminalOptions.h>

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>

class QPainter;
class QRegion;

namespace tervex {

class TerminalView;

// The caret: kept over the cursor cell, one cell in size (two over a wide character), and drawn
// by the view over its rows, so that a move repaints only the cells it leaves and enters.
// Blinking styles blink while focus permits it.
class CaretView : public QObject {
    Q_OBJECT

public:
    CaretView(TerminalView& view, CursorStyle style);

    CursorStyle style() const { return style_; }
    void setStyle(CursorStyle style);
    int glyphColumnWidth = 1;
    bool tracksFocus = true;
    // Decides between steady and blinking and redraws.
    void updateCursorStyle();
    bool isBlinking() const { return blink_.isActive(); }
    // Shown or hidden in the blink cycle; always true while steady.
    bool blinkPhaseVisible() const { return phaseVisible_; }
    void disableAnimations();

    // One fade out and back takes 1.4 s; drawn as two 0.7 s phases.
    static constexpr int blinkPhaseMs = 700;
    // How long the caret stays shown, and then hidden, in a blink; an owner may blink faster.
    int blinkPhase() const { return blink_.interval(); }
    void setBlinkPhase(int milliseconds) { blink_.setInterval(milliseconds); }

    // The caret's area in the view.
    QRect geometry() const { return geometry_; }
    void setGeometry(const QRect& area);
    // Whether the view draws the caret at all, blinking aside.
    bool isShown() const { return shown_; }
    void setShown(bool shown);
    // Asks the view to repaint the caret's area.
    void update();
    // Draws the caret over what the view has painted of `region`.
    void paint(QPainter& painter, const QRegion& region);

private:
    QPointer<TerminalView> view_;
    CursorStyle style_;
    QTimer blink_;
    bool phaseVisible_ = true;
    QRect geometry_;
    bool shown_ = false;
};

} // namespace tervex
