#pragma once

#include <Tervex/GL/GlyphAtlas.h>
#include <Tervex/GL/GlyphShaping.h>
#include <Tervex/Render/RowGlyphs.h>
#include <Tervex/Render/RunDecorations.h>

#include <QImage>
#include <QPoint>
#include <QRawFont>

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tervex {

// A rasterised piece of a row in an atlas. `offset` is where the tile's top-left corner lies
// from the whole device pixel the piece was asked at.
struct GlyphTile {
    AtlasRegion region;
    QPoint offset;
    bool color = false;
};

// What a procedural glyph's tile depends on. Sizes and scale are exact, not whole pixels: tiles
// are drawn at the fractional cell positions the CPU path paints them at.
struct CustomGlyphKey {
    std::uint32_t codePoint = 0;
    double cellWidthPx = 0; // the item's cells, device pixels
    double cellHeightPx = 0;
    std::int64_t baseThicknessPx = 0; // box drawing; 0 for the other kinds
    double scale = 1;
    bool antiAlias = false; // powerline always, box drawing never, blocks as the view asks
    int phaseX = 0; // 1/64 pixel
    int phaseY = 0;
    int alpha = 255; // the colour's, which the coverage carries

    friend bool operator==(const CustomGlyphKey&, const CustomGlyphKey&) = default;
};

struct CustomGlyphKeyHash {
    std::size_t operator()(const CustomGlyphKey& key) const;
};

// A glyph of a face at a size, drawn at a sub-pixel phase.
struct GlyphKey {
    int face = 0; // the face's slot
    quint32 glyph = 0;
    int phaseX = 0; // 1/64 pixel
    int phaseY = 0;
    bool smoothing = true;

    friend bool operator==(const GlyphKey&, const GlyphKey&) = default;
};

struct GlyphKeyHash {
    std::size_t operator()(const GlyphKey& key) const;
};

// Rasterises glyphs, procedural glyphs and decorations the way the CPU path paints them, in
// white at the same sub-pixel phase, and keeps them in a grayscale and a colour atlas. A tile
// is drawn once per key; a full atlas is wiped, which the caller learns from `wipeCount()`.
class GlyphTiles {
public:
    static constexpr std::size_t maxCachedTiles = 1 << 16;
    static constexpr std::size_t maxFaceSlots = 1024;

    explicit GlyphTiles(int deviceMaxTextureSize);

    // Device pixels per logical pixel: pieces are asked for in logical sizes, at the phase of
    // their device position, and rasterised at device pixels as QPainter on such a device
    // would. A new scale starts the atlases over.
    void setScale(double scale);
    double scale() const { return scale_; }

    std::optional<GlyphTile> glyph(const QRawFont& font, quint32 glyph, QPointF phase, bool smoothing)
    {
        return this->glyph(faceSlot(FontIdentity::of(font)), font, glyph, phase, smoothing);
    }
    // A small number for a face, so that glyph lookups need not hash its names; the same until
    // a later call finds the table of faces full and starts it over.
    int faceSlot(const FontIdentity& face);
    // Changes whenever the table of faces starts over, so that a slot can be kept beside it.
    std::uint64_t faceSlotEpoch() const { return faceSlotEpoch_; }
    // `glyph` with the slot of `font` already looked up.
    std::optional<GlyphTile> glyph(int faceSlot, const QRawFont& font, quint32 glyph, QPointF phase, bool smoothing);
    // `glyph` for a cell of one ASCII unit, found by the unit and the phases in a table of the
    // face's tiles: asked for nearly every cell of a row.
    std::optional<GlyphTile> asciiGlyph(int faceSlot, const QRawFont& font, char16_t unit, quint32 glyph, QPointF phase,
        bool smoothing)
    {
        return asciiGlyph(faceSlot, font, unit, glyph, phase, sixtyFourths(phase.x()), sixtyFourths(phase.y()), smoothing);
    }
    // The same with the phase's sixty-fourths already rounded, as for every cell of a column.
    std::optional<GlyphTile> asciiGlyph(int faceSlot, const QRawFont& font, char16_t unit, quint32 glyph, QPointF phase,
        int phaseX, int phaseY, bool smoothing);
    // The table `asciiGlyph` reads for a face slot at one vertical phase, for a run of cells to
    // read without finding it for each; null for a phase outside it. Valid until the next call
    // that may draw a tile or find a face slot.
    const std::int32_t* asciiTableOf(int faceSlot, int phaseY, bool smoothing)
    {
        if (phaseY < 0 || phaseY >= asciiPhases)
            return nullptr;
        return asciiTable(asciiKey(faceSlot, phaseY, smoothing)).data();
    }
    // The tile `asciiGlyph` answers for `unit` at `phaseX` (0 to 64) from such a table, if it is
    // known there.
    const std::optional<GlyphTile>* knownAsciiGlyph(const std::int32_t* table, int phaseX, char16_t unit) const
    {
        const std::int32_t known = table[std::size_t(phaseX) * 128 + unit];
        return known >= 0 ? &asciiTiles_[std::size_t(known)] : nullptr;
    }
    // The sixty-fourths of a pixel keys round a phase to.
    static int sixtyFourths(double fraction) { return int(std::lround(fraction * 64)); }
    // A cell shaped as a whole (a cluster, or text the face lacks) drawn by `draw` (white, its
    // origin at the given point), cached under the text.
    using ShapedDraw = std::function<void(QPainter&, QPointF origin)>;
    std::optional<GlyphTile> shapedText(const QFont& font, const QString& text, int columnWidth, QPointF phase,
        bool smoothing, const ShapedDraw& draw);
    std::optional<GlyphTile> boxDrawing(const RowGlyphs& painter, const BoxDrawingRenderItem& item, QPointF phase);
    std::optional<GlyphTile> blockElement(const RowGlyphs& painter, const BlockElementRenderItem& item, QPointF phase);
    std::optional<GlyphTile> powerline(const RowGlyphs& painter, const PowerlineRenderItem& item, QPointF phase);
    // One cell's underline or strikethrough (the attributes hold just that one decoration), under
    // the number `decorationId` gives for the attributes, found once for all cells of a piece.
    std::uint32_t decorationId(const RunDecorations& decorations, const RunAttributes& attributes, QSizeF cellSize,
        double baselineFromTop);
    // Changes whenever the numbers start over, so that a number can be kept beside it.
    std::uint64_t decorationIdEpoch() const { return decorationIdEpoch_; }
    std::optional<GlyphTile> decoration(std::uint32_t id, const RunDecorations& decorations,
        const RunAttributes& attributes, QSizeF cellSize, double baselineFromTop, QPointF phase);

    GlyphAtlas& grayscale() { return grayscale_; }
    const GlyphAtlas& grayscale() const { return grayscale_; }
    GlyphAtlas& color() { return color_; }
    std::uint64_t wipeCount() const { return grayscale_.wipeCount() + color_.wipeCount(); }
    std::uint64_t frozenMissCount() const { return grayscale_.frozenMissCount() + color_.frozenMissCount(); }
    void setFrozen(bool frozen)
    {
        grayscale_.setFrozen(frozen);
        color_.setFrozen(frozen);
    }
    std::uint64_t rasterisedCount() const { return rasterised_; }
    std::size_t cachedCount() const
    {
        return tiles_.size() + glyphTiles_.size() + customTiles_.size() + decorationTiles_.size();
    }
    std::size_t customGlyphCount() const { return customTiles_.size(); }

private:
    template <typename Cache, typename Key, typename Paint>
    std::optional<GlyphTile> tile(Cache& cache, const Key& key, QRectF logicalBounds, QPointF phase, bool allowColor,
        Paint paint);
    // `paint(painter, white, origin)` draws the item in white.
    template <typename Item, typename Paint>
    std::optional<GlyphTile> customGlyph(const RowGlyphs& glyphs, const Item& item, QPointF phase, bool antiAlias,
        std::int64_t baseThicknessPx, const Paint& paint);
    void forgetTiles(bool color);
    std::vector<std::int32_t>& asciiTable(std::uint64_t key);
    static std::uint64_t asciiKey(int faceSlot, int phaseY, bool smoothing)
    {
        return std::uint64_t(std::uint32_t(faceSlot)) << 8 | std::uint64_t(phaseY) << 1 | std::uint64_t(smoothing);
    }
    void forgetAsciiTables();

    std::string fontKey(const QFont& font);

    static constexpr std::size_t maxFontKeys = 16;
    std::vector<std::pair<QFont, std::string>> fontKeys_;
    GlyphAtlas grayscale_;
    GlyphAtlas color_;
    std::unordered_map<std::string, std::optional<GlyphTile>> tiles_;
    std::unordered_map<GlyphKey, std::optional<GlyphTile>, GlyphKeyHash> glyphTiles_;
    std::unordered_map<CustomGlyphKey, std::optional<GlyphTile>, CustomGlyphKeyHash> customTiles_;
    // Decorations by the number of their attributes' key and their phase; the numbers stay.
    static constexpr std::size_t maxDecorationIds = 1024;
    std::unordered_map<std::string, std::uint32_t> decorationIds_;
    std::unordered_map<std::uint64_t, std::optional<GlyphTile>> decorationTiles_;
    std::uint64_t decorationIdEpoch_ = 1;
    std::unordered_map<FontIdentity, int, FontIdentityHash> faceSlots_;
    // A table for each face slot, vertical phase and smoothing: for each horizontal phase and
    // ASCII unit the index of its tile in `asciiTiles_`, or -1 before it is known. Emptied with
    // every removal from `glyphTiles_`, whose tiles they copy.
    static constexpr int asciiPhases = 65; // sixty-fourths of a pixel, both ends
    static constexpr std::size_t maxAsciiTables = 32;
    std::unordered_map<std::uint64_t, std::vector<std::int32_t>> asciiTables_;
    std::vector<std::optional<GlyphTile>> asciiTiles_;
    std::vector<std::int32_t>* lastAsciiTable_ = nullptr;
    std::uint64_t lastAsciiKey_ = 0;
    std::uint64_t faceSlotEpoch_ = 1;
    std::uint64_t rasterised_ = 0;
    double scale_ = 1;
};

} // namespace tervex
