/*
 * Tests how printed text lands in a Buffer, by the fast path for runs of ASCII and by single
 * characters, including wrapping, margins, insert mode, wide characters and the payload and
 * semantic content stamped on cells. Two further groups guard what printing relies on for speed:
 * that a full ring recycles its rows without allocating, and that the row pointers kept by
 * `knownRows` stay correct when rows move. Screen rows are counted from the top of the screen, so
 * the tests add `yBase` to reach a line in the ring.
 */
#include "ScreenTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tervex;
using tervex::testing::makeBuffer;
using tervex::testing::printAscii;
using tervex::testing::screenRowText;

namespace {

CharData wide(char32_t scalar)
{
    return CharData::fromScalar(CharData::defaultAttr, scalar, 2);
}

CharData narrow(char32_t scalar)
{
    return CharData::fromScalar(CharData::defaultAttr, scalar, 1);
}

// One run of ten letters printed from column 75 of 80. `written` is the number of bytes the run
// took, `endX` and `endRow` are the cursor afterwards, and the last two fields hold the text
// expected before and after the wrap.
struct RunCase {
    const char* name;
    bool wraparound;
    std::int64_t cursorRow;
    std::int64_t written;
    std::int64_t endX;
    std::int64_t endRow;
    const char* firstRow;
    const char* secondRow;
};

class AsciiRunTest : public ::testing::TestWithParam<RunCase> { };

TEST_P(AsciiRunTest, WrapsAtTheRightEdge)
{
    const auto& c = GetParam();
    auto buffer = makeBuffer(80, 4, 10);
    BidiPresentationState rtl;
    rtl.fallbackDirection = BidiDirection::rightToLeft;
    buffer->setWraparound(c.wraparound);
    buffer->setY(c.cursorRow);
    // The starting row is given a direction that differs from a new row's, so the check below can
    // tell whether the wrap carried it over.
    buffer->lines()[buffer->yBase() + c.cursorRow].setBidiState(rtl);
    buffer->setX(75);

    // Columns 75 to 79 take `ABCDE`. With autowrap `FGHIJ` follows on the next row and the cursor
    // ends at 5; without it the run stops after 5 bytes with the cursor at 80, one past the last
    // column.
    EXPECT_EQ(printAscii(*buffer, "ABCDEFGHIJ"), c.written);
    EXPECT_EQ(buffer->x(), c.endX);
    EXPECT_EQ(buffer->y(), c.endRow);
    // After a wrap the run began one row above the cursor. `yBase` is read after printing, so this
    // also finds the right line when the run scrolled the screen.
    const std::int64_t first = buffer->yBase() + c.endRow - (c.wraparound ? 1 : 0);
    EXPECT_EQ(buffer->lines()[first].translateToString(true, 75), c.firstRow);
    if (c.wraparound) {
        auto& next = buffer->lines()[first + 1];
        EXPECT_TRUE(next.isWrapped());
        if (c.cursorRow < buffer->scrollBottom()) { // a scroll leaves the new row's state to the terminal
            EXPECT_EQ(next.bidiState(), rtl);
        }
        EXPECT_EQ(next.translateToString(true), c.secondRow);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, AsciiRunTest,
    ::testing::Values(RunCase{"wrapsToNextRow", true, 0, 10, 5, 1, "ABCDE", "FGHIJ"},
        RunCase{"scrollsAtTheBottom", true, 3, 10, 5, 3, "ABCDE", "FGHIJ"},
        RunCase{"stopsWithoutAutowrap", false, 0, 5, 80, 0, "ABCDE", ""}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(AsciiRunTest, EndingOnTheLastColumnLeavesAPendingWrap)
{
    auto buffer = makeBuffer(10, 3, 0);
    EXPECT_EQ(printAscii(*buffer, "0123456789"), 10);
    // A full row leaves the cursor at 10, one past the last column, and does not wrap yet. The
    // wrap happens when the next character arrives, so a line of exactly the screen's width does
    // not cause an empty row.
    EXPECT_EQ(buffer->x(), 10);
    EXPECT_EQ(buffer->y(), 0);
    printAscii(*buffer, "x");
    EXPECT_EQ(buffer->y(), 1);
    EXPECT_EQ(screenRowText(*buffer, 1), "x");
    EXPECT_TRUE(buffer->lines()[1].isWrapped());
}

TEST(AsciiRunTest, InsertModeWritesNothing)
{
    auto buffer = makeBuffer(10, 3, 0);
    buffer->setInsertMode(true);
    // The generation would change if the line were touched, so comparing it shows more than the
    // text alone. The returned 0 tells the caller that no byte was taken.
    const auto generation = buffer->lines()[0].generation();
    EXPECT_EQ(printAscii(*buffer, "abc"), 0);
    EXPECT_EQ(buffer->lines()[0].generation(), generation);
    EXPECT_EQ(buffer->x(), 0);
}

TEST(AsciiRunTest, WrapsWithinTheMargins)
{
    auto buffer = makeBuffer(30, 3, 0);
    buffer->setMarginMode(true);
    buffer->setMarginLeft(10);
    buffer->setMarginRight(19);
    buffer->setX(18);
    // The right margin is inclusive: `ab` fills columns 18 and 19, then the wrap goes to the left
    // margin, not to column 0, and `cd` ends with the cursor at 10 + 2 = 12.
    EXPECT_EQ(printAscii(*buffer, "abcd"), 4);
    EXPECT_EQ(buffer->lines()[0].translateToString(true, 18), "ab");
    EXPECT_EQ(buffer->lines()[1].translateToString(true, 10), "cd");
    EXPECT_EQ(buffer->x(), 12);
}

TEST(AsciiRunTest, ResolvesThePayloadOnceAndStampsSemanticContent)
{
    auto buffer = makeBuffer(5, 3, 0);
    buffer->semanticContent = SemanticContent::output();
    int calls = 0;
    const PayloadResolver resolve = [&calls]() -> std::optional<TinyAtom> {
        ++calls;
        return TinyAtom{7};
    };
    // Twelve letters in five columns span three rows, as 5 + 5 + 2, so a resolver called once per
    // row would be counted three times. Every row must still carry the payload and the semantic
    // content.
    const std::string text = "abcdefghijkl";
    buffer->insertAsciiRun({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, CharData::defaultAttr, resolve);
    EXPECT_EQ(calls, 1);
    for (std::int64_t row = 0; row < 3; ++row) {
        EXPECT_EQ(buffer->lines()[row][0].payload, TinyAtom{7});
        EXPECT_EQ(buffer->lines()[row][0].semanticContent(), SemanticContent::output());
    }
}

TEST(AsciiRunTest, EmptyRunResolvesNothing)
{
    auto buffer = makeBuffer(5, 3, 0);
    int calls = 0;
    buffer->insertAsciiRun({}, CharData::defaultAttr, [&calls]() -> std::optional<TinyAtom> {
        ++calls;
        return std::nullopt;
    });
    // With no cell to stamp, the resolver must not run, since calling it may have side effects
    // such as the counting here.
    EXPECT_EQ(calls, 0);
}

TEST(InsertCharacterTest, WideCharacterAtTheLastColumnWrapsWhole)
{
    auto buffer = makeBuffer(80, 3, 0);
    buffer->setX(79);
    // A wide character needs two columns and only column 79 is left. It moves to the next row as a
    // whole, leaving column 79 empty, and its second column there is a cell of width 0.
    buffer->insertCharacter(wide(U'\u4E00'), nullptr);
    EXPECT_EQ(buffer->y(), 1);
    EXPECT_TRUE(buffer->lines()[1].isWrapped());
    EXPECT_EQ(buffer->lines()[1][0].code, 0x4E00);
    EXPECT_EQ(buffer->lines()[1][1].width, 0);
    EXPECT_EQ(buffer->x(), 2);
    EXPECT_EQ(buffer->lines()[0][79].code, 0);
}

TEST(InsertCharacterTest, WideCharacterWithoutAutowrapIsDropped)
{
    auto buffer = makeBuffer(80, 3, 0);
    buffer->setWraparound(false);
    buffer->setX(79);
    // With nowhere to wrap, half a wide character cannot be stored, so neither the cell nor the
    // cursor changes.
    buffer->insertCharacter(wide(U'\u4E00'), nullptr);
    EXPECT_EQ(buffer->x(), 79);
    EXPECT_EQ(buffer->y(), 0);
    EXPECT_EQ(buffer->lines()[0][79], CharData::Null);
}

TEST(InsertCharacterTest, NarrowCharacterWithoutAutowrapOverwritesTheLastColumn)
{
    auto buffer = makeBuffer(10, 3, 0);
    buffer->setWraparound(false);
    printAscii(*buffer, "0123456789");
    // The cursor stands at 10 after the full row. Without autowrap the character replaces the one
    // in column 9, and the cursor stays at 10, so further characters would land there as well.
    buffer->insertCharacter(narrow('x'), nullptr);
    EXPECT_EQ(screenRowText(*buffer, 0), "012345678x");
    EXPECT_EQ(buffer->x(), 10);
}

TEST(InsertCharacterTest, WideCharacterWritesAPlaceholderWithItsPayloadAndContent)
{
    auto buffer = makeBuffer(80, 3, 0);
    buffer->semanticContent = SemanticContent::input();
    buffer->setX(5);
    buffer->insertCharacter(wide(U'\u4E00'), []() -> std::optional<TinyAtom> { return TinyAtom{3}; });
    const auto& line = buffer->lines()[0];
    EXPECT_EQ(line[5].width, 2);
    EXPECT_EQ(line[5].payload, TinyAtom{3});
    // The right half is a cell of code 0 and width 0. It takes the payload and semantic content of
    // the left half, but its attribute is the empty one.
    EXPECT_EQ(line[6].code, 0);
    EXPECT_EQ(line[6].width, 0);
    EXPECT_EQ(line[6].payload, TinyAtom{3});
    EXPECT_EQ(line[6].semanticContent(), SemanticContent::input());
    EXPECT_EQ(line[6].attribute, Attribute::empty());
    EXPECT_EQ(buffer->x(), 7);
}

TEST(InsertCharacterTest, InsertModeShiftsRightAndBlanksASplitWideCharacter)
{
    auto buffer = makeBuffer(10, 3, 0);
    printAscii(*buffer, "abcdefgh");
    buffer->insertCharacter(wide(U'\u4E00'), nullptr); // columns 8 and 9
    buffer->setInsertMode(true);
    buffer->setX(3);
    // Everything from column 3 moves right by one, so `d` to `h` end in columns 4 to 8. The wide
    // character's left half would land in column 9 with its right half pushed off the row, so that
    // cell becomes a blank of width 1.
    buffer->insertCharacter(narrow('X'), nullptr);
    const auto& line = buffer->lines()[0];
    EXPECT_EQ(line.translateToString(false, 0, 9), "abcXdefgh");
    EXPECT_EQ(line[9].code, 0);
    EXPECT_EQ(line[9].width, 1);
    EXPECT_EQ(line[9].attribute, Attribute::empty());
    EXPECT_EQ(buffer->x(), 4);
}

TEST(InsertCharacterTest, CellWithoutHyperlinkHasNoPayload)
{
    auto buffer = makeBuffer(10, 3, 0);
    CharData cell = narrow('a');
    // The cell arrives with a payload of its own, which must not survive when the resolver reports
    // that there is no link.
    cell.payload = TinyAtom{9};
    buffer->insertCharacter(cell, []() -> std::optional<TinyAtom> { return std::nullopt; });
    EXPECT_EQ(buffer->lines()[0][0].payload, TinyAtom::empty());
}

} // namespace

#include "Tervex/AllocationCounter.h"

namespace {

TEST(ScrollAllocationTest, PrintingIntoAFullRingAllocatesNothing)
{
    auto buffer = makeBuffer(80, 24, 200);
    // The first scroll must raise the count. This proves that the counter really sees the buffer's
    // allocations, without which the later check for zero would pass for the wrong reason.
    const std::size_t growing = tervex::testing::allocationCount();
    buffer->scroll(false);
    EXPECT_GT(tervex::testing::allocationCount(), growing) << "a ring that is not full makes a new row";
    while (!buffer->lines().isFull())
        buffer->scroll(false);
    // From the bottom row every line feed and wrap scrolls, so each one recycles a row.
    buffer->setY(23);
    const std::string line(200, 'x');
    // The span only views `line`, which therefore has to stay alive and unchanged through both
    // loops.
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
    const PayloadResolver noLink;
    // Rows scrolled in blank get their cells on their first print: once per row of the ring.
    const std::size_t warming = tervex::testing::allocationCount();
    for (std::int64_t row = 0; row < buffer->lines().count(); ++row) {
        buffer->insertAsciiRun(bytes, CharData::defaultAttr, noLink);
        tervex::testing::newLine(*buffer);
    }
    EXPECT_LE(tervex::testing::allocationCount() - warming, std::size_t(buffer->lines().count()));
    const std::size_t before = tervex::testing::allocationCount();
    for (int i = 0; i < 1000; ++i) {
        buffer->insertAsciiRun(bytes, CharData::defaultAttr, noLink);
        tervex::testing::newLine(*buffer);
    }
    EXPECT_EQ(tervex::testing::allocationCount(), before);
    // 200 letters in 80 columns fill rows of 80, 80 and 40, so one run with its line feed scrolls
    // three times. The 1000 measured rounds give 3000 trimmed lines and the warming rounds 3 per
    // row of the ring. The filling loop adds none, because it stops as soon as the ring is full.
    EXPECT_EQ(buffer->totalLinesTrimmed(), 3000 + 3 * buffer->lines().count()) << "two wraps and a line feed per run, all recycling";
}

} // namespace

namespace {

// The rows `knownRows` keeps are the rows at the base after every change that moves rows: the
// ring's own (pushes, recycling, rotation, stores, splices, trims), the base alone, a resize of
// either size, clearing and the scrollback's removal. Each entry was found before the change, so
// a kept row that moved shows.
TEST(KnownRowsTest, AreTheRowsAtTheBaseAfterEveryChange)
{
    struct Change {
        const char* name;
        std::function<void(Buffer&)> apply;
    };
    // The lambdas below capture this by reference, so it has to outlive the table that holds them.
    const Attribute blank = CharData::defaultAttr;
    const std::vector<Change> changes = {
        {"line feed", [](Buffer& b) { b.scroll(false); }},
        {"base down", [](Buffer& b) { b.setYBase(b.yBase() - 1); }},
        {"base up", [](Buffer& b) { b.setYBase(b.yBase() + 1); }},
        {"region up", [&](Buffer& b) { b.rotateRegion(b.yBase() + 1, b.yBase() + 4, true, blank, false, {}); }},
        {"region down", [&](Buffer& b) { b.rotateRegion(b.yBase() + 2, b.yBase() + 5, false, blank, false, {}); }},
        {"store", [&](Buffer& b) { b.lines().set(b.yBase() + 3, b.getBlankLine(blank)); }},
        {"insert line", [&](Buffer& b) { b.lines().splice(b.yBase() + 2, 1, {b.getBlankLine(blank)}, nullptr); }},
        {"splice in", [&](Buffer& b) { b.lines().splice(b.yBase() + 2, 0, {b.getBlankLine(blank)}, nullptr); }},
        {"trim", [](Buffer& b) { b.lines().trimStart(2); }},
        {"more rows", [](Buffer& b) { b.resize(b.cols(), b.rows() + 3); }},
        {"fewer rows", [](Buffer& b) { b.resize(b.cols(), b.rows() - 3); }},
        {"narrower", [](Buffer& b) { b.resize(b.cols() - 5, b.rows()); }},
        {"clear", [](Buffer& b) { b.clear(); b.fillViewportRows(); }},
        {"no scrollback", [](Buffer& b) { b.clearScrollback(); }},
    };
    for (const auto& change : changes) {
        // Each change gets a buffer of its own, so one that moves rows cannot hide or cause a
        // failure in the next.
        auto buffer = makeBuffer(20, 8, 12);
        for (int i = 0; i < 14; ++i)
            buffer->scroll(false);
        // History above the screen is needed by the changes themselves: `trim` drops two lines and
        // `base down` lowers the base by one.
        ASSERT_GE(buffer->yBase(), 2) << change.name;
        // More than the 8 rows of the screen, so the 11 rows after `more rows` are covered too.
        const std::int64_t count = 12;
        BufferLine** rows = buffer->knownRows(count);
        // Looking up each row fills the kept entries. Without this pass the lookups after the
        // change would start fresh, and a stale entry could not show.
        for (std::int64_t y = 0; y < count; ++y)
            buffer->knownRow(rows, y);
        change.apply(*buffer);
        // The table is asked for again after the change, as a caller must do before using its
        // rows; the earlier pointer is not reused.
        rows = buffer->knownRows(count);
        // A change can leave fewer than 12 lines from the base on, so the loop stops at the end of
        // the list. Addresses are compared, not contents, because many of these rows are equally
        // blank and a wrong one would look the same.
        for (std::int64_t y = 0; y < std::min(count, buffer->lines().count() - buffer->yBase()); ++y)
            EXPECT_EQ(&buffer->knownRow(rows, y), &buffer->lines()[buffer->yBase() + y]) << change.name << " row " << y;
    }
}

} // namespace
