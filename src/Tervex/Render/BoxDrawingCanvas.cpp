/*
 * Records the shapes of one glyph in painting order after holding sizes to usable limits. Boxes
 * are trimmed to the cell here, while strokes and quarter rings keep the geometry they were given.
 */
#include <Tervex/Render/BoxDrawingCanvas.h>

#include <algorithm>
#include <cmath>

namespace tervex {

BoxDrawingCanvas::BoxDrawingCanvas(int cellWidthPx, int cellHeightPx, int minStrokeThicknessPx)
    : widthPx(std::clamp(cellWidthPx, 1, maximumPx))
    , heightPx(std::clamp(cellHeightPx, 1, maximumPx))
    , minStrokePx(std::clamp(minStrokeThicknessPx, 1, maximumPx))
{
}

int BoxDrawingCanvas::pixels(double scaled)
{
    // Written as a negation so that NaN also yields 1. Otherwise 1.5 becomes 2 and huge values
    // stop at `maximumPx`.
    if (!(scaled >= 1))
        return 1;
    return int(std::lround(std::min(scaled, double(maximumPx))));
}

void BoxDrawingCanvas::box(int x0, int y0, int x1, int y1)
{
    x0 = std::clamp(x0, 0, widthPx);
    x1 = std::clamp(x1, 0, widthPx);
    y0 = std::clamp(y0, 0, heightPx);
    y1 = std::clamp(y1, 0, heightPx);
    // Reversed or fully outside rectangles end up here after clamping, so callers may pass them
    // freely and no slot is used.
    if (x0 >= x1 || y0 >= y1)
        return;
    record(Box{x0, y0, x1, y1});
}

void BoxDrawingCanvas::line(double fromX, double fromY, double toX, double toY, int thicknessPx)
{
    record(Stroke{fromX, fromY, toX, toY, std::max(thicknessPx, minStrokePx)});
}

void BoxDrawingCanvas::fillArcQuarter(Corner kept, double centerX, double centerY, double rxOuter, double ryOuter,
    double rxInner, double ryInner)
{
    // Only the outer radii decide whether anything is drawn.
    if (!(rxOuter > 0) || !(ryOuter > 0))
        return;
    record(QuarterRing{kept, centerX, centerY, rxOuter, ryOuter, rxInner, ryInner});
}

void BoxDrawingCanvas::record(const Shape& shape)
{
    // The glyph routines never paint more than `capacity` shapes; a further one would be a bug
    // there, and is dropped rather than written out of bounds.
    if (count < capacity)
        shapes[count++] = shape;
}

} // namespace tervex
