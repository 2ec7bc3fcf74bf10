#include <Tervex/GL/GlyphTiles.h>

#include <gtest/gtest.h>

using namespace tervex;

namespace {

RowGlyphs cellOf(double width, double height, bool antiAliasBlocks = false)
{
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
        GlyphTiles tiles(4096);
        const std::optional<GlyphTile> first = c.ask(tiles, c.first);
        const std::optional<GlyphTile> second = c.ask(tiles, c.second);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(tiles.customGlyphCount(), c.tiles);
        EXPECT_EQ(tiles.rasterisedCount(), c.tiles);
        EXPECT_EQ(first->region.x == second->region.x && first->region.y == second->region.y, c.tiles == 1);
    }
}

TEST(GlyphTiles, AWipedAtlasForgetsItsCustomGlyphs)
{
    GlyphTiles tiles(4096);
    ASSERT_TRUE(tiles.boxDrawing(cellOf(8, 16), {0, 1, 0x2502, Qt::white}, {}));
    tiles.setScale(2);
    EXPECT_EQ(tiles.customGlyphCount(), 0u);
    ASSERT_TRUE(tiles.boxDrawing(RowGlyphs{QSizeF(8, 16), 2, 1, false}, {0, 1, 0x2502, Qt::white}, {}));
    EXPECT_EQ(tiles.rasterisedCount(), 2u);
}

} // namespace
