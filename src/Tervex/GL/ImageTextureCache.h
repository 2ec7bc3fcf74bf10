#pragma once

#include <Tervex/GL/GpuFrameSource.h>
#include <Tervex/GL/KittyTextureCache.h>

#include <QOpenGLFunctions_3_3_Core>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace tervex {

// Textures of the images lines carry, one per set of pixels, held while shown rows use them:
// images in the scrollback may be many, and a host may stack tens of thousands of placements of
// one picture on the screen. Every call needs the context current.
class ImageTextureCache {
public:
    explicit ImageTextureCache(QOpenGLFunctions_3_3_Core& gl)
        : gl_(gl)
    {
    }
    ~ImageTextureCache();
    ImageTextureCache(const ImageTextureCache&) = delete;
    ImageTextureCache& operator=(const ImageTextureCache&) = delete;

    // The texture of the pixels `key` names for `image`, made from `pixels()` when missing.
    // Nothing while `pixels()` gives a null image, or when no texture can be made (said once on
    // stdout while the image that failed lives); either is tried again at the next call.
    std::optional<GpuTexture> texture(const TerminalImagePtr& image, const GpuImagePixelsKey& key,
        const std::function<QImage()>& pixels);
    // Drops the textures no shown row uses and the failure marks of freed images.
    void retainOnly(const std::unordered_set<GLuint>& used);
    std::size_t size() const { return entries_.size(); }
    std::size_t madeCount() const { return made_; }

private:
    struct KeyHash {
        std::size_t operator()(const GpuImagePixelsKey& key) const;
    };

    QOpenGLFunctions_3_3_Core& gl_;
    std::unordered_map<GpuImagePixelsKey, GpuTexture, KeyHash> entries_;
    std::unordered_map<GpuImagePixelsKey, std::weak_ptr<TerminalImage>, KeyHash> failures_;
    std::size_t made_ = 0;
};

} // namespace tervex
