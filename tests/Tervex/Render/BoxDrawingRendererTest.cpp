/*
 * Checks which shapes each box-drawing character is made of and where they fall on the pixel grid,
 * without painting an image. The glyph table is compared with a description parsed from the
 * Unicode names, and the geometry is read from the shapes that paint() records in a canvas. Boxes
 * are mostly examined through a mask of covered pixels, which yields runs along a row or column
 * and counts connected parts, while rings and diagonal strokes are compared by their coordinates.
 * Unless a test passes other sizes, the numbers belong to a cell of 16 x 34 pixels.
 */
#include <Tervex/Render/BoxDrawingRenderer.h>

#include <unicode/uchar.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace tervex;

namespace {

using LineStyle = BoxDrawingRenderer::LineStyle;
using Lines = BoxDrawingRenderer::Lines;
using Dashes = BoxDrawingRenderer::Dashes;
using Arc = BoxDrawingRenderer::Arc;
using Diagonal = BoxDrawingRenderer::Diagonal;
using Corner = BoxDrawingCanvas::Corner;
using Box = BoxDrawingCanvas::Box;
using Runs = std::vector<std::pair<int, int>>;

// Returns an empty string on an ICU error, which the caller's check of the name's prefix then
// rejects.
std::string unicodeName(std::uint32_t codePoint)
{
    char buffer[128];
    UErrorCode error = U_ZERO_ERROR;
    const int32_t length = u_charName(UChar32(codePoint), U_UNICODE_CHAR_NAME, buffer, sizeof buffer, &error);
    return U_SUCCESS(error) ? std::string(buffer, std::size_t(length)) : std::string();
}

// The text is taken by value because the loop consumes it. Appending the separator lets the last
// part end like the others, so "LIGHT DOWN AND RIGHT" split at " AND " gives "LIGHT DOWN" and
// "RIGHT". A text without the separator comes back as one part.
std::vector<std::string> split(std::string text, const std::string& separator)
{
    std::vector<std::string> parts;
    text += separator;
    for (std::size_t at; (at = text.find(separator)) != std::string::npos; text.erase(0, at + separator.size()))
        parts.push_back(text.substr(0, at));
    return parts;
}

// What a box-drawing character's Unicode name says it is made of, as an independent check of the
// table: "DOWN LIGHT AND RIGHT HEAVY", "LIGHT VERTICAL AND HORIZONTAL", "LIGHT ARC DOWN AND RIGHT",
// "HEAVY TRIPLE DASH VERTICAL". Dashes carry no gap in their names and are compared without it.
BoxDrawingRenderer::Glyph glyphFromName(const std::string& fullName)
{
    // The name must begin with this prefix, which the caller asserts; substr throws if the name is
    // shorter.
    const std::string name = fullName.substr(std::string("BOX DRAWINGS ").size());
    // Diagonals have to be recognised first: their names contain UPPER, LEFT and RIGHT, which the
    // code below would take for arms.
    if (name.find("DIAGONAL") != std::string::npos) {
        if (name.ends_with("CROSS"))
            return Diagonal::cross;
        return name.ends_with("UPPER RIGHT TO LOWER LEFT") ? Diagonal::upperRightToLowerLeft
                                                           : Diagonal::upperLeftToLowerRight;
    }
    if (name.find(" ARC ") != std::string::npos) {
        const bool up = name.find("UP") != std::string::npos;
        const bool left = name.find("LEFT") != std::string::npos;
        // The corner is the one the two arms point to: "DOWN AND RIGHT" gives br for ╭. The ring
        // drawn for it keeps the opposite quarter, tl, as the test of rounded corners shows.
        return Arc{up ? (left ? Corner::tl : Corner::tr) : (left ? Corner::bl : Corner::br)};
    }
    if (name.find(" DASH ") != std::string::npos) {
        const std::map<std::string, int> counts{{"DOUBLE", 2}, {"TRIPLE", 3}, {"QUADRUPLE", 4}};
        const auto words = split(name, " ");
        // In "HEAVY TRIPLE DASH VERTICAL" the first word is the weight, the second the count and
        // the last the direction. The gap stays empty to match what withoutGap leaves.
        return Dashes{words.back() == "VERTICAL", counts.at(words[1]), words[0] == "HEAVY", {}};
    }
    const std::map<std::string, LineStyle> weights{{"LIGHT", LineStyle::light}, {"SINGLE", LineStyle::light},
        {"HEAVY", LineStyle::heavy}, {"DOUBLE", LineStyle::doubled}};
    const auto parts = split(name, " AND ");
    std::vector<LineStyle> partWeights(parts.size(), LineStyle::none);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // A weight holds for its whole part, so in "DOWN LIGHT AND RIGHT UP HEAVY" the heavy
        // weight goes to both the right and the up arm, wherever the word stands.
        for (const auto& word : split(parts[i], " ")) {
            if (weights.contains(word))
                partWeights[i] = weights.at(word);
        }
    }
    // A part without a weight shares its neighbour's: "LIGHT DOWN AND RIGHT".
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Parts are filled from left to right, so each takes the weight of the one before it; only
        // a first part has to look at the next.
        if (partWeights[i] == LineStyle::none)
            partWeights[i] = i > 0 ? partWeights[i - 1] : partWeights[i + 1];
    }
    // Arms that the name does not mention keep their default style.
    Lines lines;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        for (const auto& word : split(parts[i], " ")) {
            if (word == "UP" || word == "VERTICAL")
                lines.up = partWeights[i];
            if (word == "DOWN" || word == "VERTICAL")
                lines.down = partWeights[i];
            if (word == "LEFT" || word == "HORIZONTAL")
                lines.left = partWeights[i];
            if (word == "RIGHT" || word == "HORIZONTAL")
                lines.right = partWeights[i];
        }
    }
    return lines;
}

