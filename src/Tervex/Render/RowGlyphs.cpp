/*
 * Draws the box-drawing, block and powerline items of a row by turning column numbers into cell
 * rectangles. Box drawings are placed on a grid of whole device pixels, while block and powerline
 * cells are computed in drawing units and snapped later, blocks only when they are not
 * antialiased. The painter's state is restored after drawing.
 */
#include <Tervex/Render/RowGlyphs.h>

#include <Tervex/Render/PixelAlignment.h>

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tervex {

int RowGlyphs::baseThicknessPx() const
{
    // The floor is one drawing unit in whole pixels, and at least 1. At scale 2 with an underline
    // thickness of 1 the floor is 2, but 2.7 rounds to 3, which wins.
    const int minPx = std::max(1, int(std::round(scale)));
    return std::max(minPx, int(std::round(scale * underlineThickness * 1.35)));
}

void RowGlyphs::drawBoxDrawings(const std::vector<BoxDrawingRenderItem>& items, QPointF lineOrigin,
    QPainter& painter) const
{
    if (items.empty())
        return;
    painter.save();
    // BoxDrawingRenderer::draw leaves antialiasing for rectangles to its caller and has it off
    // after a diagonal, so setting it once serves the whole loop.
    painter.setRenderHint(QPainter::Antialiasing, false);
    const int base = baseThicknessPx();
    // Rounding the width before multiplying by the column keeps the steps equal. A width of 7.5 at
    // scale 1.5 is 11.25 pixels, taken as 11, so column 3 starts 33 pixels from the row's origin.
    const double cellWidthPx = std::max(1.0, std::round(cellSize.width() * scale));
    const double cellHeightPx = std::max(1.0, std::round(cellSize.height() * scale));
    const double ox = std::round(lineOrigin.x() * scale);
    const double oy = std::round(lineOrigin.y() * scale);
    for (const BoxDrawingRenderItem& item : items) {
        const QPointF origin((ox + cellWidthPx * item.column) / scale, oy / scale);
        const QSizeF size(cellWidthPx * item.columnWidth / scale, cellHeightPx / scale);
        QColor color = item.foregroundColor;
        color.setAlphaF(std::clamp(color.alphaF(), 0.0f, 1.0f));
        BoxDrawingRenderer::draw(item.codePoint, painter, origin, size, scale, color, base);
    }
    painter.restore();
}

void RowGlyphs::drawBlockElements(const std::vector<BlockElementRenderItem>& items, QPointF lineOrigin,
    QPainter& painter) const
{
    if (items.empty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, antiAliasBlocks);
    const double cw = cellSize.width();
    const double ch = cellSize.height();
    for (const BlockElementRenderItem& item : items) {
        const QPointF origin(lineOrigin.x() + item.column * cw, lineOrigin.y());
        // An item spanning two columns has its eighths stretched over both: cells 8 wide give
        // steps of 2.
        const double xEighth = cw * item.columnWidth / 8;
        const double yEighth = ch / 8;
        const double alpha = item.foregroundColor.alphaF();
        for (const BlockElementRect& r : item.rects) {
            QRectF rect = r.rect(origin, xEighth, yEighth);
            // With hard edges the rectangle is widened to whole pixels, so a thin sliver still
            // covers at least one.
            if (!antiAliasBlocks)
                rect = PixelAlignment::pixelAlignedRect(rect, scale);
            if (rect.width() <= 0 || rect.height() <= 0)
                continue;
            QColor color = item.foregroundColor;
            // The two opacities multiply, so 0.5 and 0.5 give 0.25.
            color.setAlphaF(float(std::clamp(alpha * r.alpha.rawValue(), 0.0, 1.0)));
            painter.fillRect(rect, color);
        }
    }
    painter.restore();
}

void RowGlyphs::drawPowerlineGlyphs(const std::vector<PowerlineRenderItem>& items, QPointF lineOrigin,
    BufferLine::RenderLineMode renderMode, QPainter& painter) const
{
    using Mode = BufferLine::RenderLineMode;
    // Every mode but single doubles the horizontal scale; the vertical one doubles just for the
    // two doubled-height halves.
    const double scaleX = renderMode == Mode::single ? scale : 2 * scale;
    const double scaleY = renderMode == Mode::doubledTop || renderMode == Mode::doubledDown ? 2 * scale : scale;
    for (const PowerlineRenderItem& item : items) {
        const QRectF cell(lineOrigin.x() + item.column * cellSize.width(), lineOrigin.y(),
            item.columnWidth * cellSize.width(), cellSize.height());
        PowerlineRenderer::draw(item.codePoint, painter, cell, scaleX, scaleY, item.foregroundColor, true);
    }
}

} // namespace tervex
