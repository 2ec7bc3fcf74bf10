/*
 * Draws box-drawing characters as geometry instead of font glyphs. `glyph` classifies a code point
 * as arms, dashes, an arc or a diagonal; `paint` turns that into shapes on a canvas in whole
 * device pixels; `draw` sizes the canvas, calls `paint` and replays the shapes through
 * `ShapePainter`, which divides by the scale to return to painter coordinates. Solid lines, dashes
 * and arcs centre their strokes with the same rounding, so that they line up between neighbouring
 * cells.
 */
#include <Tervex/Render/BoxDrawingRenderer.h>

#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace tervex {

namespace {

using LineStyle = BoxDrawingRenderer::LineStyle;
using Lines = BoxDrawingRenderer::Lines;
using Dashes = BoxDrawingRenderer::Dashes;
using DashGap = BoxDrawingRenderer::DashGap;
using Corner = BoxDrawingCanvas::Corner;

// Arms up, right, down, left from U+2500 on: '-' none, 'L' light, 'H' heavy, 'D' double. Empty
// entries are the dashes, arcs and diagonals, dispatched by code point.
constexpr std::array<std::string_view, 128> armTable{
    "-L-L", "-H-H", "L-L-", "H-H-", "", "", "", "", // ─ ━ │ ┃ ┄ ┅ ┆ ┇
    "", "", "", "", "-LL-", "-HL-", "-LH-", "-HH-", // ┈ ┉ ┊ ┋ ┌ ┍ ┎ ┏
    "--LL", "--LH", "--HL", "--HH", "LL--", "LH--", "HL--", "HH--", // ┐ ┑ ┒ ┓ └ ┕ ┖ ┗
    "L--L", "L--H", "H--L", "H--H", "LLL-", "LHL-", "HLL-", "LLH-", // ┘ ┙ ┚ ┛ ├ ┝ ┞ ┟
    "HLH-", "HHL-", "LHH-", "HHH-", "L-LL", "L-LH", "H-LL", "L-HL", // ┠ ┡ ┢ ┣ ┤ ┥ ┦ ┧
    "H-HL", "H-LH", "L-HH", "H-HH", "-LLL", "-LLH", "-HLL", "-HLH", // ┨ ┩ ┪ ┫ ┬ ┭ ┮ ┯
    "-LHL", "-LHH", "-HHL", "-HHH", "LL-L", "LL-H", "LH-L", "LH-H", // ┰ ┱ ┲ ┳ ┴ ┵ ┶ ┷
    "HL-L", "HL-H", "HH-L", "HH-H", "LLLL", "LLLH", "LHLL", "LHLH", // ┸ ┹ ┺ ┻ ┼ ┽ ┾ ┿
    "HLLL", "LLHL", "HLHL", "HLLH", "HHLL", "LLHH", "LHHL", "HHLH", // ╀ ╁ ╂ ╃ ╄ ╅ ╆ ╇
    "LHHH", "HLHH", "HHHL", "HHHH", "", "", "", "", // ╈ ╉ ╊ ╋ ╌ ╍ ╎ ╏
    "-D-D", "D-D-", "-DL-", "-LD-", "-DD-", "--LD", "--DL", "--DD", // ═ ║ ╒ ╓ ╔ ╕ ╖ ╗
    "LD--", "DL--", "DD--", "L--D", "D--L", "D--D", "LDL-", "DLD-", // ╘ ╙ ╚ ╛ ╜ ╝ ╞ ╟
    "DDD-", "L-LD", "D-DL", "D-DD", "-DLD", "-LDL", "-DDD", "LD-D", // ╠ ╡ ╢ ╣ ╤ ╥ ╦ ╧
    "DL-L", "DD-D", "LDLD", "DLDL", "DDDD", "", "", "", // ╨ ╩ ╪ ╫ ╬ ╭ ╮ ╯
    "", "", "", "", "---L", "L---", "-L--", "--L-", // ╰ ╱ ╲ ╳ ╴ ╵ ╶ ╷
    "---H", "H---", "-H--", "--H-", "-H-L", "L-H-", "-L-H", "H-L-", // ╸ ╹ ╺ ╻ ╼ ╽ ╾ ╿
};

constexpr LineStyle styleOf(char c)
{
    switch (c) {
    case 'L': return LineStyle::light;
    case 'H': return LineStyle::heavy;
    case 'D': return LineStyle::doubled;
    default: return LineStyle::none;
    }
}

struct DashEntry {
    std::uint32_t codePoint;
    Dashes dashes;
};

// The fields are vertical, dash count, heavy and gap rule. `glyph` searches this table by code
// point, so its order does not matter.
constexpr std::array<DashEntry, 12> dashTable{{
    {0x2504, {false, 3, false, DashGap::atLeastFour}}, // ┄
    {0x2505, {false, 3, true, DashGap::atLeastFour}}, // ┅
    {0x2506, {true, 3, false, DashGap::atLeastFour}}, // ┆
    {0x2507, {true, 3, true, DashGap::atLeastFour}}, // ┇
    {0x2508, {false, 4, false, DashGap::atLeastFour}}, // ┈
    {0x2509, {false, 4, true, DashGap::atLeastFour}}, // ┉
    {0x250A, {true, 4, false, DashGap::atLeastFour}}, // ┊
    {0x250B, {true, 4, true, DashGap::atLeastFour}}, // ┋
    {0x254C, {false, 2, false, DashGap::light}}, // ╌
    {0x254D, {false, 2, true, DashGap::heavy}}, // ╍
    {0x254E, {true, 2, false, DashGap::heavy}}, // ╎
    {0x254F, {true, 2, true, DashGap::heavy}}, // ╏
}};

// The bands of light, heavy and double lines, in pixels: a double line is two light strokes one
// light thickness apart, on either side of where the light line runs.
struct Bands {
    // The x values bound vertical strokes and the y values horizontal ones, each pair half-open.
    // `l` is light, `h` heavy, and `d` the outer edges of a double line, whose inner edges are the
    // light pair.
    int xl0, xl1, xh0, xh1, xd0, xd1;
    int yl0, yl1, yh0, yh1, yd0, yd1;

