#pragma once

#include <chrono>

namespace tervex {

// Frames that cost more than a display interval each wait after the one before for as long as
// it took: output that floods in meanwhile keeps at least half of the GUI thread, where frames
// drawn back to back would leave it only the gaps between them (and a screen of tens of
// thousands of images would take a minute to take in what costs a second). Cheaper frames
// follow as soon as they are asked for.
class FramePacing {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr Clock::duration displayInterval = std::chrono::nanoseconds(16'670'000);

    void drawn(Clock::time_point began, Clock::time_point ended);
    // How long a frame asked for at `now` is held back; zero when it may be drawn at once.
    Clock::duration holdAt(Clock::time_point now) const;

private:
    Clock::duration lastCost_{};
    Clock::time_point lastEnded_{};
};

} // namespace tervex
