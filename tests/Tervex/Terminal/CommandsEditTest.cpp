#include "CommandsTestSupport.h"
#include "Tervex/AllocationCounter.h"

#include <gtest/gtest.h>

#include <Tervex/Search/SelectionService.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

using namespace tervex;
using tervex::testing::CommandTerminal;
using tervex::testing::screenDump;

namespace {

// Rows 0..n-1 hold "r0", "r1", ... so moves are easy to read back.
void numberRows(CommandTerminal& t, int n)
{
    for (int r = 0; r < n; ++r)
        t.feed("\x1b[" + std::to_string(r + 1) + ";1Hr" + std::to_string(r));
}

std::vector<std::string> rows(CommandTerminal& t, int from, int to)
{
    std::vector<std::string> out;
    for (int r = from; r <= to; ++r)
        out.push_back(t.row(r));
    return out;
}

// A scroll between the side margins 4 and 15 of the region 2 to 8: the cursor move before it, the
// sequence, how far the cells move, which way, the cell the rows it leaves take, and the first
// row it moves (from 0).
struct MarginScroll {
    const char* name;
    const char* setup;
    std::string step;
    int n;
    bool up;
    CharData blank;
    int top = 1;
};

std::vector<MarginScroll> marginScrolls()
{
    const CharData space(CharData::defaultAttr, ' ', 1);
    const CharData empty(CharData::defaultAttr);
    return {
        {"line feed", "\x1b[8;5H", "\n", 1, true, space},
        {"index", "\x1b[8;5H", "\x1b"
                               "D",
            1, true, space},
        {"reverse index", "\x1b[2;5H", "\x1b"
                                       "M",
            1, false, empty},
        {"scroll up", "\x1b[4H", "\x1b[3S", 3, true, empty},
        {"scroll down", "\x1b[4H", "\x1b[2T", 2, false, empty},
        {"scroll past the region", "\x1b[4H", "\x1b[30S", 7, true, empty},
        {"delete lines", "\x1b[2;5H", "\x1b[2M", 2, true, empty},
        {"insert lines", "\x1b[2;5H", "\x1b[4L", 4, false, empty},
        // Six rows moved by two or three: the rows trade blocks in two or three turns.
        {"delete lines below the region's top", "\x1b[3;5H", "\x1b[2M", 2, true, empty, 2},
        {"insert lines below the region's top", "\x1b[3;5H", "\x1b[3L", 3, false, empty, 2},
    };
}

} // namespace

TEST(CommandsErase, EraseInDisplayAndLine)
{
    struct Case {
        std::string sequence;
        std::vector<std::string> expected; // rows 0..2 after "abcdef" on each
    } cases[] = {
        {"\x1b[2;3H\x1b[J", {"abcdef", "ab", ""}},
        {"\x1b[2;3H\x1b[?J", {"abcdef", "ab", ""}},
        {"\x1b[2;3H\x1b[1J", {"", "   def", "abcdef"}},
        {"\x1b[2;3H\x1b[2J", {"", "", ""}},
        {"\x1b[2;3H\x1b[4J", {"abcdef", "abcdef", "abcdef"}},
        {"\x1b[2;3H\x1b[K", {"abcdef", "ab", "abcdef"}},
        {"\x1b[2;3H\x1b[?1K", {"abcdef", "   def", "abcdef"}},
        {"\x1b[2;3H\x1b[2K", {"abcdef", "", "abcdef"}},
        {"\x1b[2;3H\x1b[9K", {"abcdef", "abcdef", "abcdef"}},
        {"\x1b[2;3H\x1b[X", {"abcdef", "ab def", "abcdef"}},
        {"\x1b[2;3H\x1b[0X", {"abcdef", "ab def", "abcdef"}},
        {"\x1b[2;3H\x1b[500X", {"abcdef", "ab", "abcdef"}},
    };
    for (const auto& c : cases) {
        CommandTerminal t(10, 3);
        t.feed("abcdef\r\nabcdef\r\nabcdef").feed(c.sequence);
        EXPECT_EQ(rows(t, 0, 2), c.expected) << ::testing::PrintToString(c.sequence);
        EXPECT_EQ(t.cursor(), std::make_pair(std::int64_t(2), std::int64_t(1)));
    }
}

TEST(CommandsErase, EraseUsesTheBackgroundAndBreaksWraps)
{
    CommandTerminal t(10, 4);
    t.feed(std::string(25, 'x'));
    ASSERT_TRUE(t.line(1).isWrapped());
    t.feed("\x1b[2;5H\x1b[44m\x1b[J");
    EXPECT_TRUE(t.line(1).isWrapped()) << "a partial erase keeps the soft wrap";
    EXPECT_EQ(t.cell(6, 1).attribute.bg, Attribute::Color::ansi256(4));
    EXPECT_EQ(t.cell(6, 1).code, 0);
    t.feed("\x1b[2;1H\x1b[J");
    EXPECT_FALSE(t.line(1).isWrapped());

    CommandTerminal above(10, 4);
    above.feed(std::string(25, 'x')).feed("\x1b[1;10H\x1b[1J");
    EXPECT_FALSE(above.line(1).isWrapped()) << "the row below a fully erased row starts afresh";
}

TEST(CommandsErase, PendingWrapErasesNothingOnTheCursorRow)
{
    CommandTerminal t(10, 3);
    t.feed("abcdefghij");
    ASSERT_EQ(t.cursor().first, 10);
    t.feed("\x1b[K\x1b[X");
    EXPECT_EQ(t.row(0), "abcdefghij");
}

TEST(CommandsErase, EraseScrollbackKeepsTheScreen)
{
    CommandTerminal t(10, 3, 100);
    for (int i = 0; i < 10; ++i)
        t.feed("line" + std::to_string(i) + "\r\n");
    auto& b = *t.terminal.buffer;
    ASSERT_GT(b.yBase(), 0);
    auto screen = rows(t, 0, 2);
    t.feed("\x1b[3J");
    EXPECT_EQ(b.lines().count(), 3);
    EXPECT_EQ(b.yBase(), 0);
    EXPECT_EQ(b.yDisp(), 0);
    EXPECT_EQ(rows(t, 0, 2), screen);
}

TEST(CommandsErase, EraseCharsMarksTheCursorRow)
{
    CommandTerminal t(10, 5);
    t.feed("\x1b[3;2Habc");
    t.terminal.clearUpdateRange();
    t.feed("\x1b[3;1H\x1b[2X");
    EXPECT_EQ(t.terminal.getUpdateRange(), std::make_optional(std::pair<std::int64_t, std::int64_t>(2, 2)));
}

TEST(CommandsInsertDelete, Characters)
{
    struct Case {
        std::string sequence;
        std::string expected;
    } cases[] = {
        {"\x1b[1;3H\x1b[2@", "ab  cdefgh"},
        {"\x1b[1;3H\x1b[@", "ab cdefghi"},
        {"\x1b[1;3H\x1b[0@", "ab cdefghi"},
        {"\x1b[1;3H\x1b[500@", "ab"},
        {"\x1b[1;3H\x1b[2P", "abefghij"},
        {"\x1b[1;3H\x1b[500P", "ab"},
        {"\x1b[?69h\x1b[3;6s\x1b[1;4H\x1b[@", "abc deghij"},
        {"\x1b[?69h\x1b[3;6s\x1b[1;4H\x1b[9P", "abc   ghij"},
        {"\x1b[?69h\x1b[3;6s\x1b[1;8H\x1b[@", "abcdefghij"},
        {"\x1b[1;10Hj\x1b[@\x1b[P", "abcdefghij"},
    };
    for (const auto& c : cases) {
        CommandTerminal t(10, 3);
        t.feed("abcdefghij").feed(c.sequence);
        EXPECT_EQ(t.row(0), c.expected) << ::testing::PrintToString(c.sequence);
    }
}

