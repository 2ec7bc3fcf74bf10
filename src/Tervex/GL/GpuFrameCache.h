#pragma once

#include <QOpenGLFunctions_3_3_Core>
#include <QSize>

#include <cstdint>
#include <vector>

namespace tervex {

// What one viewport row of a frame shows: the row cache's entry and which build of it. A
// volatile row (one whose pixels can change without a rebuild) never matches the last frame.
struct GpuRowStamp {
    const void* line = nullptr;
    std::uint64_t build = 0;
    bool isVolatile = false;
    bool matches(const GpuRowStamp& other) const
    {
        return !isVolatile && !other.isVolatile && line == other.line && build == other.build;
    }
};

// The last frame without its caret, kept in a texture of the view's size: a frame whose rows
// are unchanged is one copy, and changed rows are drawn again only over their own bands.
class GpuFrameCache {
public:
    explicit GpuFrameCache(QOpenGLFunctions_3_3_Core& gl);
    ~GpuFrameCache();
    GpuFrameCache(const GpuFrameCache&) = delete;
    GpuFrameCache& operator=(const GpuFrameCache&) = delete;

    // Binds the cache's framebuffer at `size`, made again when the size changed (which drops
    // every row); false when GL gives no complete framebuffer.
    bool bind(QSize size);
    // The viewport rows whose stamps differ from the cached frame's, all of them when the whole
    // frame has to be drawn; the new stamps are kept.
    std::vector<int> changedRows(const std::vector<GpuRowStamp>& rows);
    // True when the last `changedRows` asked for every row on a cleared frame.
    bool needsFullFrame() const { return full_; }
    void invalidate() { stamps_.clear(); }
    // Copies the cached frame into `framebuffer`, pixel for pixel.
    void copyTo(GLuint framebuffer);

private:
    void release();

    QOpenGLFunctions_3_3_Core& gl_;
    GLuint framebuffer_ = 0;
    GLuint texture_ = 0;
    QSize size_;
    std::vector<GpuRowStamp> stamps_;
    bool full_ = true;
};

} // namespace tervex
