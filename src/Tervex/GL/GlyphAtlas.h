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
// Each tile has a gutter of its own edge texels, so linear filtering never reaches a neighbour.
class GlyphAtlas {
public:
    static constexpr int initialSize = 1024;
    static constexpr int minimumSize = 256;
    static constexpr int glyphPadding = 1;

    GlyphAtlas(GlyphAtlasFormat format, int maxSize);

    // The largest side: "TERVEX_ATLAS_MAX" when it is a plain decimal number (clamped to the
    // minimum and the device cap), else 8192 for grayscale and 4096 for colour, within the cap.
    static int recommendedMaxSize(GlyphAtlasFormat format, int deviceMaxTextureSize);
    static std::optional<int> parseAtlasMax(std::string_view text);

    // Room for a tile with its gutter. A full atlas grows to the smallest doubling that takes
    // the tile; at its largest it wipes itself and sets `didReset` (every earlier region is
    // void). A frozen atlas neither grows nor wipes: the tile gets nothing for this frame.
    std::optional<AtlasRegion> ensureRegion(int width, int height);
    // Copies a premultiplied ARGB tile of the region's size in (its alpha for grayscale, its
    // colours for colour) and repeats its edge texels into the gutter; another size is ignored.
    void write(const AtlasRegion& region, const QImage& tile);
    // Starts over empty at the same side.
    void wipe();

    // True when the last `ensureRegion` wiped the atlas.
    bool didReset() const { return didReset_; }
    bool frozen() const { return frozen_; }
    void setFrozen(bool frozen) { frozen_ = frozen; }
    // Tiles a frozen atlas had no room for.
    std::uint64_t frozenMissCount() const { return frozenMisses_; }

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
    std::optional<AtlasRegion> reserve(int width, int height);
    bool canFit(int width, int height, int side) const;
    void grow(int side);
    const char* label() const;

    GlyphAtlasFormat format_;
    int maxSize_;
    int size_;
    std::vector<std::uint8_t> data_;
    int nextX_ = 0;
    int nextY_ = 0;
    int rowHeight_ = 0;
    bool didReset_ = false;
    bool frozen_ = false;
    bool loggedFrozenMiss_ = false;
    bool loggedResetOverflow_ = false;
    std::uint64_t frozenMisses_ = 0;
    QRect dirty_;
    std::uint64_t layoutGeneration_ = 0;
    std::uint64_t wipes_ = 0;
};

} // namespace tervex
