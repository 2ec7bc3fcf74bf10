#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>

#include <cstdint>
#include <optional>

class QPainter;

namespace tervex {

// The four solid powerline separators (triangles and half discs pointing right or left), drawn as
// outlines that cover the whole cell, snapped outward to device pixels. Stateless.
struct PowerlineRenderer {
    // The side the point or the bulge faces.
    enum class Direction : std::uint8_t { left,
        right };
    enum class Shape : std::uint8_t { triangle,
        rounded };

    struct Glyph {
        Direction direction;
        Shape shape;
        friend constexpr bool operator==(const Glyph&, const Glyph&) = default;
    };

    static std::optional<Glyph> glyph(std::uint32_t codePoint);
    static bool shouldRender(std::uint32_t codePoint, bool customGlyphsEnabled)
    {
        return customGlyphsEnabled && glyph(codePoint).has_value();
    }

    // The closed outline over `cellRect`, with `scaleX` and `scaleY` device pixels per drawing unit;
    // nothing without a glyph or without positive scales.
    static std::optional<QPainterPath> path(std::uint32_t codePoint, const QRectF& cellRect, double scaleX,
        double scaleY);

    // Fills the outline antialiased. With `includeJoinOverdraw` it first fills, with hard edges,
    // one device pixel column just outside the cell on its base side, which closes the seam with
    // the neighbouring cell. The painter's state is as before on return.
    static void draw(std::uint32_t codePoint, QPainter& painter, const QRectF& cellRect, double scaleX,
        double scaleY, const QColor& color, bool includeJoinOverdraw = true);

    // The join strip of a cell already in device pixels, for callers that draw the glyph without it.
    static std::optional<QRectF> devicePixelJoinRect(std::uint32_t codePoint, const QRectF& transformedCellRect);
};

// A powerline separator queued in a prepared row.
struct PowerlineRenderItem {
    int column = 0;
    int columnWidth = 1;
    std::uint32_t codePoint = 0;
    QColor foregroundColor;
};

} // namespace tervex
