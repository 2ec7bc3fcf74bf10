#pragma once

#include <Tervex/Render/BoxDrawingCanvas.h>

#include <QColor>
#include <QPointF>
#include <QSizeF>

#include <cstdint>
#include <optional>
#include <variant>

class QPainter;

namespace tervex {

// The 128 box-drawing characters U+2500 to U+257F, drawn as whole-pixel rectangles so that their
// lines meet those of neighbouring cells exactly; only diagonals and the curves of rounded corners
// are antialiased. Stateless and reentrant.
struct BoxDrawingRenderer {
    static constexpr std::int32_t lowerBoundary = 0x2500;
    static constexpr std::int32_t upperBoundary = 0x257F;

    enum class LineStyle : std::uint8_t { none,
        light,
        heavy,
        doubled };

    // The arms of a line glyph, each running from its cell edge to the centre.
    struct Lines {
        LineStyle up = LineStyle::none;
        LineStyle right = LineStyle::none;
        LineStyle down = LineStyle::none;
        LineStyle left = LineStyle::none;
        friend constexpr bool operator==(const Lines&, const Lines&) = default;
    };

    // The gap a dash pattern wishes for: at least 4 pixels and the light thickness, the light
    // thickness, or the heavy thickness.
    enum class DashGap : std::uint8_t { atLeastFour,
        light,
        heavy };
    struct Dashes {
        bool vertical = false;
        int count = 2;
        bool heavy = false;
        DashGap gap = DashGap::atLeastFour;
        friend constexpr bool operator==(const Dashes&, const Dashes&) = default;
    };

    // A light rounded corner whose arms run toward `corner`.
    struct Arc {
        BoxDrawingCanvas::Corner corner;
        friend constexpr bool operator==(const Arc&, const Arc&) = default;
    };

    enum class Diagonal : std::uint8_t { upperRightToLowerLeft,
        upperLeftToLowerRight,
        cross };

    using Glyph = std::variant<Lines, Dashes, Arc, Diagonal>;

    // What the code point is made of; nothing outside the block.
    static std::optional<Glyph> glyph(std::uint32_t codePoint);

    // Paints the glyph's geometry onto a pixel canvas, with `baseThicknessPx` the preferred light
    // thickness. Code points outside the block paint nothing.
    static void paint(std::uint32_t codePoint, BoxDrawingCanvas& canvas, int baseThicknessPx);

    // Draws the glyph over the area whose top-left corner is `cellOrigin` and whose size in drawing
    // units is `cellSize` (all the cells the glyph spans), `scale` device pixels per unit. Rectangles
    // are filled with the painter's antialiasing as it is, which the caller turns off; after a
    // diagonal the painter's antialiasing is off and its pen is the diagonal's.
    static void draw(std::uint32_t codePoint, QPainter& painter, QPointF cellOrigin, QSizeF cellSize, double scale,
        const QColor& color, int baseThicknessPx);
};

// A box-drawing character queued in a prepared row.
struct BoxDrawingRenderItem {
    int column = 0;
    int columnWidth = 1;
    std::uint32_t codePoint = 0;
    QColor foregroundColor;
};

} // namespace tervex
