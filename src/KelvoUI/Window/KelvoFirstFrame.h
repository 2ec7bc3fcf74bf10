#pragma once

#include <QWidget>

#include <functional>

namespace kelvo {

// Runs `work` once, on the event loop's next turn after `window` has painted its first frame
// (or after `limit` when it paints none, hidden or minimised), while the window lives.
void afterFirstFrame(QWidget& window, std::function<void()> work, int limitMilliseconds = 1000);

} // namespace kelvo
