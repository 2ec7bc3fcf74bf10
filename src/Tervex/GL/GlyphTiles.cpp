/*
 * Turns the pieces of a row into tiles in two atlases and finds them again. A request becomes a
 * key with its phase rounded to 1/64 pixel and is looked up in the map for its kind; a miss goes
 * through tile(), which rasterises the piece, picks the atlas by colour, writes the pixels and
 * stores the region. Face slots and decoration numbers stand in for long descriptions and hold for
 * one epoch only. The ASCII tables are a shortcut in front of glyphTiles_. Whatever empties an
 * atlas must also drop the entries that point into it.
 */
#include <Tervex/GL/GlyphTiles.h>

#include <Tervex/GL/GlyphRasterizer.h>

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>

#include <charconv>
#include <cmath>

namespace tervex {

namespace {

std::string phaseKey(QPointF phase)
{
    return std::to_string(int(std::lround(phase.x() * 64))) + ',' + std::to_string(int(std::lround(phase.y() * 64)));
}

// A measure in a key, exact to the bit: std::to_string rounds to six places (two sizes could
// share a tile) and goes through printf, slow for a lookup made for every glyph.
std::string exact(double value)
{
    char text[32];
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // at most 24 characters, so 32 are enough. It adds no terminator, hence the end pointer.
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

} // namespace

GlyphTiles::GlyphTiles(int deviceMaxTextureSize)
    : grayscale_(GlyphAtlasFormat::grayscale,
        GlyphAtlas::recommendedMaxSize(GlyphAtlasFormat::grayscale, deviceMaxTextureSize))
    , color_(GlyphAtlasFormat::color, GlyphAtlas::recommendedMaxSize(GlyphAtlasFormat::color, deviceMaxTextureSize))
{
}

void GlyphTiles::setScale(double scale)
{
    if (scale == scale_)
        return;
    // Glyph and text keys do not carry the scale, so a tile left behind would be found again at
    // the wrong size. Face slots and decoration numbers name attributes, not pixels, and stay
    // valid.
    scale_ = scale;
    grayscale_.wipe();
    color_.wipe();
    tiles_.clear();
    glyphTiles_.clear();
    customTiles_.clear();
    decorationTiles_.clear();
    forgetAsciiTables();
}

std::size_t CustomGlyphKeyHash::operator()(const CustomGlyphKey& key) const
{
    std::size_t h = std::hash<std::uint32_t>()(key.codePoint);
    const auto mix = [&](std::size_t value) { h ^= value + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<double>()(key.cellWidthPx));
    mix(std::hash<double>()(key.cellHeightPx));
    mix(std::hash<std::int64_t>()(key.baseThicknessPx));
    mix(std::hash<double>()(key.scale));
    mix(std::size_t(key.antiAlias));
    mix(std::size_t(key.phaseX) * 4099 + std::size_t(key.phaseY) * 257 + std::size_t(key.alpha));
    return h;
}

std::size_t GlyphKeyHash::operator()(const GlyphKey& key) const
{
    // The fields have bits of their own: smoothing 0, phaseY 1 to 8, phaseX 9 to 16, the slot from
    // 17, the glyph from 32. Slots stay below 1024, so they end at bit 26, clear of the glyph.
    const std::uint64_t packed = std::uint64_t(key.glyph) << 32 ^ std::uint64_t(std::uint32_t(key.face)) << 17
        ^ std::uint64_t(std::uint32_t(key.phaseX) & 0xff) << 9 ^ std::uint64_t(std::uint32_t(key.phaseY) & 0xff) << 1
        ^ std::uint64_t(key.smoothing);
    // A product carries upwards only, so the shift first brings glyph bits down (bit 32 lands on
    // bit 3) to let them change the low bits of the hash.
    return std::size_t((packed ^ packed >> 29) * 0xbf58476d1ce4e5b9ULL);
}

// Slots leave only with the tiles drawn under them: a slot given again names another face.
int GlyphTiles::faceSlot(const FontIdentity& face)
{
    if (const auto found = faceSlots_.find(face); found != faceSlots_.end())
        return found->second;
    if (faceSlots_.size() >= maxFaceSlots) {
        // The next face gets slot 0 again, so tiles and tables found by the old slots must go
        // first. The other maps have no slot in their keys and stay. Callers that keep a slot
        // learn of this from the epoch.
        faceSlots_.clear();
        glyphTiles_.clear();
        forgetAsciiTables();
        ++faceSlotEpoch_;
    }
    const int slot = int(faceSlots_.size());
    faceSlots_.emplace(face, slot);
    return slot;
}

void GlyphTiles::forgetAsciiTables()
{
    // The three depend on one another: the tables hold indices into asciiTiles_, and
    // lastAsciiTable_ points into asciiTables_. Emptying one alone would leave stale indices or a
    // dangling pointer.
    asciiTables_.clear();
    asciiTiles_.clear();
    lastAsciiTable_ = nullptr;
}

void GlyphTiles::forgetTiles(bool color)
{
    forgetAsciiTables();
    // Only tiles of the atlas that started over are dropped. Empty entries stand for pieces
    // without ink, own no region and stay correct.
    std::erase_if(glyphTiles_, [&](const auto& entry) { return entry.second && entry.second->color == color; });
    std::erase_if(tiles_, [&](const auto& entry) { return entry.second && entry.second->color == color; });
    std::erase_if(customTiles_, [&](const auto& entry) { return entry.second && entry.second->color == color; });
    std::erase_if(decorationTiles_, [&](const auto& entry) { return entry.second && entry.second->color == color; });
}

template <typename Cache, typename Key, typename Paint>
std::optional<GlyphTile> GlyphTiles::tile(Cache& cache, const Key& key, QRectF logicalBounds, QPointF phase,
    bool allowColor, Paint paint)
{
    if (auto found = cache.find(key); found != cache.end())
        return found->second;
    // Keys of tiles without ink hold no atlas room, so they are bounded apart.
    if (cachedCount() >= maxCachedTiles) {
        grayscale_.wipe();
        color_.wipe();
        tiles_.clear();
        glyphTiles_.clear();
        customTiles_.clear();
        decorationTiles_.clear();
        forgetAsciiTables();
    }
    ++rasterised_;
    const std::optional<GlyphBitmap> bitmap = GlyphRasterizer::rasterize(logicalBounds, phase, scale_, allowColor, paint);
    if (!bitmap) {
        // Remembered as empty, so that a piece without ink is not rasterised again for every cell.
        cache.emplace(key, std::nullopt);
        return std::nullopt;
    }
    const bool color = bitmap->isColor;
    GlyphAtlas& atlas = color ? color_ : grayscale_;
    // This may start the atlas over. The stale tiles have to be dropped before the new one joins
    // the cache, or it would be erased with them.
    const auto region = atlas.ensureRegion(bitmap->width, bitmap->height);
    // The atlas started over: its tiles are gone, and rows built with them are rebuilt.
    if (atlas.didReset())
        forgetTiles(color);
    // A frozen full atlas: skipped for this frame, not remembered.
    if (!region)
        return std::nullopt;
    atlas.write(*region, bitmap->pixels);
    const GlyphTile result{*region, bitmap->bearing, color};
    cache.emplace(key, result);
    return result;
}

// A row asks for the keys of its few fonts for every cell; QFont::key() writes the whole
// description each time.
std::string GlyphTiles::fontKey(const QFont& font)
{
    for (const auto& [known, key] : fontKeys_) {
        if (known == font)
            return key;
    }
    if (fontKeys_.size() >= maxFontKeys)
        fontKeys_.clear();
    return fontKeys_.emplace_back(font, font.key().toStdString()).second;
}

std::optional<GlyphTile> GlyphTiles::glyph(int faceSlot, const QRawFont& font, quint32 glyph, QPointF phase,
    bool smoothing)
{
    // The slot stands for the font: it must be the slot of `font` in the current epoch, since a
    // hit does not look at the font.
    const GlyphKey key{faceSlot, glyph, sixtyFourths(phase.x()), sixtyFourths(phase.y()), smoothing};
    // Asked for every cell: the face's bounds are only needed to draw a new tile.
    if (const auto found = glyphTiles_.find(key); found != glyphTiles_.end())
        return found->second;
    return tile(glyphTiles_, key, font.boundingRect(glyph), phase, true, [&](QPainter& painter, QPointF at) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setRenderHint(QPainter::TextAntialiasing, smoothing);
        QGlyphRun run;
        run.setRawFont(font);
        run.setGlyphIndexes({glyph});
        run.setPositions({at});
        painter.setPen(Qt::white);
        painter.drawGlyphRun(QPointF(), run);
    });
}

std::vector<std::int32_t>& GlyphTiles::asciiTable(std::uint64_t key)
{
    // Adding tables does not move the elements of a std::unordered_map, so the pointer stays good
    // until forgetAsciiTables() resets it.
    if (lastAsciiTable_ && key == lastAsciiKey_)
        return *lastAsciiTable_;
    if (asciiTables_.size() >= maxAsciiTables && !asciiTables_.contains(key))
        forgetAsciiTables();
    std::vector<std::int32_t>& table = asciiTables_[key];
    // A fresh table has 65 × 128 = 8320 entries, none of them known yet.
    if (table.empty())
        table.assign(std::size_t(asciiPhases) * 128, -1);
    lastAsciiTable_ = &table;
    lastAsciiKey_ = key;
    return table;
}

std::optional<GlyphTile> GlyphTiles::asciiGlyph(int faceSlot, const QRawFont& font, char16_t unit, quint32 glyph,
    QPointF phase, int phaseX, int phaseY, bool smoothing)
{
    // Outside these ranges the index would leave the table. The glyph is not part of the index, so
    // a slot must map a unit to the same glyph on every call. phaseX and phaseY must be the
    // rounding of `phase`, because glyph() rounds it again for the key checked below.
    if (unit >= 128 || phaseX < 0 || phaseX >= asciiPhases || phaseY < 0 || phaseY >= asciiPhases)
        return this->glyph(faceSlot, font, glyph, phase, smoothing);
    const std::uint64_t key = asciiKey(faceSlot, phaseY, smoothing);
    // 'A' (65) at phaseX 16 lies at 16 × 128 + 65 = 2113.
    const std::size_t index = std::size_t(phaseX) * 128 + unit;
    if (const std::int32_t known = asciiTable(key)[index]; known >= 0)
        return asciiTiles_[std::size_t(known)];
    const std::optional<GlyphTile> tile = this->glyph(faceSlot, font, glyph, phase, smoothing);
    // Taken in once the cache holds it: what a frozen atlas had no room for is asked again later.
    if (glyphTiles_.contains(GlyphKey{faceSlot, glyph, phaseX, phaseY, smoothing})) {
        // The table is looked up afresh because glyph() may have emptied them all. This call
        // cannot empty them itself: the key is either still there from above, or the map was just
        // cleared. So the size taken here is the index that push_back fills.
        asciiTable(key)[index] = std::int32_t(asciiTiles_.size());
        asciiTiles_.push_back(tile);
    }
    return tile;
}

std::optional<GlyphTile> GlyphTiles::shapedText(const QFont& font, const QString& text, int columnWidth, QPointF phase,
    bool smoothing, const ShapedDraw& draw)
{
    // `draw` is not part of the key, so it must paint the same for equal font, text, width, phase
    // and smoothing.
    const std::string key = "c" + fontKey(font) + '/' + text.toStdString() + '/' + std::to_string(columnWidth)
        + '/' + phaseKey(phase) + (smoothing ? "s" : "");
    // Asked for every such cell: the text's bounds are only needed to draw a new tile.
    if (const auto found = tiles_.find(key); found != tiles_.end())
        return found->second;
    const QFontMetricsF metrics(font);
    // With ascent 12, height 15 and maxWidth 8, two columns give a box from (0, -12) to (16, 3)
    // with the baseline at 0. The text's own bounds can only widen it, and the margin below makes
    // it at least (-2, -14) to (18, 5).
    const QRectF bounds = metrics.boundingRect(text).united(QRectF(0, -metrics.ascent(), metrics.maxWidth() * columnWidth, metrics.height()));
    return tile(tiles_, key, bounds.adjusted(-2, -2, 2, 2), phase, true, [&](QPainter& painter, QPointF at) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setRenderHint(QPainter::TextAntialiasing, smoothing);
        draw(painter, at);
    });
}

