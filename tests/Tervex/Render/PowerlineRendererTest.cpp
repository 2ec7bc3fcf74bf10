/*
 * Tests the separators that are drawn as shapes instead of font glyphs, from choosing the code
 * points through outline geometry to painted pixels. Outline tests compare path points and bounds
 * directly; painting tests draw into a GlyphImage and count ink by column or area. The join strip,
 * one device pixel beside the base of the shape, is checked both as painted by `draw` and as the
 * rectangle returned by `devicePixelJoinRect`.
 */
#include "GlyphImage.h"

#include <Tervex/Render/PowerlineRenderer.h>

#include <QPolygonF>

#include <gtest/gtest.h>

#include <vector>

using namespace tervex;

namespace {

using Direction = PowerlineRenderer::Direction;
using Shape = PowerlineRenderer::Shape;

// Lists the raw path elements in order. For a closed triangle that is four points, since closing
// the path returns to the start; for a curve it would include control points, so the rounded
// shapes are tested by their flattened polygon instead.
std::vector<QPointF> pointsOf(const QPainterPath& path)
{
    std::vector<QPointF> points;
    for (int i = 0; i < path.elementCount(); ++i)
        points.emplace_back(path.elementAt(i).x, path.elementAt(i).y);
    return points;
}

TEST(PowerlineRendererTest, ClaimsTheFourSolidSeparatorsOnly)
{
    using G = PowerlineRenderer::Glyph;
    EXPECT_EQ(PowerlineRenderer::glyph(0xE0B0), (G{Direction::right, Shape::triangle}));
    EXPECT_EQ(PowerlineRenderer::glyph(0xE0B2), (G{Direction::left, Shape::triangle}));
    EXPECT_EQ(PowerlineRenderer::glyph(0xE0B4), (G{Direction::right, Shape::rounded}));
    EXPECT_EQ(PowerlineRenderer::glyph(0xE0B6), (G{Direction::left, Shape::rounded}));
    // The neighbours of the claimed code points, a block element and an ordinary Unicode triangle
    // must be refused by all four functions alike, even with rendering switched on, so that no
    // caller gets a shape for a glyph that another function disowns.
    for (std::uint32_t cp : {0xE0AFu, 0xE0B1u, 0xE0B3u, 0xE0B5u, 0xE0B7u, 0xE0B8u, 0x2580u, 0x25B6u}) {
        EXPECT_FALSE(PowerlineRenderer::glyph(cp)) << std::hex << cp;
        EXPECT_FALSE(PowerlineRenderer::shouldRender(cp, true)) << std::hex << cp;
        EXPECT_FALSE(PowerlineRenderer::path(cp, QRectF(0, 0, 8, 16), 1, 1)) << std::hex << cp;
        EXPECT_FALSE(PowerlineRenderer::devicePixelJoinRect(cp, QRectF(0, 0, 8, 16))) << std::hex << cp;
    }
    EXPECT_TRUE(PowerlineRenderer::shouldRender(0xE0B0, true));
    EXPECT_FALSE(PowerlineRenderer::shouldRender(0xE0B0, false));
}

TEST(PowerlineRendererTest, OutlineCoversTheCellSnappedOutward)
{
    // 10.3 x 2 = 20.6 snaps down to 20, 17.7 x 2 = 35.4 up to 36.
    const auto right = PowerlineRenderer::path(0xE0B0, QRectF(10.3, 0, 7.4, 15), 2, 2);
    ASSERT_TRUE(right);
    // The tip is at half height, 7.5 units. At scale 2 that is pixel 15, already on the grid, so
    // it does not move.
    EXPECT_EQ(pointsOf(*right), (std::vector<QPointF>{{10, 0}, {18, 7.5}, {10, 15}, {10, 0}}));

    const auto left = PowerlineRenderer::path(0xE0B2, QRectF(10.3, 0, 7.4, 15), 2, 2);
    ASSERT_TRUE(left);
    EXPECT_EQ(pointsOf(*left), (std::vector<QPointF>{{18, 0}, {10, 7.5}, {18, 15}, {18, 0}}));

    // At one pixel per unit the middle of 0..15 goes to 8, a pixel boundary.
    const auto single = PowerlineRenderer::path(0xE0B0, QRectF(0, 0, 8, 15), 1, 1);
    ASSERT_TRUE(single);
    EXPECT_EQ(pointsOf(*single)[1], QPointF(8, 8));

    // Edges already on a pixel boundary stay there at fractional scales.
    const auto fractional = PowerlineRenderer::path(0xE0B0, QRectF(8.8 * 3, 0, 8.8, 16), 1.25, 1.25);
    ASSERT_TRUE(fractional);
    // The left edge is 26.4 x 1.25 = 33 and the right edge 35.2 x 1.25 = 44. Floating-point error
    // can put such a product just beside the integer, and snapping outward without a tolerance
    // would then widen the shape by a whole pixel.
    EXPECT_NEAR(fractional->boundingRect().left() * 1.25, 33, 1e-9);
    EXPECT_NEAR(fractional->boundingRect().right() * 1.25, 44, 1e-9);
}

TEST(PowerlineRendererTest, RoundedSeparatorTouchesTheTipEdgeAtHalfHeightOnly)
{
    for (std::uint32_t cp : {0xE0B4u, 0xE0B6u}) {
        const auto outline = PowerlineRenderer::path(cp, QRectF(4, 2, 8, 16), 1, 1);
        ASSERT_TRUE(outline);
        // Flattening turns the curve into short straight segments, so the side edges are compared
        // with a small tolerance.
        const QRectF bounds = outline->toFillPolygon().boundingRect();
        EXPECT_NEAR(bounds.left(), 4, 0.01) << std::hex << cp;
        EXPECT_NEAR(bounds.right(), 12, 0.01) << std::hex << cp;
        EXPECT_EQ(bounds.top(), 2);
        EXPECT_EQ(bounds.bottom(), 18);
        const bool right = cp == 0xE0B4;
        // Half height is 2 + 16 / 2 = 10. A point 0.1 inside the tip edge is covered there, but at
        // y 4 the curve has already drawn back from that edge.
        EXPECT_TRUE(outline->contains(QPointF(right ? 11.9 : 4.1, 10)));
        EXPECT_FALSE(outline->contains(QPointF(right ? 11.9 : 4.1, 4)));
    }
}

TEST(PowerlineRendererTest, NoScaleNoOutlineAndNoPaint)
{
    // Zero and negative scales are tried on one axis at a time, so a check of just one of them
    // would not pass.
    for (double scale : {0.0, -1.0}) {
        EXPECT_FALSE(PowerlineRenderer::path(0xE0B0, QRectF(0, 0, 8, 16), scale, 1));
        EXPECT_FALSE(PowerlineRenderer::path(0xE0B0, QRectF(0, 0, 8, 16), 1, scale));
        GlyphImage image(16, 16, 1);
        QPainter painter(&image.image);
        PowerlineRenderer::draw(0xE0B0, painter, QRectF(4, 0, 8, 16), scale, 1, Qt::white);
        painter.end();
        EXPECT_EQ(image.ink(), 0);
    }
}

TEST(PowerlineRendererTest, JoinStripIsOneDevicePixelOnTheBaseSide)
{
    struct Case {
        std::uint32_t codePoint;
        int stripColumn;
    };
    // The cell covers columns 4 to 11 of a 16-pixel-wide image.
    for (const Case c : {Case{0xE0B0, 3}, Case{0xE0B4, 3}, Case{0xE0B2, 12}, Case{0xE0B6, 12}}) {
        for (bool overdraw : {true, false}) {
            GlyphImage image(16, 16, 1);
            QPainter painter(&image.image);
            // The painter starts with antialiasing off. `draw` smooths its slanted edges by
            // itself, as the triangle test shows, and must hand the painter back with its earlier
            // setting.
            painter.setRenderHint(QPainter::Antialiasing, false);
            PowerlineRenderer::draw(c.codePoint, painter, QRectF(4, 0, 8, 16), 1, 1, Qt::white, overdraw);
            EXPECT_FALSE(painter.testRenderHint(QPainter::Antialiasing));
            painter.end();
            int stripInk = 0;
            for (int y = 0; y < 16; ++y)
                stripInk += image.alpha(c.stripColumn, y) == 255;
            // With overdraw the strip is fully opaque over all 16 rows; a partly covered pixel
            // would not count as 255 and would leave a visible seam.
            EXPECT_EQ(stripInk, overdraw ? 16 : 0) << std::hex << c.codePoint;
            // The permitted area grows by the strip: columns 3 to 11 for a base on the left, 4 to
            // 12 for a base on the right, and just 4 to 11 without overdraw.
            EXPECT_EQ(image.inkOutside(QRect(overdraw ? std::min(4, c.stripColumn) : 4, 0, overdraw ? 9 : 8, 16)), 0)
                << std::hex << c.codePoint;
        }
    }
}

TEST(PowerlineRendererTest, TriangleFillsHalfTheCellAntialiased)
{
    // At scale 2 a cell of 8 x 16 units is 16 x 32 pixels; the doubled row case draws the same way.
    GlyphImage image(8, 16, 2);
    QPainter painter(&image.image);
    PowerlineRenderer::draw(0xE0B0, painter, QRectF(0, 0, 8, 16), 2, 2, Qt::white, false);
    painter.end();
    // The triangle covers half of 16 x 32 pixels. Its upper edge runs one pixel down per pixel
    // across, so column 8 is filled from about row 8 to row 24, while (2, 0) lies above the edge.
    EXPECT_NEAR(image.coverage(QRect(0, 0, 16, 32)), 0.5, 0.02);
    EXPECT_EQ(image.alpha(0, 16), 255);
    EXPECT_EQ(image.alpha(8, 16), 255);
    EXPECT_EQ(image.alpha(2, 0), 0);
    EXPECT_EQ(image.alpha(15, 31), 0);
    // The edges are antialiased: the corner pixel is cut in half by the slanted side.
    EXPECT_NEAR(image.alpha(0, 0), 128, 32);
}

TEST(PowerlineRendererTest, DevicePixelJoinRectBesideTheTransformedCell)
{
    // A shape pointing right has its base at x 10, so the strip starts at 10 - 1 = 9. One pointing
    // left has its base at 10 + 8 = 18, and the strip starts right there.
    EXPECT_EQ(PowerlineRenderer::devicePixelJoinRect(0xE0B0, QRectF(10, 5, 8, 16)), QRectF(9, 5, 1, 16));
    EXPECT_EQ(PowerlineRenderer::devicePixelJoinRect(0xE0B4, QRectF(10, 5, 8, 16)), QRectF(9, 5, 1, 16));
    EXPECT_EQ(PowerlineRenderer::devicePixelJoinRect(0xE0B2, QRectF(10, 5, 8, 16)), QRectF(18, 5, 1, 16));
    // A rectangle flipped by its transform has the same edges.
    EXPECT_EQ(PowerlineRenderer::devicePixelJoinRect(0xE0B6, QRectF(18, 21, -8, -16)), QRectF(18, 5, 1, 16));
}

} // namespace
