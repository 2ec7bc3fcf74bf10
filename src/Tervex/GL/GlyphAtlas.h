#pragma once

#include <QImage>
#include <QRect>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tervex {

enum class GlyphAtlasFormat { grayscale,
    color };

// A place in an atlas, in texels.
struct AtlasRegion {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A square texture of glyph tiles packed in shelves, kept as a CPU copy that the renderer
// uploads: only the part written since the last upload, or all of it after growth or a wipe.
class GlyphAtlas {
public:
    static constexpr int initialSize = 1024;
    static constexpr int minimumSize = 256;

    GlyphAtlas(GlyphAtlasFormat format, int maxSize);

    // The largest side: "TERVEX_ATLAS_MAX" when it is a plain decimal number (clamped to the
    // minimum and the device cap), else 8192 for grayscale and 4096 for colour, within the cap.
    static int recommendedMaxSize(GlyphAtlasFormat format, int deviceMaxTextureSize);
    static std::optional<int> parseAtlasMax(std::string_view text);

    // Room for a tile with one texel of padding around it; grows the atlas when full, and gives
    // nothing when it is at its largest (the caller wipes it and starts over).
    std::optional<AtlasRegion> ensureRegion(int width, int height);
    // Copies a premultiplied ARGB tile in: its alpha for grayscale, its colours for colour.
    void write(const AtlasRegion& region, const QImage& tile);
    void wipe();

    GlyphAtlasFormat format() const { return format_; }
    int size() const { return size_; }
    int bytesPerPixel() const { return format_ == GlyphAtlasFormat::grayscale ? 1 : 4; }
    const std::uint8_t* data() const { return data_.data(); }
    // Rises on every growth and wipe: the texture must be made again and tiles looked up anew.
    std::uint64_t layoutGeneration() const { return layoutGeneration_; }
    bool wiped() const { return wipes_ > 0; }
    std::uint64_t wipeCount() const { return wipes_; }

    // The rows written since the last call, empty when nothing changed.
    QRect takeDirtyRect();

private:
    bool grow();

    GlyphAtlasFormat format_;
    int maxSize_;
    int size_;
    std::vector<std::uint8_t> data_;
    int nextX_ = 1;
    int nextY_ = 1;
    int rowHeight_ = 0;
    QRect dirty_;
    std::uint64_t layoutGeneration_ = 0;
    std::uint64_t wipes_ = 0;
};

} // namespace tervex
