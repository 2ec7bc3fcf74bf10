/*
 * Works out how a wide glyph is shrunk and centred in its cells, and how large a cell is for given
 * font metrics. Both are pure calculations in drawing units.
 */
#include <Tervex/Render/GlyphSlotFit.h>

#include <algorithm>
#include <cmath>

namespace tervex {

GlyphSlotFit GlyphSlotFit::fit(double advance, const QRectF& bounds, int columnWidth, QSizeF cellSize, double baseline)
{
    // The negated comparison also turns away a NaN advance.
    if (columnWidth < 2 || !(advance > 0))
        return identity();
    const double slotWidth = columnWidth * cellSize.width();
    const double cellHeight = cellSize.height();
    const bool needsFit = bounds.width() > slotWidth || bounds.height() > cellHeight;
    double scale = 1;
    // The 1.0 keeps a glyph from being enlarged. Bounds of 25 by 16 in a slot of 20 by 20 give
    // 0.8.
    if (needsFit && bounds.width() > 0 && bounds.height() > 0)
        scale = std::max(0.1, std::min({slotWidth / bounds.width(), cellHeight / bounds.height(), 1.0}));
    GlyphSlotFit result;
    result.scale = scale;
    result.dx = (slotWidth - advance * scale) / 2;
    if (scale < 1 && bounds.height() > 0) {
        // Centre the scaled bounds on half the cell height. Upward from the baseline the bounds'
        // lower edge lies at -bottom, so the centre lies at -(top + bottom) / 2.
        const double centreUp = -(bounds.top() + bounds.height() / 2);
        // With those bounds, a top of -15 and a baseline of 5, centreUp is 7, dyUp is 10 - 5 - 5.6
        // = -0.6, and dy moves the glyph down 0.6.
        const double dyUp = cellHeight / 2 - baseline - centreUp * scale;
        result.dy = -dyUp;
    }
    return result;
}

QSizeF cellSizeFromMetrics(double ascent, double descent, double leading, double lineSpacing, double advance,
    double scale)
{
    if (!(scale > 0))
        scale = 1;
    const double lineHeight = std::ceil((ascent + descent + leading) * lineSpacing);
    const double width = std::round(advance * scale) / scale;
    // A line height of 17 at scale 1.25 is 21.25 pixels, raised to 22, so 17.6 units.
    const double height = std::ceil(lineHeight * scale) / scale;
    return {std::max(1.0, width), std::max(1.0, std::min(height, 8192.0))};
}

} // namespace tervex
