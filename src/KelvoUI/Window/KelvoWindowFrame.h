#pragma once

#include <QSettings>
#include <QWidget>

namespace kelvo {

// Where the frame of the main window closed last is kept, so that the next start opens where
// the user left it.
inline constexpr const char* windowFrameKey = "kelvo.window-frame.v1";

// Puts `window` where the last closed window was; false, leaving it as it is, when no frame was
// kept or the kept one does not read.
bool restoreWindowFrame(QWidget& window, const QSettings& settings);
// Keeps the frame of `window` and puts it on disk at once, as the window may be the last one.
void keepWindowFrame(const QWidget& window, QSettings& settings);

} // namespace kelvo
