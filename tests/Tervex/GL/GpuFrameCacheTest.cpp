/*
 * Checks how redrawing is limited to the pixel rows that changed. The first test drives the span
 * helpers on plain lists, one merging a span in and one asking for an overlap. The second feeds
 * one cache a series of row stamps, and each answer is relative to the stamps of the call before,
 * so the order of calls matters.
 */
#include <Tervex/GL/GpuFrameCache.h>

#include <gtest/gtest.h>

using namespace tervex;

namespace {

TEST(GpuFrameCache, PixelRowsMergeWhereTheyMeetOrTouch)
{
    struct Case {
        const char* name;
        std::vector<GpuPixelRows> spans;
        GpuPixelRows added;
        std::vector<GpuPixelRows> expected;
    };
    // Span ends are exclusive: {8, 8} holds nothing and is ignored, while {20, 24} starts where
    // {10, 20} stops and joins it.
    const std::vector<Case> cases{
        {"into none", {}, {3, 7}, {{3, 7}}},
        {"apart, before and after", {{10, 20}}, {0, 5}, {{0, 5}, {10, 20}}},
        {"apart, after", {{10, 20}}, {25, 30}, {{10, 20}, {25, 30}}},
        {"touching one", {{10, 20}}, {20, 24}, {{10, 24}}},
        {"bridging two", {{0, 5}, {10, 20}, {40, 50}}, {4, 12}, {{0, 20}, {40, 50}}},
        {"covering all", {{2, 5}, {10, 20}}, {0, 30}, {{0, 30}}},
        {"inside one", {{0, 30}}, {5, 6}, {{0, 30}}},
        {"empty", {{0, 3}}, {8, 8}, {{0, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<GpuPixelRows> spans = c.spans;
        addPixelRows(spans, c.added);
        EXPECT_EQ(spans, c.expected);
    }
    // Meeting is stricter than merging: {19, 25} shares row 19, but {5, 10} only fills the gap and
    // shares no row.
    EXPECT_TRUE(meetsPixelRows({{0, 5}, {10, 20}}, {19, 25}));
    EXPECT_FALSE(meetsPixelRows({{0, 5}, {10, 20}}, {5, 10}));
}

// A changed row takes with it the pixel rows it covered in the kept frame and those it covers
// now: ink it drew outside its band goes, and ink it draws outside its band now is drawn.
TEST(GpuFrameCache, ChangedRowsTakeTheirOldAndNewPixelRows)
{
    int lines[3];
    const auto stamp = [&](int row, std::uint64_t build, GpuPixelRows pixels) {
        return GpuRowStamp{&lines[row], build, false, pixels};
    };
    GpuFrameCache cache;
    cache.target(1, QSize(100, 60));
    const std::vector<GpuRowStamp> first{stamp(0, 1, {0, 20}), stamp(1, 1, {20, 40}), stamp(2, 1, {12, 60})};
    const GpuFrameChanges whole = cache.changedRows(first);
    EXPECT_TRUE(cache.needsFullFrame());
    EXPECT_EQ(whole.rows, (std::vector<int>{0, 1, 2}));

    struct Case {
        const char* name;
        std::vector<GpuRowStamp> rows;
        std::vector<int> changedRows;
        std::vector<GpuPixelRows> changedPixels;
    };
    // The cases build on each other. In the last, row 1 shrinks from {20, 50} to {20, 40} and so
    // takes {20, 50}, which touches row 0's {0, 20} and merges to {0, 50}. Row 2 matches the
    // previous call and stays out.
    const std::vector<Case> cases{
        {"nothing changed", first, {}, {}},
        {"a row whose ink reached up loses it", {first[0], first[1], stamp(2, 2, {40, 60})}, {2}, {{12, 60}}},
        {"a row gains ink reaching down", {first[0], stamp(1, 2, {20, 50}), stamp(2, 2, {40, 60})}, {1}, {{20, 50}}},
        {"that row loses it beside a changed row", {stamp(0, 2, {0, 20}), first[1], stamp(2, 2, {40, 60})}, {0, 1},
            {{0, 50}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GpuFrameChanges changes = cache.changedRows(c.rows);
        EXPECT_FALSE(cache.needsFullFrame());
        EXPECT_EQ(changes.rows, c.changedRows);
        EXPECT_EQ(changes.pixels, c.changedPixels);
    }
}

} // namespace
