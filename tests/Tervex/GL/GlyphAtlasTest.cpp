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
    EXPECT_EQ((std::array{second->x, second->y}), (std::array{13, 1}));
    const auto wide = atlas.ensureRegion(1020, 4);
    ASSERT_TRUE(wide);
    EXPECT_EQ((std::array{wide->x, wide->y}), (std::array{1, 15})) << "a new shelf below the tallest tile";
}

TEST(GlyphAtlas, GrowsByDoublingKeepingTilesThenRefusesAtItsLargest)
{
    GlyphAtlas atlas(GlyphAtlasFormat::color, 2048);
    const auto tile = atlas.ensureRegion(4, 4);
    QImage red(4, 4, QImage::Format_ARGB32_Premultiplied);
    red.fill(Qt::red);
    atlas.write(*tile, red);
    (void)atlas.takeDirtyRect();
    ASSERT_TRUE(atlas.ensureRegion(1000, 1000));
    ASSERT_TRUE(atlas.ensureRegion(1000, 1000)) << "room after growing";
    EXPECT_EQ(atlas.size(), 2048);
    EXPECT_EQ(atlas.takeDirtyRect(), QRect(0, 0, 2048, 2048)) << "a grown atlas is uploaded whole";
    const std::uint8_t* texel = atlas.data() + (std::size_t(tile->y) * 2048 + std::size_t(tile->x)) * 4;
    EXPECT_EQ(texel[0], 255) << "the earlier tile kept its place";
    EXPECT_FALSE(atlas.ensureRegion(2000, 2000));
    atlas.wipe();
    EXPECT_TRUE(atlas.ensureRegion(2000, 2000));
    EXPECT_FALSE(atlas.ensureRegion(0, 3));
}

TEST(GlyphAtlas, WritesOnlyTheChangedRows)
{
    GlyphAtlas atlas(GlyphAtlasFormat::grayscale, 1024);
    (void)atlas.takeDirtyRect();
    const auto tile = atlas.ensureRegion(3, 2);
    QImage ink(3, 2, QImage::Format_ARGB32_Premultiplied);
    ink.fill(QColor(255, 255, 255, 128));
    atlas.write(*tile, ink);
    EXPECT_EQ(atlas.takeDirtyRect(), QRect(0, 1, 1024, 2));
    EXPECT_EQ(atlas.data()[1024 + 1], 128);
    EXPECT_TRUE(atlas.takeDirtyRect().isEmpty());
}

TEST(GlyphAtlas, MaximumSideFromTheEnvironment)
{
    struct Case {
        const char* text;
        std::optional<int> value;
    };
    for (const Case& c : {Case{"100", 100}, Case{"+4096", 4096}, Case{" 4096", std::nullopt},
             Case{"4096px", std::nullopt}, Case{"0x1000", std::nullopt}, Case{"", std::nullopt}})
        EXPECT_EQ(GlyphAtlas::parseAtlasMax(c.text), c.value) << c.text;
    setenv("TERVEX_ATLAS_MAX", "100", 1);
    EXPECT_EQ(GlyphAtlas::recommendedMaxSize(GlyphAtlasFormat::grayscale, 16384), 256);
    setenv("TERVEX_ATLAS_MAX", "1000000", 1);
    EXPECT_EQ(GlyphAtlas::recommendedMaxSize(GlyphAtlasFormat::grayscale, 16384), 16384);
    unsetenv("TERVEX_ATLAS_MAX");
    EXPECT_EQ(GlyphAtlas::recommendedMaxSize(GlyphAtlasFormat::grayscale, 16384), 8192);
    EXPECT_EQ(GlyphAtlas::recommendedMaxSize(GlyphAtlasFormat::color, 16384), 4096);
    EXPECT_EQ(GlyphAtlas::recommendedMaxSize(GlyphAtlasFormat::grayscale, 4096), 4096);
}

} // namespace
