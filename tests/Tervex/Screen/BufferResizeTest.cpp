/*
 * Checks what Buffer::resize does to everything but wrapped text: how rows pass between scrollback
 * and screen when the height changes, and how cursor, saved cursor, margins, tab stops and ring
 * capacity follow the new size. The height cases are a table run through one parameterised test,
 * each starting from a buffer scrolled to a chosen depth; the other tests cover one rule each.
 */
#include "ScreenTestSupport.h"

#include <gtest/gtest.h>

using namespace tervex;
using tervex::testing::makeBuffer;
using tervex::testing::newLine;

namespace {

// A buffer of `cols` x `rows` whose ring holds yBase + rows lines.
std::unique_ptr<Buffer> bufferWithHistory(std::int64_t cols, std::int64_t rows, std::int64_t scrollback, std::int64_t yBase)
{
    // The first rows - 1 new lines take the cursor to the bottom and each later one scrolls a row
    // into the scrollback. For 24 rows and a base of 100, 123 new lines give 124 rows. The base
    // must not exceed the scrollback, as a full ring cannot raise it further.
    auto buffer = makeBuffer(cols, rows, scrollback);
    for (std::int64_t i = 0; i < yBase + rows - 1; ++i)
        newLine(*buffer);
    return buffer;
}

struct RowResizeCase {
    const char* name;
    std::int64_t scrollback;
    std::int64_t yBase;
    std::int64_t cursorRow;
    std::int64_t newRows;
    std::int64_t expectedYBase;
    std::int64_t expectedCursorRow;
    std::int64_t expectedLineCount;
    std::int64_t expectedCapacity;
};

class BufferRowResizeTest : public ::testing::TestWithParam<RowResizeCase> { };

TEST_P(BufferRowResizeTest, MovesRowsBetweenScrollbackAndScreen)
{
    const auto& c = GetParam();
    auto buffer = bufferWithHistory(80, 24, c.scrollback, c.yBase);
    ASSERT_EQ(buffer->yBase(), c.yBase);
    buffer->setY(c.cursorRow);
    buffer->savedY = 2;
    // The address is kept, not the text, since the rows are all blank. After the resize the cursor
    // must point at this very row object.
    const auto cursorLine = &buffer->lines()[c.yBase + c.cursorRow];

    buffer->resize(80, c.newRows);

    EXPECT_EQ(buffer->yBase(), c.expectedYBase);
    EXPECT_EQ(buffer->yDisp(), c.expectedYBase);
    EXPECT_EQ(buffer->y(), c.expectedCursorRow);
    EXPECT_EQ(buffer->lines().count(), c.expectedLineCount);
    EXPECT_EQ(buffer->lines().maxLength(), c.expectedCapacity);
    EXPECT_EQ(buffer->scrollBottom(), c.newRows - 1);
    EXPECT_EQ(buffer->rows(), c.newRows);
    EXPECT_EQ(&buffer->lines()[buffer->yBase() + buffer->y()], cursorLine) << "the cursor stays on its text";
}

// Growing from 24 to 30 rows takes six from the scrollback, so base 100 becomes 94 and the cursor
// moves from 10 to 16. With only two to take, four blank rows are appended. Shrinking to 20 drops
// the four rows below a cursor on row 5, but moves the base when the cursor is at the bottom. The
// capacity is the scrollback plus the new rows.
INSTANTIATE_TEST_SUITE_P(Rows, BufferRowResizeTest,
    ::testing::Values(RowResizeCase{"tallerTakesBackScrollback", 500, 100, 10, 30, 94, 16, 124, 530},
        RowResizeCase{"tallerAppendsWhenScrollbackRunsOut", 500, 2, 10, 30, 0, 12, 30, 530},
        RowResizeCase{"shorterDropsLinesBelowTheCursor", 500, 0, 5, 20, 0, 5, 20, 520},
        RowResizeCase{"shorterPushesTopRowsIntoScrollback", 500, 0, 23, 20, 4, 19, 24, 520},
        RowResizeCase{"shorterFullRingTrimsTheOldest", 1000, 1000, 23, 20, 1000, 19, 1020, 1020}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(BufferResizeTest, FullRingTrimLowersSavedY)
{
    auto buffer = bufferWithHistory(80, 24, 1000, 1000);
    ASSERT_TRUE(buffer->lines().isFull());
    buffer->savedY = 2;
    // The capacity falls from 1024 to 1020, so four rows leave the full ring. Lowering a saved row
    // of 2 by four would make it negative; it stops at 0.
    buffer->resize(80, 20);
    EXPECT_EQ(buffer->savedY, 0);
}

TEST(BufferResizeTest, MarginsAreClampedAndTabStopsResized)
{
    auto buffer = makeBuffer(100, 24, 0);
    buffer->setMarginRight(99);
    // The left margin of 90 is also past the new last column, so both margins end on 79.
    buffer->setMarginLeft(90);
    buffer->resize(80, 24);
    EXPECT_EQ(buffer->marginRight(), 79);
    EXPECT_EQ(buffer->marginLeft(), 79);
    EXPECT_EQ(buffer->tabStops.size(), 80u);
}

TEST(BufferResizeTest, AlternateScreenKeepsItsCellsWhenNarrowed)
{
    auto alternate = makeBuffer(100, 24, std::nullopt);
    alternate->resize(80, 24);
    // Without scrollback the rows keep all 100 cells at 80 columns; with it they are cut to 80.
    EXPECT_EQ(alternate->lines()[0].count(), 100);
    EXPECT_FALSE(alternate->isReflowEnabled());

    auto normal = makeBuffer(100, 24, 10);
    normal->resize(80, 24);
    for (std::int64_t i = 0; i < normal->lines().count(); ++i)
        EXPECT_EQ(normal->lines()[i].count(), 80);
}

TEST(BufferResizeTest, EmptyRingOnlySizes)
{
    // The buffer is constructed directly and has no rows yet. Resizing must not touch any, but the
    // capacity still becomes 40 + 10.
    Buffer buffer(80, 24, 8, 10);
    buffer.setMarginRight(79);
    buffer.resize(60, 40);
    EXPECT_EQ(buffer.lines().count(), 0);
    EXPECT_EQ(buffer.lines().maxLength(), 50);
    EXPECT_EQ(buffer.marginRight(), 59);
    EXPECT_EQ(buffer.scrollBottom(), 39);
    EXPECT_EQ(buffer.tabStops.size(), 60u);
    EXPECT_EQ(buffer.cols(), 60);
    EXPECT_EQ(buffer.rows(), 40);
}

TEST(BufferResizeTest, CursorAndSavedColumnAreClamped)
{
    auto buffer = makeBuffer(80, 24, 10);
    buffer->setX(79);
    buffer->savedX = 70;
    // The height stays the same, yet the scroll region is reset to start at row 0.
    buffer->setScrollTop(5);
    buffer->resize(40, 24);
    EXPECT_EQ(buffer->x(), 39);
    EXPECT_EQ(buffer->savedX, 39);
    EXPECT_EQ(buffer->scrollTop(), 0);
}

} // namespace