TEST(CommandsInsertDelete, LinesInsideTheScrollRegion)
{
    CommandTerminal t(10, 12);
    numberRows(t, 12);
    t.feed("\x1b[5;10r\x1b[7;1H\x1b[2L");
    EXPECT_EQ(rows(t, 4, 10), (std::vector<std::string>{"r4", "r5", "", "", "r6", "r7", "r10"}));

    CommandTerminal d(10, 12);
    numberRows(d, 12);
    d.feed("\x1b[5;10r\x1b[7;1H\x1b[2M");
    EXPECT_EQ(rows(d, 4, 10), (std::vector<std::string>{"r4", "r5", "r8", "r9", "", "", "r10"}));

    CommandTerminal outside(10, 12);
    numberRows(outside, 12);
    outside.feed("\x1b[5;10r\x1b[2;1H\x1b[L\x1b[M");
    EXPECT_EQ(rows(outside, 0, 11), rows(outside, 0, 11));
    EXPECT_EQ(outside.row(1), "r1");

    CommandTerminal many(10, 12);
    numberRows(many, 12);
    many.feed("\x1b[5;10r\x1b[7;1H\x1b[100L");
    EXPECT_EQ(rows(many, 5, 10), (std::vector<std::string>{"r5", "", "", "", "", "r10"}));
}

TEST(CommandsInsertDelete, ColumnRestrictedLines)
{
    CommandTerminal t(12, 6);
    for (int r = 0; r < 6; ++r)
        t.feed("\x1b[" + std::to_string(r + 1) + ";1H" + std::string(12, char('a' + r)));
    t.feed("\x1b[?69h\x1b[3;6s\x1b[2;5r\x1b[3;4H\x1b[L");
    EXPECT_EQ(rows(t, 0, 5), (std::vector<std::string>{"aaaaaaaaaaaa", "bbbbbbbbbbbb", "cc    cccccc", "ddccccdddddd", "eeddddeeeeee", "ffffffffffff"}));
}

TEST(CommandsInsertDelete, ColumnsAcrossTheRegion)
{
    CommandTerminal t(10, 4);
    for (int r = 0; r < 4; ++r)
        t.feed("\x1b[" + std::to_string(r + 1) + ";1Habcdefghij");
    t.feed("\x1b[2;3r\x1b[4;3H\x1b[2'}");
    EXPECT_EQ(rows(t, 0, 3), (std::vector<std::string>{"abcdefghij", "ab  cdefgh", "ab  cdefgh", "abcdefghij"}));
    t.feed("\x1b[2'~");
    EXPECT_EQ(t.row(1), "ab  cdefgh") << "the cursor row lies outside the region";
    t.feed("\x1b[2;3H\x1b[2~");
    EXPECT_EQ(rows(t, 1, 2), (std::vector<std::string>{"abcdefgh", "abcdefgh"}));

    ::testing::internal::CaptureStdout();
    t.terminal.silentLog = false;
    t.feed("\x1b[1;2#}");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Info: CSI # } not implemented- XTPOPSGR with [1, 2]\n");
}

// IND advances like a line feed: it scrolls the region only from its bottom row.
TEST(CommandsScroll, IndexMovesLikeALineFeedAroundTheScrollRegion)
{
    struct Case {
        const char* name;
        const char* advance;
    };
    for (const Case& c : {Case{"IND", "\x1b"
                                      "D"},
             Case{"LF", "\n"}}) {
        SCOPED_TRACE(c.name);
        CommandTerminal t(10, 12);
        numberRows(t, 12);
        t.feed(std::string("\x1b[3;6r\x1b[9;1H") + c.advance);
        EXPECT_EQ(t.cursor(), std::make_pair(std::int64_t(0), std::int64_t(9))) << "below the region it moves down";
        EXPECT_EQ(rows(t, 2, 6), (std::vector<std::string>{"r2", "r3", "r4", "r5", "r6"})) << "the region stays";
        t.feed(std::string("\x1b[12;1H") + c.advance);
        EXPECT_EQ(t.cursor(), std::make_pair(std::int64_t(0), std::int64_t(11))) << "on the last row it stays";
        t.feed(std::string("\x1b[6;1H") + c.advance);
        EXPECT_EQ(rows(t, 2, 6), (std::vector<std::string>{"r3", "r4", "r5", "", "r6"}))
            << "from the region's bottom it scrolls the region";
        EXPECT_EQ(t.cursor(), std::make_pair(std::int64_t(0), std::int64_t(5)));
    }
}

TEST(CommandsScroll, UpDownAndReverseIndex)
{
    CommandTerminal t(10, 12);
    numberRows(t, 12);
    t.feed("\x1b[5;10r\x1b[2T");
    EXPECT_EQ(rows(t, 4, 10), (std::vector<std::string>{"", "", "r4", "r5", "r6", "r7", "r10"}));
    t.feed("\x1b[2S");
    EXPECT_EQ(rows(t, 4, 10), (std::vector<std::string>{"r4", "r5", "r6", "r7", "", "", "r10"}));

    CommandTerminal ri(10, 12);
    numberRows(ri, 12);
    ri.feed("\x1b[5;10r\x1b[5;3H\x1b[41m\x1b"
            "M");
    EXPECT_EQ(rows(ri, 4, 10), (std::vector<std::string>{"", "r4", "r5", "r6", "r7", "r8", "r10"}));
    EXPECT_EQ(ri.cell(0, 4).attribute.bg, Attribute::Color::ansi256(1)) << "reverse index fills with the erase attribute";
    EXPECT_EQ(ri.cursor(), std::make_pair(std::int64_t(2), std::int64_t(4)));
    ri.feed("\x1b[2;1H\x1b"
            "M\x1b"
            "M");
    EXPECT_EQ(ri.cursor(), std::make_pair(std::int64_t(0), std::int64_t(0)));
}

TEST(CommandsScroll, ScrollFillsWithTheDefaultAttributeAndKeepsScrollback)
{
    CommandTerminal t(10, 4, 100);
    t.feed("a\r\nb\r\nc\r\nd\x1b[44m\x1b[S");
    EXPECT_EQ(t.terminal.buffer->yBase(), 0);
    EXPECT_EQ(t.row(0), "b");
    EXPECT_EQ(t.cell(0, 3).attribute, CharData::defaultAttr);
    t.feed("\x1b[100S");
    EXPECT_EQ(rows(t, 0, 3), (std::vector<std::string>{"", "", "", ""}));

    CommandTerminal spd(10, 4);
    spd.feed("a\r\nb\x1b[2 S");
    EXPECT_EQ(spd.row(0), "a") << "CSI Ps SP S is SPD";
    EXPECT_EQ(spd.terminal.currentBidiState.fallbackDirection, BidiDirection::leftToRight);
}

// Numbered rows, some wrapped and with attributes, to see where each one goes.
std::string numberedScreen(int rows)
{
    std::string text;
    for (int i = 0; i < rows; ++i)
        text += (i % 3 ? "\x1b[0m" : "\x1b[4" + std::to_string(i % 8) + "m") + std::string(i % 5 == 0 ? 14 : 6, char('a' + i)) + (i + 1 < rows ? "\r\n" : "");
    return text;
}

// A shift of n rows leaves the screen that n shifts of one leave, inside a scroll region and
// inside left and right margins, for counts up to past the region.
TEST(CommandsScroll, ShiftsByACountMatchOneRowShiftsRepeated)
{
    const std::vector<std::string> setups = {"", "\x1b[3;7r\x1b[5H", "\x1b[?69h\x1b[3;8s\x1b[2;6r\x1b[4;4H"};
    for (const std::string& setup : setups) {
        for (char final : {'L', 'M', 'S', 'T'}) {
            for (int n : {1, 2, 4, 5, 6, 9}) {
                auto run = [&](bool oneAtATime) {
                    CommandTerminal t(10, 8, 20);
                    t.feed(numberedScreen(12) + setup);
                    if (oneAtATime)
                        for (int i = 0; i < n; ++i)
                            t.feed(std::string("\x1b[") + final);
                    else
                        t.feed("\x1b[" + std::to_string(n) + final);
                    return screenDump(t.terminal);
                };
                EXPECT_EQ(run(true), run(false)) << ::testing::PrintToString(setup) << " " << final << " " << n;
            }
        }
    }
}