// Works on its own copy, so the glyph from the table is left alone, and kinds other than dashes
// pass through unchanged.
BoxDrawingRenderer::Glyph withoutGap(BoxDrawingRenderer::Glyph glyph)
{
    if (auto* dashes = std::get_if<Dashes>(&glyph))
        dashes->gap = {};
    return glyph;
}

// The pixels the rectangles of a canvas cover.
class InkMask {
public:
    // Only boxes are entered in the mask; rings and diagonal strokes are skipped, so it shows
    // nothing of a diagonal and just the stubs of a rounded corner. Overlapping boxes simply set a
    // pixel twice. The loops do not check bounds and rely on the canvas having clamped its boxes
    // to the cell.
    explicit InkMask(const BoxDrawingCanvas& canvas)
        : width(canvas.cellWidthPx())
        , height(canvas.cellHeightPx())
        , pixels(std::size_t(width * height))
    {
        for (const auto& shape : canvas) {
            if (const auto* b = std::get_if<Box>(&shape)) {
                for (int y = b->y0; y < b->y1; ++y) {
                    for (int x = b->x0; x < b->x1; ++x)
                        pixels[std::size_t(y * width + x)] = true;
                }
            }
        }
    }

    bool at(int x, int y) const { return pixels[std::size_t(y * width + x)]; }
    // Covered pixels of one row as half-open runs: a light vertical line, for example, gives {7,
    // 9}.
    Runs row(int y) const
    {
        return runs(width, [&](int x) { return at(x, y); });
    }
    Runs column(int x) const
    {
        return runs(height, [&](int y) { return at(x, y); });
    }

    // Painted rows (or columns) as half-open runs, over the whole cell.
    Runs rowsPainted() const
    {
        return runs(height, [&](int y) { return !row(y).empty(); });
    }

