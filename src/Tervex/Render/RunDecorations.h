#pragma once

#include <Tervex/Render/RunAttributes.h>

#include <QColor>
#include <QFont>
#include <QPointF>

#include <utility>
#include <vector>

class QPainter;

namespace tervex {

// The underline and strikethrough of one run of glyphs, widths snapped to device pixels and
// stroked without antialiasing. Coordinates grow downward; each glyph position lies on the
// baseline at the left edge of its cell.
struct RunDecorations {
    double scale = 1;
    double underlinePosition = 0; // offset from the baseline, negative below it
    double underlineThickness = 1;
    double cellWidth = 1;
    QColor fallbackColor; // the effective default foreground
    QFont fallbackFont;

    static UnderlineStyle resolveUnderlineStyle(const RunAttributes& attributes);

    void draw(const RunAttributes& attributes, const std::vector<QPointF>& glyphPositions, QPainter& painter) const;
    // The span of y [first, second) that `draw` may touch for glyphs on `baselineY`; empty
    // (first == second) for attributes without decorations.
    std::pair<double, double> inkRows(const RunAttributes& attributes, double baselineY) const;

private:
    void strokePatternedLine(QPainter& painter, QPointF from, QPointF to, double thickness, UnderlineStyle style) const;
    void strokeWavyLine(QPainter& painter, QPointF from, QPointF to, double thickness) const;
};

} // namespace tervex
