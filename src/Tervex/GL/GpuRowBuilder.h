#pragma once

#include <Tervex/GL/GlyphTiles.h>
#include <Tervex/GL/GpuFrameSource.h>
#include <Tervex/GL/GpuRecords.h>
#include <Tervex/GL/KittyTextureCache.h>

#include <array>
#include <cstring>
#include <functional>
#include <type_traits>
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

    // Empty, keeping the room of the lists.
    void clear()
    {
        for (auto* cells : {&grayscale, &color})
            cells->clear();
        for (auto* images : {&underImages, &placeholderImages, &overImages, &otherImages})
            images->clear();
        backgrounds.clear();
        grayscaleColumns.clear();
        colorColumns.clear();
    }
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
    // The same row built straight from its line's cells, without preparing it; false, `row` left
    // part built, for a row that only a prepared row describes.
    bool buildFromCells(std::int64_t ringRow, double phaseY, RowDrawData& row);

private:
    // A tile's colour, premultiplied.
    struct Tint {
        float r = 0, g = 0, b = 0, a = 0;
    };
    // What the cells of a piece are drawn with; no face for a piece whose text is not drawn.
    struct PieceText {
        const QFont* font = nullptr;
        FontFace* face = nullptr;
        QColor colour;
        Tint tint;
    };
    // Where a row's pieces start: whole device pixels and the phases of their tiles.
    struct RowOrigin {
        double phaseY = 0;
        double baselineY = 0;
        int baselinePixel = 0;
        double baselinePhase = 0;
        int baselinePhase64 = 0;
        int topPixel = 0;
        double topPhase = 0;
    };

    RowOrigin origin(double phaseY) const;
    static Tint tintOf(const QColor& colour);
    bool backgroundShown(const QColor& background);
    void addBackground(const RunAttributes& attributes, int column, int columns, double phaseY, RowDrawData& row);
    void addFill(const QColor& background, int column, int columns, double phaseY, RowDrawData& row) const;
    void addCustomGlyphs(const std::vector<BoxDrawingRenderItem>& boxes, const std::vector<BlockElementRenderItem>& blocks,
        const std::vector<PowerlineRenderItem>& powerlines, double phaseY, RowDrawData& row);
    PieceText pieceText(const RunAttributes& attributes);
    void addPieceText(const ViewLineSegment& segment, const AttributedPiece& piece, int firstUnit, const RowOrigin& at,
        RowDrawData& row);
    Tint pieceTint(const QColor& colour);
    void addCellPieceText(const ViewCellPiece& piece, const RowOrigin& at, RowDrawData& row);
    // One cell's text: a lone space draws nothing.
    void addCell(const PieceText& text, int column, int columnWidth, const QString& cellText, const RowOrigin& at,
        RowDrawData& row);
    void addPlainGlyph(const PieceText& text, char16_t unit, quint32 glyph, int column, const RowOrigin& at,
        RowDrawData& row);
    int tileSlot(FontFace& face);
    std::optional<std::uint64_t> shapedUnitKey(const FontFace& face, const QString& cellText, int columnWidth, int phaseX,
        int phaseY);
    void addCellText(const PieceText& text, const QString& cellText, int column, int columnWidth, const RowOrigin& at,
        RowDrawData& row);
    void addFaceGlyphs(const QRawFont& raw, const FontIdentity& identity, const QString& drawn, int columnWidth,
        double x, double baselineY, const Tint& tint, int column, RowDrawData& row);
    // Underlines and strikethroughs of `cellCount` cells from `column`, `columnWidth` apart.
    void addDecorations(const RunAttributes& attributes, int column, int columnWidth, int cellCount,
        const RowOrigin& at, RowDrawData& row);
    void addPlaceholder(const KittyPlaceholderCell& cell, double phaseY, RowDrawData& row) const;
    void addLineImages(const ViewLineInfo& info, double phaseY, RowDrawData& row) const;
    // A tile drawn with its top-left corner's offset from `pixel`.
    static TextCell tileCell(const GlyphTile& tile, QPoint pixel, const Tint& tint)
    {
        const float x = float(pixel.x() + tile.offset.x());
        const float y = float(pixel.y() + tile.offset.y());
        const float w = float(tile.region.width);
        const float h = float(tile.region.height);
        return {{x, y}, {w, h}, {float(tile.region.x), float(tile.region.y)}, {w, h}, {tint.r, tint.g, tint.b, tint.a}};
    }
    void addTile(const std::optional<GlyphTile>& tile, QPoint pixel, const Tint& tint, int column,
        RowDrawData& row) const;
    // The tiles' number for a piece's one decoration, remembered for the frame's few sets of them.
    std::uint32_t decorationId(const RunAttributes& decoration);
    // The whole pixel a column starts in and the phase of that start.
    std::pair<int, double> columnStart(int column) const;

    GlyphTiles& tiles_;
    RowTextCaches text_;
    GpuFrameSource& source_;
    GpuFrameGeometry geometry_;
    GpuAppearance appearance_;
    const PlaceholderImages& placeholders_;
    RowGlyphs glyphs_;
    RunDecorations decorations_;
    // Cells shaped as a whole or glyph by glyph, as found once in this frame: by face, text, width
    // and phase, the tile of a cell shaped whole, or none for one drawn glyph by glyph.
    struct ShapedCellKey {
        const FontFace* face = nullptr;
        QString text;
        int columnWidth = 1;
        int phaseX = 0; // 1/64 pixel
        int phaseY = 0;
        friend bool operator==(const ShapedCellKey&, const ShapedCellKey&) = default;
    };
    struct ShapedCellKeyHash {
        std::size_t operator()(const ShapedCellKey& key) const;
    };
    using ShapedCell = std::optional<std::optional<GlyphTile>>;
    std::unordered_map<ShapedCellKey, ShapedCell, ShapedCellKeyHash> shapedCells_;
    std::unordered_map<std::uint64_t, ShapedCell> shapedUnits_; // cells of one unit, by `shapedUnitKey`
    std::vector<const FontFace*> shapedFaces_;
    std::uint64_t shapedCellFaces_ = 0; // faces made when the cells were found: a face gone may lend its address
    struct KnownDecoration {
        RunAttributes attributes;
        std::uint32_t id = 0;
    };
    std::vector<KnownDecoration> decorationIds_;
    std::uint64_t decorationIdEpoch_ = 0;
    // Glyphs drawn without a font as found once in this frame: by code point, kind, width, phase
    // and alpha, their tiles; and the tint of the last one's colour.
    std::unordered_map<std::uint64_t, std::optional<GlyphTile>> customGlyphs_;
    QColor lastCustomColour_;
    Tint lastCustomTint_;
    // A colour's bytes: equal bytes are equal colours, though colours of other bytes may be equal.
    struct ColourBytes {
        std::uint64_t low;
        std::uint64_t high;

        static ColourBytes of(const QColor& colour)
        {
            static_assert(sizeof(QColor) == sizeof(ColourBytes) && std::is_trivial_v<ColourBytes>);
            ColourBytes bytes;
            std::memcpy(&bytes, &colour, sizeof(bytes));
            return bytes;
        }
        friend bool operator==(const ColourBytes&, const ColourBytes&) = default;
    };
    // A few values worked out from colours, found again by the colour's bytes; the oldest one
    // makes room for a new colour.
    template <typename Value, std::size_t Count>
    class ColourMemo {
    public:
        template <typename Make>
        Value find(const QColor& colour, Make make)
        {
            const ColourBytes bytes = ColourBytes::of(colour);
            for (const Known& known : known_) {
                if (known.known && known.bytes == bytes)
                    return known.value;
            }
            Known& next = known_[next_];
            next_ = (next_ + 1) % Count;
            next = {bytes, make(colour), true};
            return next.value;
        }

    private:
        struct Known {
            ColourBytes bytes{};
            Value value{};
            bool known = false;
        };
        std::array<Known, Count> known_{};
        std::size_t next_ = 0;
    };
    ColourMemo<Tint, 8> knownTints_;
    ColourMemo<bool, 4> knownBackgrounds_;
    RowDrawData customTiles_; // of the glyphs drawn without a font of the row built from cells
    QString cellText_; // of a cell of the row built from cells drawn the general way
    PieceText pieceText_; // of the piece of the row built from cells that took attributes last
    int pieceTextTaken_ = 0;
    QFont lastPieceFont_; // a piece's font, whose family is empty or not
    bool lastPieceFontUnnamed_ = lastPieceFont_.family().isEmpty();
    std::vector<int> columnPixels_; // by column, up to the right edge
    std::vector<double> columnPhases_;
    std::vector<int> columnPhases64_;
    std::vector<BoxDrawingRenderItem> boxes_; // of the row built from cells
    std::vector<BlockElementRenderItem> blocks_;
    std::vector<PowerlineRenderItem> powerlines_;
};

} // namespace tervex