    // Counts connected areas with a flood fill over the four direct neighbours. Areas that touch
    // only at a corner count as separate, which is what tells the strokes of a double line apart.
    int components() const
    {
        std::vector<bool> seen(pixels.size());
        int count = 0;
        for (int start = 0; start < width * height; ++start) {
            if (!pixels[std::size_t(start)] || seen[std::size_t(start)])
                continue;
            ++count;
            std::vector<int> stack{start};
            // Pixels are marked when they go on the stack, not when they come off, so none is
            // pushed twice.
            seen[std::size_t(start)] = true;
            while (!stack.empty()) {
                const int p = stack.back();
                stack.pop_back();
                const int x = p % width;
                const int y = p / width;
                for (const auto& [nx, ny] : {std::pair{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}}) {
                    // This index can be negative or belong to another row, as for x - 1 in column
                    // 0. The coordinate checks therefore have to come before the lookups in pixels
                    // and seen.
                    const int n = ny * width + nx;
                    if (nx >= 0 && nx < width && ny >= 0 && ny < height && pixels[std::size_t(n)]
                        && !seen[std::size_t(n)]) {
                        seen[std::size_t(n)] = true;
                        stack.push_back(n);
                    }
                }
            }
        }
        return count;
    }

    // The constructor sizes pixels from these two, so they must stay declared before it.
    const int width;
    const int height;

private:
    template <typename Painted>
    static Runs runs(int length, Painted painted)
    {
        Runs result;
        for (int i = 0; i < length; ++i) {
            if (!painted(i))
                continue;
            // A covered position right after the last run extends it; otherwise a new run of
            // length one begins.
            if (!result.empty() && result.back().second == i)
                ++result.back().second;
            else
                result.emplace_back(i, i + 1);
        }
        return result;
    }

    std::vector<bool> pixels;
};

// A cell of 8 x 17 points at scale 2 with a base thickness of 2: t = 2, T = 4.
BoxDrawingCanvas paintedCell(std::uint32_t codePoint, int widthPx = 16, int heightPx = 34, int minStrokePx = 2,
    int baseThicknessPx = 2)
{
    BoxDrawingCanvas canvas(widthPx, heightPx, minStrokePx);
    BoxDrawingRenderer::paint(codePoint, canvas, baseThicknessPx);
    return canvas;
}

TEST(BoxDrawingRendererTest, ClaimsTheWholeBlockAndNothingElse)
{
    EXPECT_EQ(BoxDrawingRenderer::lowerBoundary, 0x2500);
    EXPECT_EQ(BoxDrawingRenderer::upperBoundary, 0x257F);
    for (std::uint32_t cp = 0x2500; cp <= 0x257F; ++cp) {
        EXPECT_TRUE(BoxDrawingRenderer::glyph(cp)) << std::hex << cp;
        // The size counts recorded shapes, so this only asks that something is drawn; the tests
        // below check where.
        EXPECT_GT(paintedCell(cp).size(), 0u) << std::hex << cp;
    }
    for (std::uint32_t cp : {0u, 0x24FFu, 0x2580u, 0x2588u, 0xE0B0u}) {
        EXPECT_FALSE(BoxDrawingRenderer::glyph(cp)) << std::hex << cp;
        EXPECT_EQ(paintedCell(cp).size(), 0u) << std::hex << cp;
    }
}

TEST(BoxDrawingRendererTest, GlyphsMatchTheUnicodeNames)
{
    for (std::uint32_t cp = 0x2500; cp <= 0x257F; ++cp) {
        const std::string name = unicodeName(cp);
        ASSERT_TRUE(name.starts_with("BOX DRAWINGS ")) << std::hex << cp;
        const auto glyph = BoxDrawingRenderer::glyph(cp);
        ASSERT_TRUE(glyph);
        EXPECT_TRUE(withoutGap(*glyph) == glyphFromName(name)) << name;
    }
}

TEST(BoxDrawingRendererTest, LightAndHeavyBandsAcrossTheCell)
{
    const InkMask light(paintedCell(0x2500)); // ─
    // A light line starts at (34 - 2) / 2 = 16. The heavy line further down is 4 thick and starts
    // at (34 - 4) / 2 = 15, so it reaches one pixel further on each side.
    EXPECT_EQ(light.rowsPainted(), (Runs{{16, 18}}));
    EXPECT_EQ(light.row(16), (Runs{{0, 16}}));
    const InkMask heavy(paintedCell(0x2501)); // ━
    EXPECT_EQ(heavy.rowsPainted(), (Runs{{15, 19}}));
    EXPECT_EQ(heavy.row(15), (Runs{{0, 16}}));
    // A straight line is two halves that meet in the centre.
    const auto canvas = paintedCell(0x2502); // │
    ASSERT_EQ(canvas.size(), 2u);
    // The upper half runs down to 18 and the lower one starts at 16, so both cover the centre
    // square. That overlap keeps the line whole.
    EXPECT_EQ(std::get<Box>(canvas[0]), (Box{7, 0, 9, 18}));
    EXPECT_EQ(std::get<Box>(canvas[1]), (Box{7, 16, 9, 34}));
}

