#pragma once

#include <QWidget>

#include <functional>

namespace kelvo {

// Runs `work` once, while the shown `window` lives: when its first frame has reached the screen (it
// has painted and been exposed) and it has then asked for no paint for `settle`, so that the frames
// that follow at once (a shell's first output) come first; or after `limit` at the latest, hidden,
// minimised or never still.
void afterFirstFrame(QWidget& window, std::function<void()> work, int settleMilliseconds = 100,
    int limitMilliseconds = 3000);

} // namespace kelvo
