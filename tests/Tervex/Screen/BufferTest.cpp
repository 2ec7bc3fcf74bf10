/*
 * Covers the Buffer as a whole: sizing its line ring, filling and clearing it, the resets, the
 * cells it hands out, and the count of lines that hold images. A constructed buffer has an empty
 * ring, and rows appear through fillViewportRows, by pushing, or by reading slots after the count
 * was raised. The image tests check that the running count stays right whichever way a row leaves
 * the ring, in places by comparing it with a full recount. The scrollback tests use line feeds to
 * move rows above the screen, then drop them and look at the offsets.
 */
#include "ScreenTestSupport.h"

#include <gtest/gtest.h>

using namespace tervex;
using tervex::testing::makeBuffer;
using tervex::testing::printAscii;
using tervex::testing::screenRowText;

namespace {

// The capacity is rows plus scrollback, 24 + 500 = 524. A scrollback of 0 and no scrollback both
// give 24 lines, but only the absent value turns hasScrollback off.
struct CapacityCase {
    std::optional<std::int64_t> scrollback;
    std::int64_t capacity;
    bool hasScrollback;
};

class BufferConstructionTest : public ::testing::TestWithParam<CapacityCase> { };

TEST_P(BufferConstructionTest, SizesTheRingFromRowsAndScrollback)
{
    const auto& c = GetParam();
    Buffer buffer(80, 24, 8, c.scrollback);
    EXPECT_EQ(buffer.lines().maxLength(), c.capacity);
    EXPECT_EQ(buffer.hasScrollback, c.hasScrollback);
    EXPECT_TRUE(buffer.lines().isEmpty());
    EXPECT_EQ(buffer.scrollBottom(), 23);
    EXPECT_EQ(buffer.marginRight(), 79);
    EXPECT_FALSE(buffer.hasAnyImages());
    EXPECT_EQ(buffer.totalLinesTrimmed(), 0);
    EXPECT_EQ(buffer.tabStops.size(), 80u);
}

INSTANTIATE_TEST_SUITE_P(Capacity, BufferConstructionTest,
    ::testing::Values(CapacityCase{500, 524, true}, CapacityCase{std::nullopt, 24, false}, CapacityCase{0, 24, true}));

TEST(BufferTest, NegativeScrollTopIsIgnored)
{
    Buffer buffer(80, 24, 8, 10);
    buffer.setScrollTop(5);
    buffer.setScrollTop(-1);
    EXPECT_EQ(buffer.scrollTop(), 5);
    // The offsets are stored as given, without a check against the ring, which is empty here and
    // has room for only 34 lines.
    buffer.setYBase(1000);
    buffer.setYDisp(3);
    EXPECT_EQ(buffer.yBase(), 1000);
    EXPECT_EQ(buffer.yDisp(), 3);
}

// Breaking these preconditions ends the process with the quoted message. Each statement runs in a
// child process, so the buffer here is unchanged for the next one.
TEST(BufferDeathTest, ScrollBeforeTheOwnerSetsItIsAProgrammingError)
{
    Buffer buffer(4, 2, 8, std::nullopt);
    EXPECT_DEATH(buffer.scroll(true), "This should be set after creating a buffer");
    EXPECT_DEATH(buffer.setX(-1), "negative cursor column");
    EXPECT_DEATH(buffer.setScrollBottom(-1), "negative scroll region bottom");
    EXPECT_DEATH(buffer.lines().setCount(3), "count can not be larger");
}

TEST(BufferTest, LinesReadFromEmptySlotsAreBlankWithTheBufferBidiState)
{
    BidiPresentationState rtl;
    rtl.fallbackDirection = BidiDirection::rightToLeft;
    Buffer buffer(10, 3, 8, 2, rtl);
    // Raising the count without pushing leaves slots that hold no row. Reading one has to produce
    // a blank row with the buffer's width, bidi state and ownership.
    buffer.lines().setCount(3);
    auto& line = buffer.lines()[1];
    EXPECT_EQ(line.count(), 10);
    EXPECT_FALSE(line.isWrapped());
    EXPECT_EQ(line.bidiState(), rtl);
    EXPECT_EQ(line.owningBuffer(), &buffer);
}

// The smallest image that can be attached. The tests count lines, so the pixel size does not
// matter and only the column is stored.
struct StubImage final : TerminalImage {
    std::int64_t pixelWidth() const override { return 1; }
    std::int64_t pixelHeight() const override { return 1; }
    std::int64_t col() const override { return column; }
    void setCol(std::int64_t c) override { column = c; }
    std::int64_t column = 0;
};

TEST(BufferImagesTest, CountsLinesNotImages)
{
    auto buffer = makeBuffer(10, 3, 0);
    buffer->attachImage(std::make_shared<StubImage>(), 1);
    buffer->attachImage(std::make_shared<StubImage>(), 1);
    EXPECT_EQ(buffer->linesWithImagesCount(), 1);
    buffer->clearImagesFromLine(2);
    EXPECT_EQ(buffer->linesWithImagesCount(), 1);
    buffer->clearImagesFromLine(1);
    EXPECT_EQ(buffer->linesWithImagesCount(), 0);
    EXPECT_FALSE(buffer->hasAnyImages());
}

TEST(BufferImagesTest, RecyclingOrPushingOutAnImageLineLowersTheCount)
{
    auto buffer = makeBuffer(10, 3, 0);
    buffer->attachImage(std::make_shared<StubImage>(), 0);
    // With no scrollback the three rows fill the ring, so recycling reuses the row at the front,
    // which holds the image. Its new life as a blank row must not keep the count up.
    buffer->lines().recycle(CharData::defaultAttr);
    EXPECT_EQ(buffer->linesWithImagesCount(), 0);

    buffer->attachImage(std::make_shared<StubImage>(), 0);
    ASSERT_TRUE(buffer->lines().isFull());
    // Pushing into a full ring drops row 0, and the image line goes with it.
    buffer->lines().push(buffer->getBlankLine(CharData::defaultAttr));
    EXPECT_EQ(buffer->linesWithImagesCount(), 0);
    EXPECT_FALSE(buffer->hasAnyImages());
}

TEST(BufferImagesTest, SplicingIntoAFullRingLowersTheCountForTheDroppedRow)
{
    auto buffer = makeBuffer(10, 3, 0);
    buffer->attachImage(std::make_shared<StubImage>(), 0);
    buffer->attachImage(std::make_shared<StubImage>(), 2);
    // Inserting before row 2 pushes row 0 out of the full ring. Its image line leaves the count,
    // while the image on the old row 2 stays, so 2 becomes 1.
    buffer->lines().splice(2, 0, {buffer->getBlankLine(CharData::defaultAttr)}, nullptr);
    EXPECT_EQ(buffer->linesWithImagesCount(), 1);
    // A recount from the rows must agree with the count that was kept up step by step.
    buffer->recalculateLinesWithImagesCount();
    EXPECT_EQ(buffer->linesWithImagesCount(), 1);
}

// A line feed at the bottom of a scroll region above the last row splices a row into a full
// ring: only the row it pushes off is looked at, however much scrollback the ring holds.
TEST(BufferImagesTest, SplicingIntoAFullRingLooksOnlyAtTheRowsItDrops)
{
    auto buffer = makeBuffer(10, 24, 10000);
    auto& lines = buffer->lines();
    while (!lines.isFull())
        lines.push(buffer->getBlankLine(CharData::defaultAttr));
    // This image is near the front and drops out with the second splice. The one on the last row
    // stays, because rows are inserted above it.
    buffer->attachImage(std::make_shared<StubImage>(), 1);
    buffer->attachImage(std::make_shared<StubImage>(), lines.count() - 1);
    const std::int64_t before = lines.droppedRowsExamined();
    for (int i = 0; i < 100; ++i)
        lines.splice(lines.count() - 4, 0, {buffer->getBlankLine(CharData::defaultAttr)}, nullptr);
    // One row falls off for each of the 100 splices, so 100 examined rows means that none of the
    // other rows, over 10000 of them, was looked at.
    EXPECT_EQ(lines.droppedRowsExamined() - before, 100);
    EXPECT_EQ(buffer->linesWithImagesCount(), 1);
    buffer->recalculateLinesWithImagesCount();
    EXPECT_EQ(buffer->linesWithImagesCount(), 1);
}

TEST(BufferImagesTest, TrimmingScrollbackKeepsTheCountTrue)
{
    auto buffer = makeBuffer(10, 3, 10);
    // Ten line feeds on three rows: two bring the cursor to the bottom and eight scroll, so row 0
    // is now scrollback and yBase() is the first row of the screen.
    for (int i = 0; i < 5; ++i)
        tervex::testing::newLine(*buffer), tervex::testing::newLine(*buffer);
    buffer->attachImage(std::make_shared<StubImage>(), 0);
    buffer->attachImage(std::make_shared<StubImage>(), buffer->yBase());
    buffer->clearScrollback();
    EXPECT_EQ(buffer->linesWithImagesCount(), 1);
}

// The rows a clear keeps for the next fill hold no image: an alternate screen left with a
// picture on it lets the picture go.
TEST(BufferImagesTest, ClearLetsGoOfTheImagesOnItsRows)
{
    auto buffer = makeBuffer(10, 3, 0);
    auto image = std::make_shared<StubImage>();
    buffer->attachImage(image, 1);
    // After the local reference is dropped, only the buffer can keep the image alive, so the weak
    // pointer shows whether clear() released it.
    const std::weak_ptr<StubImage> held = image;
    image.reset();
    buffer->clear();
    EXPECT_TRUE(held.expired());
    buffer->fillViewportRows();
    EXPECT_FALSE(buffer->hasAnyImages());
}

TEST(BufferTest, FillViewportRowsOnlyFillsAnEmptyRing)
{
    Buffer buffer(80, 24, 8, 100);
    Attribute red(Attribute::Color::ansi256(1), Attribute::Color::defaultColor(), {});
    buffer.fillViewportRows(red);
    ASSERT_EQ(buffer.lines().count(), 24);
    EXPECT_FALSE(buffer.lines()[23].isWrapped());
    EXPECT_EQ(buffer.lines()[23][0].attribute, red);
    // The ring already holds rows, so this second call must add none.
    buffer.fillViewportRows();
    EXPECT_EQ(buffer.lines().count(), 24);
}

// The ring, cursor, scroll region, margins and prompt state go back to their starting values, but
// the tab stops do not: the stop cleared at 8 stays cleared. Unlike clearSemanticPromptGroup(),
// this also sets the active group id back to 0.
TEST(BufferTest, ClearEmptiesTheRingAndKeepsTabStops)
{
    auto buffer = makeBuffer(80, 24, 100);
    buffer->setX(5);
    buffer->setScrollTop(3);
    buffer->setMarginLeft(4);
    buffer->tabClear(8);
    buffer->semanticInput = SemanticInputState::armed;
    buffer->beginSemanticPromptGroup(2);
    buffer->clear();
    EXPECT_EQ(buffer->lines().count(), 0);
    EXPECT_EQ(buffer->x(), 0);
    EXPECT_EQ(buffer->y(), 0);
    EXPECT_EQ(buffer->scrollTop(), 0);
    EXPECT_EQ(buffer->scrollBottom(), 23);
    EXPECT_EQ(buffer->marginLeft(), 0);
    EXPECT_EQ(buffer->marginRight(), 79);
    EXPECT_FALSE(buffer->tabStops[8]);
    EXPECT_TRUE(buffer->tabStops[16]);
    EXPECT_EQ(buffer->semanticInput, SemanticInputState::idle);
    EXPECT_EQ(buffer->activeSemanticGroupID, 0u);
    EXPECT_FALSE(buffer->hasSemanticPromptGroup());
}

TEST(BufferTest, SoftResetTouchesOnlyTheSavedStateAndMargins)
{
    auto buffer = makeBuffer(80, 24, 100);
    // The buffer stores only a pointer to the table, so the table has to outlive the buffer's use
    // of it.
    static const CharsetTranslation table{{0x41, "x"}};
    buffer->savedCharset = &table;
    buffer->savedX = 4;
    buffer->savedWraparound = true;
    buffer->setMarginLeft(3);
    buffer->setMarginRight(9);
    buffer->setX(7);
    buffer->softReset();
    EXPECT_EQ(buffer->savedCharset, nullptr);
    EXPECT_EQ(buffer->savedX, 0);
    EXPECT_FALSE(buffer->savedWraparound);
    EXPECT_EQ(buffer->marginLeft(), 0);
    EXPECT_EQ(buffer->marginRight(), 79);
    // The live cursor is not part of the saved state and stays where it was.
    EXPECT_EQ(buffer->x(), 7);
}

TEST(BufferTest, CorrectBufferLength)
{
    Buffer none(80, 24, 8, std::nullopt);
    EXPECT_EQ(none.getCorrectBufferLength(24), 24);
    Buffer some(80, 24, 8, 1000);
    EXPECT_EQ(some.getCorrectBufferLength(24), 1024);
    Buffer huge(2, 2, 8, 0);
    // Set on the finished buffer, whose ring stays at two rows, so no huge ring is needed for the
    // test. 2147483640 + 24 would pass the largest 32-bit signed value, and the result is capped
    // at 2147483647.
    huge.scrollback = 2147483640;
    EXPECT_EQ(huge.getCorrectBufferLength(24), 2147483647);
}

// The cell is a space of width 1 in the given colours. Bold is dropped, so erased cells carry no
// text style.
TEST(BufferTest, NullCellKeepsOnlyColours)
{
    Buffer buffer(80, 24, 8, std::nullopt);
    Attribute boldRedOnBlue(Attribute::Color::ansi256(1), Attribute::Color::ansi256(4), CharacterStyle::bold);
    const CharData cell = buffer.getNullCell(boldRedOnBlue);
    EXPECT_EQ(cell.code, 32);
    EXPECT_EQ(cell.width, 1);
    EXPECT_EQ(cell.attribute.fg, Attribute::Color::ansi256(1));
    EXPECT_EQ(cell.attribute.bg, Attribute::Color::ansi256(4));
    EXPECT_EQ(cell.attribute.style, CharacterStyle());
    EXPECT_EQ(buffer.getNullCell().attribute, Attribute::empty());
}

TEST(BufferTest, GetCharOutsideTheLineIsTheNullCell)
{
    auto buffer = makeBuffer(10, 3, 0);
    printAscii(*buffer, "ab");
    EXPECT_EQ(buffer->getChar(Position(1, 0)).code, 'b');
    EXPECT_EQ(buffer->getChar(Position(-1, 0)), CharData::Null);
    // Column 10 is one past the last of ten; like -1, it yields the null cell instead of an access
    // outside the row.
    EXPECT_EQ(buffer->getChar(Position(10, 0)), CharData::Null);
}

// Of the 123 line feeds, 23 bring the cursor to the last row and 100 scroll, which gives yBase 100
// and 124 lines. Clearing leaves the 24 on screen, and clearing again finds nothing to drop.
TEST(BufferTest, ClearScrollbackDropsLinesAboveTheScreen)
{
    auto buffer = makeBuffer(10, 24, 1000);
    for (int i = 0; i < 100; ++i)
        tervex::testing::newLine(*buffer);
    for (int i = 0; i < 23; ++i)
        tervex::testing::newLine(*buffer);
    ASSERT_EQ(buffer->yBase(), 100);
    buffer->savedY = 17;
    buffer->clearScrollback();
    EXPECT_EQ(buffer->yBase(), 0);
    EXPECT_EQ(buffer->yDisp(), 0);
    EXPECT_EQ(buffer->savedY, 17); // a screen row: the cursor 1049 saved comes back where it was
    EXPECT_EQ(buffer->lines().count(), 24);
    buffer->clearScrollback();
    EXPECT_EQ(buffer->lines().count(), 24);
}

// 1023 line feeds are 23 to reach the bottom and 1000 that scroll, which fills the ring of 1024
// lines. Removing the history keeps the 24 screen rows and moves yBase to 0. Asking for 50 lines
// later raises the capacity to 74 but brings no dropped rows back.
TEST(BufferTest, ChangeHistorySizeToNoneDropsTheScrollback)
{
    auto buffer = makeBuffer(10, 24, 1000);
    for (int i = 0; i < 1023; ++i)
        tervex::testing::newLine(*buffer);
    ASSERT_EQ(buffer->lines().count(), 1024);
    ASSERT_EQ(buffer->yBase(), 1000);
    buffer->changeHistorySize(std::nullopt);
    EXPECT_EQ(buffer->lines().count(), 24);
    EXPECT_EQ(buffer->yBase(), 0);
    EXPECT_EQ(buffer->lines().maxLength(), 24);
    EXPECT_FALSE(buffer->hasScrollback);
    buffer->changeHistorySize(50);
    EXPECT_EQ(buffer->lines().maxLength(), 74);
    EXPECT_EQ(buffer->lines().count(), 24);
}

} // namespace