TEST(BoxDrawingRendererTest, DashPatterns)
{
    // The dashes are runs along the line; crossAt and crossThickness give its first pixel and its
    // width in the other direction.
    struct Case {
        std::uint32_t codePoint;
        bool vertical;
        Runs dashes;
        int crossAt;
        int crossThickness;
    };
    // The gaps are taken off first and the rest is shared out. Across 16 pixels, three gaps of 2
    // leave 10, so the dashes are 4, 3 and 3. Horizontal patterns start and end with half a gap,
    // which makes a full gap of 2 with the next cell. Down 34 pixels, three gaps of 4 leave 22, so
    // the dashes are 8, 7 and 7, and the last gap ends the cell.
    const Case cases[] = {
        {0x2504, false, {{1, 5}, {7, 10}, {12, 15}}, 16, 2}, // ┄ gap 2, the first dash one longer
        {0x2505, false, {{1, 5}, {7, 10}, {12, 15}}, 15, 4}, // ┅ the same pattern, heavy
        {0x2506, true, {{0, 8}, {12, 19}, {23, 30}}, 7, 2}, // ┆ gap 4, one whole gap at the bottom
        {0x2508, false, {{1, 3}, {5, 7}, {9, 11}, {13, 15}}, 16, 2}, // ┈ gap 2, no extra
        {0x254C, false, {{1, 7}, {9, 15}}, 16, 2}, // ╌ gap t
        {0x254E, true, {{0, 13}, {17, 30}}, 7, 2}, // ╎ gap T
    };
    for (const Case& c : cases) {
        const InkMask mask(paintedCell(c.codePoint));
        const Runs along = c.vertical ? mask.column(c.crossAt) : mask.row(c.crossAt);
        EXPECT_EQ(along, c.dashes) << std::hex << c.codePoint;
        // Sampled at the first pixel of the first dash, since pixel 0 of a horizontal pattern lies
        // in a gap.
        const Runs across = c.vertical ? mask.row(c.dashes[0].first) : mask.column(c.dashes[0].first);
        EXPECT_EQ(across, (Runs{{c.crossAt, c.crossAt + c.crossThickness}})) << std::hex << c.codePoint;
    }
    // Too narrow for three dashes: one solid middle line at the base thickness.
    const InkMask narrow(paintedCell(0x2504, 5, 34, 2, 3));
    // With a base of 3 the line starts at (34 - 3) / 2 = 15, rounded down, and ends at 18.
    EXPECT_EQ(narrow.rowsPainted(), (Runs{{15, 18}}));
    EXPECT_EQ(narrow.row(15), (Runs{{0, 5}}));
}

