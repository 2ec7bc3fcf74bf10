/*
 * Turns stored kitty payloads into GL textures a bit at a time. A call to texture compares the
 * stored payload with the one its entry was made from and starts anew when they differ. Raw pixels
 * get a texture at once, while PNG and packed ones wait for the decoder, whose result comes back
 * through decoded and is given a texture at the next call. From there both take the same path:
 * continueUpload sends rows within the frame's allowance, shared by all images, until none are
 * pending.
 */
#include <Tervex/GL/KittyTextureCache.h>

#include <Tervex/Qt/Images/ViewImageDecoder.h>

#include <QImage>
#include <QLoggingCategory>

#include <algorithm>

namespace tervex {

Q_LOGGING_CATEGORY(kittyTextureLog, "tervex.terminal", QtInfoMsg)

std::uint32_t hashBytes(std::span<const std::uint8_t> bytes, std::int64_t limit)
{
    // A negative limit counts as 0, and a limit past the end stops at the last byte.
    const std::size_t n = std::min(bytes.size(), std::size_t(std::max<std::int64_t>(0, limit)));
    if (n == 0)
        return 0;
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < n; ++i) {
        hash ^= bytes[i];
        hash *= 16777619u;
    }
    return hash;
}

KittyImageSignature kittySignature(const KittyGraphicsPayload& payload)
{
    // A payload without bytes is summed up like an empty one, with length 0 and hash 0.
    static const std::vector<std::uint8_t> none;
    const std::vector<std::uint8_t>& bytes = payload.bytes ? *payload.bytes : none;
    if (payload.isPng())
        return {1, 0, 0, std::int64_t(bytes.size()), hashBytes(bytes, 64)};
    // A raw image of 2 by 2 pixels in 16 bytes gives kind 2, width 2, height 2, length 16 and the
    // hash of all 16 bytes.
    return {std::uint8_t(payload.isPacked() ? 3 : 2), payload.width, payload.height, std::int64_t(bytes.size()), hashBytes(bytes, 64)};
}

namespace {

// The very payload a texture was made from: a weak owner is not reused while it lives, so a
// payload sent again under the id is told apart even where its signature is the same.
bool sameBytes(const std::weak_ptr<const std::vector<std::uint8_t>>& made,
    const std::shared_ptr<const std::vector<std::uint8_t>>& stored)
{
    // Compares owners, not contents: when neither orders before the other, both share one owner.
    // This holds for an expired weak pointer too, so nothing needs locking.
    return !made.owner_before(stored) && !stored.owner_before(made);
}

} // namespace

KittyTextureCache::KittyTextureCache(QOpenGLFunctions_3_3_Core& gl)
    : gl_(gl)
{
    ViewImageDecoder::Callbacks callbacks;
    // Goes from key to image id to entry, and the entry must still be waiting for this very key: a
    // decode that has been replaced gets no file.
    callbacks.file = [this](ViewImageDecoder::Key key) -> std::optional<ViewImageFile> {
        const auto id = decodes_.find(key);
        const auto found = id == decodes_.end() ? entries_.end() : entries_.find(id->second);
        if (found == entries_.end() || found->second.decodeKey != key)
            return std::nullopt;
        return ViewImageFile{found->second.file, {}};
    };
    callbacks.decoded = [this](ViewImageDecoder::Key key, QImage image) { decoded(key, std::move(image)); };
    decoder_ = std::make_unique<ViewImageDecoder>(std::move(callbacks), 1);
}

KittyTextureCache::~KittyTextureCache()
{
    // The decoder's callbacks look into the entries through `this`, so it goes before they are
    // walked and their textures deleted.
    decoder_.reset();
    for (auto& [id, entry] : entries_)
        gl_.glDeleteTextures(1, &entry.texture.id);
}

std::optional<GpuTexture> KittyTextureCache::cached(std::uint32_t imageId) const
{
    const auto found = entries_.find(imageId);
    // An entry has id 0 while its decode is under way or after it failed, and pending pixels while
    // rows are still missing; neither may be drawn.
    if (found == entries_.end() || !found->second.texture.id || !found->second.pending.isNull())
        return std::nullopt;
    return found->second.texture;
}