namespace {

// Procedural glyphs are painted as an item at column 0 of a row whose origin has the phase.
QRectF itemBounds(const RowGlyphs& glyphs, int width)
{
    return QRectF(0, 0, glyphs.cellSize.width() * width, glyphs.cellSize.height());
}

} // namespace

// A glyph drawn without a font, moved to column 0 in white (its alpha kept) so that one tile
// serves every column and colour. Found again before anything is made for drawing it.
template <typename Item, typename Paint>
std::optional<GlyphTile> GlyphTiles::customGlyph(const RowGlyphs& glyphs, const Item& item, QPointF phase,
    bool antiAlias, std::int64_t baseThicknessPx, const Paint& paint)
{
    // Sizes are in device pixels: a cell 8 wide, two columns and scale 1.5 give 24. The alpha is
    // in the key because it is drawn into the coverage; the colour itself is not, as it never
    // reaches the tile.
    const CustomGlyphKey key{item.codePoint, glyphs.cellSize.width() * item.columnWidth * glyphs.scale,
        glyphs.cellSize.height() * glyphs.scale, baseThicknessPx, glyphs.scale, antiAlias, sixtyFourths(phase.x()),
        sixtyFourths(phase.y()), item.foregroundColor.alpha()};
    if (const auto found = customTiles_.find(key); found != customTiles_.end())
        return found->second;
    Item white = item;
    white.column = 0;
    white.foregroundColor = QColor(255, 255, 255, item.foregroundColor.alpha());
    return tile(customTiles_, key, itemBounds(glyphs, item.columnWidth), phase, false,
        [&](QPainter& painter, QPointF origin) { paint(painter, white, origin); });
}

