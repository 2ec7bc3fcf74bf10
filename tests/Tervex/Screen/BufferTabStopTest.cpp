/*
 * Checks the tab stops a Buffer keeps as one flag per column: the default grid, how it follows a
 * change of width, and setting and clearing single stops. The moves to the next and previous stop
 * read the same flags, and are tested with their limits at the screen edge and the right margin.
 */
#include "ScreenTestSupport.h"

#include <gtest/gtest.h>

using namespace tervex;

namespace {

// Lists the set columns in ascending order, so a test compares the whole grid and also notices
// stray stops.
std::vector<std::int64_t> stops(const Buffer& buffer)
{
    std::vector<std::int64_t> out;
    for (std::size_t i = 0; i < buffer.tabStops.size(); ++i) {
        if (buffer.tabStops[i])
            out.push_back(std::int64_t(i));
    }
    return out;
}

TEST(BufferTabStopTest, FreshSetupEveryEighthColumn)
{
    Buffer buffer(80, 24, 8, std::nullopt);
    EXPECT_EQ(stops(buffer), (std::vector<std::int64_t>{0, 8, 16, 24, 32, 40, 48, 56, 64, 72}));
}

TEST(BufferTabStopTest, WideningContinuesTheOldGrid)
{
    auto buffer = tervex::testing::makeBuffer(80, 24, 0);
    buffer->tabClear(8);
    buffer->resize(100, 24);
    EXPECT_EQ(buffer->tabStops.size(), 100u);
    // Filling starts at column 80, so the cleared stop at 8 stays cleared while 80, 88 and 96
    // continue the old spacing.
    buffer->setupTabStops(80, 8);
    const auto set = stops(*buffer);
    EXPECT_EQ(set, (std::vector<std::int64_t>{0, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 96}));
    buffer->resize(80, 24);
    EXPECT_EQ(buffer->tabStops.size(), 80u);
}

// One move in each direction from the column start. Without a stop on the way, next is the last
// column, or marginRight in margin mode, and previous is column 0.
struct TabCase {
    const char* name;
    std::vector<std::int64_t> set;
    bool marginMode;
    std::int64_t marginRight;
    std::int64_t start;
    std::int64_t next;
    std::int64_t previous;
};

class TabMoveTest : public ::testing::TestWithParam<TabCase> { };

TEST_P(TabMoveTest, NextAndPrevious)
{
    const auto& c = GetParam();
    Buffer buffer(80, 24, 8, std::nullopt);
    buffer.clearTabStops();
    for (auto s : c.set)
        buffer.tabSet(s);
    buffer.setMarginRight(c.marginRight);
    EXPECT_EQ(buffer.nextTabStop(c.marginMode, c.start), c.next);
    EXPECT_EQ(buffer.previousTabStop(c.start), c.previous);
}

// A stop under the start column does not count: from 8 with stops at 0 and 8, next is 79 and
// previous is 0. In margin mode a stop at 8 lies beyond margin 5, so the move from 3 ends at 5,
// and a start at 30 gives 5 as well.
INSTANTIATE_TEST_SUITE_P(Stops, TabMoveTest,
    ::testing::Values(TabCase{"lastColumn", {0, 8, 72}, false, 79, 79, 79, 72},
        TabCase{"marginLimit", {8, 16}, true, 5, 3, 5, 0},
        TabCase{"fromZero", {0, 8}, false, 79, 0, 8, 0},
        TabCase{"afterStop", {8}, false, 79, 9, 79, 8},
        TabCase{"onStop", {0, 8}, false, 79, 8, 79, 0},
        TabCase{"noStops", {}, false, 79, 40, 79, 0},
        TabCase{"pastLimit", {}, true, 5, 30, 5, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(BufferTabStopTest, SetAndClearIgnoreColumnsPastTheEnd)
{
    Buffer buffer(10, 2, 8, std::nullopt);
    // Column 10 is one past the end of ten columns. It must neither be stored nor make the vector
    // grow.
    buffer.tabSet(10);
    buffer.tabClear(12);
    EXPECT_EQ(buffer.tabStops.size(), 10u);
    buffer.tabSet(3);
    EXPECT_TRUE(buffer.tabStops[3]);
    buffer.clearTabStops();
    EXPECT_TRUE(stops(buffer).empty());
    EXPECT_EQ(buffer.tabStops.size(), 10u);
}

TEST(BufferTabStopTest, MinusOneMeansTheCursorColumn)
{
    Buffer buffer(80, 24, 8, std::nullopt);
    buffer.setX(10);
    // With no column given, the search starts at the cursor: 10 lies between the stops at 8 and
    // 16.
    EXPECT_EQ(buffer.nextTabStop(false), 16);
    EXPECT_EQ(buffer.previousTabStop(), 8);
}

} // namespace
