/*
 * Keeps one GL texture for each key of source, picture rectangle and pixel size. A lookup that
 * hits returns at once; a miss asks the caller for the pixels, uploads them and stores the result
 * under the key. Failures leave no texture behind, just a mark that limits the message. Textures
 * stay until retainOnly is given a set of ids without theirs, or the cache goes.
 */
#include <Tervex/GL/ImageTextureCache.h>

#include <cstdio>
#include <functional>

namespace tervex {

std::size_t ImageTextureCache::KeyHash::operator()(const GpuImagePixelsKey& key) const
{
    std::size_t hash = std::hash<std::uint64_t>{}(key.source);
    const auto mix = [&hash](std::size_t value) { hash ^= value + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2); };
    for (const double value : {key.left, key.top, key.width, key.height})
        mix(std::hash<double>{}(value));
    mix(std::hash<std::int64_t>{}(key.pixelWidth));
    mix(std::hash<std::int64_t>{}(key.pixelHeight));
    return hash;
}

ImageTextureCache::~ImageTextureCache()
{
    for (auto& [key, texture] : entries_)
        gl_.glDeleteTextures(1, &texture.id);
}

std::optional<GpuTexture> ImageTextureCache::texture(const TerminalImagePtr& image, const GpuImagePixelsKey& key,
    const std::function<QImage()>& pixels)
{
    if (const auto found = entries_.find(key); found != entries_.end())
        return found->second;
    // An image with no pixels (yet) has nothing to draw; that is no failure.
    const QImage source = pixels();
    if (source.isNull())
        return std::nullopt;
    const std::optional<GpuTexture> made = uploadTexture(gl_, source);
    if (!made) {
        // A mark whose image has been freed counts as none: a later image failing under the same
        // key is reported again and takes the mark over.
        auto [failed, first] = failures_.try_emplace(key, image);
        if (first || failed->second.expired()) {
            failed->second = image;
            std::printf("OpenGL: failed to create texture for image size=(%.1f, %.1f)\n", double(key.pixelWidth),
                double(key.pixelHeight));
        }
        return std::nullopt;
    }
    ++made_;
    entries_.emplace(key, *made);
    return made;
}

void ImageTextureCache::retainOnly(const std::unordered_set<GLuint>& used)
{
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (used.contains(it->second.id)) {
            ++it;
            continue;
        }
        // The id lives in the entry, so GL must be given it before the entry is erased.
        gl_.glDeleteTextures(1, &it->second.id);
        it = entries_.erase(it);
    }
    std::erase_if(failures_, [](const auto& entry) { return entry.second.expired(); });
}

} // namespace tervex
