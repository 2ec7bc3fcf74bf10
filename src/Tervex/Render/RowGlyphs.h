#pragma once

#include <Tervex/Render/BlockElementMapping.h>
#include <Tervex/Render/BoxDrawingRenderer.h>
#include <Tervex/Render/PowerlineRenderer.h>
#include <Tervex/Screen/BufferLine.h>

#include <QPointF>
#include <QSizeF>

#include <vector>

class QPainter;

namespace tervex {

// Paints a prepared row's procedural glyph items at their cells. `lineOrigin` is the top-left
// corner of the row's column 0, coordinates growing downward.
struct RowGlyphs {
    QSizeF cellSize;
    double scale = 1;
    double underlineThickness = 1; // of the normal face; box lines grow with it
    bool antiAliasBlocks = false;

    // Every number snapped to whole device pixels first, so that neighbouring cells meet exactly.
    void drawBoxDrawings(const std::vector<BoxDrawingRenderItem>& items, QPointF lineOrigin, QPainter& painter) const;
    void drawBlockElements(const std::vector<BlockElementRenderItem>& items, QPointF lineOrigin, QPainter& painter) const;
    // Powerline outlines follow the row's doubled sizes through their scales.
    void drawPowerlineGlyphs(const std::vector<PowerlineRenderItem>& items, QPointF lineOrigin,
        BufferLine::RenderLineMode renderMode, QPainter& painter) const;

    int baseThicknessPx() const;
};

} // namespace tervex
