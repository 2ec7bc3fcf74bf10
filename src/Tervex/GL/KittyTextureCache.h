#pragma once

#include <Tervex/Graphics/KittyGraphicsState.h>

#include <QImage>
#include <QOpenGLFunctions_3_3_Core>
#include <QSize>

#include <algorithm>
#include <cstdint>
#include <functional>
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

class ViewImageDecoder;

struct GpuTexture {
    GLuint id = 0;
    QSize size; // texels
};

// A texture of `image` converted to premultiplied RGBA, its top row first; nothing for a null
// image or when GL has no texture to give.
std::optional<GpuTexture> uploadTexture(QOpenGLFunctions_3_3_Core& gl, const QImage& image);

// Textures of kitty images by id, made again when the payload is sent again and dropped
// when the image leaves the store. Premultiplied, top row first. PNG and packed payloads are
// decoded on a worker first. A frame uploads whole rows of pixels until it has uploaded its
// allowance: a large image goes up over several frames and is drawn once all of it is up.
// Every call needs the context current.
class KittyTextureCache {
public:
    static constexpr std::int64_t defaultUploadBytesPerFrame = 8 << 20;

    explicit KittyTextureCache(QOpenGLFunctions_3_3_Core& gl);
    ~KittyTextureCache();
    KittyTextureCache(const KittyTextureCache&) = delete;
    KittyTextureCache& operator=(const KittyTextureCache&) = delete;

    // Called on this thread when a payload decoded aside is back: a frame drawn then shows it.
    void setDecodedAside(std::function<void()> handler) { decodedAside_ = std::move(handler); }
    // A new frame's upload allowance.
    void beginFrame()
    {
        uploadedThisFrame_ = 0;
        missedThisFrame_ = false;
        waitedThisFrame_ = false;
    }
    void setUploadBytesPerFrame(std::int64_t bytes) { uploadBytesPerFrame_ = std::max<std::int64_t>(1, bytes); }
    // The texture of the stored image `imageId`, made when missing or stale, once all of it is
    // up; nothing when the store lacks the image or its payload does not decode (said once per
    // id on stdout), while it is decoded aside and while its pixels are still going up.
    std::optional<GpuTexture> texture(std::uint32_t imageId, const KittyGraphicsState& store);
    // The whole texture last made for `imageId`, without looking at the store.
    std::optional<GpuTexture> cached(std::uint32_t imageId) const;
    // Drops the textures and failure marks of images the store no longer holds.
    void prune(const KittyGraphicsState& store);
    std::size_t size() const { return entries_.size(); }
    // Whether this frame asked for a texture whose pixels were not all up yet: what it drew
    // without it is drawn again next frame. And the pixel bytes this frame uploaded.
    bool missedThisFrame() const { return missedThisFrame_; }
    // Whether this frame asked for a texture still being decoded aside: its rows are built
    // again in the frame after the decode.
    bool waitedThisFrame() const { return waitedThisFrame_; }
    std::int64_t bytesUploadedThisFrame() const { return uploadedThisFrame_; }

private:
    struct Entry {
        KittyImageSignature signature;
        std::weak_ptr<const std::vector<std::uint8_t>> bytes;
        GpuTexture texture;
        // The pixels still going up from row `rowsUp`; null once all are.
        QImage pending;
        std::shared_ptr<const std::vector<std::uint8_t>> pendingBytes;
        int rowsUp = 0;
        // The decode of a PNG or packed payload under way, 0 when none, and its file.
        std::uint64_t decodeKey = 0;
        std::shared_ptr<const std::vector<std::uint8_t>> file;
        bool failed = false;
    };

    std::optional<Entry> start(std::uint32_t imageId, const KittyGraphicsPayload& payload);
    // Makes the entry's texture at the size of its pending pixels.
    bool allocate(Entry& entry);
    void drop(Entry& entry);
    void decoded(std::uint64_t key, QImage image);
    // Uploads what this frame still allows; true once all of the entry's pixels are up.
    bool continueUpload(Entry& entry);

    QOpenGLFunctions_3_3_Core& gl_;
    std::unordered_map<std::uint32_t, Entry> entries_;
    std::unordered_set<std::uint32_t> failures_;
    std::int64_t uploadBytesPerFrame_ = defaultUploadBytesPerFrame;
    std::int64_t uploadedThisFrame_ = 0;
    bool missedThisFrame_ = false;
    bool waitedThisFrame_ = false;
    std::function<void()> decodedAside_;
    std::unordered_map<std::uint64_t, std::uint32_t> decodes_; // key to image id
    std::uint64_t lastDecodeKey_ = 0;
    // Last, so that no decode reports to a cache half gone.
    std::unique_ptr<ViewImageDecoder> decoder_;
};

} // namespace tervex
