#pragma once

#include <Tervex/Graphics/KittyGraphicsState.h>

#include <QImage>
#include <QOpenGLFunctions_3_3_Core>
#include <QSize>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>

namespace tervex {

// A cheap summary of a payload: kind, size, length and its first 64 bytes. An image sent again
// under its id may agree in all of them; the cache also keeps which payload it drew from.
struct KittyImageSignature {
    std::uint8_t kind = 0; // 1 PNG, 2 raw RGBA, 3 packed
    std::int64_t width = 0; // raw RGBA and packed only
    std::int64_t height = 0;
    std::int64_t byteCount = 0;
    std::uint32_t headHash = 0;

    friend bool operator==(const KittyImageSignature&, const KittyImageSignature&) = default;
};

// FNV-1a over the first `limit` bytes; 0 for no bytes.
std::uint32_t hashBytes(std::span<const std::uint8_t> bytes, std::int64_t limit);
KittyImageSignature kittySignature(const KittyGraphicsPayload& payload);

struct GpuTexture {
    GLuint id = 0;
    QSize size; // texels
};

// A texture of `image` converted to premultiplied RGBA, its top row first; nothing for a null
// image or when GL has no texture to give.
std::optional<GpuTexture> uploadTexture(QOpenGLFunctions_3_3_Core& gl, const QImage& image);

// Textures of kitty images by id, made again when the payload is sent again and dropped
// when the image leaves the store. Premultiplied, top row first. Every call needs the context
// current.
class KittyTextureCache {
public:
    explicit KittyTextureCache(QOpenGLFunctions_3_3_Core& gl)
        : gl_(gl)
    {
    }
    ~KittyTextureCache();
    KittyTextureCache(const KittyTextureCache&) = delete;
    KittyTextureCache& operator=(const KittyTextureCache&) = delete;

    // The texture of the stored image `imageId`, made when missing or stale; nothing when the
    // store lacks the image or its payload does not decode (said once per id on stdout).
    std::optional<GpuTexture> texture(std::uint32_t imageId, const KittyGraphicsState& store);
    // The texture last made for `imageId`, without looking at the store.
    std::optional<GpuTexture> cached(std::uint32_t imageId) const;
    // Drops the textures and failure marks of images the store no longer holds.
    void prune(const KittyGraphicsState& store);
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        KittyImageSignature signature;
        std::weak_ptr<const std::vector<std::uint8_t>> bytes;
        GpuTexture texture;
    };

    std::optional<GpuTexture> upload(const KittyGraphicsPayload& payload);

    QOpenGLFunctions_3_3_Core& gl_;
    std::unordered_map<std::uint32_t, Entry> entries_;
    std::unordered_set<std::uint32_t> failures_;
};

} // namespace tervex