    Bands(const BoxDrawingCanvas& canvas, int baseThicknessPx)
    {
        const int W = canvas.cellWidthPx();
        const int H = canvas.cellHeightPx();
        const int t = lightThickness(canvas, baseThicknessPx);
        const int T = std::max(1, 2 * t);
        // With W = 10 and t = 2 the light band is [4, 6), the heavy one [3, 7), and the double
        // strokes are [2, 4) and [6, 8). The max and min keep a stroke wider than the cell inside
        // it: W = 1 and t = 3 give [0, 1).
        xl0 = std::max(0, W - t) / 2;
        xl1 = std::min(W, xl0 + t);
        xh0 = std::max(0, W - T) / 2;
        xh1 = std::min(W, xh0 + T);
        xd0 = std::max(0, xl0 - t);
        xd1 = std::min(W, xl1 + t);
        yl0 = std::max(0, H - t) / 2;
        yl1 = std::min(H, yl0 + t);
        yh0 = std::max(0, H - T) / 2;
        yh1 = std::min(H, yh0 + T);
        yd0 = std::max(0, yl0 - t);
        yd1 = std::min(H, yl1 + t);
    }

    static int lightThickness(const BoxDrawingCanvas& canvas, int baseThicknessPx)
    {
        // The base comes from font metrics; the limit keeps broken ones from overflowing the bands.
        return std::clamp(baseThicknessPx, canvas.minStrokeThicknessPx(), BoxDrawingCanvas::maximumPx);
    }
};

bool isDouble(LineStyle s) { return s == LineStyle::doubled; }
bool isHeavy(LineStyle s) { return s == LineStyle::heavy; }

// Where an arm meets the centre depends on the arms across it: a heavy crossing widens the centre
// to the heavy band and a double one to its outer strokes; an arm that ends on a straight line
// running across it stops at that line's near edge (`onLine`), and a lone arm reaches the far edge
// of the centre (`alone`).
struct Reach {
    int heavy, doubled, light, alone, onLine;
};

// Picks one of five candidate coordinates for the inner end of an arm. A heavy crossing wins
// first. Next, unequal crossing arms (a corner or a side branch) or a line that continues straight
// through take the double or light reach. What remains is an arm whose opposite differs, with
// equal arms across it: none means a lone end or a change of weight, otherwise it butts against a
// straight line.
int armReach(LineStyle along, LineStyle alongOpposite, LineStyle across1, LineStyle across2, const Reach& r)
{
    if (isHeavy(across1) || isHeavy(across2))
        return r.heavy;
    if (across1 != across2 || along == alongOpposite)
        return (isDouble(across1) || isDouble(across2)) ? r.doubled : r.light;
    return across1 == LineStyle::none ? r.alone : r.onLine;
}

void hline(BoxDrawingCanvas& canvas, int x1, int x2, int y, int thicknessPx)
{
    canvas.box(x1, y, x2, y + thicknessPx);
}

void vline(BoxDrawingCanvas& canvas, int y1, int y2, int x, int thicknessPx)
{
    canvas.box(x, y1, x + thicknessPx, y2);
}

void hlineMiddle(BoxDrawingCanvas& canvas, int thicknessPx)
{
    hline(canvas, 0, canvas.cellWidthPx(), std::max(0, canvas.cellHeightPx() - thicknessPx) / 2, thicknessPx);
}

void vlineMiddle(BoxDrawingCanvas& canvas, int thicknessPx)
{
    vline(canvas, 0, canvas.cellHeightPx(), std::max(0, canvas.cellWidthPx() - thicknessPx) / 2, thicknessPx);
}

void linesChar(const Lines& lines, BoxDrawingCanvas& canvas, int baseThicknessPx)
{
    const Bands b(canvas, baseThicknessPx);
    const int W = canvas.cellWidthPx();
    const int H = canvas.cellHeightPx();
    const auto [up, right, down, left] = lines;

    // Up and left arms run from the cell edge to this value, so they take the far edges of the
    // bands; down and right arms start from theirs and take the mirrored edges. With H = 20 and t
    // = 2 the light band is [9, 11): the up arm of └ ends at 11 and fills the corner, while that
    // of ┴ ends at 9, where the horizontal line takes over.
    const int upEnd = armReach(up, down, left, right, {b.yh1, b.yd1, b.yl1, b.yl1, b.yl0});
    const int downStart = armReach(up, down, left, right, {b.yh0, b.yd0, b.yl0, b.yl0, b.yl1});
    const int leftEnd = armReach(left, right, up, down, {b.xh1, b.xd1, b.xl1, b.xl1, b.xl0});
    const int rightStart = armReach(left, right, up, down, {b.xh0, b.xd0, b.xl0, b.xl0, b.xl1});

    switch (up) {
    case LineStyle::light: canvas.box(b.xl0, 0, b.xl1, upEnd); break;
    case LineStyle::heavy: canvas.box(b.xh0, 0, b.xh1, upEnd); break;
    case LineStyle::doubled:
        // Each of the two strokes looks only at the crossing arm on its own side. If that arm is
        // double too, the stroke stops at the inner edge and the centre stays hollow. In ╚ the
        // right stroke stops at `yl0`, while the left one has no double arm beside it and runs on
        // to `yd1` to close the outer corner.
        canvas.box(b.xd0, 0, b.xl0, isDouble(left) ? b.yl0 : upEnd);
        canvas.box(b.xl1, 0, b.xd1, isDouble(right) ? b.yl0 : upEnd);
        break;
    case LineStyle::none: break;
    }
    switch (right) {
    case LineStyle::light: canvas.box(rightStart, b.yl0, W, b.yl1); break;
    case LineStyle::heavy: canvas.box(rightStart, b.yh0, W, b.yh1); break;
    case LineStyle::doubled:
        // The upper stroke depends on the up arm and the lower stroke on the down arm, by the same
        // rule as above; swapping them would fill the hollow centre of ╔ or ╚.
        canvas.box(isDouble(up) ? b.xl1 : rightStart, b.yd0, W, b.yl0);
        canvas.box(isDouble(down) ? b.xl1 : rightStart, b.yl1, W, b.yd1);
        break;
    case LineStyle::none: break;
    }
    switch (down) {
    case LineStyle::light: canvas.box(b.xl0, downStart, b.xl1, H); break;
    case LineStyle::heavy: canvas.box(b.xh0, downStart, b.xh1, H); break;
    case LineStyle::doubled:
        // Mirrors the up arm: a double neighbour makes the stroke begin at `yl1`, just below the
        // hollow centre.
        canvas.box(b.xd0, isDouble(left) ? b.yl1 : downStart, b.xl0, H);
        canvas.box(b.xl1, isDouble(right) ? b.yl1 : downStart, b.xd1, H);
        break;
    case LineStyle::none: break;
    }
    switch (left) {
    case LineStyle::light: canvas.box(0, b.yl0, leftEnd, b.yl1); break;
    case LineStyle::heavy: canvas.box(0, b.yh0, leftEnd, b.yh1); break;
    case LineStyle::doubled:
        canvas.box(0, b.yd0, isDouble(up) ? b.xl0 : leftEnd, b.yl0);
        canvas.box(0, b.yl1, isDouble(down) ? b.xl0 : leftEnd, b.yd1);
        break;
    case LineStyle::none: break;
    }
}

// The gap follows the table's rule, not the weight of the dashes themselves: ╎ is drawn light but
// spaced by the heavy thickness.
int desiredGap(DashGap gap, int t, int T)
{
    switch (gap) {
    case DashGap::atLeastFour: return std::max(4, t);
    case DashGap::light: return t;
    case DashGap::heavy: return T;
    }
    return t;
}

// Evenly spaced dashes with half a gap before the first horizontal dash, so that the pattern
// tiles across neighbouring cells; vertical patterns start at the top edge.
void dashes(bool vertical, int count, int thicknessPx, int desiredGapPx, BoxDrawingCanvas& canvas,
    int baseThicknessPx)
{
    if (count < 2 || count > 4)
        return;
    const int length = vertical ? canvas.cellHeightPx() : canvas.cellWidthPx();
    const int across = vertical ? canvas.cellWidthPx() : canvas.cellHeightPx();
    // Each dash and each gap needs at least one pixel. Past this test the gap limit below is at
    // least 1, so dashes cannot merge.
    if (length < 2 * count) {
        // Too short for dashes: a solid line at the caller's thickness, without the minimum stroke.
        const int solid = std::clamp(baseThicknessPx, 1, BoxDrawingCanvas::maximumPx);
        if (vertical)
            vlineMiddle(canvas, solid);
        else
            hlineMiddle(canvas, solid);
        return;
    }
    // Gaps may take at most half the length; pixels left over by the division go one each to the
    // first dashes. For a horizontal length of 10, three dashes and a wanted gap of 4, the gap
    // becomes 1 and 7 pixels remain: dashes of 2 with one extra, at [0, 3), [4, 6) and [7, 9).
    const int gap = std::min(desiredGapPx, length / (2 * count));
    const int rest = length - count * gap;
    const int dash = rest / count;
    int extra = rest % count;
    // The same centring as in `Bands`, so a dashed line meets a solid one of equal thickness
    // without a step.
    const int cross = std::max(0, across - thicknessPx) / 2;
    int p = vertical ? 0 : gap / 2;
    for (int i = 0; i < count; ++i) {
        int end = p + dash;
        if (extra > 0) {
            ++end;
            --extra;
        }
        if (vertical)
            vline(canvas, p, end, cross, thicknessPx);
        else
            hline(canvas, p, end, cross, thicknessPx);
        p = end + gap;
    }
}

// Builds a rounded corner from two straight stubs at the cell edges and a quarter ring between
// them. `corner` names the side the arms head for: ╭ is `br`, with arms going right and down. For
// a 10 by 20 cell and t = 2 the lines cross at (5, 10) and r is 3, so the stubs start at y = 13
// and x = 8, and the ring is centred on (8, 13) with radii 4 and 2.
void arc(Corner corner, int thicknessPx, BoxDrawingCanvas& canvas)
{
    const int W = canvas.cellWidthPx();
    const int H = canvas.cellHeightPx();
    const int t = std::max(1, thicknessPx);
    const int lineX = std::max(0, W - t) / 2;
    const int lineY = std::max(0, H - t) / 2;
    const double cx = lineX + t / 2.0;
    const double cy = lineY + t / 2.0;
    const double m = std::min(W, H);
    // The radius is that of the stroke's centre line. The first limit keeps the curve within the
    // shorter side, the second holds it to 0.3 of that side, and a very thick stroke brings it
    // down to 0.
    const double r = std::min(std::max(0.0, m / 2 - t / 2.0), 0.3 * m);
    const double outer = r + t / 2.0;
    const double inner = std::max(0.0, r - t / 2.0);

    const bool towardUp = corner == Corner::tl || corner == Corner::tr;
    const bool towardLeft = corner == Corner::tl || corner == Corner::bl;
    // Rounding goes toward the ring, so a stub overlaps it by a fraction of a pixel instead of
    // leaving a gap: an end at 1.1 becomes 2. The clamps keep the stub inside the cell.
    if (towardUp)
        vline(canvas, 0, std::min(H, std::max(0, int(std::ceil(cy - r)))), lineX, t);
    else
        vline(canvas, std::min(H, std::max(0, int(std::floor(cy + r)))), H, lineX, t);
    if (towardLeft)
        hline(canvas, 0, std::min(W, std::max(0, int(std::ceil(cx - r)))), lineY, t);
    else
        hline(canvas, std::min(W, std::max(0, int(std::floor(cx + r)))), W, lineY, t);

    // The ring's centre sits one radius toward the arms; the quarter facing the cell centre joins them.
    const double ringX = towardLeft ? cx - r : cx + r;
    const double ringY = towardUp ? cy - r : cy + r;
    const Corner kept = towardUp ? (towardLeft ? Corner::br : Corner::bl) : (towardLeft ? Corner::tr : Corner::tl);
    canvas.fillArcQuarter(kept, ringX, ringY, outer, outer, inner, inner);
}

int diagonalStrokePx(int thickness, int minStroke)
{
    // Strokes above one pixel gain one more: 1 stays 1, but 2 becomes 3.
    const int m = std::max(thickness, minStroke);
    return m > 1 ? m + 1 : m;
}

// Each end reaches half a scaled pixel beyond the cell corner, so that diagonals continue across
// neighbouring cells.
void diagonal(bool rising, int thicknessPx, BoxDrawingCanvas& canvas)
{
    const double w = canvas.cellWidthPx();
    const double h = canvas.cellHeightPx();
    // The two overshoots keep the ratio w to h, so the longer line still passes exactly through
    // the corners. An 8 by 16 cell gives 0.5 and 1, which extends each end by 0.25 across and 0.5
    // down.
    const double sx = std::min(1.0, w / h);
    const double sy = std::min(1.0, h / w);
    const int stroke = diagonalStrokePx(thicknessPx, canvas.minStrokeThicknessPx());
    if (rising)
        canvas.line(w + sx / 2, -sy / 2, -sx / 2, h + sy / 2, stroke);
    else
        canvas.line(-sx / 2, -sy / 2, w + sx / 2, h + sy / 2, stroke);
}

// Paints recorded shapes at a cell of the painter's coordinates.
class ShapePainter {
public:
    // The colour and painter are held by reference, so this object must not outlive them. `cell`
    // comes from the canvas's rounded pixel size, not from the caller's cell size.
    ShapePainter(QPainter& painter, QPointF origin, double scale, const QColor& color, const BoxDrawingCanvas& canvas)
        : painter(painter)
        , origin(origin)
        , scale(scale)
        , color(color)
        , cell(origin, QSizeF(canvas.cellWidthPx() / scale, canvas.cellHeightPx() / scale))
    {
    }