TEST(BoxDrawingRendererTest, RoundedCornerStubsAndRing)
{
    const auto canvas = paintedCell(0x256D); // ╭
    // The shapes are read by position: first the vertical stub, then the horizontal one, then the
    // ring. Painting them in another order breaks this test even if the picture is the same.
    ASSERT_EQ(canvas.size(), 3u);
    EXPECT_EQ(std::get<Box>(canvas[0]), (Box{7, 21, 9, 34}));
    EXPECT_EQ(std::get<Box>(canvas[1]), (Box{12, 16, 16, 18}));
    const auto ring = std::get<BoxDrawingCanvas::QuarterRing>(canvas[2]);
    EXPECT_EQ(ring.kept, Corner::tl);
    // The light lines' centres cross at (8, 17) and the radius is 0.3 * 16 = 4.8, which puts the
    // ring's centre at (12.8, 21.8). Half the thickness either way makes the radii 5.8 and 3.8.
    // The stubs begin at the whole pixels below the centre's coordinates, 12 and 21, and so
    // overlap the ring's ends slightly.
    EXPECT_DOUBLE_EQ(ring.centerX, 12.8);
    EXPECT_DOUBLE_EQ(ring.centerY, 21.8);
    EXPECT_DOUBLE_EQ(ring.rxOuter, 5.8);
    EXPECT_DOUBLE_EQ(ring.ryOuter, 5.8);
    EXPECT_DOUBLE_EQ(ring.rxInner, 3.8);
    EXPECT_DOUBLE_EQ(ring.ryInner, 3.8);

    struct Case {
        std::uint32_t codePoint;
        Corner kept;
        double centerX, centerY;
    };
    // The other corners mirror the first around (8, 17): 8 - 4.8 = 3.2 and 17 - 4.8 = 12.2.
    for (const Case c : {Case{0x256E, Corner::tr, 3.2, 21.8}, Case{0x256F, Corner::br, 3.2, 12.2},
             Case{0x2570, Corner::bl, 12.8, 12.2}}) {
        const auto corner = paintedCell(c.codePoint);
        ASSERT_EQ(corner.size(), 3u);
        const auto quarter = std::get<BoxDrawingCanvas::QuarterRing>(corner[2]);
        EXPECT_EQ(quarter.kept, c.kept) << std::hex << c.codePoint;
        EXPECT_DOUBLE_EQ(quarter.centerX, c.centerX) << std::hex << c.codePoint;
        EXPECT_DOUBLE_EQ(quarter.centerY, c.centerY) << std::hex << c.codePoint;
    }
}

TEST(BoxDrawingRendererTest, DoubleLinesKeepTheirGap)
{
    // t = 2 in 16 x 34: xd0 5, xl0 7, xl1 9, xd1 11; yd0 14, yl0 16, yl1 18, yd1 20.
    const InkMask corner(paintedCell(0x2554)); // ╔: an outer and an inner L
    EXPECT_EQ(corner.components(), 2);
    EXPECT_EQ(corner.row(14), (Runs{{5, 16}}));
    // Row 18 crosses the outer L's upright at 5 to 7, then the gap, and from 9 on the inner L's
    // horizontal stroke.
    EXPECT_EQ(corner.row(18), (Runs{{5, 7}, {9, 16}}));
    EXPECT_EQ(corner.column(5), (Runs{{14, 34}}));
    EXPECT_EQ(corner.column(9), (Runs{{14, 16}, {18, 34}}));

    const InkMask cross(paintedCell(0x256C)); // ╬: four Ls around an open centre
    EXPECT_EQ(cross.components(), 4);
    // The lanes between the strokes, columns 7 and 8 and rows 16 and 17, stay empty over the full
    // length of the cell, not just in the middle.
    for (int x = 7; x < 9; ++x)
        EXPECT_TRUE(cross.column(x).empty()) << x;
    for (int y = 16; y < 18; ++y)
        EXPECT_TRUE(cross.row(y).empty()) << y;

    const InkMask singleThroughDouble(paintedCell(0x256A)); // ╪
    // The single vertical line crosses both strokes of the double one and ties them into one
    // connected shape.
    EXPECT_EQ(singleThroughDouble.column(7), (Runs{{0, 34}}));
    EXPECT_EQ(singleThroughDouble.components(), 1);
}

TEST(BoxDrawingRendererTest, HalfLinesAndHeavyCrossings)
{
    const InkMask half(paintedCell(0x2574)); // ╴ reaches the far edge of the centre square
    // The centre square spans columns 7 to 9, so the left arm ends at 9 instead of stopping at the
    // middle.
    EXPECT_EQ(half.row(16), (Runs{{0, 9}}));
    const InkMask heavyUp(paintedCell(0x2540)); // ╀: the heavy arm widens the centre
    // The heavy arm is 4 wide and starts at (16 - 4) / 2 = 6, a column the light lower arm at 7 to
    // 9 does not touch. It ends at 18, the lower edge of the light horizontal line.
    EXPECT_EQ(heavyUp.column(6), (Runs{{0, 18}}));
    EXPECT_EQ(heavyUp.row(16), (Runs{{0, 16}}));
    const InkMask heavyAcross(paintedCell(0x253F)); // ┿: the light arms run to the heavy band's far edges
    // The heavy band covers rows 15 to 19, and the light arms overlap inside it, so column 7 has
    // no break.
    EXPECT_EQ(heavyAcross.column(7), (Runs{{0, 34}}));
    EXPECT_EQ(heavyAcross.rowsPainted(), (Runs{{0, 34}}));
}