std::optional<GpuTexture> KittyTextureCache::texture(std::uint32_t imageId, const KittyGraphicsState& store)
{
    const auto stored = store.imagesById.find(imageId);
    if (stored == store.imagesById.end())
        return std::nullopt;
    const KittyImageSignature signature = kittySignature(stored->second.payload);
    auto found = entries_.find(imageId);
    // The signature is the cheap test; the owner test catches a payload sent again with the same
    // size and the same first 64 bytes.
    if (found == entries_.end() || found->second.signature != signature
        || !sameBytes(found->second.bytes, stored->second.payload.bytes)) {
        std::optional<Entry> made = start(imageId, stored->second.payload);
        if (!made) {
            // No entry is stored for this payload, so the next call tries again; the set keeps the
            // message to one for each id.
            if (failures_.insert(imageId).second)
                qCDebug(kittyTextureLog, "OpenGL: failed to create texture for kitty image id=%u", imageId);
            return std::nullopt;
        }
        made->signature = signature;
        made->bytes = stored->second.payload.bytes;
        if (found != entries_.end()) {
            // The new entry already has a key of its own, so this cancels just the old decode and
            // leaves the new one alone.
            drop(found->second);
            found->second = std::move(*made);
        } else {
            found = entries_.emplace(imageId, std::move(*made)).first;
        }
        // Asked for once the entry is in place: the worker takes its file from there.
        if (found->second.decodeKey)
            decoder_->request(found->second.decodeKey);
    }
    Entry& entry = found->second;
    // The failed entry stays in place, so the same payload is not decoded again at every frame; a
    // payload with another owner or signature replaces it.
    if (entry.failed)
        return std::nullopt;
    if (entry.decodeKey) {
        waitedThisFrame_ = true;
        return std::nullopt;
    }
    // Raw pixels got their texture in start. Decoded ones get it here, where the caller has the
    // context current, and not in the decoder's callback.
    if (!entry.texture.id && !allocate(entry)) {
        entry.failed = true;
        return std::nullopt;
    }
    if (!continueUpload(entry)) {
        missedThisFrame_ = true;
        return std::nullopt;
    }
    return entry.texture;
}

void KittyTextureCache::prune(const KittyGraphicsState& store)
{
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (store.imagesById.contains(it->first)) {
            ++it;
            continue;
        }
        drop(it->second);
        failures_.erase(it->first);
        it = entries_.erase(it);
    }
}

// Raw pixels are stored premultiplied RGBA, rows from the top, and go up from the store's bytes;
// PNG and packed payloads are decoded on the worker first, as the view decodes them.
std::optional<KittyTextureCache::Entry> KittyTextureCache::start(std::uint32_t imageId, const KittyGraphicsPayload& payload)
{
    if (!payload.bytes)
        return std::nullopt;
    Entry entry;
    if (payload.isPng() || payload.isPacked()) {
        entry.file = payload.bytes;
        // Counts up before use, so the first key is 1 and 0 stays free to mean that no decode is
        // under way.
        entry.decodeKey = ++lastDecodeKey_;
        decodes_.emplace(entry.decodeKey, imageId);
        return entry;
    }
    const std::vector<std::uint8_t>& bytes = *payload.bytes;
    // Each side may be at most 32768, which keeps the casts to int and the row length of width
    // times 4 in range. The buffer must hold at least 4 bytes a pixel, so 10 by 10 needs 400;
    // extra bytes are ignored.
    if (payload.width <= 0 || payload.height <= 0 || payload.width > 1 << 15 || payload.height > 1 << 15
        || bytes.size() < std::size_t(payload.width) * std::size_t(payload.height) * 4)
        return std::nullopt;
    // Read from the store's bytes, which stay alive until they are all up.
    entry.pendingBytes = payload.bytes;
    entry.pending = QImage(bytes.data(), int(payload.width), int(payload.height), int(payload.width) * 4,
        QImage::Format_RGBA8888_Premultiplied);
    if (!allocate(entry))
        return std::nullopt;
    return entry;
}