    void operator()(const BoxDrawingCanvas::Box& b) const
    {
        painter.fillRect(QRectF(origin.x() + b.x0 / scale, origin.y() + b.y0 / scale, (b.x1 - b.x0) / scale,
                             (b.y1 - b.y0) / scale),
            color);
    }

    void operator()(const BoxDrawingCanvas::Stroke& s) const
    {
        // Slanted edges need smoothing. Flat caps add no length, so the line ends exactly where
        // `diagonal` placed its overshoot. Antialiasing is off and the pen is changed when this
        // returns.
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(color, s.thicknessPx / scale, Qt::SolidLine, Qt::FlatCap));
        painter.drawLine(point(s.fromX, s.fromY), point(s.toX, s.toY));
        painter.setRenderHint(QPainter::Antialiasing, false);
    }

    // The quarter is built as its own outline rather than a whole ring clipped to the quadrant:
    // the same shape, with a quarter of the curves to flatten and no clip to set up.
    void operator()(const BoxDrawingCanvas::QuarterRing& q) const
    {
        // Angles run counter-clockwise from three o'clock, as on screen.
        double start = 0;
        // Each quarter sweeps 90 degrees from its start: `tl` covers 90 to 180, from twelve to
        // nine o'clock.
        switch (q.kept) {
        case Corner::tr: start = 0; break;
        case Corner::tl: start = 90; break;
        case Corner::bl: start = 180; break;
        case Corner::br: start = 270; break;
        }
        const QPointF centre = point(q.centerX, q.centerY);
        const QRectF outer(centre.x() - q.rxOuter / scale, centre.y() - q.ryOuter / scale, 2 * q.rxOuter / scale,
            2 * q.ryOuter / scale);
        QPainterPath quarter;
        // Moving to the arc first keeps the path from starting with a line from its default
        // origin.
        quarter.arcMoveTo(outer, start);
        quarter.arcTo(outer, start, 90);
        if (q.rxInner > 0 && q.ryInner > 0) {
            const QRectF inner(centre.x() - q.rxInner / scale, centre.y() - q.ryInner / scale,
                2 * q.rxInner / scale, 2 * q.ryInner / scale);
            // `arcTo` first joins the end of the outer arc to the inner one with a straight line,
            // then sweeps back the other way, so closing the path gives the second straight edge
            // of the band.
            quarter.arcTo(inner, start + 90, -90);
        } else {
            // With no inner radius the outline runs to the centre, giving a solid wedge.
            quarter.lineTo(centre);
        }
        quarter.closeSubpath();
        // Only in cells narrower than the stroke does the quarter reach past the cell.
        if (!cell.contains(quarter.boundingRect())) {
            QPainterPath cellPath;
            cellPath.addRect(cell);
            quarter = quarter.intersected(cellPath);
        }

        // The previous hint is restored, so a ring does not change how later shapes are painted.
        const bool antialiased = painter.testRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.fillPath(quarter, color);
        painter.setRenderHint(QPainter::Antialiasing, antialiased);
    }

private:
    QPointF point(double x, double y) const { return {origin.x() + x / scale, origin.y() + y / scale}; }

