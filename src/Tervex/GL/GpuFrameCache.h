#pragma once

#include <Tervex/GL/GpuFrameSource.h>

#include <QOpenGLFunctions_3_3_Core>
#include <QSize>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace tervex {

// Pixel rows [first, second) of a frame, from its top.
using GpuPixelRows = std::pair<int, int>;

// Adds `rows` to the sorted `spans`, merging the spans it meets or touches.
void addPixelRows(std::vector<GpuPixelRows>& spans, GpuPixelRows rows);
// Whether `rows` shares a pixel row with one of `spans`.
bool meetsPixelRows(const std::vector<GpuPixelRows>& spans, GpuPixelRows rows);
// The pixel rows viewport row `row` of `rowCount` rows `rowHeightPx` high clears: the first
// from the frame's top, the last to its bottom.
GpuPixelRows rowBand(std::int64_t row, int rowCount, double rowHeightPx, int frameHeight);

// What one viewport row of a frame shows: the row cache's entry and which build of it, and the
// pixel rows it covers: its band and whatever its drawing reaches out of it. A volatile row (one
// whose pixels can change without a rebuild) never matches the last frame.
struct GpuRowStamp {
    const void* line = nullptr;
    std::uint64_t build = 0;
    bool isVolatile = false;
    GpuPixelRows pixels;
    bool matches(const GpuRowStamp& other) const
    {
        return !isVolatile && !other.isVolatile && line == other.line && build == other.build;
    }
};

// The caret a frame shows, in its viewport row.
struct GpuCaretStamp {
    std::int64_t viewportRow = 0;
    GpuCaret caret;
    friend bool operator==(const GpuCaretStamp&, const GpuCaretStamp&) = default;
};

// What a frame draws again over the kept one: the viewport rows whose stamps differ from the kept
// frame's, and the pixel rows those rows covered there and cover now, sorted and merged.
struct GpuFrameChanges {
    std::vector<int> rows;
    std::vector<GpuPixelRows> pixels;
};

// What the target framebuffer holds from the last frame drawn into it, which keeps its pixels
// between frames: a frame whose rows are unchanged draws nothing, and changed rows are drawn
// again only over their own bands, the caret only where it was or is.
class GpuFrameCache {
public:
    // The frame goes to `framebuffer` at `size`: another target or size than the kept frame's
    // forgets it, and the frame is drawn whole.
    void target(GLuint framebuffer, QSize size);
    // What differs from the kept frame, every row when the whole frame has to be drawn; the new
    // stamps are kept.
    GpuFrameChanges changedRows(const std::vector<GpuRowStamp>& rows);
    // True when the last `changedRows` asked for every row on a cleared frame.
    bool needsFullFrame() const { return full_; }
    // The caret the target shows; replaced by what the frame being drawn shows.
    std::optional<GpuCaretStamp> exchangeCaret(std::optional<GpuCaretStamp> caret)
    {
        return std::exchange(caret_, std::move(caret));
    }
    void invalidate();

private:
    GLuint framebuffer_ = 0;
    QSize size_;
    std::vector<GpuRowStamp> stamps_;
    std::optional<GpuCaretStamp> caret_;
    bool full_ = true;
};

} // namespace tervex
