#pragma once

#include <optional>
#include <string>

namespace tervex {

// The frame-rate line a GPU surface writes to standard output about once a second while it draws:
// "OpenGL FPS: %.1f (rows rebuilt: %d/%d)", frames a second since the last line, and the rows the
// latest frame rebuilt out of those it showed.
class GpuFrameRateLine {
public:
    // `createdAt`: when counting starts, in seconds on the clock later frames are given in.
    explicit GpuFrameRateLine(double createdAt)
        : lastLineAt_(createdAt)
    {
    }

    // Counts a frame drawn at `now`; gives the line when a second or more has passed since the last.
    std::optional<std::string> frameDrawn(double now, int rowsRebuilt, int rowsShown);

private:
    int frames_ = 0;
    double lastLineAt_;
};

} // namespace tervex