    QPainter& painter;
    QPointF origin;
    double scale;
    const QColor& color;
    QRectF cell;
};

} // namespace

std::optional<BoxDrawingRenderer::Glyph> BoxDrawingRenderer::glyph(std::uint32_t codePoint)
{
    if (codePoint < std::uint32_t(lowerBoundary) || codePoint > std::uint32_t(upperBoundary))
        return std::nullopt;
    // U+2514 gives index 20, whose arms "LL--" mean up and right. An empty entry fails the size
    // test and goes on to the switch and the dash table.
    const std::string_view arms = armTable[codePoint - lowerBoundary];
    if (arms.size() == 4)
        return Lines{styleOf(arms[0]), styleOf(arms[1]), styleOf(arms[2]), styleOf(arms[3])};
    switch (codePoint) {
    case 0x256D: return Arc{Corner::br}; // ╭
    case 0x256E: return Arc{Corner::bl}; // ╮
    case 0x256F: return Arc{Corner::tl}; // ╯
    case 0x2570: return Arc{Corner::tr}; // ╰
    case 0x2571: return Diagonal::upperRightToLowerLeft; // ╱
    case 0x2572: return Diagonal::upperLeftToLowerRight; // ╲
    case 0x2573: return Diagonal::cross; // ╳
    default: break;
    }
    for (const DashEntry& entry : dashTable) {
        if (entry.codePoint == codePoint)
            return entry.dashes;
    }
    return std::nullopt;
}

