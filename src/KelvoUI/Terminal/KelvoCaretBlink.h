#pragma once

namespace tervex {
class TerminalView;
}

namespace kelvo {

// The application's terminals blink their caret faster than the engine's default: each fade,
// out or back, takes 0.45 s.
constexpr int kelvoCursorBlinkHalfPeriodMs = 450;
void useKelvoCaretBlink(tervex::TerminalView& view);

} // namespace kelvo
