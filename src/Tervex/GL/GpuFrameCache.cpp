#include <Tervex/GL/GpuFrameCache.h>

namespace tervex {

void GpuFrameCache::invalidate()
{
    stamps_.clear();
    caret_.reset();
}

void GpuFrameCache::target(GLuint framebuffer, QSize size)
{
    if (framebuffer != framebuffer_ || size != size_)
        invalidate();
    framebuffer_ = framebuffer;
    size_ = size;
}

std::vector<int> GpuFrameCache::changedRows(const std::vector<GpuRowStamp>& rows)
{
    full_ = stamps_.size() != rows.size();
    std::vector<int> changed;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (full_ || !rows[r].matches(stamps_[r]))
            changed.push_back(int(r));
    }
    stamps_ = rows;
    return changed;
}

} // namespace tervex
