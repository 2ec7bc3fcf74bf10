/*
 * Decides whether the caret shows, which pixel rows it makes dirty, and draws it over a finished
 * frame. shownCaret filters the source's caret by row range and blink phase; addCaretBands
 * compares the caret last shown with the present one and widens the frame's changed rows;
 * drawCaret then computes a box in whole pixels, fills the shape under a scissor and, for a
 * focused block, has drawCaretGlyphs repeat the tiles of the caret's column on top.
 */
#include <Tervex/GL/GpuCaretDrawing.h>

#include <Tervex/GL/GpuDrawCalls.h>
#include <Tervex/GL/GpuGeometry.h>
#include <Tervex/GL/GpuRowBuilder.h>

#include <QRectF>

#include <algorithm>
#include <cmath>

namespace tervex {

namespace {

// The row's tiles at the caret's column again, grayscale ones in the caret's text colour.
void drawCaretGlyphs(GpuDrawCalls& draws, const std::vector<TextCell>& cells, const std::vector<int>& columns,
    const GpuCaret& caret, bool gray, double top)
{
    // Text blending adds the source colour as it is, so the caret's text colour is multiplied by
    // its alpha below. Colour tiles keep the colour stored in their cell.
    const QColor tc = caret.textColor;
    const float a = float(tc.alphaF());
    const auto side = float(gray ? draws.grayTextureSize() : draws.colorTextureSize());
    std::vector<GlyphVertex> vertices;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        // `columns` runs parallel to `cells`: entry i is the column tile i belongs to, so both
        // lists need the same length.
        if (columns[i] != caret.col)
            continue;
        const TextCell& cell = cells[i];
        std::array<float, 4> color{cell.color[0], cell.color[1], cell.color[2], cell.color[3]};
        if (gray)
            color = {float(tc.redF()) * a, float(tc.greenF()) * a, float(tc.blueF()) * a, a};
        const std::array<GlyphVertex, 6> quad = glyphQuadVertices({cell.position[0], cell.position[1],
                                                                      cell.position[0] + cell.size[0], cell.position[1] + cell.size[1],
                                                                      cell.texOrigin[0] / side, cell.texOrigin[1] / side,
                                                                      (cell.texOrigin[0] + cell.texSize[0]) / side, (cell.texOrigin[1] + cell.texSize[1]) / side},
            color);
        vertices.insert(vertices.end(), quad.begin(), quad.end());
    }
    const GpuPrograms& programs = draws.programs();
    // Cell positions count from the top of their row, hence the offset. With no tile in the column
    // the list is empty, the pool gives no buffer and nothing is drawn.
    draws.drawGlyphVertices(gray ? programs.textGray : programs.text, gray ? draws.grayTexture() : draws.colorTexture(),
        std::span<const GlyphVertex>(vertices), QPointF(0, top));
}
} // namespace

// A focused blinking caret is gone in the blink's dark phase.
std::optional<GpuCaret> shownCaret(GpuFrameSource& source, const GpuFrameGeometry& geometry, bool blinkOn)
{
    std::optional<GpuCaret> caret = source.caret();
    // Rows are half open: with topRow 100 and 24 rows, ring rows 100 to 123 are on the screen and
    // 124 is not.
    if (!caret || caret->ringRow < geometry.topRow || caret->ringRow >= geometry.topRow + geometry.rows)
        return std::nullopt;
    if (caret->focused && caret->blinks && !blinkOn)
        return std::nullopt;
    return caret;
}

void addCaretBands(std::vector<GpuPixelRows>& pixels, const std::optional<GpuCaretStamp>& shown,
    const std::optional<GpuCaretStamp>& caret, int rowCount, double rowHeightPx, int frameHeight)
{
    const auto band = [&](std::int64_t row) { return rowBand(row, rowCount, rowHeightPx, frameHeight); };
    if (shown != caret) {
        // The old stamp may come from a frame with more rows, so a row that no longer exists is
        // left out.
        if (shown && shown->viewportRow < rowCount)
            addPixelRows(pixels, band(shown->viewportRow));
        if (caret)
            addPixelRows(pixels, band(caret->viewportRow));
    }
    if (caret && meetsPixelRows(pixels, band(caret->viewportRow)))
        addPixelRows(pixels, band(caret->viewportRow));
}