std::optional<GlyphTile> GlyphTiles::boxDrawing(const RowGlyphs& glyphs, const BoxDrawingRenderItem& item, QPointF phase)
{
    return customGlyph(glyphs, item, phase, false, glyphs.baseThicknessPx(),
        [&](QPainter& painter, const BoxDrawingRenderItem& white, QPointF origin) {
            glyphs.drawBoxDrawings({white}, origin, painter);
        });
}

std::optional<GlyphTile> GlyphTiles::blockElement(const RowGlyphs& glyphs, const BlockElementRenderItem& item,
    QPointF phase)
{
    return customGlyph(glyphs, item, phase, glyphs.antiAliasBlocks, 0,
        [&](QPainter& painter, const BlockElementRenderItem& white, QPointF origin) {
            glyphs.drawBlockElements({white}, origin, painter);
        });
}

std::optional<GlyphTile> GlyphTiles::powerline(const RowGlyphs& glyphs, const PowerlineRenderItem& item, QPointF phase)
{
    return customGlyph(glyphs, item, phase, true, 0,
        [&](QPainter& painter, const PowerlineRenderItem& white, QPointF origin) {
            // The line mode is not in the key, so it has to be the same on every call.
            glyphs.drawPowerlineGlyphs({white}, origin, BufferLine::RenderLineMode::single, painter);
        });
}

