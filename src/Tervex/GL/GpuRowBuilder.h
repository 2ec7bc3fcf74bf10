#pragma once

#include <Tervex/GL/GlyphTiles.h>
#include <Tervex/GL/GpuFrameSource.h>
#include <Tervex/GL/GpuRecords.h>

#include <vector>

namespace tervex {

// One row turned into rectangles, in device pixels from the row's top-left whole pixel. The
// lists are drawn in their order: backgrounds, grayscale tiles, colour tiles.
struct RowDrawData {
    std::vector<ColorCell> backgrounds;
    std::vector<TextCell> grayscale;
    std::vector<TextCell> color;
    // The visual column of each text tile, for redrawing the character under the caret.
    std::vector<int> grayscaleColumns;
    std::vector<int> colorColumns;
};

// Builds rows the way the CPU path paints them: the same rectangles, and tiles that the same
// painter rasterised at the same sub-pixel phase.
class GpuRowBuilder {
public:
    GpuRowBuilder(GlyphTiles& tiles, GpuFrameSource& source, const GpuFrameGeometry& geometry,
        const GpuAppearance& appearance);

    // `phaseY` is the fraction of a pixel by which the row's top edge lies below its origin.
    RowDrawData build(const ViewLineInfo& info, double phaseY);

private:
    void addBackgrounds(const ViewLineInfo& info, double phaseY, RowDrawData& row) const;
    void addCustomGlyphs(const ViewLineInfo& info, double phaseY, RowDrawData& row);
    void addPieceText(const ViewLineSegment& segment, const AttributedPiece& piece, int firstUnit, double baselineY,
        RowDrawData& row);
    void addFaceGlyphs(const QRawFont& raw, const QString& drawn, int columnWidth, double x, double baselineY,
        const QColor& colour, int column, RowDrawData& row);
    void addDecorations(const ViewLineSegment& segment, const AttributedPiece& piece, int firstUnit, double phaseY,
        RowDrawData& row);
    void addTile(const std::optional<GlyphTile>& tile, QPointF position, const QColor& tint, int column,
        RowDrawData& row) const;

    GlyphTiles& tiles_;
    GpuFrameSource& source_;
    GpuFrameGeometry geometry_;
    GpuAppearance appearance_;
    RowGlyphs glyphs_;
    RunDecorations decorations_;
};

} // namespace tervex