// Whatever a glyph does in the middle, each arm leaves the cell in the band of its style, so a
// neighbouring cell of the same size continues it exactly; and a glyph without double lines is
// one connected shape. The cells are wide enough for a double line to keep clear of the edges.
TEST(BoxDrawingRendererTest, ArmsMeetTheirNeighboursAtEverySize)
{
    struct Size {
        int width, height, minStroke, base;
    };
    for (const Size s : {Size{16, 34, 2, 2}, Size{7, 15, 1, 1}, Size{9, 19, 1, 1}, Size{15, 32, 2, 3},
             Size{5, 7, 1, 1}}) {
        // The same thickness rule the other tests rely on: the base, but at least the minimum
        // stroke, with heavy lines twice as thick.
        const int t = std::max(s.base, s.minStroke);
        const int T = 2 * t;
        // Centres a stroke and rounds its start down when the space left over is odd: a thickness
        // of 2 in a length of 7 gives 5 / 2 = 2, so it covers 2 to 4. The end is cut off at the
        // cell's edge.
        const auto band = [](int length, int thickness) {
            const int start = std::max(0, length - thickness) / 2;
            return std::pair{start, std::min(length, start + thickness)};
        };
        // The runs an arm of this style leaves on the cell edge it reaches. An absent arm expects
        // a blank edge.
        const auto expected = [&](LineStyle style, int length) -> Runs {
            const auto [l0, l1] = band(length, t);
            switch (style) {
            case LineStyle::none: return {};
            case LineStyle::light: return {{l0, l1}};
            case LineStyle::heavy: return {band(length, T)};
            case LineStyle::doubled: {
                // The strokes of a double line lie on both sides of where a light line would be.
                // In a length of 16 with t = 2 that line is 7 to 9, so the strokes are 5 to 7 and
                // 9 to 11. A stroke clamped to nothing is left out, because the mask reports no
                // empty runs.
                Runs runs;
                if (std::max(0, l0 - t) < l0)
                    runs.emplace_back(std::max(0, l0 - t), l0);
                if (l1 < std::min(length, l1 + t))
                    runs.emplace_back(l1, std::min(length, l1 + t));
                return runs;
            }
            }
            return {};
        };
        for (std::uint32_t cp = 0x2500; cp <= 0x257F; ++cp) {
            const auto glyph = BoxDrawingRenderer::glyph(cp);
            const auto* lines = std::get_if<Lines>(&*glyph);
            // Dashes, rounded corners and diagonals are not described by arms and are skipped.
            if (!lines)
                continue;
            const InkMask mask(paintedCell(cp, s.width, s.height, s.minStroke, s.base));
            const std::string where = unicodeName(cp) + " in " + std::to_string(s.width) + "x"
                + std::to_string(s.height);
            // Vertical arms are checked on the first and last row, where their position depends on
            // the width; horizontal arms on the first and last column, where it depends on the
            // height.
            EXPECT_EQ(mask.row(0), expected(lines->up, s.width)) << where;
            EXPECT_EQ(mask.row(s.height - 1), expected(lines->down, s.width)) << where;
            EXPECT_EQ(mask.column(0), expected(lines->left, s.height)) << where;
            EXPECT_EQ(mask.column(s.width - 1), expected(lines->right, s.height)) << where;
            const bool hasDouble = lines->up == LineStyle::doubled || lines->right == LineStyle::doubled
                || lines->down == LineStyle::doubled || lines->left == LineStyle::doubled;
            // With double lines the gap may split the glyph, as in ╬ with its four parts, so the
            // count says nothing general there.
            if (!hasDouble) {
                EXPECT_EQ(mask.components(), 1) << where;
            }
        }
    }
}

