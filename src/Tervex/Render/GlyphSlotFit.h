#pragma once

#include <QRectF>
#include <QSizeF>

namespace tervex {

// The offset and scale that fit a wide glyph into the cells of its character. `dy` is added to
// the glyph's vertical position with y growing downward.
struct GlyphSlotFit {
    double dx = 0;
    double dy = 0;
    double scale = 1;

    static constexpr GlyphSlotFit identity() { return {}; }
    bool isIdentity() const { return dx == 0 && dy == 0 && scale == 1; }

    // The fit of a glyph with `advance` and `bounds` (relative to its origin on the baseline, y
    // downward) into `columnWidth` cells of `cellSize`, whose baseline lies `baseline` above the
    // cell's lower edge. Glyphs of one column, or without advance, are left as the font draws them.
    static GlyphSlotFit fit(double advance, const QRectF& bounds, int columnWidth, QSizeF cellSize, double baseline);

    friend bool operator==(const GlyphSlotFit&, const GlyphSlotFit&) = default;
};

// The size of one cell in drawing units: the line height (ascent, descent and leading times the
// line spacing) and the advance of "W", both brought to whole device pixels at `scale`.
QSizeF cellSizeFromMetrics(double ascent, double descent, double leading, double lineSpacing, double advance,
    double scale);

} // namespace tervex
