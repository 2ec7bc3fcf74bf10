/*
 * Checks pixel snapping, the choice of underline style, and the painting of underlines, box lines
 * and block elements. The drawing tests paint into a GlyphImage and look at which device pixels
 * hold ink, so positions given in drawing units have to be multiplied by the image's scale before
 * they are compared.
 */
#include "GlyphImage.h"

#include <Tervex/Render/PixelAlignment.h>
#include <Tervex/Render/RowGlyphs.h>
#include <Tervex/Render/RunDecorations.h>

#include <gtest/gtest.h>

#include <set>

using namespace tervex;

namespace {

// Being an ordered set, the result counts a row once however many of its pixels are inked, and its
// first and last entries are the top and bottom rows.
std::set<int> inkedRows(const GlyphImage& image)
{
    std::set<int> rows;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.inked(x, y))
                rows.insert(y);
    return rows;
}

RunAttributes underlined(std::optional<std::uint8_t> own, int bits)
{
    RunAttributes a;
    a.tervexUnderlineStyle = own;
    a.underlineStyle = bits;
    return a;
}

} // namespace

TEST(PixelAlignment, LengthsAndRectangles)
{
    // 0.6 units at scale 2 is 1.2 pixels, rounded to 1 and so 0.5 units. At scale 1 a width of 0.1
    // would round to nothing, but 0.5 comes back so that the line does not vanish.
    EXPECT_DOUBLE_EQ(PixelAlignment::lineWidth(0.6, 2), 0.5);
    EXPECT_DOUBLE_EQ(PixelAlignment::lineWidth(0.6, 1), 1.0);
    EXPECT_DOUBLE_EQ(PixelAlignment::lineWidth(0.1, 1), 0.5);
    // The edges 0.3 and 1.5 are pixels 0.6 and 3 at scale 2; the first snaps down to 0 and the
    // second stays. A scale of 0 has no grid, so the rectangle is returned as it was.
    EXPECT_EQ(PixelAlignment::pixelAlignedRect(QRectF(0.3, 0.3, 1.2, 1.2), 2), QRectF(0, 0, 1.5, 1.5));
    EXPECT_EQ(PixelAlignment::pixelAlignedRect(QRectF(0.3, 0.3, 1.2, 1.2), 0), QRectF(0.3, 0.3, 1.2, 1.2));
}

TEST(RunDecorations, UnderlineStyleResolution)
{
    struct Case {
        std::optional<std::uint8_t> own;
        int bits;
        UnderlineStyle style;
    };
    // A known style of the run's own beats the bits, as in the first row. Otherwise 0x001 means a
    // single line, and a pattern bit added to it changes the style: 0x100 makes it dotted, 0x200
    // or 0x400 dashed.
    const Case cases[] = {
        {3, LineStyleBits::single, UnderlineStyle::curly},
        {std::nullopt, 0x201, UnderlineStyle::dashed},
        {std::nullopt, 0x009, UnderlineStyle::double_},
        {std::nullopt, 0x101, UnderlineStyle::dotted},
        {std::nullopt, 0x401, UnderlineStyle::dashed},
        {std::nullopt, 0, UnderlineStyle::none},
        {std::nullopt, 0x001, UnderlineStyle::single},
        {9, 0x001, UnderlineStyle::single}, // no style of the view's own: the bits decide
    };
    for (const Case& c : cases)
        EXPECT_EQ(RunDecorations::resolveUnderlineStyle(underlined(c.own, c.bits)), c.style) << c.bits;
}

TEST(RunDecorations, DoubleUnderlineDrawsTwoLinesBelowTheBaseline)
{
    GlyphImage image(16, 20, 1);
    QPainter painter(&image.image);
    RunDecorations decorations{1, -2, 1, 8, Qt::black, {}};
    decorations.draw(underlined(std::uint8_t(UnderlineStyle::double_), LineStyleBits::double_), {{0, 10}, {8, 10}},
        painter);
    painter.end();
    const std::set<int> rows = inkedRows(image);
    // Two inked rows that lie 2 apart are two lines one pixel thick with a clear row between them.
    // The baseline is at y 10 and y grows downward, so the upper line must start at row 11 or
    // later.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(*rows.rbegin() - *rows.begin(), 2);
    EXPECT_GE(*rows.begin(), 11);
    // Both cells' segments join into one line across the image.
    EXPECT_TRUE(image.inked(15, *rows.begin()));
}

TEST(RunDecorations, NothingWithoutDecorations)
{
    GlyphImage image(16, 20, 1);
    QPainter painter(&image.image);
    RunDecorations{1, -2, 1, 8, Qt::black, {}}.draw(RunAttributes{}, {{0, 10}}, painter);
    painter.end();
    EXPECT_EQ(image.ink(), 0);
}

TEST(RowGlyphs, BoxThicknessAndPlacementFollowTheDevicePixelGrid)
{
    RowGlyphs glyphs{{7.5, 16}, 2, 1.0, false};
    EXPECT_EQ(glyphs.baseThicknessPx(), 3);
    // The outer parentheses keep the preprocessor from splitting the braced list at its commas
    // into extra macro arguments.
    EXPECT_EQ((RowGlyphs{{8, 16}, 1, 0.5, false}.baseThicknessPx()), 1);

    // A horizontal line at column 4 covers exactly that cell: x from 60 to 75 device pixels.
    GlyphImage image(60, 16, 2);
    QPainter painter(&image.image);
    glyphs.drawBoxDrawings({{4, 1, 0x2500, Qt::black}}, {0, 0}, painter);
    painter.end();
    EXPECT_EQ(image.inkOutside(QRect(60, 0, 15, 32)), 0);
    EXPECT_GT(image.ink(), 0);
}

TEST(RowGlyphs, BlockShadesAndHalvesSnapOutward)
{
    const auto leftHalf = *BlockElementMapping::rects(0x258C);
    const auto lightShade = *BlockElementMapping::rects(0x2591);
    GlyphImage image(15, 16, 2);
    QPainter painter(&image.image);
    QColor translucent = Qt::black;
    translucent.setAlphaF(0.8f);
    RowGlyphs{{7.5, 16}, 2, 1, false}.drawBlockElements(
        {{0, 1, 0x258C, leftHalf, Qt::black}, {1, 1, 0x2591, lightShade, translucent}}, {0, 0}, painter);
    painter.end();
    // Half of 7.5 units is 7.5 pixels, which snaps out to 8.
    EXPECT_TRUE(image.inked(7, 10));
    // Column 1 starts at device pixel 15, so x 20 is inside the shade. A light shade is a quarter
    // of the colour, whose own alpha still counts: 0.25 x 0.8 = 0.2.
    EXPECT_NEAR(image.alpha(20, 10) / 255.0, 0.2, 0.01);
    EXPECT_FALSE(image.inked(8, 10));
}
