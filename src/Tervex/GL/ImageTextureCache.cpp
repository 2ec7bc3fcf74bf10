#include <Tervex/GL/ImageTextureCache.h>

#include <cstdio>

namespace tervex {

ImageTextureCache::~ImageTextureCache()
{
    for (auto& [image, entry] : entries_)
        gl_.glDeleteTextures(1, &entry.texture.id);
}

std::optional<GpuTexture> ImageTextureCache::texture(const TerminalImagePtr& image, std::uint64_t revision,
    const std::function<QImage()>& pixels)
{
    if (!image)
        return std::nullopt;
    const auto found = entries_.find(image.get());
    if (found != entries_.end()) {
        if (found->second.image.lock() == image && found->second.revision == revision)
            return found->second.texture;
        // A freed image's address taken by a new one, or the image's pixels made again.
        gl_.glDeleteTextures(1, &found->second.texture.id);
        entries_.erase(found);
    }
    // An image with no pixels (yet) has nothing to draw; that is no failure.
    const QImage source = pixels();
    if (source.isNull())
        return std::nullopt;
    const std::optional<GpuTexture> made = uploadTexture(gl_, source);
    if (!made) {
        auto [failed, first] = failures_.try_emplace(image.get(), image);
        if (first || failed->second.lock() != image) {
            failed->second = image;
            std::printf("OpenGL: failed to create texture for image size=(%.1f, %.1f)\n", double(image->pixelWidth()),
                double(image->pixelHeight()));
        }
        return std::nullopt;
    }
    ++made_;
    entries_.emplace(image.get(), Entry{image, revision, *made});
    return made;
}

void ImageTextureCache::retainOnly(const std::unordered_set<GLuint>& used)
{
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (!it->second.image.expired() && used.contains(it->second.texture.id)) {
            ++it;
            continue;
        }
        gl_.glDeleteTextures(1, &it->second.texture.id);
        it = entries_.erase(it);
    }
    std::erase_if(failures_, [](const auto& entry) { return entry.second.expired(); });
}

} // namespace tervex
