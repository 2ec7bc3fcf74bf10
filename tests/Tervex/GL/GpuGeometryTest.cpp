/*
 * Checks the geometry that turns rectangles into drawable data: clipping with or without texture
 * coordinates, packing into cells of origin and size, and expansion into six vertices for two
 * triangles. The expected numbers are worked out by hand or from the rectangle itself, so the
 * tests need no graphics device.
 */
#include <Tervex/GL/GpuGeometry.h>

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace tervex;

namespace {

std::array<float, 8> values(const ClippedTexturedRect& r) { return {r.x0, r.y0, r.x1, r.y1, r.u0, r.v0, r.u1, r.v1}; }

TEST(GpuGeometry, ClippingCutsTheTextureInProportion)
{
    struct Case {
        const char* name;
        ClippedTexturedRect rect;
        std::optional<ClipRect> clip;
        std::optional<std::array<float, 8>> result;
    };
    // Clipping moves the texture edges by the same share as the position edges. In the second case
    // x 0..10 is cut to 2..8, so u 0..100 becomes 20..80, and y 0..20 cut to 5..15 turns v 0..200
    // into 50..150. A result without area is dropped, but only when there is a clip.
    const std::vector<Case> cases{
        {"cut on the left", {0, 0, 10, 10, 0, 0, 1, 1}, ClipRect{5, 0, 20, 20}, std::array<float, 8>{5, 0, 10, 10, 0.5f, 0, 1, 1}},
        {"cut on every side", {0, 0, 10, 20, 0, 0, 100, 200}, ClipRect{2, 5, 8, 15},
            std::array<float, 8>{2, 5, 8, 15, 20, 50, 80, 150}},
        {"only touching the clip's edge", {0, 0, 10, 10, 0, 0, 1, 1}, ClipRect{10, 0, 20, 20}, std::nullopt},
        {"zero width without a clip passes", {3, 0, 3, 10, 0, 0, 1, 1}, std::nullopt, std::array<float, 8>{3, 0, 3, 10, 0, 0, 1, 1}},
        {"zero width with a clip is dropped", {3, 0, 3, 10, 0, 0, 1, 1}, ClipRect{0, 0, 20, 20}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto clipped = clipRect(c.rect, c.clip);
        // Has to stop the test on a mismatch, because the lines below dereference both optionals
        // after testing just one.
        ASSERT_EQ(bool(clipped), bool(c.result));
        if (clipped) {
            EXPECT_EQ(values(*clipped), *c.result);
        }
    }
    const auto plain = clipRect(ClippedRect{-4, 2, 6, 9}, ClipRect{0, 0, 5, 5});
    ASSERT_TRUE(plain);
    EXPECT_EQ((std::array{plain->x0, plain->y0, plain->x1, plain->y1}), (std::array<float, 4>{0, 2, 5, 5}));
    // The rectangle ends at y = 4 where the clip begins, and sharing an edge leaves nothing to
    // draw.
    EXPECT_FALSE(clipRect(ClippedRect{0, 0, 4, 4}, ClipRect{0, 4, 4, 8}));
}

TEST(GpuGeometry, CellsSpanTheirCorners)
{
    // Corners become origin and size: x 1..4 and y 2..8 give 3 by 6, and the texture's 10..15 and
    // 20..30 give 5 by 10.
    const TextCell text = makeTextCell({1, 2, 4, 8, 10, 20, 15, 30}, {1, 1, 1, 1});
    EXPECT_EQ((std::array{text.position[0], text.position[1], text.size[0], text.size[1]}), (std::array<float, 4>{1, 2, 3, 6}));
    EXPECT_EQ((std::array{text.texOrigin[0], text.texOrigin[1], text.texSize[0], text.texSize[1]}),
        (std::array<float, 4>{10, 20, 5, 10}));
    const ColorCell color = makeColorCell({1, 2, 4, 8}, {0.5f, 0, 0, 1});
    EXPECT_EQ((std::array{color.size[0], color.size[1], color.color[0]}), (std::array<float, 3>{3, 6, 0.5f}));
}

// Two triangles that together cover the rectangle once, each corner with its texture corner.
TEST(GpuGeometry, QuadVerticesCoverTheRectangleOnce)
{
    // Half the absolute cross product of two edges, so the winding order of a triangle doesn't
    // matter.
    const auto area = [](const float* a, const float* b, const float* c) {
        return std::abs((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1])) / 2;
    };
    const ClippedTexturedRect rect{1, 2, 5, 10, 0.25f, 0.5f, 0.75f, 1};
    const std::array<GlyphVertex, 6> glyph = glyphQuadVertices(rect, {1, 0.5f, 0.25f, 1});
    const std::array<ColorVertex, 6> color = colorQuadVertices({1, 2, 5, 10}, {0, 1, 0, 0.5f});
    for (int t = 0; t < 2; ++t) {
        // The rectangle is 4 wide and 8 high, so each triangle must cover half of 32.
        EXPECT_FLOAT_EQ(area(glyph[3 * t].position, glyph[3 * t + 1].position, glyph[3 * t + 2].position), 16);
        EXPECT_FLOAT_EQ(area(color[3 * t].position, color[3 * t + 1].position, color[3 * t + 2].position), 16);
    }
    std::set<std::pair<float, float>> corners;
    for (std::size_t i = 0; i < 6; ++i) {
        const GlyphVertex& v = glyph[i];
        corners.emplace(v.position[0], v.position[1]);
        // Ties the texture corner to the position: x = 1 gives u = 0.25, and x = 5 gives 0.25 + 4
        // / 4 * 0.5 = 0.75.
        EXPECT_FLOAT_EQ(v.texCoord[0], 0.25f + (v.position[0] - 1) / 4 * 0.5f);
        EXPECT_FLOAT_EQ(v.texCoord[1], 0.5f + (v.position[1] - 2) / 8 * 0.5f);
        EXPECT_EQ(v.color[1], 0.5f);
        // Both builders have to emit their corners in the same order.
        EXPECT_EQ(color[i].position[0], v.position[0]);
        EXPECT_EQ(color[i].position[1], v.position[1]);
        EXPECT_EQ(color[i].color[3], 0.5f);
    }
    // The set drops repeats: six vertices leave four distinct corners.
    EXPECT_EQ(corners.size(), 4u);
}

} // namespace
