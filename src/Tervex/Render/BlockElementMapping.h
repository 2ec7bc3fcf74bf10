#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>

#include <cstdint>
#include <optional>
#include <span>

namespace tervex {

// The opacity factor of one rectangle of a block element.
struct BlockAlpha {
    enum Case : std::uint8_t { full,
        dark,
        medium,
        light };

    constexpr BlockAlpha(Case c)
        : value(c)
    {
    }

    // The case whose raw value is exactly `rawValue`.
    static std::optional<BlockAlpha> fromRawValue(double rawValue);

    constexpr double rawValue() const
    {
        switch (value) {
        case full: return 1.0;
        case dark: return 0.75;
        case medium: return 0.5;
        case light: return 0.25;
        }
        return 1.0;
    }

    friend constexpr bool operator==(BlockAlpha, BlockAlpha) = default;

    Case value;
};

// One rectangle of a block element, in eighths of the cell counted from its top-left corner.
struct BlockElementRect {
    std::uint8_t x0 = 0;
    std::uint8_t x1 = 8;
    std::uint8_t y0 = 0;
    std::uint8_t y1 = 8;
    BlockAlpha alpha = BlockAlpha::full;

    // The rectangle over an area whose top-left corner is `origin` (y grows downward), one eighth
    // of the area being `xEighth` by `yEighth`. Unrounded: snapping is the caller's concern.
    QRectF rect(QPointF origin, double xEighth, double yEighth) const
    {
        return QRectF(origin.x() + x0 * xEighth, origin.y() + y0 * yEighth, (x1 - x0) * xEighth,
            (y1 - y0) * yEighth);
    }

    friend constexpr bool operator==(const BlockElementRect&, const BlockElementRect&) = default;
};

// The block elements U+2580 to U+259F as filled rectangles, so that they fill their cells exactly.
struct BlockElementMapping {
    static constexpr int lowerBoundary = 0x2580;
    static constexpr int upperBoundary = 0x259F;

    // The rectangles of a block element in painting order, or nothing for any other code point.
    // The span points into a table that lives as long as the program.
    static std::optional<std::span<const BlockElementRect>> rects(std::uint32_t codePoint);
};

// A block element queued in a prepared row.
struct BlockElementRenderItem {
    int column = 0;
    int columnWidth = 1;
    std::uint32_t codePoint = 0;
    std::span<const BlockElementRect> rects;
    QColor foregroundColor;
};

} // namespace tervex
