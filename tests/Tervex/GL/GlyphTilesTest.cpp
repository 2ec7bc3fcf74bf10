/*
 * Checks when GlyphTiles draws a tile and when it hands out one it already has. Two counts tell
 * these apart: customGlyphCount is what the cache holds now and falls to zero with a wipe, while
 * rasterisedCount keeps adding up. The last test follows face slots, the small numbers that stand
 * for a font in the key of a glyph's tile, through the moment their table starts over.
 */
#include "GlTestSupport.h"

#include <Tervex/GL/GlyphTiles.h>

#include <gtest/gtest.h>

using namespace tervex;

namespace {

RowGlyphs cellOf(double width, double height, bool antiAliasBlocks = false)
{
    // The first of the two numbers has to agree with the scale the tiles are set to; after
    // setScale(2) a test builds its cell with 2 there.
    return RowGlyphs{QSizeF(width, height), 1, 1, antiAliasBlocks};
}

// Which requests of procedural glyphs share a tile: the antialiasing wish counts only for blocks
// (powerline is always smooth, box drawing never), and every cell size has its own.
TEST(GlyphTiles, CustomGlyphsShareATileExactlyWhenTheyWouldPaintAlike)
{
    const QColor white(250, 250, 250);
    const std::uint32_t fullBlock = 0x2588;
    const BlockElementRenderItem block{0, 1, fullBlock, *BlockElementMapping::rects(fullBlock), white};
    struct Case {
        const char* name;
        std::function<std::optional<GlyphTile>(GlyphTiles&, const RowGlyphs&)> ask;
        RowGlyphs first;
        RowGlyphs second;
        std::size_t tiles; // after both requests
    };
    const std::vector<Case> cases{
        {"box drawing at 8x16 and 9x16",
            [&](GlyphTiles& t, const RowGlyphs& g) { return t.boxDrawing(g, {0, 1, 0x2500, white}, {}); },
            cellOf(8, 16), cellOf(9, 16), 2},
        {"box drawing, antialiased or not",
            [&](GlyphTiles& t, const RowGlyphs& g) { return t.boxDrawing(g, {0, 1, 0x2500, white}, {}); },
            cellOf(8, 16, false), cellOf(8, 16, true), 1},
        {"powerline, antialiased or not",
            [&](GlyphTiles& t, const RowGlyphs& g) { return t.powerline(g, {0, 1, 0xE0B0, white}, {}); },
            cellOf(8, 16, false), cellOf(8, 16, true), 1},
        {"block, antialiased or not", [&](GlyphTiles& t, const RowGlyphs& g) { return t.blockElement(g, block, {}); },
            cellOf(8.5, 16, false), cellOf(8.5, 16, true), 2},
        {"the same block twice", [&](GlyphTiles& t, const RowGlyphs& g) { return t.blockElement(g, block, {}); },
            cellOf(8, 16), cellOf(8, 16), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New tiles for each case, so both counts start from zero.
        GlyphTiles tiles(4096);
        const std::optional<GlyphTile> first = c.ask(tiles, c.first);
        const std::optional<GlyphTile> second = c.ask(tiles, c.second);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(tiles.customGlyphCount(), c.tiles);
        EXPECT_EQ(tiles.rasterisedCount(), c.tiles);
        // One tile means the same place in the atlas and two tiles mean different places, so the
        // comparison must come out true exactly when one tile is expected.
        EXPECT_EQ(first->region.x == second->region.x && first->region.y == second->region.y, c.tiles == 1);
    }
}

TEST(GlyphTiles, AWipedAtlasForgetsItsCustomGlyphs)
{
    GlyphTiles tiles(4096);
    ASSERT_TRUE(tiles.boxDrawing(cellOf(8, 16), {0, 1, 0x2502, Qt::white}, {}));
    // A change of scale wipes the atlas, and the cached entries have to go with it, or they would
    // point at texels that no longer hold their glyph.
    tiles.setScale(2);
    EXPECT_EQ(tiles.customGlyphCount(), 0u);
    ASSERT_TRUE(tiles.boxDrawing(RowGlyphs{QSizeF(8, 16), 2, 1, false}, {0, 1, 0x2502, Qt::white}, {}));
    EXPECT_EQ(tiles.rasterisedCount(), 2u);
}

// A face slot's number is given again once the table of faces is full and starts over: glyph
// tiles asked under it then belong to the new face, drawn anew, not to the one it named before.
TEST(GlyphTiles, ASlotNumberGivenAgainDrawsTheGlyphsOfItsNewFace)
{
    GlyphTiles tiles(4096);
    const QRawFont small = QRawFont::fromFont(glTestFont(9));
    const QRawFont large = QRawFont::fromFont(glTestFont(24));
    // A glyph's index belongs to the face and not to its size, so the number found at 9 points is
    // also the W at 24.
    const quint32 glyph = small.glyphIndexesForString("W").front();
    const int smallSlot = tiles.faceSlot(FontIdentity::of(small));
    EXPECT_EQ(tiles.faceSlot(FontIdentity::of(small)), smallSlot);
    // Takes the second slot, which is why the filling loop below starts at 2.
    EXPECT_NE(tiles.faceSlot(FontIdentity::of(QRawFont::fromFont(glTestFont(16)))), smallSlot);
    const std::optional<GlyphTile> smallTile = tiles.glyph(smallSlot, small, glyph, {}, true);
    ASSERT_TRUE(smallTile);
    // The same request again finds its tile, so the count below stays at 1.
    ASSERT_TRUE(tiles.glyph(smallSlot, small, glyph, {}, true));
    EXPECT_EQ(tiles.rasterisedCount(), 1u);

    const std::uint64_t epoch = tiles.faceSlotEpoch();
    FontIdentity filler = FontIdentity::of(small);
    for (std::size_t i = 2; i < GlyphTiles::maxFaceSlots; ++i) {
        // A changed pixel size is enough for a new identity: 102, 103 and so on, without making a
        // font for each.
        filler.pixelSize = 100.0 + double(i);
        tiles.faceSlot(filler);
    }
    EXPECT_EQ(tiles.faceSlotEpoch(), epoch) << "the table is full, not yet started over";
    // One face more than the table holds: it starts over, the epoch changes, and this face gets
    // the number the small one had. Whoever keeps slot numbers has to compare the epoch before
    // using them.
    const int largeSlot = tiles.faceSlot(FontIdentity::of(large));
    EXPECT_NE(tiles.faceSlotEpoch(), epoch);
    EXPECT_EQ(largeSlot, smallSlot);
    const std::optional<GlyphTile> largeTile = tiles.glyph(largeSlot, large, glyph, {}, true);
    ASSERT_TRUE(largeTile);
    EXPECT_EQ(tiles.rasterisedCount(), 2u);
    // Same slot and same glyph index as the small tile, so a stale hit would return the 9 point
    // height.
    EXPECT_GT(largeTile->region.height, smallTile->region.height);
}

} // namespace
