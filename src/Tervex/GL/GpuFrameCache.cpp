#include <Tervex/GL/GpuFrameCache.h>

namespace tervex {

GpuFrameCache::GpuFrameCache(QOpenGLFunctions_3_3_Core& gl)
    : gl_(gl)
{
}

GpuFrameCache::~GpuFrameCache() { release(); }

void GpuFrameCache::release()
{
    if (framebuffer_)
        gl_.glDeleteFramebuffers(1, &framebuffer_);
    if (texture_)
        gl_.glDeleteTextures(1, &texture_);
    framebuffer_ = texture_ = 0;
    size_ = QSize();
    stamps_.clear();
}

bool GpuFrameCache::bind(QSize size)
{
    if (size != size_ || !framebuffer_) {
        release();
        gl_.glGenTextures(1, &texture_);
        gl_.glBindTexture(GL_TEXTURE_2D, texture_);
        gl_.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        gl_.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size.width(), size.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        gl_.glGenFramebuffers(1, &framebuffer_);
        gl_.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        gl_.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
        if (gl_.glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE || gl_.glGetError() != GL_NO_ERROR) {
            release();
            return false;
        }
        size_ = size;
        return true;
    }
    gl_.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    return true;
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

void GpuFrameCache::copyTo(GLuint framebuffer)
{
    gl_.glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
    gl_.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    gl_.glBlitFramebuffer(0, 0, size_.width(), size_.height(), 0, 0, size_.width(), size_.height(),
        GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl_.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
}

} // namespace tervex