// A focused caret is a block with its character drawn again in the caret's text colour (colour
// glyphs untinted, over the block), an underline or a bar, as the CPU path draws them; an
// unfocused one is a hollow box. All of it inside the caret's box, as the CPU path's caret
// widget is, so that drawing it again over a kept frame changes nothing outside the box.
QRect drawCaret(GpuDrawCalls& draws, const GpuCaret& caret, const GpuFrameGeometry& geometry, const RowDrawData* row)
{
    const double W = geometry.cellSize.width() * geometry.scale * caret.widthScale;
    const double H = geometry.cellSize.height() * geometry.scale;
    const double top = std::floor(double(caret.ringRow - geometry.topRow) * H);
    // Both side edges are rounded and the width is their difference, so neighbouring boxes meet
    // without a gap: with W 9.6, column 3 covers 29 to 38 and column 4 covers 38 to 48.
    const QRectF box(std::round(caret.col * W), top, std::round((caret.col + caret.width) * W) - std::round(caret.col * W),
        std::round(H));
    const QColor c = caret.color;
    const std::array<float, 4> color{float(c.redF()), float(c.greenF()), float(c.blueF()), float(c.alphaF())};
    std::vector<ColorVertex> vertices;
    const auto add = [&](QRectF r) {
        const std::array<ColorVertex, 6> quad = colorQuadVertices(
            {float(r.left()), float(r.top()), float(r.left() + r.width()), float(r.top() + r.height())}, color);
        vertices.insert(vertices.end(), quad.begin(), quad.end());
    };
    const double line = std::round(2 * geometry.scale);
    if (caret.focused && caret.shape == GpuCaret::Shape::underline) {
        add(QRectF(box.left(), box.bottom() - line, box.width(), line));
    } else if (caret.focused && caret.shape == GpuCaret::Shape::bar) {
        add(QRectF(box.left(), box.top(), line, box.height()));
    } else if (caret.focused) {
        add(box);
    } else {
        // At scale 1 the outline is 2 pixels thick; the lower bound keeps it visible at small
        // scales, where 1.5 × 0.25 would round to 0.
        const double t = std::max(1.0, std::round(1.5 * geometry.scale));
        add(QRectF(box.left(), box.top(), box.width(), t));
        add(QRectF(box.left(), box.bottom() - t, box.width(), t));
        add(QRectF(box.left(), box.top(), t, box.height()));
        add(QRectF(box.right() - t, box.top(), t, box.height()));
    }
    QOpenGLFunctions_3_3_Core& gl = draws.gl();
    const QSize viewport = draws.viewport();
    gl.glEnable(GL_SCISSOR_TEST);
    // GL counts scissor rows from the bottom: in a viewport 600 high, a box from 40 to 60 starts
    // at 540.
    gl.glScissor(int(box.left()), viewport.height() - int(box.bottom()), int(box.width()), int(box.height()));
    draws.drawColorVertices(std::span<const ColorVertex>(vertices), QPointF());
    // The block has to be drawn first, or it would cover the character. Without row lists the
    // block stays plain.
    if (caret.focused && caret.shape == GpuCaret::Shape::block && row) {
        drawCaretGlyphs(draws, row->grayscale, row->grayscaleColumns, caret, true, top);
        drawCaretGlyphs(draws, row->color, row->colorColumns, caret, false, top);
    }
    gl.glDisable(GL_SCISSOR_TEST);
    return box.toAlignedRect() & QRect(QPoint(0, 0), viewport);
}

} // namespace tervex
