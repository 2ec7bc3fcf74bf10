/*
 * Packs glyph tiles into a square CPU-side image and records which rows the renderer must upload.
 * A caller asks for a region, writes a tile of exactly that size into it, and later takes the
 * dirty rectangle. Space runs from left to right on shelves that stack downwards, and single tiles
 * are never released. When a tile does not fit, the atlas first grows and, if that fails, wipes
 * itself, so callers must check for a reset before using regions they hold.
 */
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

// The buffer size depends on `size_`, which depends on `maxSize_`, so the members must stay
// declared in this order. A `maxSize` of 512 starts at 512 instead of 1024, and 100 is raised to
// 256.
GlyphAtlas::GlyphAtlas(GlyphAtlasFormat format, int maxSize)
    : format_(format)
    , maxSize_(std::max(minimumSize, maxSize))
    , size_(std::min(initialSize, maxSize_))
    , data_(std::size_t(size_) * std::size_t(size_) * std::size_t(bytesPerPixel()), 0)
{
}

std::optional<int> GlyphAtlas::parseAtlasMax(std::string_view text)
{
    // `from_chars` accepts no leading '+', so one is removed by hand. The digit check that follows
    // rejects signs and spaces: "+4096" gives 4096, while "-5", "+-5" and " 7" give nothing.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large for `long long` still counts as a very large request, which the caller
    // clamps to its cap.
    if (error == std::errc::result_out_of_range)
        return std::numeric_limits<int>::max();
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return int(std::min<long long>(value, std::numeric_limits<int>::max()));
}

int GlyphAtlas::recommendedMaxSize(GlyphAtlasFormat format, int deviceMaxTextureSize)
{
    // Device limits from 8192 up to 16383 all give 8192; only 16384 or more opens the larger cap.
    // A limit of 100 gives 256.
    const int cap = deviceMaxTextureSize >= 16384 ? 16384 : std::min(8192, std::max(minimumSize, deviceMaxTextureSize));
    if (const char* env = std::getenv("TERVEX_ATLAS_MAX"))
        if (auto value = parseAtlasMax(env))
            return std::clamp(*value, minimumSize, cap);
    return std::min(format == GlyphAtlasFormat::grayscale ? 8192 : 4096, cap);
}

const char* GlyphAtlas::label() const { return format_ == GlyphAtlasFormat::grayscale ? "grayscale" : "bgra"; }

// The padded box on the current shelf, or on a new one when the shelf is full; a new shelf
// stays even when the box does not fit below it.
std::optional<AtlasRegion> GlyphAtlas::reserve(int width, int height)
{
    // Both sizes include the gutter. A box wider or taller than the atlas is refused before the
    // shelf cursor moves.
    if (size_ < width || size_ < height)
        return std::nullopt;
    if (nextX_ + width > size_) {
        nextX_ = 0;
        nextY_ += rowHeight_;
        rowHeight_ = 0;
    }
    if (nextY_ + height > size_)
        return std::nullopt;
    // The region leaves out the gutter: a 10 by 12 tile takes a 12 by 14 box, and at the origin
    // its region starts at (1, 1).
    const AtlasRegion region{nextX_ + glyphPadding, nextY_ + glyphPadding, width - 2 * glyphPadding,
        height - 2 * glyphPadding};
    nextX_ += width;
    rowHeight_ = std::max(rowHeight_, height);
    return region;
}

bool GlyphAtlas::canFit(int width, int height, int side) const
{
    return side >= width && side >= height && side >= nextY_ + height;
}

std::optional<AtlasRegion> GlyphAtlas::ensureRegion(int width, int height)
{
    // Reset on each call, so `didReset` must be read before the next request.
    didReset_ = false;
    if (width < 1 || height < 1)
        return std::nullopt;
    const int paddedWidth = width + 2 * glyphPadding;
    const int paddedHeight = height + 2 * glyphPadding;
    if (auto region = reserve(paddedWidth, paddedHeight))
        return region;
    // Comes before growth and wiping, so regions already handed out remain usable while frozen.
    // The message appears once until the atlas grows, but each miss is counted.
    if (frozen_) {
        ++frozenMisses_;
        if (!loggedFrozenMiss_) {
            loggedFrozenMiss_ = true;
            qCCritical(atlasLog, "glyph atlas (%s) frozen and full; glyphs will be skipped this frame", label());
        }
        return std::nullopt;
    }
    // A tile that even the largest atlas cannot hold is refused here; otherwise it would cause a
    // wipe that gains nothing.
    if (maxSize_ < paddedWidth || maxSize_ < paddedHeight)
        return std::nullopt;
    int side = size_;
    // With side 1024, the shelf at 1000 and a padded height of 100, 1100 does not fit, so the side
    // becomes 2048. The clamp below matters when the maximum is no doubling, such as 3000.
    while (side < maxSize_
        && (side < std::max(paddedWidth, paddedHeight) || !canFit(paddedWidth, paddedHeight, side)))
        side *= 2;
    side = std::min(side, maxSize_);
    if (size_ < side) {
        grow(side);
        if (auto region = reserve(paddedWidth, paddedHeight))
            return region;
    }
    if (!loggedResetOverflow_) {
        loggedResetOverflow_ = true;
        qCWarning(atlasLog, "glyph atlas (%s) reset at size %d: glyph working set exceeds capacity", label(), size_);
    }
    wipe();
    didReset_ = true;
    // Succeeds after the wipe: the shelves are empty and the side is by now at least as large as
    // the padded box.
    return reserve(paddedWidth, paddedHeight);
}