// Records a code point's shapes on the canvas, or nothing when `glyph` does not know it. The light
// thickness is the base raised to the canvas minimum, and heavy is twice that.
void BoxDrawingRenderer::paint(std::uint32_t codePoint, BoxDrawingCanvas& canvas, int baseThicknessPx)
{
    const auto g = glyph(codePoint);
    if (!g)
        return;
    const int t = Bands::lightThickness(canvas, baseThicknessPx);
    const int T = std::max(1, 2 * t);
    if (const auto* lines = std::get_if<Lines>(&*g)) {
        linesChar(*lines, canvas, baseThicknessPx);
    } else if (const auto* d = std::get_if<Dashes>(&*g)) {
        // The raw base thickness goes along as well, because the solid fallback for tiny cells
        // uses it in place of `t`.
        dashes(d->vertical, d->count, d->heavy ? T : t, desiredGap(d->gap, t, T), canvas, baseThicknessPx);
    } else if (const auto* a = std::get_if<Arc>(&*g)) {
        arc(a->corner, t, canvas);
    } else {
        const Diagonal kind = std::get<Diagonal>(*g);
        // Each test excludes only the opposite diagonal, so the cross passes both and gets two
        // strokes.
        if (kind != Diagonal::upperLeftToLowerRight)
            diagonal(true, t, canvas);
        if (kind != Diagonal::upperRightToLowerLeft)
            diagonal(false, t, canvas);
    }
}

void BoxDrawingRenderer::draw(std::uint32_t codePoint, QPainter& painter, QPointF cellOrigin, QSizeF cellSize,
    double scale, const QColor& color, int baseThicknessPx)
{
    // Zero, negative, NaN and infinite scales stop here, since every later step multiplies or
    // divides by the scale.
    if (!(scale > 0) || !std::isfinite(scale))
        return;
    // The minimum stroke is one drawing unit in device pixels. A cell of 8 by 17 at scale 2 gives
    // a canvas of 16 by 34 with strokes of at least 2 pixels.
    BoxDrawingCanvas canvas(BoxDrawingCanvas::pixels(cellSize.width() * scale),
        BoxDrawingCanvas::pixels(cellSize.height() * scale), BoxDrawingCanvas::pixels(scale));
    paint(codePoint, canvas, baseThicknessPx);
    const ShapePainter shapePainter(painter, cellOrigin, scale, color, canvas);
    for (const BoxDrawingCanvas::Shape& shape : canvas)
        std::visit(shapePainter, shape);
}

} // namespace tervex