// Shifting the rows by a huge count costs what shifting the whole region costs: the rows that
// leave come back as the blank ones, and between margins nothing is allocated at all.
TEST(CommandsScroll, HugeShiftsAllocateNoRows)
{
    for (const std::string margins : {"", "\x1b[?69h\x1b[2;70s"}) {
        for (const char* sequence : {"\x1b[65535L", "\x1b[65535M", "\x1b[65535S", "\x1b[65535T"}) {
            CommandTerminal t(80, 24, 100);
            t.feed(numberedScreen(24) + margins + "\x1b[5H");
            t.feed(sequence); // rows made on first read come into being here
            t.feed(numberedScreen(24) + "\x1b[5H");
            const std::size_t before = tervex::testing::allocationCount();
            t.feed(sequence);
            EXPECT_LE(tervex::testing::allocationCount() - before, 2u) << ::testing::PrintToString(margins + sequence);
        }
    }
}

// Line feeds at the bottom of a scroll region and reverse indexes at its top move the region's
// rows as SU and SD do, and the row that leaves comes back as the blank one: none is allocated.
TEST(CommandsScroll, RegionLineFeedsMatchShiftsAndAllocateNoRows)
{
    struct Case {
        const char* name;
        const char* setup;
        const char* step;
        char shift;
    };
    const Case cases[] = {
        {"line feed", "\x1b[3;7r\x1b[7H", "\n", 'S'},
        {"index", "\x1b[3;7r\x1b[7H", "\x1b"
                                      "D",
            'S'},
        {"next line", "\x1b[3;7r\x1b[7H", "\x1b"
                                          "E",
            'S'},
        {"reverse index", "\x1b[3;7r\x1b[3H", "\x1b"
                                              "M",
            'T'},
    };
    for (const Case& c : cases) {
        for (int n : {1, 3, 5, 9}) {
            CommandTerminal stepped(10, 8, 20);
            CommandTerminal shifted(10, 8, 20);
            stepped.feed(numberedScreen(12) + c.setup);
            shifted.feed(numberedScreen(12) + c.setup + "\x1b[" + std::to_string(n) + c.shift);
            for (int i = 0; i < n; ++i)
                stepped.feed(c.step);
            EXPECT_EQ(screenDump(stepped.terminal), screenDump(shifted.terminal)) << c.name << " " << n;
        }
        CommandTerminal t(80, 24, 100);
        t.feed(numberedScreen(24) + c.setup);
        t.feed(c.step); // rows made on first read come into being here
        std::string steps;
        for (int i = 0; i < 400; ++i)
            steps += c.step;
        t.recorder.scrolls.reserve(t.recorder.scrolls.size() + 400); // the recorder's own list
        const std::size_t before = tervex::testing::allocationCount();
        t.feed(steps);
        EXPECT_LE(tervex::testing::allocationCount() - before, 2u) << c.name;
    }
}

// Every scroll between side margins moves the cells inside them as a plain copy, cell by cell,
// would: the rows inside the region take the cells `n` rows below (or above), those left over
// take the blank, and the cells outside the margins and the rows outside the region stay. The
// screen holds coloured text, wide cells across a margin, wrapped rows, marks and never-written
// rows; each scroll runs with a shown selection and without, and once more after a scroll between
// the margins and then rows moved otherwise (lines inserted across the whole width, a line feed
// into the history), whose rows the scroll must find again.
TEST(CommandsScroll, ScrollsBetweenMarginsMoveTheCellsAsAPlainCopy)
{
    const std::vector<MarginScroll> cases = marginScrolls();
    const std::string screen = "\x1b[31mred text \x1b[m\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad wide\r\n"
                               "\x1b]133;A\x07prompt$ \x1b]133;B\x07"
                               "a line long enough to wrap onto the row below it\r\n"
                               "\r\n\xe4\xb8\xad\xe4\xb8\xad edge\x1b[7;9H\x1b[44m  \x1b[m\x1b[8;1Hlast";
    const std::string movedRows = "\x1b[4H\x1b[S\x1b[s\x1b[3H\x1b[2L\x1b[r\x1b[9H\n\x1b[2;8r\x1b[4;15s";
    for (const std::string& earlier : {std::string(), movedRows})
        for (bool selected : {false, true}) {
            for (const MarginScroll& c : cases) {
                CommandTerminal t(20, 9, 10);
                t.feed(screen + "\x1b[?69h\x1b[4;15s\x1b[2;8r" + earlier + c.setup);
                std::unique_ptr<SelectionService> selection;
                if (selected) {
                    selection = std::make_unique<SelectionService>(t.terminal);
                    selection->setSelection(Position(0, 3), Position(5, 5));
                }
                std::vector<std::vector<CharData>> before;
                for (int r = 0; r < 9; ++r)
                    before.push_back(t.line(r).getData());
                t.feed(c.step);
                for (int r = 0; r < 9; ++r) {
                    std::vector<CharData> expected = before[std::size_t(r)];
                    if (r >= c.top && r <= 7) {
                        const int from = c.up ? r + c.n : r - c.n;
                        for (int col = 3; col <= 14; ++col)
                            expected[std::size_t(col)] = from >= c.top && from <= 7 ? before[std::size_t(from)][std::size_t(col)] : c.blank;
                    }
                    EXPECT_EQ(t.line(r).getData(), expected)
                        << c.name << (selected ? ", selected" : "") << (earlier.empty() ? "" : ", rows moved") << ", row " << r;
                }
            }
        }
}

// Scrolls between margins over rows that hold their cells alike (written out to the same column,
// the same blank tail) trade the rows' blocks, which must still read as a plain copy of the cells
// between the margins: wide characters straddling a margin, linked cells, tails that start
// between the margins, wrapped rows, and a row held otherwise among them (never written, packed).
TEST(CommandsScroll, ScrollsBetweenMarginsOverRowsAlikeMoveTheCellsAsAPlainCopy)
{
    struct Screen {
        const char* name;
        std::string text;
        // Rows written out whole, or only up to their tails.
        bool whole;
        // Whether the region's rows trade blocks, which then move with the cells.
        bool trades;
    };
    // Wide characters over columns 3-4 and 15-16, across both margins (columns 4 to 15), and a
    // linked digit between them; row `skipped` is left never written.
    const auto wideEdges = [](int skipped) {
        std::string text;
        for (int r = 1; r <= 9; ++r) {
            if (r == skipped)
                continue;
            const std::string row = std::to_string(r);
            text += "\x1b[" + row + ";3H\xe4\xb8\xad\x1b]8;;http://a/" + row + "\x1b\\" + row + "\x1b]8;;\x1b\\\x1b[" + row
                + ";15H\xe4\xb8\xadxy";
        }
        return text;
    };
    std::string tails;
    for (int r = 1; r <= 9; ++r)
        tails += "\x1b[" + std::to_string(r) + ";1Hrow " + std::to_string(r) + " \x1b[4" + std::to_string(r % 8) + "mtext\x1b[m\x1b[10G\x1b[K";
    const std::string wrapped = "\x1b[2;1H" + std::string(45, 'w') + "\x1b[6;1H" + std::string(25, 'v');
    // Rows of plain text, kept as bytes, of `shortest` + `step` characters a row on; row `coloured`
    // in green.
    const auto plainRows = [](int shortest, int step, int coloured) {
        std::string text;
        for (int r = 1; r <= 9; ++r) {
            text += "\x1b[" + std::to_string(r) + ";1H" + (r == coloured ? "\x1b[32m" : "")
                + std::string(std::size_t(shortest + step * r), char('a' + r)) + "\x1b[m";
        }
        return text;
    };
    const Screen screens[] = {
        {"wide cells across both margins, links", wideEdges(0), true, true},
        {"tails from within the margins", tails, false, true},
        {"wrapped rows", wrapped, true, true},
        {"a row never written among them", wideEdges(5), false, false},
        {"a packed row among them", wideEdges(0) + "\x1b[5;1H\x1b[2Kplain", false, false},
        {"packed rows ending between the margins", plainRows(3, 1, 0), false, false},
        {"packed rows ending on both sides of the margins, one coloured", plainRows(0, 2, 4), false, false},
    };
    const std::vector<MarginScroll> cases = marginScrolls();
    for (const Screen& screen : screens) {
        for (const MarginScroll& c : cases) {
            const std::string what = std::string(screen.name) + ", " + c.name;
            // The same, with no row read before the scroll: its row flags are the ones to keep.
            CommandTerminal t(20, 9, 10), unread(20, 9, 10);
            t.feed(screen.text + "\x1b[?69h\x1b[4;15s\x1b[2;8r" + c.setup);
            unread.feed(screen.text + "\x1b[?69h\x1b[4;15s\x1b[2;8r" + c.setup + c.step);
            std::vector<std::vector<CharData>> before;
            std::vector<const CharData*> blocks;
            for (int r = 0; r < 9; ++r) {
                BufferLine& line = t.line(r);
                if (screen.whole)
                    blocks.push_back(line.cells());
                else if (screen.trades)
                    (void)line[0]; // written out up to the tail, which stays
                before.push_back(BufferLine(line).getData());
            }
            t.feed(c.step);
            for (int r = 0; r < 9; ++r) {
                std::vector<CharData> expected = before[std::size_t(r)];
                const int from = c.up ? r + c.n : r - c.n;
                const bool inRegion = r >= c.top && r <= 7;
                if (inRegion) {
                    for (int col = 3; col <= 14; ++col)
                        expected[std::size_t(col)] = from >= c.top && from <= 7 ? before[std::size_t(from)][std::size_t(col)] : c.blank;
                }
                BufferLine& line = t.line(r);
                EXPECT_EQ(BufferLine(line).getData(), expected) << what << ", row " << r;
                EXPECT_EQ(line.isWrapped(), unread.line(r).isWrapped()) << what << ", row " << r;
                if (screen.whole && screen.trades && inRegion && from >= c.top && from <= 7) {
                    EXPECT_EQ(line.cells(), blocks[std::size_t(from)]) << what << ", row " << r;
                }
            }
        }
    }
}

