#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <variant>

namespace tervex {

// The pixel surface of one box-drawing glyph. Geometry is worked in whole device pixels: x from 0
// at the cell's left edge to `cellWidthPx`, y from 0 at its top edge to `cellHeightPx`, rectangles
// half-open. The canvas records what is painted, in order, so that the geometry can be checked
// without pixels and then painted onto any surface.
class BoxDrawingCanvas {
public:
    // A quadrant of the cell, or the quarter of an ellipse to keep, seen from its centre.
    enum class Corner : std::uint8_t { tl,
        tr,
        bl,
        br };

    // A filled pixel rectangle [x0, x1) x [y0, y1), already clamped to the cell and not empty.
    struct Box {
        int x0, y0, x1, y1;
        friend constexpr bool operator==(const Box&, const Box&) = default;
    };
    // One quarter of a ring (or of a disc when the inner radius is 0) around a centre in pixels,
    // clipped to the cell on the kept side of the centre.
    struct QuarterRing {
        Corner kept;
        double centerX, centerY;
        double rxOuter, ryOuter, rxInner, ryInner;
    };
    // An antialiased straight stroke with butt caps between two pixel positions.
    struct Stroke {
        double fromX, fromY, toX, toY;
        int thicknessPx;
    };
    using Shape = std::variant<Box, QuarterRing, Stroke>;

    // Four arms of two strokes each is the most any glyph paints.
    static constexpr std::size_t capacity = 8;
    // Far beyond any real cell or stroke; lengths are held below it so that pixel arithmetic
    // cannot overflow.
    static constexpr int maximumPx = 1 << 16;

    // A length in drawing units times the scale, rounded to whole pixels (halves away from zero)
    // and held within 1 to `maximumPx`.
    static int pixels(double scaled);

    BoxDrawingCanvas(int cellWidthPx, int cellHeightPx, int minStrokeThicknessPx);

    int cellWidthPx() const { return widthPx; }
    int cellHeightPx() const { return heightPx; }
    int minStrokeThicknessPx() const { return minStrokePx; }

    void box(int x0, int y0, int x1, int y1);
    void line(double fromX, double fromY, double toX, double toY, int thicknessPx);
    void fillArcQuarter(Corner kept, double centerX, double centerY, double rxOuter, double ryOuter,
        double rxInner, double ryInner);

    const Shape* begin() const { return shapes.data(); }
    const Shape* end() const { return shapes.data() + count; }
    std::size_t size() const { return count; }
    const Shape& operator[](std::size_t i) const { return shapes[i]; }

private:
    void record(const Shape& shape);

    int widthPx;
    int heightPx;
    int minStrokePx;
    std::array<Shape, capacity> shapes{};
    std::size_t count = 0;
};

} // namespace tervex
