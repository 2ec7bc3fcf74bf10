#pragma once

#include <chrono>
#include <optional>

namespace tervex {

// When a view may draw the next frame of output that keeps arriving. A frame costs the GUI
// thread about the same whatever the bytes behind it, so while frames cost more than a display
// frame leaves, drawing them back to back leaves the parser only the gaps: here drawing takes at
// most a third of the thread and the parser the rest, no frame comes sooner than a display frame
// after the last began, and none later than a tenth of a second after the last ended, unless the
// last cost more: then the parser still gets as long as it took (half the thread), so a screen
// whose frames cost seconds does not stretch the output behind it tenfold.
class FramePacer {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::nanoseconds displayFrame{16'670'000};
    static constexpr std::chrono::nanoseconds longestRest{100'000'000};
    // Of the time between two frames, the parts the parser gets for each part spent drawing.
    static constexpr int restPerDrawing = 2;

    // A frame was drawn from `began` to `ended` on the GUI thread.
    void frameDrawn(Clock::time_point began, Clock::time_point ended);
    // Whether a frame drawn at `now` keeps to the pace.
    bool frameDue(Clock::time_point now) const;
    // How long output arriving at `now` waits for its frame: at least `least`, and until the
    // frame is due.
    std::chrono::nanoseconds waitFor(Clock::time_point now, std::chrono::nanoseconds least) const;

private:
    std::optional<Clock::time_point> due_;
};

} // namespace tervex
