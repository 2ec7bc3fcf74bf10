#pragma once

#include <QImage>
#include <QPoint>
#include <QRectF>

#include <functional>
#include <optional>

class QPainter;

namespace tervex {

// One glyph drawn in white, premultiplied ARGB with its top row first; pixels the glyph does
// not touch are zero, and an ordinary glyph's colour channels equal its coverage.
struct GlyphBitmap {
    int width = 0;
    int height = 0;
    // The bitmap's top-left corner from the whole device pixel the glyph was asked at.
    QPoint bearing;
    QImage pixels;
    bool isColor = false;
};

// Draws glyphs into bitmaps as small as the whole device pixels they touch.
class GlyphRasterizer {
public:
    using Paint = std::function<void(QPainter&, QPointF origin)>;

    // `paint` draws the glyph with its origin at the given point, into a box of `logicalBounds`
    // (logical pixels from the origin) widened to whole device pixels at `phase`, with a margin
    // for antialiasing. Nothing when no pixel is touched or the box is over 4096 pixels a side.
    // Colour needs `allowColor` and one pixel whose blue, green and red are not all equal.
    static std::optional<GlyphBitmap> rasterize(QRectF logicalBounds, QPointF phase, double scale, bool allowColor,
        const Paint& paint);
};

} // namespace tervex
