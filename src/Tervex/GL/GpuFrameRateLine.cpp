/*
 * Counts frames and averages them over the real time since the last line.
 */
#include <Tervex/GL/GpuFrameRateLine.h>

#include <cstdio>

namespace tervex {

std::optional<std::string> GpuFrameRateLine::frameDrawn(double now, int rowsRebuilt, int rowsShown)
{
    ++frames_;
    const double elapsed = now - lastLineAt_;
    // The frame that ends the interval is counted: 90 frames over 1.5 s print 60.0.
    if (elapsed < 1.0)
        return std::nullopt;
    char line[96];
    std::snprintf(line, sizeof line, "OpenGL FPS: %.1f (rows rebuilt: %d/%d)", frames_ / elapsed, rowsRebuilt,
        rowsShown);
    frames_ = 0;
    lastLineAt_ = now;
    return std::string(line);
}

} // namespace tervex
