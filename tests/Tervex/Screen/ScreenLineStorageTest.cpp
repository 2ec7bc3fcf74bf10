#include "Tervex/AllocationCounter.h"

#include <Tervex/Screen/BufferLine.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace tervex;

namespace {

const Attribute red(Attribute::Color::ansi256(1), Attribute::Color::defaultColor(), {});

std::vector<std::uint8_t> text(const std::string& s)
{
    return {s.begin(), s.end()};
}

// A row of 12 cells made one way: each way keeps its cells differently (no block, a blank
// tail, packed bytes, cells written out, wide cells).
struct RowSetup {
    const char* name;
    std::function<void(BufferLine&)> make;
};

const std::vector<RowSetup>& setups()
{
    static const std::vector<RowSetup> all{
        {"never written", [](BufferLine&) {}},
        {"red blank", [](BufferLine& l) { l.fill(CharData(red, ' ', 1)); }},
        {"packed text", [](BufferLine& l) { l.writeAsciiRun(0, text("abcdefghij").data(), 10, CharData(CharData::defaultAttr)); }},
        {"short packed text", [](BufferLine& l) { l.writeAsciiRun(0, text("xy").data(), 2, CharData(red)); }},
        {"other packed text", [](BufferLine& l) { l.writeAsciiRun(0, text("klm").data(), 3, CharData(CharData::defaultAttr)); }},
        {"packed text to the edge",
            [](BufferLine& l) { l.writeAsciiRun(0, text("ABCDEFGHIJKL").data(), 12, CharData(CharData::defaultAttr)); }},
        {"red blank, stray padding",
            [](BufferLine& l) {
                CharData blank(red, ' ', 1);
                reinterpret_cast<unsigned char*>(&blank)[sizeof blank - 1] = 0x5b;
                l.fill(blank);
            }},
        {"written cells",
            [](BufferLine& l) {
                for (std::int64_t col = 0; col < 12; ++col)
                    l.set(col, CharData(col % 2 ? red : CharData::defaultAttr, 'A' + std::int32_t(col), 1));
            }},
        {"written cells to column 7",
            [](BufferLine& l) {
                for (std::int64_t col = 0; col < 7; ++col)
                    l.set(col, CharData(red, 'a' + std::int32_t(col), 1));
            }},
        {"marked cells",
            [](BufferLine& l) {
                l.writeAsciiRun(0, text("$ ls").data(), 4, CharData(CharData::defaultAttr));
                l.setSemanticMark(SemanticPromptKind::initial, 0, 1);
            }},
        {"edges only",
            [](BufferLine& l) {
                l.set(0, CharData(red, '<', 1));
                l.set(11, CharData(red, '>', 1));
            }},
        {"wide cells",
            [](BufferLine& l) {
                const std::int32_t wide[] = {0x4E00, 0x4E01, 0x4E02};
                l.writeWideRun(3, wide, 3, CharData(CharData::defaultAttr, 0, 2), CharData(CharData::defaultAttr, 0, 0));
            }},
    };
    return all;
}

// A row taking cells between margins reads as copyFrom leaves it, and the source keeps its cells
// outside the margins, whatever either row held and however few columns lie outside.
TEST(ScreenLineStorageTest, TakingCellsBetweenMarginsReadsAsACopy)
{
    const std::pair<std::int64_t, std::int64_t> margins[] = {{1, 10}, {0, 10}, {1, 11}, {2, 8}, {5, 6}, {0, 11}};
    for (const RowSetup& destination : setups()) {
        for (const RowSetup& source : setups()) {
            for (const auto& [left, right] : margins) {
                const std::string what = std::string(destination.name) + " takes from " + source.name + ", margins "
                    + std::to_string(left) + "-" + std::to_string(right);
                BufferLine taker(12), taken(12), copier(12), copied(12);
                destination.make(taker);
                destination.make(copier);
                source.make(taken);
                source.make(copied);
                const std::vector<CharData> sourceBefore = copied.getData();
                copier.copyFrom(copied, left, left, right - left + 1);
                const std::uint64_t generation = taker.generation();
                taker.takeCellsBetween(taken, left, right);
                EXPECT_EQ(taker.getData(), copier.getData()) << what;
                EXPECT_GT(taker.generation(), generation) << what;
                const std::vector<CharData> sourceAfter = taken.getData();
                for (std::int64_t col = 0; col < 12; ++col) {
                    if (col < left || col > right) {
                        EXPECT_EQ(sourceAfter[std::size_t(col)], sourceBefore[std::size_t(col)]) << what << ", column " << col;
                    }
                }
            }
        }
    }
}

// Rows of plain text in the same cell trade their bytes when cells move between margins: both stay
// packed and nothing is allocated, whether their texts end alike or both between the margins.
TEST(ScreenLineStorageTest, PackedRowsTradeTheirBytesBetweenMargins)
{
    struct Case {
        std::string taker, taken, took;
    };
    const Case cases[] = {
        {"abcdefghij", "klmnopqrst", "almnopqrst"},
        {"abcdefghij", "klm", "alm"},
        {"ab", "klmnopqrst", "almnopqrst"},
        {"abcdefghijkl", "mnopqrstuvwx", "anopqrstuvwl"},
    };
    const auto packed = [](const std::string& s) {
        BufferLine line(12);
        line.writeAsciiRun(0, text(s).data(), std::int64_t(s.size()), CharData(red));
        return line;
    };
    for (const Case& c : cases) {
        const std::string what = c.taker + " takes from " + c.taken;
        BufferLine taker = packed(c.taker), taken = packed(c.taken);
        const std::size_t count = tervex::testing::allocationCount();
        taker.takeCellsBetween(taken, 1, 10);
        EXPECT_EQ(tervex::testing::allocationCount(), count) << what;
        EXPECT_TRUE(taker.isPacked()) << what;
        EXPECT_TRUE(taken.isPacked()) << what;
        EXPECT_EQ(taker.translateToString(true), c.took) << what;
        // Between the margins the source holds anything; outside them it keeps its own cells.
        const BufferLine before = packed(c.taken);
        EXPECT_EQ(taken[0], before[0]) << what;
        EXPECT_EQ(taken[11], before[11]) << what;
    }
}

// Rows whose cells are never written hold no block of cells, whatever is read of them or
// however their width changes; the first write gives them one.
TEST(ScreenLineStorageTest, ARowNeverWrittenHoldsNoCells)
{
    const std::size_t before = tervex::testing::allocatedBytes();
    BufferLine line(300, CharData(red));
    EXPECT_EQ(line[0], CharData(red));
    EXPECT_EQ(line[299], CharData(red));
    EXPECT_EQ(line.translateToString(true), "");
    EXPECT_EQ(line.translateToString(false, 0, 3), std::string(3, '\0'));
    EXPECT_EQ(line.getTrimmedLength(), 0);
    line.resize(80, CharData(red));
    line.resize(132, CharData(red));
    line.fill(CharData(red), 5, 10);
    BufferLine copy(line);
    EXPECT_EQ(tervex::testing::allocatedBytes() - before, 0u);

    line.set(100, CharData(CharData::defaultAttr, 'z', 1));
    EXPECT_GT(tervex::testing::allocatedBytes() - before, 0u);
    EXPECT_EQ(line[99], CharData(red));
    EXPECT_EQ(line[100].code, 'z');
    EXPECT_EQ(line[131], CharData(red));
    EXPECT_EQ(copy.getData(), std::vector<CharData>(132, CharData(red)));
}

// Narrowing and widening again between two widths keeps the row's block, and its cells, packed
// or written out, read as before.
TEST(ScreenLineStorageTest, SwitchingBetweenTwoWidthsKeepsTheCells)
{
    for (bool packed : {true, false}) {
        BufferLine line(132);
        line.writeAsciiRun(0, text("0123456789").data(), 10, CharData(red));
        if (!packed)
            line.cells();
        line.resize(80, CharData::Null);
        const std::size_t before = tervex::testing::allocationCount();
        for (int i = 0; i < 4; ++i) {
            line.resize(132, CharData::Null);
            line.resize(80, CharData::Null);
        }
        EXPECT_EQ(tervex::testing::allocationCount(), before) << packed;
        line.resize(132, CharData::Null);
        EXPECT_EQ(line.translateToString(true), "0123456789") << packed;
        EXPECT_EQ(line[9], CharData(red, '9', 1)) << packed;
        EXPECT_EQ(line[131], CharData::Null) << packed;
        line.resize(5, CharData::Null);
        line.resize(20, CharData::Null);
        EXPECT_EQ(line.translateToString(true), "01234") << packed;
        EXPECT_EQ(line[19], CharData::Null) << packed;
    }
}

// A row of plain text holds a byte a cell, not its cells, and resizes without moving them; typed
// on a byte at a time it makes no block again, and its first read writes its cells out.
TEST(ScreenLineStorageTest, PackedTextHoldsOnlyItsBytes)
{
    const std::vector<std::uint8_t> x = text(std::string(40, 'x'));
    const std::vector<std::uint8_t> y = text("y");
    const std::size_t before = tervex::testing::allocatedBytes();
    const std::size_t count = tervex::testing::allocationCount();
    BufferLine line(300);
    line.writeAsciiRun(0, x.data(), 40, CharData(red));
    // A short line on a wide row holds less than the width, as much as on a row of 128 columns.
    EXPECT_EQ(tervex::testing::allocatedBytes() - before, 128u);
    for (const std::int64_t cols : {299, 300, 132, 80, 300})
        line.resize(cols, CharData::Null);
    EXPECT_EQ(tervex::testing::allocationCount() - count, 1u);
    ASSERT_TRUE(line.isPacked());

    // Text added a byte at a time to the end of the row moves the codes twice, doubling.
    for (std::int64_t col = 40; col < 300; ++col)
        line.writeAsciiRun(col, y.data(), 1, CharData(red));
    EXPECT_EQ(tervex::testing::allocationCount() - count, 3u);
    EXPECT_TRUE(line.isPacked());
    EXPECT_EQ(line.translateToString(), std::string(40, 'x') + std::string(260, 'y'));
    EXPECT_FALSE(line.isPacked());
    EXPECT_EQ(line[0], CharData(red, 'x', 1));
    EXPECT_EQ(line[299], CharData(red, 'y', 1));
}

// A row of blanks with text after them, as line feeds without returns leave every row of the
// history, holds codes for its text only, however wide the row.
TEST(ScreenLineStorageTest, PackedTextAfterBlanksHoldsOnlyItsOwnBytes)
{
    struct Case {
        std::int64_t cols, col;
        std::string text;
        std::size_t bytes;
    };
    const Case cases[] = {
        {1000, 999, "y", 1},
        {1000, 990, "yes", 10},
        {300, 100, "word", 128},
        {80, 79, "y", 1},
    };
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.cols) + " columns, text at " + std::to_string(c.col);
        const std::vector<std::uint8_t> bytes = text(c.text);
        const std::size_t before = tervex::testing::allocatedBytes();
        BufferLine line(c.cols);
        line.writeAsciiRun(c.col, bytes.data(), std::int64_t(bytes.size()), CharData(CharData::defaultAttr));
        EXPECT_EQ(tervex::testing::allocatedBytes() - before, c.bytes) << what;
        EXPECT_TRUE(line.isPacked()) << what;
        EXPECT_EQ(line.translateToString(true), std::string(std::size_t(c.col), '\0') + c.text) << what;
    }
}

} // namespace
