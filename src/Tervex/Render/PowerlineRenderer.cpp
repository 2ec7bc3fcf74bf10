/*
 * Maps four code points to a direction and shape, builds the matching outline and fills it. The
 * lookup in glyph decides whether anything is drawn, path turns its answer into a closed outline,
 * and draw adds a strip beside the cell before filling. Both path and draw snap the cell in the
 * same way, so the strip and the outline share the base edge.
 */
#include <Tervex/Render/PowerlineRenderer.h>

#include <Tervex/Render/DevicePixels.h>

#include <QPainter>

#include <cmath>

namespace tervex {

namespace {

// The cell snapped outward to device pixels.
struct SnappedCell {
    double x0, x1, y0, y1;

    // Lower edges round down and upper edges up, so the snapped cell never loses a partly covered
    // pixel.
    SnappedCell(const QRectF& cell, double scaleX, double scaleY)
        : x0(DevicePixels::floor(cell.left(), scaleX))
        , x1(DevicePixels::ceil(cell.right(), scaleX))
        , y0(DevicePixels::floor(cell.top(), scaleY))
        , y1(DevicePixels::ceil(cell.bottom(), scaleY))
    {
    }
};

} // namespace

std::optional<PowerlineRenderer::Glyph> PowerlineRenderer::glyph(std::uint32_t codePoint)
{
    switch (codePoint) {
    case 0xE0B0: return Glyph{Direction::right, Shape::triangle};
    case 0xE0B2: return Glyph{Direction::left, Shape::triangle};
    case 0xE0B4: return Glyph{Direction::right, Shape::rounded};
    case 0xE0B6: return Glyph{Direction::left, Shape::rounded};
    default: return std::nullopt;
    }
}

std::optional<QPainterPath> PowerlineRenderer::path(std::uint32_t codePoint, const QRectF& cellRect, double scaleX,
    double scaleY)
{
    const auto g = glyph(codePoint);
    if (!g || !(scaleX > 0) || !(scaleY > 0))
        return std::nullopt;
    // Normalizing swaps the edges of a rectangle with negative width or height, so that x0 does
    // not exceed x1.
    const SnappedCell cell(cellRect.normalized(), scaleX, scaleY);
    // The tip sits on a device-pixel boundary, not between two pixels.
    const double middle = std::round((cell.y0 + cell.y1) * scaleY / 2) / scaleY;
    const bool right = g->direction == Direction::right;
    const double base = right ? cell.x0 : cell.x1;
    const double tip = right ? cell.x1 : cell.x0;

    QPainterPath outline;
    outline.setFillRule(Qt::WindingFill);
    outline.moveTo(base, cell.y0);
    if (g->shape == Shape::triangle) {
        outline.lineTo(tip, middle);
        outline.lineTo(base, cell.y1);
    } else {
        // Control points 4/3 of the width out make the curve touch the tip edge at half height.
        const double width = std::abs(tip - base);
        // Halfway along the curve the two control points together weigh 3/4, and 3/4 of 4/3 is the
        // full width. With base 0 and width 9 they lie at 12 and the bulge reaches 9.
        const double control = right ? base + 4.0 / 3.0 * width : base - 4.0 / 3.0 * width;
        outline.cubicTo(control, cell.y0, control, cell.y1, base, cell.y1);
    }
    outline.closeSubpath();
    return outline;
}

void PowerlineRenderer::draw(std::uint32_t codePoint, QPainter& painter, const QRectF& cellRect, double scaleX,
    double scaleY, const QColor& color, bool includeJoinOverdraw)
{
    const auto outline = path(codePoint, cellRect, scaleX, scaleY);
    // Past this check the glyph exists and both scales are positive, which the division and the
    // dereference below rely on.
    if (!outline)
        return;
    const SnappedCell cell(cellRect.normalized(), scaleX, scaleY);
    const double px = 1 / scaleX;
    const bool right = glyph(codePoint)->direction == Direction::right;
    // For a right-pointing glyph with x0 at 10 and scaleX 2, the strip runs from 9.5 to 10; a
    // left-pointing one has it start at x1.
    const QRectF joinStrip(right ? cell.x0 - px : cell.x1, cell.y0, px, cell.y1 - cell.y0);

    painter.save();
    if (includeJoinOverdraw) {
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.fillRect(joinStrip, color);
    }
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(*outline, color);
    painter.restore();
}

// Works in device pixels, so the strip is 1 wide, and the cell's edges are taken without snapping.
std::optional<QRectF> PowerlineRenderer::devicePixelJoinRect(std::uint32_t codePoint,
    const QRectF& transformedCellRect)
{
    const auto g = glyph(codePoint);
    if (!g)
        return std::nullopt;
    const QRectF cell = transformedCellRect.normalized();
    const double x = g->direction == Direction::right ? cell.left() - 1 : cell.right();
    return QRectF(x, cell.top(), 1, cell.height());
}

} // namespace tervex