// Rows alike with more columns outside the margins than a scroll keeps at hand trade blocks all
// the same, in turns of the region's rows, and read as a plain copy of the cells between them.
TEST(CommandsScroll, RowsAlikeWithManyColumnsOutsideTheMarginsMoveAsAPlainCopy)
{
    struct Scroll {
        const char* step;
        int n;
        bool up;
    };
    // Region rows 2 to 7 (from 0), columns 10 to 49 of 60 between the margins: 20 outside.
    for (const Scroll& scroll : {Scroll{"\x1b[2S", 2, true}, Scroll{"\x1b[3T", 3, false}, Scroll{"\x1b[S", 1, true}}) {
        CommandTerminal t(60, 9, 10);
        std::string text;
        // A wide character first keeps each row's cells written out.
        for (int r = 1; r <= 9; ++r)
            text += "\x1b[" + std::to_string(r) + ";1H\xe4\xb8\xad" + std::string(58, char('a' + r));
        t.feed(text + "\x1b[?69h\x1b[11;50s\x1b[3;8r\x1b[4H");
        std::vector<std::vector<CharData>> before;
        std::vector<const CharData*> blocks;
        for (int r = 0; r < 9; ++r) {
            blocks.push_back(t.line(r).cells());
            before.push_back(BufferLine(t.line(r)).getData());
        }
        t.feed(scroll.step);
        for (int r = 0; r < 9; ++r) {
            std::vector<CharData> expected = before[std::size_t(r)];
            const int from = scroll.up ? r + scroll.n : r - scroll.n;
            const bool inRegion = r >= 2 && r <= 7;
            const bool taking = inRegion && from >= 2 && from <= 7;
            if (inRegion) {
                for (int col = 10; col <= 49; ++col)
                    expected[std::size_t(col)] = taking ? before[std::size_t(from)][std::size_t(col)] : CharData(CharData::defaultAttr);
            }
            EXPECT_EQ(BufferLine(t.line(r)).getData(), expected) << scroll.step << ", row " << r;
            if (taking) {
                EXPECT_EQ(t.line(r).cells(), blocks[std::size_t(from)]) << scroll.step << ", row " << r;
            }
        }
    }
}

