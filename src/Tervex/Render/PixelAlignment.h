#pragma once

#include <QRectF>

namespace tervex {

// Snapping of lengths and rectangles to whole device pixels at `scale` pixels per unit.
struct PixelAlignment {
    enum class Rule { nearest,
        down,
        up }; // nearest rounds halves away from zero

    static double alignToPixel(double value, double scale, Rule rule);
    // Covers `rect`: its left and top edges move down to a pixel, its right and bottom edges up.
    static QRectF pixelAlignedRect(const QRectF& rect, double scale);
    // A line width of whole pixels, at least half a unit.
    static double lineWidth(double thickness, double scale);
};

} // namespace tervex
