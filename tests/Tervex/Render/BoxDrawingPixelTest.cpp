/*
 * Paints box-drawing glyphs into images and inspects the resulting device pixels. Tests of joins
 * and dashes lay several glyphs end to end with drawRun and compare the pixel rows or columns on
 * both sides of a cell edge. Tests of containment draw one glyph into the middle of a larger
 * image, so that ink spilling over any side is caught. The rest cover the painter state left
 * behind, unusable metrics and code points outside the block.
 */
#include "GlyphImage.h"

#include <Tervex/Render/BoxDrawingRenderer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

using namespace tervex;

namespace {

// Width and height are in points, scale is device pixels per point, and the thickness is already
// in device pixels. A cell of 7.5 x 15.5 at scale 2 is thus 15 x 31 pixels.
struct Cell {
    double width, height, scale;
    int baseThicknessPx;
};

// Draws the glyphs side by side (or stacked) from the image's top-left corner, antialiasing off as
// the row drawing has it.
GlyphImage drawRun(const std::u32string& glyphs, const Cell& cell, bool stacked = false)
{
    const double count = double(glyphs.size());
    GlyphImage image(stacked ? cell.width : cell.width * count, stacked ? cell.height * count : cell.height,
        cell.scale);
    QPainter painter(&image.image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        // Origins stay in points: at a width of 7.5 the second glyph starts at 7.5, which is pixel
        // 15 at scale 2.
        const QPointF origin = stacked ? QPointF(0, cell.height * i) : QPointF(cell.width * i, 0);
        BoxDrawingRenderer::draw(glyphs[i], painter, origin, QSizeF(cell.width, cell.height), cell.scale, Qt::white,
            cell.baseThicknessPx);
    }
    return image;
}

// One flag per pixel from top to bottom, so comparing two columns checks the position and
// thickness of each line that crosses them.
std::vector<bool> column(const GlyphImage& image, int x)
{
    std::vector<bool> inked;
    for (int y = 0; y < image.height(); ++y)
        inked.push_back(image.inked(x, y));
    return inked;
}

std::vector<bool> row(const GlyphImage& image, int y)
{
    std::vector<bool> inked;
    for (int x = 0; x < image.width(); ++x)
        inked.push_back(image.inked(x, y));
    return inked;
}

TEST(BoxDrawingPixelTest, LinesFillWholeDevicePixels)
{
    // 8 x 17 points at scale 2 is 16 x 34 pixels: ─ fills rows 16 and 17, opaque, and nothing else.
    const GlyphImage image = drawRun(U"─", {8, 17, 2, 2});
    // The loops below read pixels by fixed coordinates, so a wrong image size has to stop the test
    // first.
    ASSERT_EQ(image.width(), 16);
    for (int y = 0; y < 34; ++y) {
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ(image.alpha(x, y), (y == 16 || y == 17) ? 255 : 0) << x << "," << y;
    }
}

TEST(BoxDrawingPixelTest, LinesMeetInTheCentre)
{
    // 9 x 19 pixels with t = 1 and T = 2: the centre pixel is (4, 9).
    const Cell cell{9, 19, 1, 1};
    struct Case {
        char32_t glyph;
        bool centreInked;
    };
    // The one open centre is ╬, whose double strokes turn away before they reach it. In ╪ and ╫
    // the single line runs straight through the middle.
    for (const Case c : {Case{U'┼', true}, Case{U'╋', true}, Case{U'╂', true}, Case{U'┿', true},
             Case{U'╪', true}, Case{U'╫', true}, Case{U'╬', false}, Case{U'┌', true}, Case{U'╯', true}}) {
        const GlyphImage image = drawRun(std::u32string(1, c.glyph), cell);
        EXPECT_EQ(image.inked(4, 9), c.centreInked) << std::hex << std::uint32_t(c.glyph);
    }
}

// At odd cell sizes, and at sizes that are not whole points, every line that leaves one cell enters
// its neighbour on the very same pixels.
TEST(BoxDrawingPixelTest, NeighbouringCellsJoinWithoutGaps)
{
    // Facing arms have the same style in each neighbouring pair, or are both absent. Between ╴ and
    // ╺, for instance, both edge columns must be blank. A new string has to keep to this, or the
    // comparison fails for a correct glyph.
    const std::u32string across[] = {U"─┼─┬─┴─", U"━╋━┳━┻━", U"═╬═╦═╩═", U"╶╴╺╸╶╼╾─", U"╞╪╡╟╫╢"};
    const std::u32string down[] = {U"│┼│├│┤│", U"┃╋┃┣┃┫┃", U"║╬║╠║╣║", U"╷╵╻╹╻╿│"};
    for (const Cell cell : {Cell{7, 15, 1, 1}, Cell{7.5, 15.5, 2, 3}, Cell{9, 17, 1, 2}, Cell{8, 16, 1.5, 2}}) {
        const int widthPx = int(std::lround(cell.width * cell.scale));
        const int heightPx = int(std::lround(cell.height * cell.scale));
        for (const auto& glyphs : across) {
            const GlyphImage image = drawRun(glyphs, cell);
            for (std::size_t i = 1; i < glyphs.size(); ++i) {
                // The cell edge lies between two pixels: at 15 pixels per cell the first
                // comparison is column 14, the last of one cell, with column 15, the first of the
                // next.
                const int edge = int(i) * widthPx;
                EXPECT_EQ(column(image, edge - 1), column(image, edge)) << "cell " << i << " at scale " << cell.scale;
            }
        }
        for (const auto& glyphs : down) {
            const GlyphImage image = drawRun(glyphs, cell, true);
            for (std::size_t i = 1; i < glyphs.size(); ++i) {
                const int edge = int(i) * heightPx;
                EXPECT_EQ(row(image, edge - 1), row(image, edge)) << "cell " << i << " at scale " << cell.scale;
            }
        }
    }
}

// Runs of ink along one line of pixels, as (start, end) pairs.
std::vector<std::pair<int, int>> runs(const std::vector<bool>& inked)
{
    std::vector<std::pair<int, int>> result;
    for (int i = 0; i < int(inked.size()); ++i) {
        if (!inked[std::size_t(i)])
            continue;
        // A run grows while its end equals the current index. Ink at 1, 2 and 4 gives (1, 3) and
        // (4, 5), the end being one past the last inked pixel.
        if (!result.empty() && result.back().second == i)
            ++result.back().second;
        else
            result.emplace_back(i, i + 1);
    }
    return result;
}

TEST(BoxDrawingPixelTest, DashesTileEvenlyAcrossCells)
{
    // 8 x 17 points at scale 2: ┄ has gaps of 2 pixels, ┆ of 4, across cell edges too.
    struct Case {
        char32_t glyph;
        bool stacked;
        // The pixel row or column sampled along the dashes. In 16 x 34 pixels a stroke of 2 starts
        // at (34 - 2) / 2 = 16 when horizontal and at (16 - 2) / 2 = 7 when vertical.
        int line;
        int gap;
    };
    for (const Case c : {Case{U'┄', false, 16, 2}, Case{U'┆', true, 7, 4}, Case{U'┈', false, 16, 2},
             Case{U'╌', false, 16, 2}, Case{U'╎', true, 7, 4}}) {
        const GlyphImage image = drawRun(std::u32string(4, c.glyph), {8, 17, 2, 2}, c.stacked);
        const auto dashes = runs(c.stacked ? column(image, c.line) : row(image, c.line));
        // Four cells of the double dashes ╌ and ╎ give 8 runs, the smallest count here. Without
        // this check a solid or blank line would leave the loop with nothing to compare.
        ASSERT_GE(dashes.size(), 8u);
        for (std::size_t i = 1; i < dashes.size(); ++i)
            EXPECT_EQ(dashes[i].first - dashes[i - 1].second, c.gap) << std::hex << std::uint32_t(c.glyph) << " " << i;
    }
}

TEST(BoxDrawingPixelTest, RoundedCornersStayInsideAndJoinTheirStubs)
{
    struct Case {
        char32_t glyph;
        double towardX, towardY; // the direction from the ring's centre to the cell centre
    };
    for (const Cell cell : {Cell{8, 17, 2, 2}, Cell{7, 15, 1, 1}, Cell{12, 24, 1, 2}}) {
        for (const Case c :
            {Case{U'╭', -1, -1}, Case{U'╮', 1, -1}, Case{U'╯', 1, 1}, Case{U'╰', -1, 1}}) {
            // The cell sits in the middle of a 3 x 3 cell image.
            GlyphImage image(cell.width * 3, cell.height * 3, cell.scale);
            QPainter painter(&image.image);
            BoxDrawingRenderer::draw(c.glyph, painter, QPointF(cell.width, cell.height),
                QSizeF(cell.width, cell.height), cell.scale, Qt::white, cell.baseThicknessPx);
            painter.end();
            // Size of the cell in pixels, and also the pixel position of its top-left corner,
            // since it is drawn one cell in from the left and from the top.
            const int W = int(std::lround(cell.width * cell.scale));
            const int H = int(std::lround(cell.height * cell.scale));
            EXPECT_EQ(image.inkOutside(QRect(W, H, W, H)), 0) << std::hex << std::uint32_t(c.glyph);

            // Along the ring's centre line, from one stub to the other, the stroke is never broken.
            const int t = std::max(cell.baseThicknessPx, int(std::lround(cell.scale)));
            // The first division is between integers and rounds down, as a stroke starts on a
            // whole pixel; adding half the thickness then gives its middle. For 16 x 34 pixels and
            // t = 2 this is (8, 17).
            const double cx = std::max(0, W - t) / 2 + t / 2.0;
            const double cy = std::max(0, H - t) / 2 + t / 2.0;
            const double m = std::min(W, H);
            // The radius is 0.3 of the shorter side unless the stroke leaves less room. With m =
            // 16 and t = 2 it is min(7, 4.8) = 4.8.
            const double r = std::min(std::max(0.0, m / 2 - t / 2.0), 0.3 * m);
            const double ringX = cx - c.towardX * r;
            const double ringY = cy - c.towardY * r;
            for (int step = 0; step <= 18; ++step) {
                // Steps of 5 degrees from 0 to 90. Step 0 lies on the vertical stub's centre line
                // and step 18 on the horizontal stub's, so both joints are sampled.
                const double angle = step * std::numbers::pi / 36;
                const int x = W + int(std::floor(ringX + c.towardX * r * std::cos(angle)));
                const int y = H + int(std::floor(ringY + c.towardY * r * std::sin(angle)));
                // Pixels on the curve may be only partly covered, so the limit is well below 255
                // yet still fails on a hole.
                EXPECT_GT(image.alpha(x, y), 100) << std::hex << std::uint32_t(c.glyph) << " at step " << step;
            }
        }
    }
}

TEST(BoxDrawingPixelTest, EveryGlyphStaysInItsCellAtAnySize)
{
    // The small sizes force clamping: 1.5 x 2.5 at scale 2 is 3 x 5 pixels, narrower than its base
    // thickness of 4. A base of 0 is included as well.
    for (const Cell cell : {Cell{1, 1, 1, 1}, Cell{2, 3, 1, 1}, Cell{3, 5, 1, 0}, Cell{1.5, 2.5, 2, 4},
             Cell{7.5, 16, 2, 3}}) {
        const int W = int(std::lround(cell.width * cell.scale));
        const int H = int(std::lround(cell.height * cell.scale));
        for (char32_t cp = 0x2500; cp <= 0x257F; ++cp) {
            // Diagonals reach half a pixel past the corners to continue into their neighbours.
            if (cp >= 0x2571 && cp <= 0x2573)
                continue;
            GlyphImage image(cell.width * 3, cell.height * 3, cell.scale);
            QPainter painter(&image.image);
            BoxDrawingRenderer::draw(cp, painter, QPointF(cell.width, cell.height), QSizeF(cell.width, cell.height),
                cell.scale, Qt::white, cell.baseThicknessPx);
            painter.end();
            // In cells barely wider than a stroke a double line's strokes are clamped away.
            if (cell.width >= 7) {
                EXPECT_GT(image.ink(), 0) << std::hex << std::uint32_t(cp);
            }
            // Checked at all sizes, also where a glyph may have no ink left.
            EXPECT_EQ(image.inkOutside(QRect(W, H, W, H)), 0) << std::hex << std::uint32_t(cp) << " in " << W << "x" << H;
        }
    }
}

TEST(BoxDrawingPixelTest, DiagonalsCrossTheCellAndLeaveAntialiasingOff)
{
    GlyphImage image(9, 9, 1);
    QPainter painter(&image.image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    BoxDrawingRenderer::draw(U'─', painter, QPointF(0, 0), QSizeF(9, 9), 1, Qt::white, 1);
    // A straight line leaves the hint as the caller set it, while the diagonal below switches it
    // off and does not restore it. The flat pen cap stays behind too, so code that draws
    // afterwards must set the state it needs.
    EXPECT_TRUE(painter.testRenderHint(QPainter::Antialiasing));
    BoxDrawingRenderer::draw(U'╳', painter, QPointF(0, 0), QSizeF(9, 9), 1, Qt::white, 1);
    EXPECT_FALSE(painter.testRenderHint(QPainter::Antialiasing));
    EXPECT_EQ(painter.pen().capStyle(), Qt::FlatCap);
    painter.end();
    for (int i = 0; i < 9; ++i) {
        EXPECT_GT(image.alpha(i, i), 100) << i;
        EXPECT_GT(image.alpha(8 - i, i), 100) << i;
    }
    // Two pixels beside the corner there is no ink, which bounds the stroke's width.
    EXPECT_EQ(image.alpha(2, 0), 0);
    EXPECT_EQ(image.alpha(0, 2), 0);
}

TEST(BoxDrawingPixelTest, BrokenMetricsNeitherCrashNorPaintOutside)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A scale that is zero, negative or not finite has to paint nothing at all.
    for (double scale : {0.0, -2.0, nan, inf}) {
        GlyphImage image(8, 16, 1);
        QPainter painter(&image.image);
        BoxDrawingRenderer::draw(U'┼', painter, QPointF(0, 0), QSizeF(8, 16), scale, Qt::white, 1);
        painter.end();
        EXPECT_EQ(image.ink(), 0) << scale;
    }
    // An absurd thickness from a broken font fills the cell, and no more.
    for (char32_t cp : {U'╋', U'╬', U'┅', U'╭'}) {
        GlyphImage image(24, 48, 1);
        QPainter painter(&image.image);
        // Twice this thickness does not fit in an int, so a heavy stroke may not simply double it.
        BoxDrawingRenderer::draw(cp, painter, QPointF(8, 16), QSizeF(8, 16), 1, Qt::white,
            std::numeric_limits<int>::max());
        painter.end();
        // The cell covers 8 to 16 across and 16 to 32 down. The accepted area adds two pixels on
        // each side, so ink just past the edge still passes.
        EXPECT_EQ(image.inkOutside(QRect(6, 14, 12, 20)), 0) << std::hex << std::uint32_t(cp);
    }
    GlyphImage image(8, 16, 1);
    QPainter painter(&image.image);
    // Nothing is asserted about the image; the test only needs the call to return with a size that
    // is not finite.
    BoxDrawingRenderer::draw(U'─', painter, QPointF(0, 0), QSizeF(nan, inf), 1, Qt::white, 1);
}

TEST(BoxDrawingPixelTest, OtherCodePointsPaintNothing)
{
    // The first two code points are the direct neighbours of the block at either end.
    for (char32_t cp : {U'\u24FF', U'\u2580', U'A', U'\uE0B0'})
        EXPECT_EQ(drawRun(std::u32string(1, cp), {8, 16, 1, 1}).ink(), 0) << std::hex << std::uint32_t(cp);
}

} // namespace