// A repeat writes the copies that fit on a row at once (shifting the row once in insert mode),
// and whole rows scrolled in at the bottom of the ring all at once; the screen, history,
// cursor and scrolls told are the ones that printing the character again and again leaves, in
// insert and replace mode, with and without autowrap, up to the repeat's cap, with a ring that
// still grows, one that fills up during the repeat and one that is full.
TEST(CommandsRepeat, MatchesPrintingTheCharacterAgainInEveryMode)
{
    struct Case {
        const char* name;
        std::string before;
        std::string character;
        int times;
    };
    const std::vector<Case> cases = {
        {"within the row", "abcdefghij\r\x1b[3C", "x", 3},
        {"past the edge", "abcdefghij\r\x1b[3C", "x", 12},
        {"over several rows", "abcdefghij\r\n0123456789\x1b[1;4H", "x", 31},
        {"wide", "abcdefghij\r\x1b[2C", "\xe4\xb8\xad", 6},
        {"wide over several rows", "abcdefghij\r\x1b[3C", "\xe4\xb8\xad", 23},
        {"wide cut at the edge", "ab\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\r\x1b[C", "y", 3},
        {"margins", "\x1b[?69h\x1b[3;8sabcdefghij\x1b[1;4H", "x", 9},
        {"margins over several rows", "\x1b[?69h\x1b[3;8sabcdefghij\x1b[1;4H", "x", 40},
        {"one column between margins", "\x1b[?69h\x1b[5;5sabcdefghij\x1b[1;5H", "x", 7},
        {"scroll region", "abcdefghij\r\n0123456789\x1b[2;3r\x1b[2;9H", "x", 35},
        {"scrolled into the history", "abcdefghij\x1b[4;8H", "\x1b[1;4mx", 57},
        {"linked", "abcdefghij\r\x1b]8;;http://a/\x1b\\", "x", 4},
        {"past the cap", "abcdefghij\r\x1b[3C", "x", 65535},
        {"whole rows at the bottom", "abcdefghij\x1b[4;10H", "x", 41},
        {"whole rows in colour after a wrapped row", "abcdefghijkl\x1b[4;10H\x1b[44m", "y", 50},
        {"whole rows below a mark", "\x1b]133;A\x07"
                                    "ab\x1b[4;10H",
            "x", 30},
        {"whole rows at the bottom of a region", "abcdefghij\x1b[2;4r\x1b[4;10H", "x", 30},
        {"whole rows filling the ring", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\x1b[4;10H", "x", 80},
        {"whole rows filling the ring under a prompt", "\x1b]133;A\x07"
                                                       "1\r\n2\r\n3\r\n4\r\n5\r\n6\x1b[4;10H",
            "x", 80},
    };
    const int cap = 10 * 4 * 2;
    for (const std::int64_t scrollback : {10, 0}) {
        for (const char* mode : {"\x1b[4h", "\x1b[4l"}) {
            for (const char* wrap : {"\x1b[?7h", "\x1b[?7l"}) {
                for (const auto& c : cases) {
                    auto run = [&](bool repeat) {
                        CommandTerminal t(10, 4, scrollback);
                        t.feed(std::string(wrap) + c.before + mode + c.character);
                        if (repeat)
                            t.feed("\x1b[" + std::to_string(c.times) + "b");
                        else
                            for (int i = 0; i < std::min(c.times, cap); ++i)
                                t.feed(c.character);
                        std::string scrolls;
                        for (std::int64_t yDisp : t.recorder.scrolls)
                            scrolls += std::to_string(yDisp) + ",";
                        // What the dump leaves out of each row: its bidi state and the prompt's part of its cells.
                        std::string rowStates = "top " + std::to_string(t.terminal.buffer->linesTop);
                        for (std::int64_t row = 0; row < t.terminal.buffer->lines().count(); ++row) {
                            const BufferLine& line = t.terminal.buffer->lines()[row];
                            rowStates += " " + std::to_string(std::hash<BidiPresentationState>{}(line.bidiState())) + ":"
                                + std::to_string(line[0].semanticContentCode) + ":" + std::to_string(line[9].semanticContentCode);
                        }
                        return screenDump(t.terminal) + std::to_string(t.cell(0, 0).payload.code) + " scrolls " + scrolls + rowStates;
                    };
                    EXPECT_EQ(run(true), run(false)) << c.name << ::testing::PrintToString(std::string(mode) + wrap) << scrollback;
                }
            }
        }
    }
}

// A repeat at its cap on a wide screen changes each row it reaches a few times, not once per
// copy: counted as the changes every row object records.
TEST(CommandsRepeat, AHugeRepeatChangesEachRowItReachesAFewTimes)
{
    for (const char* mode : {"\x1b[4h", "\x1b[4l"}) {
        CommandTerminal t(300, 100, 1000);
        t.feed(std::string(mode) + "x\x1b[65535b"); // fills the history once
        std::map<const BufferLine*, std::uint64_t> before;
        auto& lines = t.terminal.buffer->lines();
        for (std::int64_t row = 0; row < lines.count(); ++row)
            before[&lines[row]] = lines[row].generation();
        t.feed("\x1b[65535b");
        std::uint64_t changes = 0;
        std::int64_t rowsChanged = 0;
        for (std::int64_t row = 0; row < lines.count(); ++row) {
            const auto found = before.find(&lines[row]);
            const std::uint64_t delta = lines[row].generation() - (found == before.end() ? 0 : found->second);
            changes += delta;
            rowsChanged += delta > 0;
        }
        EXPECT_EQ(t.row(98), std::string(300, 'x')) << mode;
        EXPECT_GE(rowsChanged, 200) << mode;
        EXPECT_LE(changes, 8u * std::uint64_t(rowsChanged)) << mode;
    }
}

// Rows a repeat scrolls in whole are made only when read: a flood of them into the history
// costs no memory a row until someone looks.
TEST(CommandsRepeat, RowsScrolledInWholeAreMadeWhenRead)
{
    for (const char* mode : {"\x1b[4h", "\x1b[4l"}) {
        CommandTerminal t(300, 100, 1000);
        t.feed(std::string(mode) + "x\x1b[65535b\x1b[65535b");
        const auto& slots = t.terminal.buffer->lines().getArray();
        const auto made = std::count_if(slots.begin(), slots.end(), [](const BufferLinePtr& line) { return line != nullptr; });
        EXPECT_GT(t.terminal.buffer->yBase(), 300) << mode;
        EXPECT_LE(made, 100 + 4) << "the screen's rows, and a few that the repeats began or ended on" << mode;
        const BufferLine& history = t.terminal.buffer->lines()[150];
        EXPECT_EQ(history.translateToString(), std::string(300, 'x')) << mode;
        EXPECT_TRUE(history.isWrapped()) << mode;
    }
}

// Until they are read, those rows are found by every later change to the screen and its history
// as the rows that printing the character again and again leaves, and their cells stay live.
TEST(CommandsRepeat, RowsScrolledInWholeActAsPrintedRowsUnderLaterChanges)
{
    struct Case {
        const char* name;
        std::function<void(CommandTerminal&)> then;
    };
    const auto feed = [](std::string text) { return [text](CommandTerminal& t) { t.feed(text); }; };
    const auto resize = [](std::int64_t cols, std::int64_t rows) { return [=](CommandTerminal& t) { t.terminal.resize(cols, rows); }; };
    const std::vector<Case> cases = {
        {"nothing", feed("")},
        {"a reset", feed("\x1b"
                         "c")},
        {"narrower", resize(7, 4)},
        {"wider", resize(13, 4)},
        {"shorter", resize(10, 2)},
        {"taller", resize(10, 7)},
        {"the alternate screen and back", feed("\x1b[?1049h\x1b[?1049l")},
        {"the history erased", feed("\x1b[3J")},
        {"line feeds through the ring once", feed(std::string(9, '\n'))},
        {"rows inserted and deleted", feed("\x1b[2;1H\x1b[2L\x1b[M")},
        {"a region scrolled", feed("\x1b[2;3r\x1b[2S\x1b[T\x1b[r")},
    };
    for (const char* mode : {"\x1b[4h", "\x1b[4l"}) {
        for (const auto& c : cases) {
            auto run = [&](bool repeat) {
                // Seven whole rows under the repeat's cap: five grow the ring, two recycle its rows.
                CommandTerminal t(10, 4, 5);
                t.feed(std::string(mode) + "\x1b[4;1H\x1b[44mx");
                if (repeat)
                    t.feed("\x1b[79b");
                else
                    for (int i = 0; i < 79; ++i)
                        t.feed("x");
                c.then(t);
                std::int64_t live = 0;
                t.terminal.forEachLiveCell([&](const CharData& cell) { live += cell.code == 'x'; });
                // Each row of a ring knows its buffer, whichever way it was made.
                std::int64_t unowned = 0;
                for (Buffer* buffer : {t.terminal.normalBuffer.get(), t.terminal.altBuffer.get()})
                    for (std::int64_t row = 0; row < buffer->lines().count(); ++row)
                        unowned += buffer->lines()[row].owningBuffer() != buffer;
                return screenDump(t.terminal) + "live " + std::to_string(live) + " unowned " + std::to_string(unowned);
            };
            EXPECT_EQ(run(true), run(false)) << c.name << ::testing::PrintToString(std::string(mode));
        }
    }
}

TEST(CommandsRepeat, RepeatsTheCellLeftOfTheCursor)
{
    struct Case {
        std::string sequence;
        std::string expected;
    } cases[] = {
        {"a\x1b[3b", "aaaa"},
        {"ab\x1b[D\x1b[b", "aa"},
        {"\x1b[2b", ""},
    };
    for (const auto& c : cases) {
        CommandTerminal t(20, 3);
        t.feed(c.sequence);
        EXPECT_EQ(t.row(0), c.expected) << ::testing::PrintToString(c.sequence);
    }

    CommandTerminal wide(20, 3);
    wide.feed("\xe4\xb8\xad\x1b[2b");
    EXPECT_EQ(wide.row(0), "\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad") << "a wide character repeats whole";
    EXPECT_EQ(wide.cursor().first, 6);

    CommandTerminal huge(80, 24, 0);
    huge.feed("\x1b[31mx\x1b[99999b");
    EXPECT_EQ(huge.cursor(), std::make_pair(std::int64_t(1), std::int64_t(23))) << "1 + 3840 cells: 48 rows and one";
    EXPECT_EQ(huge.row(22), std::string(80, 'x'));
}

TEST(CommandsRectangles, FillEraseCopyAndChecksum)
{
    CommandTerminal t(10, 5);
    t.feed("\x1b[31m\x1b[69;1;1;2;3$x");
    EXPECT_EQ(t.row(0), "EEE");
    EXPECT_EQ(t.row(1), "EEE");
    EXPECT_EQ(t.cell(0, 0).attribute.fg, Attribute::Color::ansi256(1));

    t.feed("\x1b[1;1;1;3;1;3;2;1$v");
    EXPECT_EQ(t.row(2), " EEE");

    t.feed("\x1b[7;1;1;1;1;1*y");
    EXPECT_EQ(t.reply(), "\x1bP7!~0045\x1b\\");
    t.feed("\x1b[7;1;5;1;5;1*y");
    EXPECT_EQ(t.reply(), "\x1bP7!~0020\x1b\\");
    t.feed("\x1b[7;1*y");
    EXPECT_EQ(t.reply(), "\x1bP7!~0000\x1b\\");

    t.feed("\x1b[1;1;1;3$z");
    EXPECT_EQ(t.row(0), "");
    t.feed("\x1b[3;1;1$z\x1b[30;1$z\x1b[1;1;0;10$z");
    EXPECT_EQ(t.row(1), "EEE") << "rejected rectangles erase nothing";

    t.recorder.trusted = false;
    t.feed("\x1b[9;1;2;1;2;1*y");
    EXPECT_EQ(t.reply(), "\x1bP9!~0000\x1b\\");
}

// A row's cleared tail is held as one cell; every rectangle command reads and writes it as the
// cells it stands for.
TEST(CommandsRectangles, ClearedTailsActAsTheirCells)
{
    CommandTerminal t(10, 4);
    const auto blue = Attribute::Color::ansi256(4);
    t.feed("ab\x1b[44m\x1b[K\x1b[m");
    t.feed("\x1b[1;1;1;1;1;10*y");
    EXPECT_EQ(t.reply(), "\x1bP1!~01c3\x1b\\") << "'a' and 'b', then eight empty cells as spaces";

    t.feed("\x1b[1;1;1;10;1;3;1;1$v\x1b[1;1;1;6;1;4;3;1$v");
    EXPECT_EQ(t.row(2), "ab");
    EXPECT_EQ(t.cell(9, 2).attribute.bg, blue);
    EXPECT_EQ(t.row(3), "  ab");
    EXPECT_EQ(t.cell(7, 3).attribute.bg, blue);
    EXPECT_EQ(t.cell(8, 3).attribute.bg, Attribute::Color::defaultColor());

    t.feed("\x1b[1;2;1;10${");
    EXPECT_EQ(t.cell(0, 0).code, 'a');
    EXPECT_EQ(t.cell(1, 0).code, ' ');
    EXPECT_EQ(t.cell(6, 0).code, ' ');
    EXPECT_EQ(t.cell(6, 0).attribute.bg, blue);
}

// Columns inserted or deleted by more than the span to the right edge, and a region scrolled
// between its margins by more than its height, leave the span reading as the fill, wide
// characters cut at either edge included: done again on rows unchanged since, by the same
// command or the other one, they change nothing, and on a row changed since they clear it again.
TEST(CommandsRectangles, ClearingCountsActOnceOnUnchangedRowsAndAgainOnChangedOnes)
{
    const std::string wide = "\xe4\xb8\xad";
    const std::string screen = "ab" + wide + "cd" + wide + "ef\r\n" + wide + wide + wide + wide + wide + "\r\n0123456789";
    const struct {
        const char* name;
        std::string setup;
        std::string first;
        std::string second;
    } cases[] = {
        {"DECIC then DECDC", "\x1b[1;4H", "\x1b[65535'}", "\x1b[65535'~"},
        {"DECDC then DECIC", "\x1b[1;4H", "\x1b[65535'~", "\x1b[65535'}"},
        {"DECIC within margins", "\x1b[?69h\x1b[3;7s\x1b[1;4H", "\x1b[65535'}", "\x1b[65535'}"},
        {"DECDC at a wide character's right half", "\x1b[?69h\x1b[2;8s\x1b[1;4H", "\x1b[65535'~", "\x1b[65535'~"},
        {"SU and SD between margins", "\x1b[?69h\x1b[4;7s", "\x1b[65535S", "\x1b[65535T"},
        {"SU between margins at wide characters", "\x1b[?69h\x1b[2;9s", "\x1b[65535S", "\x1b[65535S"},
    };
    for (const auto& c : cases) {
        const auto after = [&](const std::string& commands) {
            CommandTerminal t(10, 4);
            t.feed(screen + c.setup + commands + "\x1b[H");
            return screenDump(t.terminal);
        };
        const std::string once = after(c.first);
        EXPECT_EQ(after(c.second), once) << c.name;
        EXPECT_EQ(after(c.first + c.second), once) << c.name;
        EXPECT_EQ(after(c.first + c.second + c.first), once) << c.name;

        // A row written on in between is cleared again.
        CommandTerminal t(10, 4);
        t.feed(screen + c.setup + c.first + "\x1b"
                                            "7\x1b[1;5HZZ\x1b[3;5HZ\x1b"
                                            "8"
            + c.second + "\x1b[H");
        EXPECT_EQ(screenDump(t.terminal), once) << c.name;
    }
}

// A checksum asked for again answers the screen as it is now: every kind of change to a row
// since the last request shows in the sums over the whole screen, its top rows or its left
// columns, and undoing it answers the first sums again.
TEST(CommandsRectangles, ChecksumsAskedAgainFollowEveryChange)
{
    CommandTerminal t(10, 4);
    t.feed("abcdefghij\r\nklmnopqrst\r\nuvwxyz\x1b[H");
    const auto sums = [&] {
        std::string all;
        for (const char* rect : {"1;1;4;10", "1;1;2;10", "1;1;4;5"}) {
            t.feed("\x1b[1;1;" + std::string(rect) + "*y");
            all += t.reply();
        }
        return all;
    };
    const std::string first = sums();
    EXPECT_EQ(sums(), first);
    const struct {
        const char* change;
        const char* undo;
    } changes[] = {
        {"\x1b[1;3HX", "\x1b[1;3Hc"},
        {"\x1b[2;1H\x1b[L", "\x1b[2;1H\x1b[M"},
        {"\x1b[1;9H\x1b[2P", "\x1b[1;9Hij"},
        {"\x1b[3;1H\x1b[2K", "\x1b[3;1Huvwxyz"},
        {"\x1b[2;3r\x1b[3;1H\n", "\x1b[r\x1b[2;1Hklmnopqrst\r\nuvwxyz"},
    };
    for (const auto& step : changes) {
        t.feed(step.change);
        EXPECT_NE(sums(), first) << step.change;
        t.feed(step.undo);
        EXPECT_EQ(sums(), first) << step.undo;
    }
}

TEST(CommandsRectangles, ChecksumWrapsAtSixteenBits)
{
    CommandTerminal t(64, 32);
    t.feed("\x1b[65;1;1;32;64$x\x1b[1;1;1;1;32;64*y");
    EXPECT_EQ(t.reply(), "\x1bP1!~0800\x1b\\");
}

TEST(CommandsRectangles, FillRefusesControlAndWideCharacters)
{
    for (int code : {27, 13, 155, 127, 0x4e2d, 0x301}) {
        CommandTerminal t(10, 3);
        t.feed("abc\x1b[" + std::to_string(code) + ";1;1;1;3$x");
        EXPECT_EQ(t.row(0), "abc") << code;
    }
    CommandTerminal empty(10, 3);
    empty.feed("abc\x1b[0;1;1;1;2$x");
    EXPECT_EQ(empty.cell(0, 0).code, 0);
    EXPECT_EQ(empty.cell(2, 0).code, 'c');
}

TEST(CommandsRectangles, MarkChangedRowsForRedraw)
{
    CommandTerminal t(10, 10);
    for (std::string sequence : {"\x1b[88;3;1;5;4$x", "\x1b[3;1;5;4$z", "\x1b[3;1;5;4${", "\x1b[3;1;5;4;1;3;1;1$v"}) {
        t.terminal.clearUpdateRange();
        t.feed(sequence);
        EXPECT_EQ(t.terminal.getUpdateRange(), std::make_optional(std::pair<std::int64_t, std::int64_t>(2, 4)))
            << ::testing::PrintToString(sequence);
    }
}

TEST(CommandsRectangles, SelectiveEraseKeepsAttributes)
{
    CommandTerminal t(10, 3);
    t.feed("\x1b]8;;http://x\x1b\\\x1b[31mab\x1b]8;;\x1b\\\x1b[1;1;1;2${");
    EXPECT_EQ(t.cell(0, 0).code, ' ');
    EXPECT_EQ(t.cell(0, 0).attribute.fg, Attribute::Color::ansi256(1));
    EXPECT_NE(t.cell(0, 0).payload.code, 0);
    t.feed("\x1b[m\x1b[1;1;1;2$z");
    EXPECT_EQ(t.cell(0, 0).payload.code, 0);
}

TEST(CommandsRectangles, CopyOverlappingAndClipped)
{
    CommandTerminal t(80, 6);
    numberRows(t, 4);
    t.feed("\x1b[1;1;3;80;1;2;1;1$v");
    EXPECT_EQ(rows(t, 0, 4), (std::vector<std::string>{"r0", "r0", "r1", "r2", ""}));

    CommandTerminal clip(80, 3);
    clip.feed("\x1b[1;70H" + std::string("abcdefghijk") + "\x1b[1;70;1;80;1;2;75;1$v");
    EXPECT_EQ(clip.row(1), std::string(74, ' ') + "abcdef");
    clip.feed("\x1b[1;1;1;5;2;2;1;1$v");
    EXPECT_EQ(clip.row(1), std::string(74, ' ') + "abcdef") << "page 2 does not exist";
}

// A rectangle copied again and again, over and over the rows it wrote (a row shifted within
// itself until it reads as one cell, then further) or back and forth between two places, on rows
// held every way a row may be held:
// after each copy every cell is the one a copy cell by cell of the cells as they were leaves, and
// a row whose cells changed has a new generation, which the view's caches key on. A row written
// on between the copies is copied again.
TEST(CommandsRectangles, CopiesRepeatedMatchACopyCellByCell)
{
    constexpr int cols = 12, height = 6;
    const std::string wide = "\xe4\xb8\xad";
    const auto plainRow = [](int r) {
        std::string text;
        for (int c = 0; c < cols; ++c)
            text += char('a' + (c * 5 + r * 3) % 26);
        return text;
    };
    const auto at = [](int r) { return "\x1b[" + std::to_string(r) + ";1H"; };
    std::string plain, tails, coloured, wideEdges;
    for (int r = 1; r <= height; ++r) {
        const std::string text = plainRow(r);
        plain += at(r) + text;
        tails += at(r) + text.substr(0, std::size_t(r * 2 - 1)) + (r % 2 ? "\x1b[4" + std::to_string(r) + "m\x1b[K\x1b[m" : "");
        coloured += at(r);
        for (int c = 0; c < cols; ++c)
            coloured += "\x1b[3" + std::to_string(c % 8) + "m" + text[std::size_t(c)];
        coloured += "\x1b[m";
        wideEdges += at(r) + std::string(std::size_t(r % 3), 'w') + wide + "\x1b]8;;http://a/" + std::to_string(r) + "\x1b\\" + "ln"
            + "\x1b]8;;\x1b\\" + wide + wide + "z" + wide;
    }
    const struct {
        const char* name;
        std::string text;
    } screens[] = {
        {"plain rows, kept as bytes", plain},
        {"plain rows ending at varied columns, some with coloured tails", tails},
        {"a colour a cell", coloured},
        {"wide characters and links across the edges", wideEdges},
        {"rows never written among plain ones", at(2) + plainRow(2) + at(6) + "last"},
        {"rows of one cell, then others", at(1) + std::string(cols, 'u') + at(2) + "\x1b[41m\x1b[K\x1b[m" + at(3) + plainRow(3) + at(5) + plainRow(5)},
    };
    // Source top, left, bottom, right and destination top, left, 1-based; a shape copied back
    // and forth copies the destination back onto the source every other time.
    struct Shape {
        const char* name;
        int top, left, bottom, right, toTop, toLeft;
        bool andBack = false;
    };
    const Shape shapes[] = {
        {"the screen one column right", 1, 1, height, cols, 1, 2},
        {"the screen one column left", 1, 2, height, cols, 1, 1},
        {"a block three columns right", 2, 2, 5, 9, 2, 5},
        {"a block two columns left", 2, 4, 5, 11, 2, 2},
        {"rows one down", 1, 1, height - 1, cols, 2, 1},
        {"rows one up", 2, 1, height, cols, 1, 1},
        {"a block down and right", 1, 1, height - 1, cols - 1, 2, 2},
        {"onto itself", 1, 1, height, cols, 1, 1},
        {"clipped at the right edge", 1, 3, height, cols, 1, 8},
        {"apart from its source", 1, 1, 2, 4, 4, 6},
        {"the top half onto the bottom half and back", 1, 1, 3, cols, 4, 1, true},
        {"a block right and back, overlapping", 2, 2, 5, 8, 2, 4, true},
        {"a block down and right and back", 1, 1, 3, 5, 3, 6, true},
    };
    using Grid = std::vector<std::vector<CharData>>;
    for (const auto& screen : screens) {
        for (const auto& shape : shapes) {
            const std::string what = std::string(screen.name) + ", " + shape.name;
            CommandTerminal t(cols, height);
            t.feed(screen.text + "\x1b[H");
            // Read through copies, so that the rows stay held as they are.
            const auto cells = [&] {
                Grid grid;
                for (int r = 0; r < height; ++r)
                    grid.push_back(BufferLine(t.line(r)).getData());
                return grid;
            };
            const Shape back{shape.name, shape.toTop, shape.toLeft, shape.toTop + shape.bottom - shape.top,
                shape.toLeft + shape.right - shape.left, shape.top, shape.left};
            for (int step = 0; step < 2 * cols + 4; ++step) {
                const Shape& now = shape.andBack && step % 2 ? back : shape;
                const std::string copy = "\x1b[" + std::to_string(now.top) + ";" + std::to_string(now.left) + ";"
                    + std::to_string(now.bottom) + ";" + std::to_string(now.right) + ";1;" + std::to_string(now.toTop) + ";"
                    + std::to_string(now.toLeft) + ";1$v";
                const int width = std::min(now.right - now.left + 1, cols - now.toLeft + 1);
                if (step == cols + 2)
                    t.feed("\x1b[3;5HZ\x1b[2;1H\x1b[1P\x1b[H");
                const Grid before = cells();
                std::vector<std::uint64_t> generations;
                for (int r = 0; r < height; ++r)
                    generations.push_back(t.line(r).generation());
                Grid expected = before;
                for (int i = 0; i <= now.bottom - now.top && now.toTop - 1 + i < height; ++i)
                    for (int j = 0; j < width; ++j)
                        expected[std::size_t(now.toTop - 1 + i)][std::size_t(now.toLeft - 1 + j)]
                            = before[std::size_t(now.top - 1 + i)][std::size_t(now.left - 1 + j)];
                t.feed(copy);
                const Grid after = cells();
                for (int r = 0; r < height; ++r) {
                    EXPECT_EQ(after[std::size_t(r)], expected[std::size_t(r)]) << what << ", copy " << step << ", row " << r;
                    if (after[std::size_t(r)] != before[std::size_t(r)]) {
                        EXPECT_NE(t.line(r).generation(), generations[std::size_t(r)]) << what << ", copy " << step << ", row " << r;
                    }
                }
            }
        }
    }
}

// Columns inserted or deleted by a count past the right edge leave every row of the region as
// that many columns inserted or deleted one at a time do: cells, wide characters cut at the
// cursor column, semantic marks, wrap flags and row generations that change with the cells;
// whatever the rows held (plain text, colours, blank tails of another colour, rows never
// written), with and without margins, and done again over the rows it left.
TEST(CommandsInsertDelete, ColumnsByHugeCountsMatchColumnsOneAtATime)
{
    constexpr int cols = 12;
    const std::string wide = "\xe4\xb8\xad";
    const std::string screen = "ab" + wide + "cd" + wide + "efgh\r\n" + "\x1b]133;A\x07$ \x1b]133;B\x07" + "ls -l\x1b[44m\x1b[K\x1b[m\r\n"
        + std::string(cols + 5, 'w') + "\r\n\x1b[31mred\x1b[32mgreen\x1b[m" + wide + "\r\n\r\n" + "\x1b[45m" + std::string(cols, ' ')
        + "\x1b[m";
    const struct {
        const char* name;
        std::string setup;
    } places[] = {
        {"at the first column", "\x1b[1;1H"},
        {"at a wide character's right half", "\x1b[2;4H"},
        {"in the middle", "\x1b[3;6H"},
        {"at the last column", "\x1b[1;12H"},
        {"in a scroll region", "\x1b[2;5r\x1b[3;3H"},
        {"between margins", "\x1b[?69h\x1b[3;9s\x1b[2;5H"},
        {"between margins, at a wide character's right half", "\x1b[?69h\x1b[4;10s\x1b[1;4H"},
    };
    for (const auto& place : places) {
        for (const char* command : {"'}", "'~"}) {
            const std::string what = std::string(place.name) + ", " + command;
            const auto after = [&](const std::string& commands) {
                CommandTerminal t(cols, 7);
                t.feed(screen + place.setup + commands);
                std::string state = screenDump(t.terminal);
                for (int r = 0; r < 7; ++r)
                    for (const SemanticMark& mark : t.line(r).semanticMarks())
                        state += "mark " + std::to_string(r) + ":" + std::to_string(mark.column) + " ";
                return state;
            };
            std::string singles;
            for (int n = 0; n < cols; ++n)
                singles += std::string("\x1b[1") + command;
            const std::string huge = std::string("\x1b[65535") + command;
            EXPECT_EQ(after(huge), after(singles)) << what;
            EXPECT_EQ(after(huge + huge), after(singles)) << what;
            const std::string other = command == std::string("'}") ? "\x1b[65535'~" : "\x1b[65535'}";
            EXPECT_EQ(after(huge + other + huge), after(singles)) << what;

            // A change of the cells bumps the row's generation; a row left as it was may keep it.
            CommandTerminal t(cols, 7);
            t.feed(screen + place.setup + huge);
            std::vector<std::vector<CharData>> before;
            std::vector<std::uint64_t> generations;
            for (int r = 0; r < 7; ++r) {
                before.push_back(BufferLine(t.line(r)).getData());
                generations.push_back(t.line(r).generation());
            }
            t.feed(other);
            for (int r = 0; r < 7; ++r)
                if (BufferLine(t.line(r)).getData() != before[std::size_t(r)]) {
                    EXPECT_NE(t.line(r).generation(), generations[std::size_t(r)]) << what << ", row " << r;
                }
        }
    }
}

// Runs of columns inserted and deleted by huge counts, with anything a peer or the view may do
// between them (colours, prints, moves, scrolls, screen switches, checksums, reads of the text
// and of the cells), leave every read as the same runs of columns inserted and deleted one at a
// time do: the screens, the semantic marks and wrap flags, the checksums and the text, at every
// read and at the end.
TEST(CommandsInsertDelete, HugeColumnRunsReadAsColumnsOneAtATimeWhateverComesBetween)
{
    constexpr int cols = 12;
    constexpr int rows = 6;
    const std::string wide = "\xe4\xb8\xad";
    const std::string screen = "ab" + wide + "cd" + wide + "efgh\r\n" + "\x1b]133;A\x07$ \x1b]133;B\x07" + "ls" + wide + "\x1b[44m\x1b[K\x1b[m\r\n"
        + std::string(cols + 5, 'w') + "\r\n\x1b[31mred\x1b[32mgreen\x1b[m" + wide + wide + "\r\n\r\n" + "\x1b[45m" + std::string(cols - 1, ' ')
        + "\x1b[m";
    // A read between commands: what the screen, its checksums and its text answer now.
    const std::string read = "<read>";
    const struct {
        const char* name;
        std::string setup;
        std::string between;
    } shapes[] = {
        {"whole rows", "\x1b[1;3H", ""},
        {"whole rows, reads between", "\x1b[1;3H", read},
        {"between margins", "\x1b[?69h\x1b[3;9s\x1b[1;4H", ""},
        {"between margins, reads between", "\x1b[?69h\x1b[3;9s\x1b[1;4H", read},
        {"between margins over marks, reads between", "\x1b[?69h\x1b[2;9s\x1b[1;2H", read},
        {"between margins at wide characters", "\x1b[?69h\x1b[4;8s\x1b[1;4H", read},
        {"in a scroll region", "\x1b[2;5r\x1b[3;2H", read},
        {"in a scroll region between margins", "\x1b[2;5r\x1b[?69h\x1b[2;10s\x1b[3;5H", read},
        {"colours between", "\x1b[?69h\x1b[3;9s\x1b[1;4H", "\x1b[41m"},
        {"colours and reads between", "\x1b[1;3H", "\x1b[42;4m" + read + "\x1b[m"},
        {"prints between", "\x1b[?69h\x1b[3;9s\x1b[1;4H", "\x1b"
                                                          "7\x1b[2;5HZ\x1b[6;2HY"
                + wide + "\x1b"
                         "8"},
        {"prints and reads between", "\x1b[1;3H", "\x1b"
                                                  "7\x1b[3;1HZZ"
                + read + "\x1b[4;12HQ\x1b"
                         "8"},
        {"prints in place between", "\x1b[?69h\x1b[3;9s\x1b[1;4H", "Z\x1b[D" + read},
        {"scrolls between", "\x1b[?69h\x1b[3;9s\x1b[1;4H", "\x1b"
                                                           "7\x1b[6H\n\x1b[1S\x1b[1T\x1b"
                                                           "8"},
        {"line inserts between", "\x1b[1;3H", "\x1b[L" + read + "\x1b[M"},
        {"erases between", "\x1b[?69h\x1b[3;9s\x1b[1;4H", "\x1b"
                                                          "7\x1b[3;6H\x1b[K\x1b[2;2H\x1b[2X\x1b"
                                                          "8"},
        {"the alternate screen between", "\x1b[1;3H", "\x1b[?1049hAB\x1b[1;2H\x1b[65535'}" + read + "\x1b[?1049l"},
        {"on the alternate screen", "\x1b[?1049h" + screen + "\x1b[1;3H", read},
        {"a reset between", "\x1b[?69h\x1b[3;9s\x1b[1;4H", "\x1b[!p\x1b[?69h\x1b[3;9s\x1b[1;4H" + read},
    };
    const std::string commands[] = {"'}", "'~", "'}", "'}", "'~", "'~", "'}"};
    for (const auto& shape : shapes) {
        const auto run = [&](bool oneAtATime) {
            CommandTerminal t(cols, rows);
            std::string reads;
            const auto feed = [&](const std::string& text) {
                for (std::size_t at = 0;;) {
                    const std::size_t next = text.find(read, at);
                    t.feed(text.substr(at, next - at));
                    if (next == std::string::npos)
                        return;
                    t.feed(std::string("\x1b[1;1;1;1;") + std::to_string(rows) + ";" + std::to_string(cols) + "*y\x1b[1;1;2;1;3;6*y");
                    reads += t.reply() + "\n";
                    for (int r = 0; r < rows; ++r) {
                        reads += t.row(r) + "|";
                        for (const SemanticMark& mark : t.line(r).semanticMarks())
                            reads += "mark " + std::to_string(mark.column) + " ";
                        reads += t.line(r).isWrapped() ? "w\n" : "\n";
                    }
                    reads += screenDump(t.terminal);
                    at = next + read.size();
                }
            };
            feed(screen + shape.setup);
            for (const std::string& command : commands) {
                if (oneAtATime)
                    for (int n = 0; n < cols; ++n)
                        t.feed("\x1b[1" + command);
                else
                    t.feed("\x1b[65535" + command);
                feed(shape.between);
            }
            feed(read);
            return reads;
        };
        EXPECT_EQ(run(false), run(true)) << shape.name;
    }
}

TEST(CommandsInsertDelete, MovedBlocksEndTheirParagraphs)
{
    CommandTerminal t(10, 8);
    t.feed(std::string(80, 'x'));
    t.feed("\x1b[2;5r\x1b[3;1H\x1b[L");
    EXPECT_FALSE(t.line(2).isWrapped()) << "the inserted row";
    EXPECT_FALSE(t.line(3).isWrapped()) << "the first row pushed down";
    EXPECT_TRUE(t.line(4).isWrapped());
    EXPECT_FALSE(t.line(5).isWrapped()) << "the row below the region";
    EXPECT_TRUE(t.line(6).isWrapped());
}
