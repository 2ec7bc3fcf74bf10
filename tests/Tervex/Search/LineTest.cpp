/*
 * Checks how a line joined from text fragments maps character offsets back to the rows and columns
 * the fragments came from.
 */
#include <Tervex/Search/Line.h>

#include <gtest/gtest.h>

using namespace tervex;

namespace {

TEST(LineTest, AnEmptyLineHasNoStartAndNoFragment)
{
    Line line;
    EXPECT_EQ(line.toString(), "");
    EXPECT_FALSE(line.startLine());
    EXPECT_FALSE(line.startLocation());
    EXPECT_EQ(line.getFragmentIndex(0), -1);
    EXPECT_EQ(line.debugDescription(), "[]");
}

TEST(LineTest, FragmentsMapCharacterOffsetsBackToTheirRows)
{
    Line line;
    // Text, row, column and length, in that order.
    line.add({"ab", 4, 10, 2});
    line.add(LineFragment::newLine(4));
    EXPECT_EQ(line.length, 3);
    EXPECT_EQ(line.startLine(), 4);
    EXPECT_EQ(line.startLocation(), 10);
    EXPECT_EQ(line.toString(), "ab\n");
    EXPECT_EQ(line[1].location, -1);
    // Offsets outside the text are clamped: 3 and 100 give the last fragment, -5 the first.
    for (auto [offset, index] : {std::pair(0, 0), {1, 0}, {2, 1}, {3, 1}, {100, 1}, {-5, 0}})
        EXPECT_EQ(line.getFragmentIndex(offset), index) << "offset " << offset;
    EXPECT_EQ(line.debugDescription(), "2/3: [ab][\\n][");
}

// The length is a running total, so editing fragments directly leaves it stale.
TEST(LineTest, LengthIsKeptByAddAlone)
{
    Line line;
    line.add({std::nullopt, 0, 0, 5});
    EXPECT_EQ(line.length, 5);
    EXPECT_EQ(line.toString(), "");
    EXPECT_EQ(line.debugDescription(), "1/5: [][");
    line.fragments.clear();
    EXPECT_EQ(line.length, 5);
}

} // namespace