// Every texel keeps its coordinates, so regions handed out before stay valid.
void GlyphAtlas::grow(int side)
{
    const std::size_t bpp = std::size_t(bytesPerPixel());
    std::vector<std::uint8_t> grown(std::size_t(side) * std::size_t(side) * bpp, 0);
    // Copied row by row because the row length changes with the side.
    for (int y = 0; y < size_; ++y)
        std::memcpy(grown.data() + std::size_t(y) * std::size_t(side) * bpp,
            data_.data() + std::size_t(y) * std::size_t(size_) * bpp, std::size_t(size_) * bpp);
    qCInfo(atlasLog, "glyph atlas (%s) grow: %d -> %d", label(), size_, side);
    data_ = std::move(grown);
    size_ = side;
    // Both messages may appear again at the new size.
    loggedFrozenMiss_ = false;
    loggedResetOverflow_ = false;
    ++layoutGeneration_;
    dirty_ = QRect(0, 0, size_, size_);
}

void GlyphAtlas::wipe()
{
    std::fill(data_.begin(), data_.end(), 0);
    nextX_ = 0;
    nextY_ = 0;
    rowHeight_ = 0;
    // Tells holders of cached regions that their coordinates no longer belong to their tiles.
    ++layoutGeneration_;
    ++wipes_;
    dirty_ = QRect(0, 0, size_, size_);
}

void GlyphAtlas::write(const AtlasRegion& region, const QImage& tile)
{
    if (tile.width() != region.width || tile.height() != region.height)
        return;
    // This format fixes the byte order as R, G, B, A on any machine, so alpha is byte 3 of each
    // pixel.
    const QImage source = tile.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const std::size_t bpp = std::size_t(bytesPerPixel());
    const std::size_t rowBytes = std::size_t(size_) * bpp;
    const auto texel = [&](int x, int y) { return data_.data() + std::size_t(y) * rowBytes + std::size_t(x) * bpp; };
    for (int y = 0; y < region.height; ++y) {
        const std::uint8_t* in = source.constScanLine(y);
        std::uint8_t* out = texel(region.x, region.y + y);
        if (format_ == GlyphAtlasFormat::grayscale) {
            for (int x = 0; x < region.width; ++x)
                out[x] = in[4 * x + 3];
        } else {
            std::memcpy(out, in, std::size_t(region.width) * 4);
        }
    }
    const int x0 = std::max(0, region.x - glyphPadding);
    const int y0 = std::max(0, region.y - glyphPadding);
    const int x1 = std::min(size_, region.x + region.width + glyphPadding);
    const int y1 = std::min(size_, region.y + region.height + glyphPadding);
    const std::size_t contentBytes = std::size_t(region.width) * bpp;
    // The rows above and below are filled first, from the tile's top and bottom rows. The side
    // columns then copy from those rows as well, which also fills the corners.
    for (int y = y0; y < region.y; ++y)
        std::memcpy(texel(region.x, y), texel(region.x, region.y), contentBytes);
    for (int y = region.y + region.height; y < y1; ++y)
        std::memcpy(texel(region.x, y), texel(region.x, region.y + region.height - 1), contentBytes);
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < region.x; ++x)
            std::memcpy(texel(x, y), texel(region.x, y), bpp);
        for (int x = region.x + region.width; x < x1; ++x)
            std::memcpy(texel(x, y), texel(region.x + region.width - 1, y), bpp);
    }
    // Marks whole rows, although only part of each one changed.
    dirty_ |= QRect(0, y0, size_, y1 - y0);
}

// Hands over the pending area and clears it, so a caller that drops the result loses track of
// those rows.
QRect GlyphAtlas::takeDirtyRect()
{
    const QRect rect = dirty_;
    dirty_ = QRect();
    return rect;
}

} // namespace tervex