TEST(BoxDrawingRendererTest, ThicknessFromBaseAndScale)
{
    // A base of 0 at scale 1: t = 1, T = 2, and the diagonals are 1 pixel wide.
    const InkMask light(paintedCell(0x2500, 8, 17, 1, 0));
    // With t = 1 the light line starts at (17 - 1) / 2 = 8. The heavy one is 2 thick and starts at
    // 15 / 2, rounded down to 7.
    EXPECT_EQ(light.rowsPainted(), (Runs{{8, 9}}));
    const InkMask heavy(paintedCell(0x2501, 8, 17, 1, 0));
    EXPECT_EQ(heavy.rowsPainted(), (Runs{{7, 9}}));
    const auto thin = paintedCell(0x2571, 8, 17, 1, 0);
    ASSERT_EQ(thin.size(), 1u);
    EXPECT_EQ(std::get<BoxDrawingCanvas::Stroke>(thin[0]).thicknessPx, 1);
    // The minimum stroke of scale 2 lifts a base of 1 to 2; diagonals then get one pixel more.
    const InkMask lifted(paintedCell(0x2500, 16, 34, 2, 1));
    EXPECT_EQ(lifted.rowsPainted(), (Runs{{16, 18}}));
    const auto cross = paintedCell(0x2573, 16, 34, 2, 1);
    ASSERT_EQ(cross.size(), 2u);
    EXPECT_EQ(std::get<BoxDrawingCanvas::Stroke>(cross[0]).thicknessPx, 3);
}

TEST(BoxDrawingRendererTest, DiagonalsReachPastTheCorners)
{
    // In a 16 x 34 cell a scaled pixel is 16/34 wide and 1 high.
    const auto rising = std::get<BoxDrawingCanvas::Stroke>(paintedCell(0x2571)[0]);
    const double sx = 16.0 / 34;
    // The ends overshoot by half a pixel down and half a scaled pixel across. Their ratio is 16 to
    // 34, the slope of the cell's own diagonal, so the longer stroke still passes exactly through
    // the corners.
    EXPECT_DOUBLE_EQ(rising.fromX, 16 + sx / 2);
    EXPECT_DOUBLE_EQ(rising.fromY, -0.5);
    EXPECT_DOUBLE_EQ(rising.toX, -sx / 2);
    EXPECT_DOUBLE_EQ(rising.toY, 34.5);
    const auto cross = paintedCell(0x2573);
    ASSERT_EQ(cross.size(), 2u);
    // The cross records the rising stroke first and the falling one second.
    EXPECT_DOUBLE_EQ(std::get<BoxDrawingCanvas::Stroke>(cross[0]).fromX, rising.fromX);
    const auto falling = std::get<BoxDrawingCanvas::Stroke>(cross[1]);
    EXPECT_DOUBLE_EQ(falling.fromX, -sx / 2);
    EXPECT_DOUBLE_EQ(falling.toY, 34.5);
}

TEST(BoxDrawingRendererTest, CanvasClampsAndDropsEmptyShapes)
{
    BoxDrawingCanvas canvas(4, 4, 1);
    // Clamped on three sides to 0, 0, 2, 4, the size of the canvas being 4 x 4.
    canvas.box(-2, -2, 2, 9);
    // This box has no width, the next lies entirely right of the canvas, and the ring has a zero
    // radius; none of the three is recorded.
    canvas.box(3, 0, 3, 4);
    canvas.box(5, 0, 8, 4);
    canvas.fillArcQuarter(Corner::tl, 2, 2, 0, 1, 0, 0);
    // A line of thickness 0 is not dropped but raised to 1 pixel, which makes it the second shape
    // that remains.
    canvas.line(0, 0, 4, 4, 0);
    ASSERT_EQ(canvas.size(), 2u);
    EXPECT_EQ(std::get<Box>(canvas[0]), (Box{0, 0, 2, 4}));
    EXPECT_EQ(std::get<BoxDrawingCanvas::Stroke>(canvas[1]).thicknessPx, 1);
}

} // namespace
