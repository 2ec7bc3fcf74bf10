// The running cell count, anchor order and the error itself, on the shared checks directly:
// no state under 8 MiB and no page of 512 rows can carry a million cells, so the cell limit
// is only reachable here.

#include <gtest/gtest.h>

#include <KelvoProtocol/KelvoTerminalStateV2Checks.h>

#include "KelvoProtocol/TerminalStateV2Builder.h"

namespace kelvo::test {
namespace {

using Checks = KelvoTerminalStateV2Checks;

// Drives the shared cell, anchor and error checks directly. Rows of cells go through validateCells
// with a running total that the caller owns, so the limit of one million applies across calls and
// not to a single row. Anchors are compared by line and then by offset, and the error is checked
// for its text and its equality.
Checks::Cells fullRow(std::uint32_t cols)
{
    Checks::Cells cells;
    for (std::uint32_t column = 0; column < cols; ++column) {
        *cells.Add() = cell(column, "x");
    }
    return cells;
}

// Turns the exception into its text, or nothing when the cells pass. The caller's count is updated
// through the reference, even by a call that fails on the total.
std::optional<std::string> cellRejection(Checks& checks, const Checks::Cells& cells, std::int64_t& cellCount)
{
    try {
        checks.validateCells(cells, 1000, {}, {}, cellCount);
        return std::nullopt;
    } catch (const KelvoTerminalStateV2ValidationError& error) {
        return std::string(error.what());
    }
}

TEST(TerminalStateV2CellCount, MillionCellsAcrossRowsPassAndOneMoreFails)
{
    const Checks::Cells row = fullRow(1000);
    Checks checks;
    std::int64_t cellCount = 0;
    for (int i = 0; i < 1000; ++i) {
        // ASSERT stops at the first refused row and names it.
        ASSERT_EQ(cellRejection(checks, row, cellCount), std::nullopt) << "row " << i;
    }
    EXPECT_EQ(cellCount, 1'000'000);

    // This cell is valid by itself, so only the total of 1,000,001 can refuse it.
    Checks::Cells one;
    *one.Add() = cell(0, "x");
    EXPECT_EQ(cellRejection(checks, one, cellCount), "too many terminal cells");
}

TEST(TerminalStateV2CellCount, RowCrossingTheLimitIsRejectedBeforeItsCells)
{
    Checks::Cells row;
    *row.Add() = cell(0, "x");
    *row.Add() = cell(1, ""); // would fail on its own, but is never looked at
    Checks checks;

    // 999,998 plus 2 is exactly the limit, so the cells are examined and the empty grapheme is
    // reported.
    std::int64_t cellCount = 999'998;
    EXPECT_EQ(cellRejection(checks, row, cellCount), "terminal grapheme is empty");
    // One more makes 1,000,001, and the total is refused first. The count still includes both
    // cells of the row.
    cellCount = 999'999;
    EXPECT_EQ(cellRejection(checks, row, cellCount), "too many terminal cells");
    EXPECT_EQ(cellCount, 1'000'001);
}

TEST(TerminalStateV2CellCount, EmptyRowsAddNothing)
{
    Checks checks;
    std::int64_t cellCount = 1'000'000;
    // The total is already at the limit, but only exceeding it is an error.
    EXPECT_EQ(cellRejection(checks, {}, cellCount), std::nullopt);
    EXPECT_EQ(cellCount, 1'000'000);
}

TEST(TerminalStateV2AnchorOrder, LineFirstThenOffset)
{
    EXPECT_EQ(Checks::compare(anchor(5, 900), anchor(6, 0)), std::strong_ordering::less);
    EXPECT_EQ(Checks::compare(anchor(6, 0), anchor(6, 1)), std::strong_ordering::less);
    EXPECT_EQ(Checks::compare(anchor(6, 1), anchor(6, 1)), std::strong_ordering::equal);
    // Even the largest offset cannot outweigh a lower line.
    EXPECT_EQ(Checks::compare(anchor(7, 0), anchor(6, 4'294'967'295u)), std::strong_ordering::greater);
    // A signed comparison would read the largest line ID as negative and get this wrong.
    EXPECT_EQ(Checks::compare(anchor(UINT64_MAX), anchor(1)), std::strong_ordering::greater);
}

TEST(TerminalStateV2AnchorOrder, IgnoresUnknownFields)
{
    const v2::Anchor plain = anchor(6, 1);
    v2::Anchor extended;
    // The two added bytes encode field 3 with value 1, which parsing keeps as an unknown field.
    ASSERT_TRUE(extended.ParseFromString(plain.SerializeAsString() + std::string("\x18\x01", 2)));
    EXPECT_EQ(Checks::compare(plain, extended), std::strong_ordering::equal);
}

TEST(TerminalStateV2ValidationError, DescriptionIsTheMessage)
{
    const auto error = KelvoTerminalStateV2ValidationError::invalid("terminal grapheme is empty");
    EXPECT_STREQ(error.what(), "terminal grapheme is empty");
    EXPECT_EQ(error.message(), "terminal grapheme is empty");
    EXPECT_EQ(error.errorCase(), KelvoTerminalStateV2ValidationError::Case::invalid);
    EXPECT_EQ(error, KelvoTerminalStateV2ValidationError::invalid("terminal grapheme is empty"));
    EXPECT_FALSE(error == KelvoTerminalStateV2ValidationError::invalid("cursor is missing"));
}

TEST(TerminalStateV2ValidationError, ZeroLineAnchorNamesTheAnchor)
{
    // The lowest valid line ID is 1, while offset 0 is allowed. The label passed in begins the
    // error text.
    EXPECT_NO_THROW(Checks::validatedAnchor(anchor(1, 0), "row anchor"));
    try {
        Checks::validatedAnchor(anchor(0, 77), "row anchor");
        FAIL() << "a zero line ID passed";
    } catch (const KelvoTerminalStateV2ValidationError& error) {
        EXPECT_STREQ(error.what(), "row anchor has logical line ID zero");
    }
}

} // namespace
} // namespace kelvo::test
