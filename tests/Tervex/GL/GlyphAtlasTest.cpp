/*
 * Checks how GlyphAtlas places tiles, grows, wipes itself and reports what has to be uploaded. A
 * tile's life runs through ensureRegion, which hands out a place, then write, which fills the
 * texels and their gutter, then takeDirtyRect, which gives the changed rows and clears them. The
 * atlas keeps state between calls, so several tests take the dirty rect early to leave just the
 * change they look at. The expected coordinates follow from a one-texel gutter on each side of a
 * tile and a starting side of 1024. The last test changes the process environment and puts it
 * back.
 */
#include <Tervex/GL/GlyphAtlas.h>

#include <gtest/gtest.h>

using namespace tervex;

namespace {

TEST(GlyphAtlas, ShelvesKeepOneTexelOfPadding)
{
    GlyphAtlas atlas(GlyphAtlasFormat::grayscale, 8192);
    const auto first = atlas.ensureRegion(10, 12);
    ASSERT_TRUE(first);
    EXPECT_EQ((std::array{first->x, first->y, first->width, first->height}), (std::array{1, 1, 10, 12}));
    const auto second = atlas.ensureRegion(5, 5);
    ASSERT_TRUE(second);
    // The first tile covers x 1 to 10; its right gutter is 11 and the next tile's left gutter 12,
    // so the second starts at 1 + 10 + 2 = 13.
    EXPECT_EQ((std::array{second->x, second->y}), (std::array{13, 1}));
    // After the second tile the shelf goes on at x = 20, and 20 + 1020 passes the side of 1024.
    // The new shelf starts at y = 1 + 12 + 2 = 15, set by the taller tile of 12 and not by the one
    // of 5.
    const auto wide = atlas.ensureRegion(1020, 4);
    ASSERT_TRUE(wide);
    EXPECT_EQ((std::array{wide->x, wide->y}), (std::array{1, 15})) << "a new shelf below the tallest tile";
}

TEST(GlyphAtlas, GrowsByDoublingKeepingTilesThenWipesItselfAtItsLargest)
{
    GlyphAtlas atlas(GlyphAtlasFormat::color, 2048);
    const auto tile = atlas.ensureRegion(4, 4);
    QImage red(4, 4, QImage::Format_ARGB32_Premultiplied);
    red.fill(Qt::red);
    // The rows this write dirties are taken at once, so the full rect expected further down can
    // come only from growing.
    atlas.write(*tile, red);
    (void)atlas.takeDirtyRect();
    // Two tiles of 1000 take 1002 each with their gutters, too much for a side of 1024 in either
    // direction. At 2048 they fit beside the small tile: 6 + 2 x 1002 = 2010.
    ASSERT_TRUE(atlas.ensureRegion(1000, 1000));
    ASSERT_TRUE(atlas.ensureRegion(1000, 1000)) << "room after growing";
    EXPECT_FALSE(atlas.didReset());
    EXPECT_EQ(atlas.size(), 2048);
    EXPECT_EQ(atlas.takeDirtyRect(), QRect(0, 0, 2048, 2048)) << "a grown atlas is uploaded whole";
    // Growing changes the row stride, so the tile's bytes move although its x and y stay. The
    // offset has to use the new side: for a tile at (1, 1) it is (2048 + 1) x 4 = 8196.
    const std::uint8_t* texel = atlas.data() + (std::size_t(tile->y) * 2048 + std::size_t(tile->x)) * 4;
    EXPECT_EQ(texel[0], 255) << "the earlier tile kept its place";
    // 2000 texels and their gutter need nearly the whole side, and the atlas is already at its
    // limit of 2048. Only a wipe makes room, so the tile lands at (1, 1) as in a new atlas, and
    // regions handed out before no longer hold.
    const auto wiped = atlas.ensureRegion(2000, 2000);
    ASSERT_TRUE(wiped);
    EXPECT_TRUE(atlas.didReset());
    EXPECT_EQ((std::array{wiped->x, wiped->y, wiped->width, wiped->height}), (std::array{1, 1, 2000, 2000}));
    EXPECT_EQ(atlas.wipeCount(), 1u);
    // An empty size gets no region, yet the call still clears didReset; the wipe has to be noticed
    // before the next request.
    EXPECT_FALSE(atlas.ensureRegion(0, 3));
    EXPECT_FALSE(atlas.didReset()) << "every call sets it anew";
}

// A full atlas grows only as far as the tile needs; frozen, it neither grows nor wipes.
TEST(GlyphAtlas, FullAtlasGrowsToTheSmallestSideOrIsSkippedWhileFrozen)
{
    struct Case {
        const char* name;
        bool frozen;
        int sizeAfter;
        bool placed;
    };
    for (const Case& c : {Case{"unfrozen", false, 2048, true}, Case{"frozen", true, 1024, false}}) {
        SCOPED_TRACE(c.name);
        GlyphAtlas atlas(GlyphAtlasFormat::grayscale, 4096);
        ASSERT_EQ(atlas.size(), 1024);
        // This leaves 1024 - 1002 = 22 columns and 22 rows, too few for the 502 that a tile of 500
        // needs. One doubling to 2048 is enough, although the limit would allow 4096.
        ASSERT_TRUE(atlas.ensureRegion(1000, 1000));
        atlas.setFrozen(c.frozen);
        EXPECT_EQ(bool(atlas.ensureRegion(500, 500)), c.placed);
        EXPECT_EQ(atlas.size(), c.sizeAfter);
        EXPECT_FALSE(atlas.didReset());
        EXPECT_EQ(atlas.wipeCount(), 0u);
        EXPECT_EQ(atlas.frozenMissCount(), c.frozen ? 1u : 0u);
        // 10 + 2 texels fit into the 22 columns left beside the large tile, so even a frozen atlas
        // can place this one.
        EXPECT_TRUE(atlas.ensureRegion(10, 10)) << "free room on the shelf is still handed out";
    }
}

// The gutter repeats the tile's edge texels, corners included, so filtering stays inside it.
TEST(GlyphAtlas, GutterRepeatsTheTileEdges)
{
    GlyphAtlas gray(GlyphAtlasFormat::grayscale, 1024);
    const auto dot = gray.ensureRegion(1, 1);
    QImage ink(1, 1, QImage::Format_ARGB32_Premultiplied);
    // A grayscale atlas keeps one byte a texel, taken here from the alpha of 200.
    ink.fill(QColor(255, 255, 255, 200));
    gray.write(*dot, ink);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(gray.data()[y * 1024 + x], 200) << x << "," << y;
    // The tile lies at (1, 1), so it and its gutter fill columns 0 to 2; column 3 is the first one
    // that must stay untouched.
    EXPECT_EQ(gray.data()[3], 0);
    EXPECT_EQ(gray.takeDirtyRect(), QRect(0, 0, 1024, 3)) << "the gutter reaches row 0";

    GlyphAtlas color(GlyphAtlasFormat::color, 1024);
    (void)color.takeDirtyRect();
    (void)color.ensureRegion(3, 3);
    // The 3x3 tile before it pushes this one to x = 1 + 3 + 2 = 6, so its gutter is checked away
    // from the atlas's left edge.
    const auto tile = color.ensureRegion(2, 2);
    QImage quad(2, 2, QImage::Format_ARGB32_Premultiplied);
    const QRgb corners[2][2] = {{qRgb(255, 0, 0), qRgb(0, 255, 0)}, {qRgb(0, 0, 255), qRgb(255, 255, 255)}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            quad.setPixel(x, y, corners[y][x]);
    color.write(*tile, quad);
    // Reads the four bytes of a texel as red, green, blue, alpha, the order the atlas stores them
    // in whatever the layout of a QRgb in memory.
    const auto at = [&](int x, int y) {
        const std::uint8_t* t = color.data() + (std::size_t(y) * 1024 + std::size_t(x)) * 4;
        return qRgba(t[0], t[1], t[2], t[3]);
    };
    // Each gutter texel is the nearest texel of the tile.
    for (int y = tile->y - 1; y <= tile->y + 2; ++y)
        for (int x = tile->x - 1; x <= tile->x + 2; ++x)
            EXPECT_EQ(at(x, y), corners[std::clamp(y - tile->y, 0, 1)][std::clamp(x - tile->x, 0, 1)]) << x << "," << y;
    EXPECT_EQ(color.takeDirtyRect(), QRect(0, tile->y - 1, 1024, 4));
    QImage wrongSize(3, 2, QImage::Format_ARGB32_Premultiplied);
    color.write(*tile, wrongSize);
    EXPECT_TRUE(color.takeDirtyRect().isEmpty()) << "a tile of another size is ignored";
}

TEST(GlyphAtlas, WritesOnlyTheChangedRows)
{
    GlyphAtlas atlas(GlyphAtlasFormat::grayscale, 1024);
    (void)atlas.takeDirtyRect();
    const auto tile = atlas.ensureRegion(3, 2);
    QImage ink(3, 2, QImage::Format_ARGB32_Premultiplied);
    ink.fill(QColor(255, 255, 255, 128));
    atlas.write(*tile, ink);
    EXPECT_EQ(atlas.takeDirtyRect(), QRect(0, 0, 1024, 4)) << "the tile's rows and its gutter";
    // Row 1, column 1 is the tile's own first texel; row 0 and column 0 are gutter.
    EXPECT_EQ(atlas.data()[1024 + 1], 128);
    EXPECT_TRUE(atlas.takeDirtyRect().isEmpty());
}

TEST(GlyphAtlas, MaximumSideFromTheEnvironment)
{
    struct Case {
        const char* text;
        std::optional<int> value;
    };
    // The whole text must be a decimal number, with a plus sign allowed. No range is applied at
    // this stage: 100 comes back as 100.
    for (const Case& c : {Case{"100", 100}, Case{"+4096", 4096}, Case{" 4096", std::nullopt},
             Case{"4096px", std::nullopt}, Case{"0x1000", std::nullopt}, Case{"", std::nullopt}})
        EXPECT_EQ(GlyphAtlas::parseAtlasMax(c.text), c.value) << c.text;
    // The variable is read at each call. 100 is raised to the floor of 256, and 1000000 is cut to
    // the 16384 the caller gives as the device's limit.
    setenv("TERVEX_ATLAS_MAX", "100", 1);
    EXPECT_EQ(GlyphAtlas::recommendedMaxSize(GlyphAtlasFormat::grayscale, 16384), 256);
    setenv("TERVEX_ATLAS_MAX", "1000000", 1);
    EXPECT_EQ(GlyphAtlas::recommendedMaxSize(GlyphAtlasFormat::grayscale, 16384), 16384);
    // Must be unset before the defaults can be seen: 8192 for grayscale and 4096 for colour, each
    // still held to the device's limit, as the last check shows.
    unsetenv("TERVEX_ATLAS_MAX");
    EXPECT_EQ(GlyphAtlas::recommendedMaxSize(GlyphAtlasFormat::grayscale, 16384), 8192);
    EXPECT_EQ(GlyphAtlas::recommendedMaxSize(GlyphAtlasFormat::color, 16384), 4096);
    EXPECT_EQ(GlyphAtlas::recommendedMaxSize(GlyphAtlasFormat::grayscale, 4096), 4096);
}

} // namespace
