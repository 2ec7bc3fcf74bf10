#pragma once

#include <Tervex/GL/KittyTextureCache.h>
#include <Tervex/Screen/BufferLine.h>

#include <QOpenGLFunctions_3_3_Core>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace tervex {

// Textures of the images lines carry, one per image object, held while shown rows use them:
// images in the scrollback may be many. An entry never answers for another object made at a
// freed image's address. Every call needs the context current.
class ImageTextureCache {
public:
    explicit ImageTextureCache(QOpenGLFunctions_3_3_Core& gl)
        : gl_(gl)
    {
    }
    ~ImageTextureCache();
    ImageTextureCache(const ImageTextureCache&) = delete;
    ImageTextureCache& operator=(const ImageTextureCache&) = delete;

    // The image's texture, made from `pixels()` when missing or made from another `revision` of
    // its pixels. Nothing while `pixels()` gives a null image, or when no texture can be made
    // (said once per image on stdout); either is tried again at the next call.
    std::optional<GpuTexture> texture(const TerminalImagePtr& image, std::uint64_t revision, const std::function<QImage()>& pixels);
    // Drops the textures no shown row uses and the failure marks of freed images.
    void retainOnly(const std::unordered_set<GLuint>& used);
    std::size_t size() const { return entries_.size(); }
    std::size_t madeCount() const { return made_; }

private:
    struct Entry {
        std::weak_ptr<TerminalImage> image;
        std::uint64_t revision = 0;
        GpuTexture texture;
    };

    QOpenGLFunctions_3_3_Core& gl_;
    std::unordered_map<const TerminalImage*, Entry> entries_;
    std::unordered_map<const TerminalImage*, std::weak_ptr<TerminalImage>> failures_;
    std::size_t made_ = 0;
};

} // namespace tervex
