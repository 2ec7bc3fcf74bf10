/*
 * Exercises Buffer::resize when the width changes, checking that text wrapped over several rows is
 * joined or split again at the new width. The small tests print text, usually move the cursor
 * below it with newLine, resize, and then read rows, cursor and ring bounds; the move matters
 * because the group that holds the cursor is not rewrapped. The larger tests either send the same
 * content down two routes and compare the outcomes as strings, or print at random from a fixed
 * seed and check text and invariants after resizing. Buffers are built anew for each case, so no
 * state passes between tests.
 */
#include "ScreenTestSupport.h"
#include "Tervex/AllocationCounter.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>

using namespace tervex;
using tervex::testing::makeBuffer;
using tervex::testing::newLine;
using tervex::testing::printAscii;

namespace {

// The last argument is the width in cells. A row holds such a character as two cells, this one
// followed by a cell of width 0, as the row built by hand in the straddling test shows.
CharData wide(char32_t scalar)
{
    return CharData::fromScalar(CharData::defaultAttr, scalar, 2);
}

// Blank cells to the right of the text are left out: a row of 20 cells that holds ABCDE reads as
// just "ABCDE". The tests rely on this to compare texts across widths.
std::string lineText(BufferLine& line)
{
    return line.translateToString(true, 0, -1, true);
}

// The text of every wrapped group of the ring, in order.
std::vector<std::string> groupTexts(Buffer& buffer)
{
    std::vector<std::string> groups;
    for (std::int64_t i = 0; i < buffer.lines().count(); ++i) {
        auto& line = buffer.lines()[i];
        // The first row opens a group even when it is marked as wrapped, which can happen once a
        // full ring has dropped the row its group began on. Without the second condition, back()
        // would be called on an empty vector.
        if (!line.isWrapped() || groups.empty())
            groups.emplace_back();
        groups.back() += lineText(line);
    }
    // The number of blank rows below the text changes with the width, so they are dropped before
    // texts are compared. Blank groups between texts stay and must survive a resize.
    while (!groups.empty() && groups.back().empty())
        groups.pop_back();
    return groups;
}

// ASSERT_GE returns from this helper only, so a failure here marks the test as failed but the
// caller runs on. A row may hold more cells than the view has columns, hence "at least" and not
// "equal".
void expectLinesAtLeast(Buffer& buffer, std::int64_t cols)
{
    for (std::int64_t i = 0; i < buffer.lines().count(); ++i)
        ASSERT_GE(buffer.lines()[i].count(), cols) << "line " << i;
}

TEST(BufferReflowTest, WideningJoinsAGroupAndDropsTheSurplusLine)
{
    auto buffer = makeBuffer(10, 5, 100);
    // The 25 characters fill rows 0 and 1 and leave five on row 2; two new lines put the cursor on
    // row 4. At 20 columns the group needs two rows, so one row goes, the cursor moves from 4 to
    // 3, and a blank row brings the count back to 5.
    printAscii(*buffer, "0123456789abcdefghijABCDE");
    newLine(*buffer);
    newLine(*buffer);
    ASSERT_EQ(buffer->y(), 4);

    buffer->resize(20, 5);

    EXPECT_EQ(lineText(buffer->lines()[0]), "0123456789abcdefghij");
    EXPECT_EQ(lineText(buffer->lines()[1]), "ABCDE");
    EXPECT_TRUE(buffer->lines()[1].isWrapped());
    EXPECT_EQ(buffer->y(), 3) << "the cursor follows its row up";
    EXPECT_EQ(buffer->lines().count(), 5) << "a blank line refills the screen";
    EXPECT_FALSE(buffer->lines()[4].isWrapped());
}

TEST(BufferReflowTest, NarrowingSplitsALongLine)
{
    auto buffer = makeBuffer(20, 5, 100);
    BidiPresentationState rtl;
    rtl.fallbackDirection = BidiDirection::rightToLeft;
    // The direction is set on the only row the line has before the split. Row 1 comes out of the
    // split, so finding the same state there shows that a continuation row takes over the state of
    // the row it was cut from.
    buffer->lines()[0].setBidiState(rtl);
    printAscii(*buffer, "0123456789ABCDE");
    newLine(*buffer);
    newLine(*buffer);

    buffer->resize(10, 5);

    EXPECT_EQ(lineText(buffer->lines()[0]), "0123456789");
    EXPECT_EQ(lineText(buffer->lines()[1]), "ABCDE");
    EXPECT_TRUE(buffer->lines()[1].isWrapped());
    EXPECT_EQ(buffer->lines()[1].bidiState(), rtl);
    EXPECT_FALSE(buffer->lines()[2].isWrapped());
    EXPECT_EQ(buffer->y(), 3);
    expectLinesAtLeast(*buffer, 10);
}

TEST(BufferReflowTest, TheCursorGroupIsNeverRewrapped)
{
    auto buffer = makeBuffer(10, 5, 100);
    // No new line follows the text, so the cursor stays in the group on row 1. Widening therefore
    // leaves the break after ten characters, although all 15 would fit in 20 columns.
    printAscii(*buffer, "0123456789abcde");
    ASSERT_EQ(buffer->y(), 1);
    buffer->resize(20, 5);
    EXPECT_EQ(lineText(buffer->lines()[0]), "0123456789");
    EXPECT_EQ(lineText(buffer->lines()[1]), "abcde");

    auto wideBuffer = makeBuffer(20, 5, 100);
    // The same rule when narrowing: the row is cut to its first ten cells, and the other five
    // characters do not move to a wrapped row 1.
    printAscii(*wideBuffer, "0123456789ABCDE");
    wideBuffer->resize(10, 5);
    EXPECT_EQ(lineText(wideBuffer->lines()[0]), "0123456789");
    EXPECT_FALSE(wideBuffer->lines()[1].isWrapped());
}

TEST(BufferReflowTest, WideCharacterThatWouldStraddleMovesWhole)
{
    auto buffer = makeBuffer(10, 5, 100);
    printAscii(*buffer, "abcdefghi");
    buffer->insertCharacter(wide(U'\u4E00'), nullptr); // columns 9, 10 of a 12-column view
    // With the cursor back on row 0, the resize to 12 columns leaves this group as it is, so cells
    // 9 and 10 can be set by hand. Two new lines then take the cursor to row 2, outside the group,
    // so that the next resize does rewrap it.
    buffer->setX(0);
    buffer->setY(0);
    buffer->resize(12, 5);
    buffer->lines()[0].set(9, CharData::fromScalar(CharData::defaultAttr, U'\u4E00', 2));
    buffer->lines()[0].set(10, CharData(Attribute::empty(), 0, 0));
    newLine(*buffer);
    newLine(*buffer);

    buffer->resize(10, 5);

    // A character on columns 9 and 10 would be cut in half by a 10-column edge. The row ends one
    // cell early instead, with a null cell at column 9, and the character starts row 1.
    auto& first = buffer->lines()[0];
    EXPECT_EQ(lineText(first), "abcdefghi");
    EXPECT_EQ(first[9], CharData::Null);
    EXPECT_EQ(buffer->lines()[1][0].code, 0x4E00);
    EXPECT_TRUE(buffer->lines()[1].isWrapped());
}

TEST(BufferReflowTest, BlankLeftByAWrappedWideCharacterCountsShorter)
{
    auto buffer = makeBuffer(10, 5, 100);
    printAscii(*buffer, "abcdefghi");
    buffer->insertCharacter(wide(U'\u4E00'), nullptr); // does not fit at column 9: wraps whole
    printAscii(*buffer, "z");
    newLine(*buffer);
    newLine(*buffer);
    ASSERT_TRUE(buffer->lines()[1].isWrapped());

    buffer->resize(20, 5);
    // Column 9 of row 0 was left blank only because the character needed two cells. Joining the
    // rows must skip that blank, or a gap would appear between "i" and the wide character.
    EXPECT_EQ(lineText(buffer->lines()[0]), "abcdefghi\u4E00z");
}

// One column cannot end a line early for a wide character; the group still rewraps, one cell a line.
TEST(BufferReflowTest, NarrowingToOneColumnPastAWideCharacterFinishes)
{
    // The two wide characters fill the four columns and "a" wraps, which makes a group of five
    // cells. At one column a wide character never fits, so a rewrap that kept ending rows early to
    // make room for it would make no progress.
    auto buffer = makeBuffer(4, 3, 10);
    buffer->insertCharacter(wide(U'\u4E00'), nullptr);
    buffer->insertCharacter(wide(U'\u4E01'), nullptr);
    printAscii(*buffer, "a");
    newLine(*buffer);
    newLine(*buffer);

    buffer->resize(1, 3);

    expectLinesAtLeast(*buffer, 1);
    EXPECT_LE(buffer->yBase() + 3, buffer->lines().count());
    EXPECT_EQ(buffer->lines()[buffer->lines().count() - 1].count(), 1);
}

TEST(BufferReflowTest, SameWidthAndNoScrollbackDoNothing)
{
    // A buffer made with std::nullopt for its scrollback does not reflow: the break after ten
    // characters stays, although the 13 characters would fit in 20 columns.
    auto buffer = makeBuffer(10, 5, std::nullopt);
    printAscii(*buffer, "0123456789abc");
    newLine(*buffer);
    buffer->resize(20, 5);
    EXPECT_EQ(lineText(buffer->lines()[0]), "0123456789");
    EXPECT_TRUE(buffer->lines()[1].isWrapped());

    auto same = makeBuffer(10, 5, 10);
    printAscii(*same, "0123456789abc");
    newLine(*same);
    // The generation rises when a row changes, so an equal value shows that a resize to the same
    // width did not even write the row back unchanged.
    const auto generation = same->lines()[0].generation();
    same->resize(10, 5);
    EXPECT_EQ(same->lines()[0].generation(), generation);
}

TEST(BufferReflowTest, NarrowingAFullRingPushesTheOldestLinesOff)
{
    // Four rows and two of scrollback give a ring of six. "first", the 20 characters and four new
    // lines fill it exactly. Splitting the long row in two needs a seventh place, so "first" is
    // pushed off and the long line starts at index 0.
    auto buffer = makeBuffer(20, 4, 2);
    printAscii(*buffer, "first");
    newLine(*buffer);
    printAscii(*buffer, "0123456789ABCDEFGHIJ");
    for (int i = 0; i < 4; ++i)
        newLine(*buffer);
    ASSERT_TRUE(buffer->lines().isFull());
    ASSERT_EQ(lineText(buffer->lines()[0]), "first");

    buffer->resize(10, 4);

    EXPECT_EQ(buffer->lines().count(), 6);
    EXPECT_EQ(lineText(buffer->lines()[0]), "0123456789");
    EXPECT_EQ(lineText(buffer->lines()[1]), "ABCDEFGHIJ");
    EXPECT_TRUE(buffer->lines()[1].isWrapped());
    EXPECT_LE(buffer->yBase() + 4, buffer->lines().count());
}

// Widening then narrowing back keeps the text of every wrapped group, whatever was printed.
// One line over thousands of rows: narrowing and widening it allocate in proportion to its
// cells and change each row a few times, as a reflow that worked row by row over the whole
// group would not.
TEST(BufferReflowTest, ReflowOfOneLongLineCostsInProportionToItsRows)
{
    constexpr std::int64_t rows = 4000;
    // The text is 200,000 characters, which takes 6,667 rows at 30 columns, 2,858 at 70 and 4,000
    // at 50. The scrollback of 12,000 holds the tallest of these, so no text is lost and the
    // groups can be compared at the end.
    auto buffer = makeBuffer(50, 5, 3 * rows);
    std::string text;
    for (std::int64_t i = 0; i < 50 * rows; ++i)
        text += char('a' + i % 26);
    printAscii(*buffer, text);
    newLine(*buffer);
    const auto before = groupTexts(*buffer);
    for (const std::int64_t cols : {30, 70, 50}) {
        // Rows are keyed by address, so a row that is moved within the ring is still matched with
        // its earlier generation. A row not found in the map counts from zero, with its whole
        // generation as changes. The map is filled before the counters are read, which keeps its
        // own allocations out of the figures.
        std::map<const BufferLine*, std::uint64_t> generations;
        for (std::int64_t i = 0; i < buffer->lines().count(); ++i)
            generations[&buffer->lines()[i]] = buffer->lines()[i].generation();
        const std::size_t allocations = tervex::testing::allocationCount();
        const std::size_t bytes = tervex::testing::allocatedBytes();
        buffer->resize(cols, 5);
        const std::int64_t newRows = buffer->lines().count();
        std::uint64_t changes = 0;
        for (std::int64_t i = 0; i < newRows; ++i) {
            const auto found = generations.find(&buffer->lines()[i]);
            changes += buffer->lines()[i].generation() - (found == generations.end() ? 0 : found->second);
        }
        const auto cellBytes = std::size_t(50 * rows) * sizeof(CharData);
        // The bounds grow with the rows before and after and with the cells of the text. For 30
        // columns this allows 4 * (4000 + 6667) = 42,668 allocations; work that grew with the
        // square of the rows would soon pass it.
        EXPECT_LE(tervex::testing::allocationCount() - allocations, std::size_t(4 * (rows + newRows))) << cols;
        EXPECT_LE(tervex::testing::allocatedBytes() - bytes, 8 * cellBytes) << cols;
        EXPECT_LE(changes, std::uint64_t(8 * (rows + newRows))) << cols;
    }
    EXPECT_EQ(groupTexts(*buffer), before);
}

// The least an image needs to be attached to a row. It ignores setCol and stays at column 0, so
// the tests compare whether rows keep their images, not where the images stand.
struct StubImage final : TerminalImage {
    std::int64_t pixelWidth() const override { return 1; }
    std::int64_t pixelHeight() const override { return 1; }
    std::int64_t col() const override { return 0; }
    void setCol(std::int64_t) override { }
};

// What a resize leaves of every row, read at the new width: cells, row state, images and marks.
std::vector<std::string> rowStates(Buffer& buffer, std::int64_t from)
{
    // Each row becomes one string, so a failed comparison prints the rows that differ. Cells are
    // written as code/width, with a "c" when the attribute is not the default one.
    std::vector<std::string> states;
    for (std::int64_t i = from; i < buffer.lines().count(); ++i) {
        BufferLine& line = buffer.lines()[i];
        std::string state = std::to_string(line.count()) + (line.isWrapped() ? " wrapped " : " ")
            + std::to_string(line.images() ? line.images()->size() : 0) + " images";
        for (const SemanticMark& mark : line.semanticMarks())
            state += " mark@" + std::to_string(mark.column);
        for (const CharData& cell : line.getData())
            state += " " + std::to_string(cell.code) + "/" + std::to_string(cell.width) + (cell.attribute == CharData::defaultAttr ? "" : "c");
        states.push_back(state);
    }
    return states;
}

// A resize that rewraps no row takes each row once and leaves every row as the full rewrap
// leaves it: the same histories, with a group that must rewrap before them, go the full way.
// Rows of the history hold text, text ending at the new width, wide cells at the edge, a
// coloured blank tail, images, marks past the new width, and rows never read.
TEST(BufferReflowTest, AResizeThatRewrapsNothingMatchesTheFullRewrap)
{
    const Attribute red(Attribute::Color::ansi256(1), Attribute::Color::ansi256(1), {});
    struct History {
        const char* name;
        std::function<void(Buffer&)> write;
    };
    const std::vector<History> histories = {
        {"text", [](Buffer& b) { printAscii(b, "short"); }},
        {"text to the new width", [](Buffer& b) { printAscii(b, "0123456789ab"); }},
        {"wide cells at the new width",
            [](Buffer& b) {
                printAscii(b, "0123456789");
                b.insertCharacter(wide(U'\u4E00'), nullptr);
            }},
        {"coloured blank tail", [&red](Buffer& b) { b.lines()[b.yBase() + b.y()].fill(CharData(red)); }},
        {"image", [](Buffer& b) { b.attachImage(std::make_shared<StubImage>(), b.yBase() + b.y()); }},
        {"mark past the new width",
            [](Buffer& b) { b.lines()[b.yBase() + b.y()].setSemanticMark(SemanticPromptKind::initial, 17, 1); }},
        {"never read",
            [](Buffer& b) {
                // The row is added without being read. The base rises with it, since the screen
                // must stay the last rows of the ring, and the view follows the base.
                b.lines().pushEmpty();
                b.setYBase(b.yBase() + 1);
                b.setYDisp(b.yBase());
            }},
    };
    for (const auto& [from, to] : {std::pair<std::int64_t, std::int64_t>{20, 12}, {12, 20}, {20, 19}}) {
        for (const History& history : histories) {
            auto run = [&](bool withGroup) {
                auto buffer = makeBuffer(from, 4, 100);
                if (withGroup) {
                    // Three characters more than the width make a group of two rows at the top: 23
                    // characters at 20 columns. Its break falls elsewhere at each new width, which
                    // forces the full rewrap for the buffer.
                    printAscii(*buffer, std::string(std::size_t(from + 3), 'g'));
                    newLine(*buffer);
                }
                for (int line = 0; line < 6; ++line) {
                    printAscii(*buffer, "row " + std::to_string(line));
                    newLine(*buffer);
                    history.write(*buffer);
                    newLine(*buffer);
                }
                const std::int64_t rows = buffer->lines().count();
                buffer->resize(to, 4);
                // The group may take one or two rows after the resize: 15 characters at 20 columns
                // need one, 23 at 12 need two. The compared rows are therefore counted back from
                // the end, where both buffers hold the same history.
                const std::int64_t first = buffer->lines().count() - (rows - (withGroup ? 2 : 0));
                std::vector<std::string> states = rowStates(*buffer, withGroup ? first : 0);
                // The base is taken relative to the row count and the view relative to the base,
                // because the extra group shifts absolute indexes. The images are counted over the
                // buffer, and the group adds none.
                states.push_back("cursor " + std::to_string(buffer->lines().count() - buffer->yBase()) + "," + std::to_string(buffer->y())
                    + "," + std::to_string(buffer->x()) + " view " + std::to_string(buffer->yBase() - buffer->yDisp()) + " images "
                    + std::to_string(buffer->linesWithImagesCount()));
                return states;
            };
            EXPECT_EQ(run(false), run(true)) << history.name << " " << from << " to " << to;
        }
    }
}

// Rows of plain text keep only their bytes until read, through resizes too: a buffer whose rows
// stay so reads, after every resize, as the same buffer with each row written out beforehand.
// The rows hold text in two colours, text wrapped over rows, a row filling the width, and wide
// cells that the new edge splits or joins.
TEST(BufferReflowTest, PackedRowsResizeAsRowsWrittenOut)
{
    const Attribute red(Attribute::Color::ansi256(1), Attribute::Color::defaultColor(), {});
    const auto printRed = [&red](Buffer& b, std::string_view text) {
        b.insertAsciiRun({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, red, nullptr);
    };
    struct History {
        const char* name;
        std::function<void(Buffer&)> write;
    };
    const std::vector<History> histories = {
        {"short lines", [](Buffer& b) { printAscii(b, "short"); }},
        {"two colours",
            [&printRed](Buffer& b) {
                printRed(b, "red");
                newLine(b);
                printAscii(b, "plain");
            }},
        {"a line to the width", [](Buffer& b) { printAscii(b, "0123456789abcdefghij"); }},
        {"wrapped over three rows", [](Buffer& b) { printAscii(b, std::string(47, 'w')); }},
        {"coloured text wrapped", [&printRed](Buffer& b) { printRed(b, std::string(27, 'r')); }},
        {"wide cells at the edges",
            [](Buffer& b) {
                // The line is 33 cells: 18, a wide character on the last two columns of a
                // 20-column row, then 7, 2 and 4. At 19 columns the first wide character no longer
                // fits and moves down; at 40 the line is a single row, and at 33 it fills the row
                // exactly.
                printAscii(b, "0123456789abcdefgh");
                b.insertCharacter(wide(U'\u4E00'), nullptr);
                printAscii(b, "0123456");
                b.insertCharacter(wide(U'\u4E01'), nullptr);
                printAscii(b, "tail");
            }},
    };
    // Each list is applied to one buffer in turn, so later widths start from rows an earlier
    // resize has made. Going back and forth between 19 and 20 moves the edge across the wide
    // character again and again.
    const std::vector<std::vector<std::int64_t>> widths = {{19, 20, 19, 20}, {12}, {7, 20}, {30, 20}, {40, 9, 33}};
    int stayedPacked = 0;
    for (const auto& resizes : widths) {
        for (const History& history : histories) {
            auto run = [&](bool written) {
                auto buffer = makeBuffer(20, 4, 100);
                for (int line = 0; line < 5; ++line) {
                    history.write(*buffer);
                    newLine(*buffer);
                }
                // cells() is called for its effect alone: it writes the row out as cells. The
                // other run skips this loop and keeps its rows packed for the resizes.
                for (std::int64_t i = 0; written && i < buffer->lines().count(); ++i)
                    buffer->lines()[i].cells();
                std::vector<std::string> states;
                for (const std::int64_t cols : resizes) {
                    // Counted before each resize and only in the run that was not written out. If
                    // rows stopped being packed, both runs would take the same route and agree
                    // without testing anything; the check on the total after the loops catches
                    // that.
                    for (std::int64_t i = 0; !written && i < buffer->lines().count(); ++i)
                        stayedPacked += buffer->lines()[i].isPacked();
                    buffer->resize(cols, 4);
                    for (std::int64_t i = 0; i < buffer->lines().count(); ++i) {
                        // Read from a copy, which leaves the row as it is for the next resize.
                        BufferLine line(buffer->lines()[i]);
                        std::string state = std::to_string(cols) + " row " + std::to_string(i) + (line.isWrapped() ? " wrapped " : " ")
                            + lineText(line) + " of " + std::to_string(line.count()) + ":";
                        for (const CharData& cell : line.getData())
                            state += " " + std::to_string(cell.code) + "/" + std::to_string(cell.width) + (cell.attribute == red ? "r" : "");
                        states.push_back(state);
                    }
                    states.push_back("cursor " + std::to_string(buffer->x()) + "," + std::to_string(buffer->y()) + " base "
                        + std::to_string(buffer->yBase()));
                }
                return states;
            };
            std::string name = history.name;
            for (const std::int64_t cols : resizes)
                name += " " + std::to_string(cols);
            EXPECT_EQ(run(true), run(false)) << name;
        }
    }
    EXPECT_GT(stayedPacked, 100) << "the rows must be packed before they are resized";
}

// A row never read stays without a row through resizes, and reads as blank at the new width.
TEST(BufferReflowTest, ResizesLeaveRowsNeverReadUnmade)
{
    auto buffer = makeBuffer(30, 4, 1000);
    // These rows lie at indexes 4 to 503, so row 100 is one of them. Raising the base with each
    // push keeps the four screen rows at the end of the ring.
    for (int i = 0; i < 500; ++i) {
        buffer->lines().pushEmpty();
        buffer->setYBase(buffer->yBase() + 1);
    }
    for (const std::int64_t cols : {20, 40, 30}) {
        buffer->resize(cols, 4);
        // heldRow looks without making a row, whereas indexing the ring gives one to read. The
        // indexed reads must therefore come after the loop, or the later checks for null would
        // fail.
        EXPECT_EQ(buffer->lines().heldRow(100), nullptr) << cols;
    }
    EXPECT_EQ(buffer->lines()[100].count(), 30);
    EXPECT_EQ(buffer->lines()[100].getData(), std::vector<CharData>(30, CharData::Null));
}

TEST(BufferReflowTest, RandomRoundTripKeepsEveryGroupsText)
{
    // The fixed seed lets a failing round be run again. The standard fixes the output of mt19937
    // but not of the distributions, so the rounds can differ between standard libraries.
    std::mt19937 random(20261215);
    int rewrapped = 0;
    for (int round = 0; round < 200; ++round) {
        const std::int64_t cols = std::uniform_int_distribution<std::int64_t>(4, 30)(random);
        const std::int64_t rows = std::uniform_int_distribution<std::int64_t>(2, 8)(random);
        // 500 rows of scrollback keep text from falling off the ring. The tallest line is ten
        // rows, for instance 20 wide characters at 5 columns, two to a row, so 25 lines need at
        // most 250.
        auto buffer = makeBuffer(cols, rows, 500);
        const int logicalLines = std::uniform_int_distribution<int>(1, 25)(random);
        for (int l = 0; l < logicalLines; ++l) {
            const int length = std::uniform_int_distribution<int>(0, int(cols) * 4)(random);
            for (int c = 0; c < length; ++c) {
                if (random() % 6 == 0) {
                    buffer->insertCharacter(wide(U'\u4E00' + char32_t(random() % 50)), nullptr);
                } else {
                    const char letter = char('a' + random() % 26);
                    printAscii(*buffer, std::string_view(&letter, 1));
                }
            }
            newLine(*buffer);
        }
        const auto before = groupTexts(*buffer);
        const std::int64_t wider = cols + std::uniform_int_distribution<std::int64_t>(1, 40)(random);

        const auto linesBefore = buffer->lines().count();
        buffer->resize(wider, rows);
        // A changed row count is taken as the sign that groups were joined. Rounds with short
        // lines may rewrap nothing, so the test asks for more than 100 such rounds out of 200.
        rewrapped += buffer->lines().count() != linesBefore;
        ASSERT_EQ(groupTexts(*buffer), before) << "widening, round " << round;
        expectLinesAtLeast(*buffer, wider);

        buffer->resize(cols, rows);
        ASSERT_EQ(groupTexts(*buffer), before) << "narrowing, round " << round;
        expectLinesAtLeast(*buffer, cols);
        ASSERT_LE(buffer->yBase() + rows, buffer->lines().count()) << "round " << round;
        ASSERT_LE(buffer->yDisp(), buffer->yBase());
        ASSERT_TRUE(buffer->semanticPromptInvariantsHold());
    }
    EXPECT_GT(rewrapped, 100) << "the rounds must exercise rewrapping";
}

} // namespace

namespace {

// Random printing, prompts and resizes of small, often full rings keep the buffer consistent.
TEST(BufferReflowTest, RandomResizesKeepTheBufferConsistent)
{
    std::mt19937 random(4242);
    const auto pick = [&](std::int64_t lo, std::int64_t hi) { return std::uniform_int_distribution<std::int64_t>(lo, hi)(random); };
    for (int round = 0; round < 100; ++round) {
        std::int64_t cols = pick(2, 20);
        std::int64_t rows = pick(1, 6);
        // At most 12 rows of scrollback make the ring fill up within the 60 steps of many rounds,
        // so that rows and the prompts on them are pushed off. Widths start at 2, the least a wide
        // character needs.
        auto buffer = makeBuffer(cols, rows, pick(0, 12));
        for (int step = 0; step < 60; ++step) {
            switch (random() % 6) {
            case 0:
                // The new sizes are assigned within the call so that the checks below the switch
                // compare against the current size.
                buffer->resize(cols = pick(2, 24), rows = pick(1, 8));
                break;
            case 1:
                newLine(*buffer);
                break;
            case 2:
                buffer->semanticInput = SemanticInputState::prompt;
                // Both calls take a ring index, not a screen row, so the base is added to the
                // cursor row. The group is begun first and the mark is then set on the same row.
                buffer->beginSemanticPromptGroup(buffer->yBase() + buffer->y());
                buffer->setSemanticMark(SemanticPromptKind::initial, buffer->yBase() + buffer->y(), buffer->x());
                break;
            case 3:
                buffer->insertCharacter(wide(U'\u4E00'), nullptr);
                break;
            default: {
                const std::string text(std::size_t(pick(1, 30)), char('a' + random() % 26));
                printAscii(*buffer, text);
            }
            }
            ASSERT_LE(buffer->yBase() + rows, buffer->lines().count()) << "round " << round << " step " << step;
            ASSERT_LE(buffer->yDisp(), buffer->yBase());
            ASSERT_LE(buffer->lines().count(), buffer->lines().maxLength());
            ASSERT_LT(buffer->y(), rows);
            // The column may equal cols, one past the last cell, while the row must stay below
            // rows.
            ASSERT_LE(buffer->x(), cols);
            expectLinesAtLeast(*buffer, cols);
            ASSERT_TRUE(buffer->semanticPromptInvariantsHold()) << "round " << round << " step " << step;
        }
    }
}

} // namespace
