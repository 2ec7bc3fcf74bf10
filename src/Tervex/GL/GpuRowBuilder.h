#pragma once

#include <Tervex/GL/GlyphTiles.h>
#include <Tervex/GL/GpuFrameSource.h>
#include <Tervex/GL/GpuRecords.h>
#include <Tervex/GL/KittyTextureCache.h>

#include <functional>
#include <unordered_map>
#include <vector>

namespace tervex {

// One slice of a kitty image, in texels of the image's texture; the texture is looked up by id
// when the slice is drawn.
struct ImageDraw {
    std::uint32_t imageId = 0;
    TextCell cell;
};

// One row turned into rectangles, in device pixels from the row's top-left whole pixel. The
// lists are drawn in their order: backgrounds, grayscale tiles, colour tiles, placeholder images.
struct RowDrawData {
    std::vector<ColorCell> backgrounds;
    std::vector<TextCell> grayscale;
    std::vector<TextCell> color;
    std::vector<ImageDraw> placeholderImages;
    // The visual column of each text tile, for redrawing the character under the caret.
    std::vector<int> grayscaleColumns;
    std::vector<int> colorColumns;
};

// What placeholder cells need: the virtual placements of the shown screen by image id, in the
// store's order, and the textures of their images.
struct PlaceholderImages {
    std::unordered_map<std::uint32_t, std::vector<const KittyPlacementRecord*>> placements;
    std::function<std::optional<GpuTexture>(std::uint32_t imageId)> texture;
    double imageScale = 1;
};

// The text caches rows are built with; they outlive the frame.
struct RowTextCaches {
    FontCache& fonts;
    ShaperCache& shaper;
};

// Builds rows the way the CPU path paints them: the same rectangles, and tiles that the same
// painter rasterised at the same sub-pixel phase.
class GpuRowBuilder {
public:
    GpuRowBuilder(GlyphTiles& tiles, RowTextCaches text, GpuFrameSource& source, const GpuFrameGeometry& geometry,
        const GpuAppearance& appearance, const PlaceholderImages& placeholders);

    // `phaseY` is the fraction of a pixel by which the row's top edge lies below its origin.
    RowDrawData build(const ViewLineInfo& info, double phaseY);

private:
    void addBackgrounds(const ViewLineInfo& info, double phaseY, RowDrawData& row) const;
    void addCustomGlyphs(const ViewLineInfo& info, double phaseY, RowDrawData& row);
    void addPieceText(const ViewLineSegment& segment, const AttributedPiece& piece, int firstUnit, double baselineY,
        RowDrawData& row);
    void addFaceGlyphs(const QRawFont& raw, const FontIdentity& identity, const QString& drawn, int columnWidth,
        double x, double baselineY, const QColor& colour, int column, RowDrawData& row);
    void addDecorations(const ViewLineSegment& segment, const AttributedPiece& piece, int firstUnit, double phaseY,
        RowDrawData& row);
    void addPlaceholder(const KittyPlaceholderCell& cell, double phaseY, RowDrawData& row) const;
    void addTile(const std::optional<GlyphTile>& tile, QPointF position, const QColor& tint, int column,
        RowDrawData& row) const;

    GlyphTiles& tiles_;
    RowTextCaches text_;
    GpuFrameSource& source_;
    GpuFrameGeometry geometry_;
    GpuAppearance appearance_;
    const PlaceholderImages& placeholders_;
    RowGlyphs glyphs_;
    RunDecorations decorations_;
};

} // namespace tervex