std::uint32_t GlyphTiles::decorationId(const RunDecorations& decorations, const RunAttributes& attributes,
    QSizeF cellSize, double baselineFromTop)
{
    // Colours enter by alpha alone, so a red and a blue underline of equal opacity share a number;
    // an unset colour counts as opaque. The values -1 and 255 mark unset styles.
    std::string key = "d" + std::to_string(attributes.underlineStyle.value_or(-1)) + '/'
        + std::to_string(int(attributes.tervexUnderlineStyle.value_or(255))) + '/'
        + std::to_string(attributes.strikethroughStyle.value_or(-1)) + '/'
        + std::to_string(attributes.underlineColor.value_or(Qt::white).alpha()) + '/'
        + std::to_string(attributes.strikethroughColor.value_or(Qt::white).alpha()) + '/'
        + exact(cellSize.width()) + 'x' + exact(cellSize.height()) + '/' + exact(baselineFromTop) + '/'
        + exact(decorations.scale) + '/' + exact(decorations.underlinePosition) + '/'
        + exact(decorations.underlineThickness) + '/' + fontKey(decorations.fallbackFont) + '/'
        + fontKey(attributes.font) + '/';
    if (const auto found = decorationIds_.find(key); found != decorationIds_.end())
        return found->second;
    // A number given again names other attributes: their tiles go with the numbers.
    if (decorationIds_.size() >= maxDecorationIds) {
        decorationIds_.clear();
        decorationTiles_.clear();
        ++decorationIdEpoch_;
    }
    const auto id = std::uint32_t(decorationIds_.size());
    decorationIds_.emplace(std::move(key), id);
    return id;
}

std::optional<GlyphTile> GlyphTiles::decoration(std::uint32_t id, const RunDecorations& decorations,
    const RunAttributes& attributes, QSizeF cellSize, double baselineFromTop, QPointF phase)
{
    // Number 3 at phase (0.25, 0.5) gives 3 << 32 | 16 << 16 | 32. The 16-bit casts keep a
    // negative phase from overwriting the number. The other arguments are not in the key, so they
    // must be those `id` was given for, in the current epoch.
    const std::uint64_t key = std::uint64_t(id) << 32 | std::uint64_t(std::uint16_t(sixtyFourths(phase.x()))) << 16
        | std::uint16_t(sixtyFourths(phase.y()));
    if (const auto found = decorationTiles_.find(key); found != decorationTiles_.end())
        return found->second;
    RunDecorations white = decorations;
    white.fallbackColor = Qt::white;
    RunAttributes plain = attributes;
    if (plain.underlineColor)
        plain.underlineColor = QColor(255, 255, 255, plain.underlineColor->alpha());
    if (plain.strikethroughColor)
        plain.strikethroughColor = QColor(255, 255, 255, plain.strikethroughColor->alpha());
    // The origin is the cell's top-left corner, not the baseline, so the baseline is added when
    // drawing. The margin leaves room for lines that reach past the cell.
    const QRectF bounds = QRectF(0, 0, cellSize.width(), cellSize.height()).adjusted(-2, -2, 2, 2);
    return tile(decorationTiles_, key, bounds, phase, false, [&](QPainter& painter, QPointF origin) {
        white.draw(plain, {QPointF(origin.x(), origin.y() + baselineFromTop)}, painter);
    });
}

} // namespace tervex
