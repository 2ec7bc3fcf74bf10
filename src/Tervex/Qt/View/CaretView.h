#pragma once

#include <Tervex/Terminal/TerminalOptions.h>

#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace tervex {

class TerminalView;

// The caret: a child of the terminal view kept over the cursor cell, one cell in size (two over
// a wide character). Blinking styles blink while focus permits it.
class CaretView : public QWidget {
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

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<TerminalView> view_;
    CursorStyle style_;
    QTimer blink_;
    bool phaseVisible_ = true;
};

} // namespace tervex