bool KittyTextureCache::allocate(Entry& entry)
{
    entry.texture.size = entry.pending.size();
    gl_.glGenTextures(1, &entry.texture.id);
    if (!entry.texture.id)
        return false;
    gl_.glBindTexture(GL_TEXTURE_2D, entry.texture.id);
    // The default minifying filter expects mipmaps. With the top level set to 0, the single level
    // given here makes the texture complete.
    gl_.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    gl_.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, entry.pending.width(), entry.pending.height(), 0, GL_RGBA,
        GL_UNSIGNED_BYTE, nullptr);
    return true;
}

// GL keeps a deleted texture for the commands already issued with it.
void KittyTextureCache::drop(Entry& entry)
{
    gl_.glDeleteTextures(1, &entry.texture.id);
    // Both the decoder and the key map must forget the key, or a late result would be looked up
    // for an entry that has gone. Deleting texture id 0 above is ignored by GL.
    if (entry.decodeKey) {
        decoder_->cancel(entry.decodeKey);
        decodes_.erase(entry.decodeKey);
    }
}

void KittyTextureCache::decoded(std::uint64_t key, QImage image)
{
    // A key that drop has removed is no longer here, so the result of a cancelled decode ends at
    // this point.
    const auto id = decodes_.find(key);
    if (id == decodes_.end())
        return;
    const std::uint32_t imageId = id->second;
    decodes_.erase(id);
    const auto found = entries_.find(imageId);
    if (found == entries_.end() || found->second.decodeKey != key)
        return;
    Entry& entry = found->second;
    // Clearing the key is what lets texture() go past its wait and on to the upload.
    entry.decodeKey = 0;
    entry.file.reset();
    if (image.isNull()) {
        entry.failed = true;
        if (failures_.insert(imageId).second)
            qCDebug(kittyTextureLog, "OpenGL: failed to create texture for kitty image id=%u", imageId);
    } else {
        entry.pending = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    }
    // Called for a failed decode too, and last, so that a handler asking for the texture finds the
    // entry up to date.
    if (decodedAside_)
        decodedAside_();
}

bool KittyTextureCache::continueUpload(Entry& entry)
{
    if (entry.pending.isNull())
        return true;
    if (uploadedThisFrame_ >= uploadBytesPerFrame_)
        return false;
    const QImage& image = entry.pending;
    const std::int64_t rowBytes = std::int64_t(image.width()) * 4;
    // At least one row goes up even when the allowance left is smaller than a row, so every image
    // gets finished. With 8 MiB a frame, a 4096 by 4096 image has rows of 16384 bytes: 512 rows go
    // up in a frame, and the whole takes 8 frames if nothing else is uploaded.
    const int rows = int(std::clamp<std::int64_t>((uploadBytesPerFrame_ - uploadedThisFrame_) / rowBytes, 1, image.height() - entry.rowsUp));
    gl_.glBindTexture(GL_TEXTURE_2D, entry.texture.id);
    gl_.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // GL counts the row length in pixels, hence the division by 4 bytes.
    gl_.glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(image.bytesPerLine() / 4));
    gl_.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, entry.rowsUp, image.width(), rows, GL_RGBA, GL_UNSIGNED_BYTE,
        image.constScanLine(entry.rowsUp));
    // Unpack settings belong to the context, not the texture; left set, this length would skew
    // later uploads that expect tightly packed rows.
    gl_.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    uploadedThisFrame_ += rows * rowBytes;
    entry.rowsUp += rows;
    if (entry.rowsUp < image.height())
        return false;
    // Null pending pixels are the sign that the texture is whole, and the hold on the store's
    // bytes ends only after the image reading them is gone.
    entry.pending = QImage();
    entry.pendingBytes.reset();
    return true;
}

std::optional<GpuTexture> uploadTexture(QOpenGLFunctions_3_3_Core& gl, const QImage& source)
{
    if (source.isNull())
        return std::nullopt;
    const QImage image = source.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    GpuTexture texture{0, image.size()};
    gl.glGenTextures(1, &texture.id);
    if (!texture.id)
        return std::nullopt;
    gl.glBindTexture(GL_TEXTURE_2D, texture.id);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Length 0 makes GL take the image's width as the row length, which fits because rows of
    // 4-byte pixels need no padding.
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width(), image.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
        image.constBits());
    return texture;
}

} // namespace tervex
