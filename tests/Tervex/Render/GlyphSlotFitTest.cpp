/*
 * Checks how font metrics become a cell size on the device pixel grid, and how a glyph is then
 * moved or shrunk to fit the columns it occupies.
 */
#include <Tervex/Render/GlyphSlotFit.h>

#include <gtest/gtest.h>

using tervex::cellSizeFromMetrics;
using tervex::GlyphSlotFit;

TEST(CellMetrics, LineHeightAndAdvanceSnapToDevicePixels)
{
    struct Case {
        double ascent, descent, lineSpacing, advance, scale;
        QSizeF expected;
    };
    // Ascent plus descent is 14.4 units, which gives a height of 15, and 15 x 1.2 = 18. An advance
    // of 7.8 is 15.6 pixels at scale 2, rounded to 16 and so 8 units. A zero advance still yields
    // a width of 1, and the height stops at 8192.
    const Case cases[] = {
        {11.5, 2.9, 1.0, 7.8, 2, {8, 15}},
        {11.5, 2.9, 1.2, 7.8, 2, {8, 18}},
        {11.5, 2.9, 1.0, 7.25, 2, {7.5, 15}}, // 14.5 pixels round half away from zero
        {11.5, 2.9, 1.0, 0, 2, {1, 15}},
        {9000, 0, 1.0, 7, 1, {7, 8192}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cellSizeFromMetrics(c.ascent, c.descent, 0, c.lineSpacing, c.advance, c.scale), c.expected)
            << c.advance << " " << c.lineSpacing;
}

TEST(GlyphSlotFit, OneColumnOrNoAdvanceIsLeftAlone)
{
    EXPECT_TRUE(GlyphSlotFit::fit(40, QRectF(0, -30, 40, 40), 1, {8, 16}, 4).isIdentity());
    EXPECT_TRUE(GlyphSlotFit::fit(0, QRectF(0, -10, 10, 10), 2, {8, 16}, 4).isIdentity());
}

TEST(GlyphSlotFit, NarrowGlyphIsCentredAndWideOneScaled)
{
    // Two columns of 8 make a slot of 16, so a glyph of 10 moves right by (16 - 10) / 2 = 3.
    const GlyphSlotFit centred = GlyphSlotFit::fit(10, QRectF(0, -10, 10, 10), 2, {8, 16}, 4);
    EXPECT_EQ(centred, (GlyphSlotFit{3, 0, 1}));

    const GlyphSlotFit scaled = GlyphSlotFit::fit(32, QRectF(0, -10, 32, 10), 2, {8, 16}, 4);
    EXPECT_DOUBLE_EQ(scaled.scale, 0.5);
    EXPECT_DOUBLE_EQ(scaled.dx, 0);
    // The scaled bounds' centre (5 units above the baseline before scaling) lands on half the
    // cell height, 4 units above the baseline: 8 - 4 - 2.5 = 1.5 upward.
    EXPECT_DOUBLE_EQ(scaled.dy, -1.5);

    // Fitting exactly would need 16 / 1000 = 0.016, but the scale stops at 0.1.
    EXPECT_DOUBLE_EQ(GlyphSlotFit::fit(1000, QRectF(0, -10, 1000, 10), 2, {8, 16}, 4).scale, 0.1);
}
