#include <Tervex/GL/GlyphAtlas.h>

#include <QLoggingCategory>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace tervex {

namespace {

Q_LOGGING_CATEGORY(atlasLog, "MetalAtlas")

} // namespace

GlyphAtlas::GlyphAtlas(GlyphAtlasFormat format, int maxSize)
    : format_(format)
    , maxSize_(std::max(minimumSize, maxSize))
    , size_(std::min(initialSize, maxSize_))
    , data_(std::size_t(size_) * std::size_t(size_) * std::size_t(bytesPerPixel()), 0)
{
}

std::optional<int> GlyphAtlas::parseAtlasMax(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range)
        return std::numeric_limits<int>::max();
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return int(std::min<long long>(value, std::numeric_limits<int>::max()));
}

int GlyphAtlas::recommendedMaxSize(GlyphAtlasFormat format, int deviceMaxTextureSize)
{
    const int cap = deviceMaxTextureSize >= 16384 ? 16384 : std::min(8192, std::max(minimumSize, deviceMaxTextureSize));
    if (const char* env = std::getenv("TERVEX_ATLAS_MAX"))
        if (auto value = parseAtlasMax(env))
            return std::clamp(*value, minimumSize, cap);
    return std::min(format == GlyphAtlasFormat::grayscale ? 8192 : 4096, cap);
}

std::optional<AtlasRegion> GlyphAtlas::ensureRegion(int width, int height)
{
    if (width <= 0 || height <= 0 || width + 2 > maxSize_ || height + 2 > maxSize_)
        return std::nullopt;
    for (;;) {
        if (nextX_ + width + 1 > size_) {
            nextX_ = 1;
            nextY_ += rowHeight_;
            rowHeight_ = 0;
        }
        if (nextY_ + height + 1 <= size_) {
            const AtlasRegion region{nextX_, nextY_, width, height};
            nextX_ += width + 2;
            rowHeight_ = std::max(rowHeight_, height + 2);
            return region;
        }
        if (!grow())
            return std::nullopt;
    }
}

bool GlyphAtlas::grow()
{
    if (size_ >= maxSize_)
        return false;
    const int next = std::min(size_ * 2, maxSize_);
    const std::size_t bpp = std::size_t(bytesPerPixel());
    std::vector<std::uint8_t> grown(std::size_t(next) * std::size_t(next) * bpp, 0);
    for (int y = 0; y < size_; ++y)
        std::memcpy(grown.data() + std::size_t(y) * std::size_t(next) * bpp,
            data_.data() + std::size_t(y) * std::size_t(size_) * bpp, std::size_t(size_) * bpp);
    qCInfo(atlasLog, "glyph atlas grew from %d to %d", size_, next);
    data_ = std::move(grown);
    // Shelves keep their places; the free space right of each shelf widens, so start a new one.
    nextX_ = 1;
    nextY_ += rowHeight_;
    rowHeight_ = 0;
    size_ = next;
    ++layoutGeneration_;
    dirty_ = QRect(0, 0, size_, size_);
    return true;
}

void GlyphAtlas::wipe()
{
    std::fill(data_.begin(), data_.end(), 0);
    nextX_ = 1;
    nextY_ = 1;
    rowHeight_ = 0;
    ++layoutGeneration_;
    ++wipes_;
    dirty_ = QRect(0, 0, size_, size_);
    qCInfo(atlasLog, "glyph atlas reset at size %d", size_);
}

void GlyphAtlas::write(const AtlasRegion& region, const QImage& tile)
{
    const QImage source = tile.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const int w = std::min(region.width, source.width());
    const int h = std::min(region.height, source.height());
    const std::size_t bpp = std::size_t(bytesPerPixel());
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* in = source.constScanLine(y);
        std::uint8_t* out = data_.data() + (std::size_t(region.y + y) * std::size_t(size_) + std::size_t(region.x)) * bpp;
        if (format_ == GlyphAtlasFormat::grayscale) {
            for (int x = 0; x < w; ++x)
                out[x] = in[4 * x + 3];
        } else {
            std::memcpy(out, in, std::size_t(w) * 4);
        }
    }
    dirty_ |= QRect(0, region.y, size_, region.height);
}

QRect GlyphAtlas::takeDirtyRect()
{
    const QRect rect = dirty_;
    dirty_ = QRect();
    return rect;
}

} // namespace tervex
