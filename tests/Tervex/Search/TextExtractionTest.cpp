/*
 * Checks how a range of cells becomes copied text, and how a whole buffer becomes encoded bytes.
 * The first half writes cells straight into small buffers, which lets it set wrap flags and
 * cluster codes by hand; the second half feeds bytes to a terminal, so that parsing, cell storage
 * and extraction are tested together. Ranges have an exclusive end column. Copied text drops
 * unwritten cells at a row's end and joins wrapped rows, while the buffer dump writes a line break
 * after each row it keeps.
 */
#include "LinkTestSupport.h"

#include <Tervex/Search/LinkLookup.h>
#include <Tervex/Search/TextExtraction.h>
#include <Tervex/Terminal/Terminal.h>

#include <gtest/gtest.h>

using namespace tervex;
using namespace tervex::testing;

namespace {

class TextExtractionTest : public ::testing::Test {
protected:
    std::unique_ptr<Buffer> buffer = makeBuffer(10, 6, 0);
    TextExtraction extraction;

    std::string text(std::int64_t c1, std::int64_t r1, std::int64_t c2, std::int64_t r2)
    {
        return extraction.getText({c1, r1}, {c2, r2}, *buffer);
    }
};

// One row of the table below. The name becomes part of the test's name, so it has to be unique and
// made of letters and digits.
struct RangeCase {
    const char* name;
    Position start;
    Position end;
    std::string expected;
};

class TextExtractionRangeTable : public TextExtractionTest, public ::testing::WithParamInterface<RangeCase> {
protected:
    void SetUp() override
    {
        // Row 0 "hello", row 1 "world" (its own line), rows 2-3 one soft-wrapped word,
        // row 4 blank, row 5 "end  x" with an unwritten gap.
        writeRow(*buffer, 0, 0, "hello");
        writeRow(*buffer, 1, 0, "world");
        writeRow(*buffer, 2, 0, "abcdefghij");
        writeRow(*buffer, 3, 0, "klm");
        // The flag belongs on the continuation row, not on the row that overflowed; without it the
        // text would have a break between "j" and "k".
        buffer->lines()[3].setIsWrapped(true);
        writeRow(*buffer, 5, 0, "end");
        writeRow(*buffer, 5, 5, "x");
    }
};

TEST_P(TextExtractionRangeTable, GivesTheTextAUserCopies)
{
    const auto& c = GetParam();
    EXPECT_EQ(extraction.getText(c.start, c.end, *buffer), c.expected);
}

// The positions are column, then row. In the last case row 40 is brought back to row 5 while
// column 3 is kept, so the copy ends with "end" and leaves out the "x" in column 5.
INSTANTIATE_TEST_SUITE_P(TextExtraction, TextExtractionRangeTable,
    ::testing::Values(
        RangeCase{"EqualPositions", {2, 0}, {2, 0}, ""},
        RangeCase{"WithinOneRow", {1, 0}, {4, 0}, "ell"},
        RangeCase{"OneRowTrimmedAtItsLastCell", {1, 0}, {9, 0}, "ello"},
        RangeCase{"ReversedPositions", {4, 0}, {1, 0}, "ell"},
        RangeCase{"TwoLines", {0, 0}, {5, 1}, "hello\nworld"},
        RangeCase{"SoftWrapJoinsWithoutBreak", {0, 2}, {3, 3}, "abcdefghijklm"},
        RangeCase{"BlankRowGivesItsBreaks", {0, 3}, {3, 5}, "klm\n\nend"},
        RangeCase{"GapInsideARowIsASpace", {0, 5}, {10, 5}, "end  x"},
        RangeCase{"StartBeyondTheLastRow", {0, 9}, {0, 12}, ""},
        RangeCase{"EndBeyondTheLastRowKeepsItsColumn", {0, 1}, {3, 40}, "world\nabcdefghijklm\n\nend"}),
    [](const ::testing::TestParamInfo<RangeCase>& param) { return std::string(param.param.name); });

TEST_F(TextExtractionTest, BlankRowsAtTheEndAddNothing)
{
    writeRow(*buffer, 0, 0, "top");
    // The range reaches into row 4, but rows 1 to 4 hold nothing, so not even the break after
    // "top" is copied.
    EXPECT_EQ(text(0, 0, 5, 4), "top");
}

TEST_F(TextExtractionTest, TwoBlankRowsGiveThreeBreaks)
{
    writeRow(*buffer, 0, 0, "one");
    writeRow(*buffer, 3, 0, "two");
    // Rows 0, 1 and 2 each end in one break; row 3 is the last one selected and gets none.
    EXPECT_EQ(text(0, 0, 3, 3), "one\n\n\ntwo");
    auto lines = extraction.getSelectedLines({0, 0}, {3, 3}, *buffer);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].fragments, (std::vector<LineFragment>{{"one", 0, 0, 3}, LineFragment::newLine(0)}));
    EXPECT_EQ(lines[1].fragments, (std::vector<LineFragment>{{"", 1, 0, 0}, LineFragment::newLine(1)}));
    EXPECT_EQ(lines[3].fragments, (std::vector<LineFragment>{{"two", 3, 0, 3}}));
    // Three characters and the line break.
    EXPECT_EQ(lines[0].length, 4);
}

