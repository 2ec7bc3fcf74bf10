/*
 * Checks how wrapped rows are joined into one logical line with a character offset per row, and
 * how long such lines are kept. A test translates a row and stores the result itself, which works
 * only after the cache has been prepared. Time comes from a field the tests advance, so expiry
 * needs no waiting.
 */
#include "SelectionTestSupport.h"

#include <Tervex/Search/SearchLineCache.h>

#include <gtest/gtest.h>

using namespace tervex;
using namespace tervex::testing;

namespace {

class SearchLineCacheTest : public ::testing::Test {
protected:
    SelectionTerminal screen{10, 6, 100};
    double now = 1000;
    // The lambda reads the field at each call, so advancing `now` moves the cache's clock.
    SearchLineCache cache{screen.terminal, [this] { return now; }};

    SearchLineCache::Entry entry(std::int64_t row, bool trimRight = true)
    {
        return cache.translateBufferLineToStringWithWrap(row, trimRight);
    }
};

TEST_F(SearchLineCacheTest, JoinsSoftWrappedRowsAndTrimsOnlyTheLastOne)
{
    screen.terminal.feed("abc  fghijklm  pqrstu");
    auto joined = entry(0);
    EXPECT_EQ(joined.lineAsString, u"abc  fghijklm  pqrstu");
    EXPECT_EQ(joined.lineOffsets, (std::vector<std::int64_t>{0, 10, 20}));
    EXPECT_EQ(entry(0, false).lineAsString, u"abc  fghijklm  pqrstu         ") << "the last row untrimmed";
}

TEST_F(SearchLineCacheTest, ARowOnItsOwnAndRowsOutsideTheRing)
{
    screen.write(0, 2, "x y");
    auto single = entry(2);
    EXPECT_EQ(single.lineAsString, u"x y");
    EXPECT_EQ(single.lineOffsets, (std::vector<std::int64_t>{0}));
    EXPECT_EQ(entry(2, false).lineAsString, u"x y       ");
    for (std::int64_t row : {-1, 6, 1000}) {
        auto outside = entry(row);
        EXPECT_EQ(outside.lineAsString, u"");
        EXPECT_EQ(outside.lineOffsets, (std::vector<std::int64_t>{0}));
    }
}

TEST_F(SearchLineCacheTest, EmptyCellsInsideARowReadAsSpaces)
{
    screen.write(0, 1, "a");
    screen.write(4, 1, "b");
    EXPECT_EQ(entry(1).lineAsString, u"a   b");
}

TEST_F(SearchLineCacheTest, AWideCharacterMovedToTheNextRowLeavesNoGap)
{
    // Nine digits leave one cell, too few for the wide character. That cell stays empty and is
    // left out of the text, so row 1 starts at offset 9 rather than 10.
    screen.terminal.feed("123456789\u65e5x");
    auto joined = entry(0);
    EXPECT_EQ(joined.lineAsString, u"123456789\u65e5x");
    EXPECT_EQ(joined.lineOffsets, (std::vector<std::int64_t>{0, 9}));
}

TEST_F(SearchLineCacheTest, AWideCharacterEndingARowStaysInTheText)
{
    // Here the last cell is the right half of a character, not a gap: ten cells hold nine
    // characters.
    screen.terminal.feed("12345678\u65e5\u672c");
    auto joined = entry(0);
    EXPECT_EQ(joined.lineAsString, u"12345678\u65e5\u672c");
    EXPECT_EQ(joined.lineOffsets, (std::vector<std::int64_t>{0, 9}));
}

TEST_F(SearchLineCacheTest, OffsetsCountCharactersNotCodeUnits)
{
    // e with a combining acute accent and an emoji outside the basic plane, then a wrap.
    screen.terminal.feed("e\u0301\U0001F600abcdefgh");
    // Row 0 holds 1 + 2 + 7 cells in 1 + 1 + 7 = 9 characters, and h wraps. In UTF-16 the first
    // two characters take two units each, so character 2 begins at unit 4.
    auto joined = entry(0);
    EXPECT_EQ(joined.lineOffsets, (std::vector<std::int64_t>{0, 9}));
    EXPECT_EQ(joined.characterCount(), 10);
    EXPECT_EQ(joined.unitIndex(1), 2);
    EXPECT_EQ(joined.unitIndex(2), 4);
    EXPECT_EQ(joined.characterOffset(1), 0) << "inside the accented e";
    EXPECT_EQ(joined.characterOffsetRoundingUp(1), 1);
    EXPECT_EQ(joined.characterOffset(3), 1) << "inside the surrogate pair";
}

TEST_F(SearchLineCacheTest, KeepsEntriesWhilePreparedWithinTheTimeToLive)
{
    cache.initLinesCache();
    cache.setLineInCache(1, entry(1));
    now += 14.9;
    cache.initLinesCache();
    EXPECT_NE(cache.getLineFromCache(1), nullptr);
    now += 14.9;
    cache.initLinesCache();
    EXPECT_NE(cache.getLineFromCache(1), nullptr) << "the time runs from the last preparation";
    // The last preparation was at 1029.8; a gap of 15.0 is already too long, and preparing again
    // records the new time.
    now += 15.0;
    cache.initLinesCache();
    EXPECT_EQ(cache.getLineFromCache(1), nullptr);
    EXPECT_EQ(cache.lastAccessTimestamp(), now);
}

TEST_F(SearchLineCacheTest, StartsAfreshWhenTheRowCountChangesOrAfterInvalidation)
{
    cache.initLinesCache();
    cache.setLineInCache(1, entry(1));
    // A line feed on the last row pushes one row into the scrollback, so the buffer grows from 6
    // rows to 7 and the old slots are dropped.
    screen.terminal.feed("\x1b[6;1H\n");
    cache.initLinesCache();
    EXPECT_EQ(cache.slotCount(), 7u);
    EXPECT_EQ(cache.getLineFromCache(1), nullptr);

    cache.setLineInCache(1, entry(1));
    cache.invalidate();
    EXPECT_FALSE(cache.hasCache());
    EXPECT_EQ(cache.lastAccessTimestamp(), 0);
    cache.initLinesCache();
    EXPECT_EQ(cache.getLineFromCache(1), nullptr);
}

TEST_F(SearchLineCacheTest, StoresNothingWithoutASlot)
{
    // Before the first preparation there is no slot at all; afterwards slots 0 to 5 exist.
    cache.setLineInCache(0, entry(0));
    EXPECT_EQ(cache.getLineFromCache(0), nullptr);
    cache.initLinesCache();
    for (std::int64_t row : {-1, 6}) {
        cache.setLineInCache(row, entry(0));
        EXPECT_EQ(cache.getLineFromCache(row), nullptr);
    }
}

TEST_F(SearchLineCacheTest, ReadsTheAlternateScreenWhileItIsShown)
{
    screen.write(0, 0, "normal");
    screen.terminal.feed("\x1b[?1049h");
    screen.write(0, 0, "alt");
    cache.initLinesCache();
    EXPECT_EQ(cache.slotCount(), 6u);
    EXPECT_EQ(entry(0).lineAsString, u"alt");
}

} // namespace
