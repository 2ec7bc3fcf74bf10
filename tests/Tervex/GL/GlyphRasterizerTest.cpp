/*
 * Checks the bitmap GlyphRasterizer makes from a glyph's box, a sub-pixel phase and a paint
 * callback. The box decides bearing and size, while the painted pixels decide whether the glyph
 * counts as colour and whether there is a bitmap at all. The callback gets the origin to paint
 * from, so the same painting works wherever the bitmap begins.
 */
#include <Tervex/GL/GlyphRasterizer.h>

#include <QPainter>

#include <gtest/gtest.h>

using namespace tervex;

namespace {

// Paints `rect` (from the origin) in `color`, antialiased.
GlyphRasterizer::Paint fill(QRectF rect, QColor color = Qt::white)
{
    // Captures by value, because the callback runs after this function's arguments are gone.
    return [=](QPainter& painter, QPointF origin) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.fillRect(rect.translated(origin), color);
    };
}

TEST(GlyphRasterizer, BitmapCoversTheWholePixelsTheGlyphTouches)
{
    struct Case {
        const char* name;
        QRectF box;
        QPointF phase;
        std::optional<QRect> bitmap; // bearing and size
    };
    // Edges go outwards to whole pixels: 2.9 to 3.2 touches columns 2 and 3, and -0.5 to 0.7
    // touches rows -1 and 0, hence (2, -1) and 2x2. A phase of 0.5 moves 0 to 2 onto 0.5 to 2.5,
    // which takes three columns.
    const std::vector<Case> cases{
        {"fractional box", QRectF(2.9, -0.5, 0.3, 1.2), QPointF(), QRect(2, -1, 2, 2)},
        {"negative origin", QRectF(-1.5, 0, 1, 1), QPointF(), QRect(-2, 0, 2, 1)},
        {"at a sub-pixel phase", QRectF(0, 0, 2, 2), QPointF(0.5, 0), QRect(0, 0, 3, 2)},
        {"no outline (a space)", QRectF(0, 0, 0, 3), QPointF(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bitmap = GlyphRasterizer::rasterize(c.box, c.phase, 1, true, fill(c.box));
        ASSERT_EQ(bool(bitmap), bool(c.bitmap));
        if (!bitmap)
            continue;
        EXPECT_EQ(QRect(bitmap->bearing, QSize(bitmap->width, bitmap->height)), *c.bitmap);
        EXPECT_EQ(bitmap->pixels.size(), QSize(bitmap->width, bitmap->height));
        EXPECT_FALSE(bitmap->isColor);
    }
}

TEST(GlyphRasterizer, OnePixelOfColourMakesTheGlyphColour)
{
    struct Case {
        const char* name;
        QColor dot;
        bool allowColor;
        bool isColor;
    };
    for (const Case& c : {Case{"grey shades", QColor(90, 90, 90), true, false},
             Case{"blue differs from green", QColor(255, 255, 254), true, true},
             Case{"colour not allowed", QColor(255, 0, 0), false, false}}) {
        SCOPED_TRACE(c.name);
        const auto bitmap = GlyphRasterizer::rasterize(QRectF(0, 0, 4, 4), QPointF(), 1, c.allowColor,
            [&](QPainter& painter, QPointF origin) {
                painter.fillRect(QRectF(origin, QSizeF(4, 4)), Qt::white);
                // Exactly one pixel differs from the white ground, and by as little as one step of
                // blue in the second case.
                painter.fillRect(QRectF(origin + QPointF(2, 2), QSizeF(1, 1)), c.dot);
            });
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(bitmap->isColor, c.isColor);
    }
}

TEST(GlyphRasterizer, UntouchedGlyphGivesNothing)
{
    // The box is not empty here; it is the absence of painted pixels that leaves no bitmap.
    EXPECT_FALSE(GlyphRasterizer::rasterize(QRectF(0, 0, 5, 5), QPointF(), 2, true, [](QPainter&, QPointF) {}));
}

} // namespace