TEST_F(TextExtractionTest, WideAndClusteredCharactersComeOutOnce)
{
    writeWide(*buffer, 0, 0, U'文');
    writeRow(*buffer, 0, 2, "a");
    // A code above the largest rune has no character of its own; its text has to come from the
    // function given to the extraction below.
    buffer->lines()[0].set(3, CharData(CharData::defaultAttr, CharData::maxRune + 1)); // a stored cluster
    TextExtraction withClusters([](const CharData& cell) {
        return cell.code == CharData::maxRune + 1 ? std::string("e\u0301") : cell.getCharacter();
    });
    EXPECT_EQ(withClusters.getText({0, 0}, {5, 0}, *buffer), "文ae\u0301");
    auto lines = withClusters.getSelectedLines({0, 0}, {5, 0}, *buffer);
    // Counted in characters: the wide one, "a" and the cluster make 3, although they take up four
    // cells and the cluster alone is two code points.
    EXPECT_EQ(lines[0].fragments[0].length, 3);
}

TEST_F(TextExtractionTest, BufferAsDataDumpsEveryRow)
{
    auto small = makeBuffer(6, 3, 0);
    writeRow(*small, 0, 0, "ab");
    writeWide(*small, 1, 0, U'文');
    writeRow(*small, 1, 3, "c");
    small->lines()[2].set(0, CharData(CharData::defaultAttr, CharData::maxRune + 1));
    auto data = TextExtraction::getBufferAsData(*small);
    // The right half of the wide character and the unwritten cell come out as U+0000, the
    // stored cluster as a space.
    EXPECT_EQ(std::string(data.begin(), data.end()), std::string("ab\n\xE6\x96\x87\0\0c\n \n", 12));
}

TEST_F(TextExtractionTest, BufferAsDataLeavesOutRowsTheEncodingCannotHold)
{
    auto small = makeBuffer(6, 3, 0);
    writeRow(*small, 0, 0, "ab");
    writeWide(*small, 1, 0, U'文');
    writeRow(*small, 2, 0, "caf");
    small->lines()[2].set(3, CharData(CharData::defaultAttr, 0xE9));
    auto latin1 = TextExtraction::getBufferAsData(*small, "ISO-8859-1");
    // Row 1 is dropped whole, with its line break, because its wide character has no Latin-1 form;
    // the "é" of row 2 is one byte.
    EXPECT_EQ(std::string(latin1.begin(), latin1.end()), "ab\ncaf\xE9\n");
    // An unknown encoding gives no data at all, rather than a fallback encoding.
    EXPECT_TRUE(TextExtraction::getBufferAsData(*small, "no-such-encoding").empty());
}

} // namespace

namespace {

// Feeds the bytes to a terminal of this size without a delegate; the other options keep their
// defaults.
std::unique_ptr<Terminal> fedTerminal(std::int64_t cols, std::int64_t rows, std::string_view bytes)
{
    TerminalOptions options = TerminalOptions::defaultOptions();
    options.cols = cols;
    options.rows = rows;
    auto terminal = std::make_unique<Terminal>(nullptr, options);
    terminal->feed(bytes);
    return terminal;
}

TEST(TextExtractionOfATerminal, ClustersAndWideCharactersComeOutWhole)
{
    auto terminal = fedTerminal(20, 4, "\xE6\x96\x87\xE5\xAD\x97 e\xCC\x81x\r\n\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB!");
    EXPECT_EQ(getText(*terminal, {0, 0}, {20, 1}), "文字 e\u0301x\n👩\u200d💻!");
    EXPECT_EQ(getDisplayText(*terminal, {0, 0}, {20, 1}), getText(*terminal, {0, 0}, {20, 1}));
    auto lines = getSelectedLines(*terminal, {0, 0}, {20, 0}, bufferFromKind(*terminal, BufferKind::normal));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].fragments[0].length, 5); // 文, 字, blank, é, x
}

// Output's controls act or vanish: C1 controls written in UTF-8, DEL and the C0 controls
// never land in a cell, so copied text holds only what the screen shows.
TEST(TextExtractionOfATerminal, OutputsControlsNeverReachCopiedText)
{
    // The literal is split because a hex escape takes in all the hex digits after it: "\x9B"
    // joined to "b" would be read as one escape.
    auto terminal = fedTerminal(30, 2, "a\xC2\x9B"
                                       "b\xC2\x85"
                                       "c\x7F"
                                       "d\x15\x03\x1B"
                                       "e\xC2\x90"
                                       "f\xC2\x9C"
                                       "g\x0B"
                                       "h");
    const std::string copied = getDisplayText(*terminal, {0, 0}, {29, 1});
    for (unsigned char byte : copied)
        EXPECT_TRUE((byte >= 0x20 && byte != 0x7F) || byte == '\n') << ::testing::PrintToString(copied);
    // The byte test above cannot see these: both bytes of a C1 control in UTF-8 are above 0x7F, so
    // the pairs are searched for.
    EXPECT_EQ(copied.find("\xC2\x9B"), std::string::npos) << ::testing::PrintToString(copied);
    EXPECT_EQ(copied.find("\xC2\x85"), std::string::npos) << ::testing::PrintToString(copied);
    // Without this, an empty copy would pass the checks above.
    EXPECT_NE(copied.find('h'), std::string::npos) << ::testing::PrintToString(copied);
}

TEST(TextExtractionOfATerminal, BufferAsDataOfEachKind)
{
    auto terminal = fedTerminal(10, 2, "ab\r\ncd");
    auto active = getBufferAsData(*terminal);
    EXPECT_EQ(std::string(active.begin(), active.end()), "ab\ncd\n");
    EXPECT_EQ(getBufferAsData(*terminal, BufferKind::normal), active);
    // Compares addresses: the call has to give the terminal's own buffer, not an equal one.
    EXPECT_EQ(&bufferFromKind(*terminal, BufferKind::alt), terminal->altBuffer.get());
}

} // namespace
