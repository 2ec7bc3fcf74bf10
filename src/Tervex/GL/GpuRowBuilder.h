#pragma once

#include <Tervex/GL/GlyphTiles.h>
#include <Tervex/GL/GpuFrameSource.h>
#include <Tervex/GL/GpuRecords.h>
#include <Tervex/GL/KittyTextureCache.h>

#include <functional>
#include <unordered_map>
#include <vector>

namespace tervex {

// One image quad, in texels of the image's texture: a line image's texture is known when the
// row is built, a kitty slice's is looked up by id when it is drawn.
struct ImageDraw {
    std::uint32_t imageId = 0;
    std::optional<GpuTexture> texture;
    TextCell cell;
};

// One row turned into rectangles, in device pixels from the row's top-left whole pixel. The
// lists are drawn in their order: backgrounds, kitty images under the text, grayscale tiles,
// colour tiles, placeholder images, kitty images over the text, other images.
struct RowDrawData {
    std::vector<ColorCell> backgrounds;
    std::vector<ImageDraw> underImages;
    std::vector<TextCell> grayscale;
    std::vector<TextCell> color;
    std::vector<ImageDraw> placeholderImages;
    std::vector<ImageDraw> overImages;
    std::vector<ImageDraw> otherImages;
    // The visual column of each text tile, for redrawing the character under the caret.
    std::vector<int> grayscaleColumns;
    std::vector<int> colorColumns;
};

// What image cells need: the virtual placements of the shown screen by image id, in the
// store's order, the textures of their images, and those of the images lines carry.
struct PlaceholderImages {
    std::unordered_map<std::uint32_t, std::vector<const KittyPlacementRecord*>> placements;
    std::function<std::optional<GpuTexture>(std::uint32_t imageId)> texture;
    std::function<std::optional<GpuTexture>(const TerminalImagePtr& image)> lineImageTexture;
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
    int tileSlot(FontFace& face);
    void addCellText(const ViewLineSegment& segment, const QFont& font, const FontFace& face, const QString& cellText,
        int column, double x, double baselineY, const QColor& colour, RowDrawData& row);
    void addFaceGlyphs(const QRawFont& raw, const FontIdentity& identity, const QString& drawn, int columnWidth,
        double x, double baselineY, const QColor& colour, int column, RowDrawData& row);
    void addDecorations(const ViewLineSegment& segment, const AttributedPiece& piece, int firstUnit, double phaseY,
        RowDrawData& row);
    void addPlaceholder(const KittyPlaceholderCell& cell, double phaseY, RowDrawData& row) const;
    void addLineImages(const ViewLineInfo& info, double phaseY, RowDrawData& row) const;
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
