/*
 * Tests the steps that turn the cells of a terminal row into a left-to-right screen order. A quick
 * scan looks for characters that may need reordering, appendCells collects the cells, and each
 * cell becomes one UTF-16 unit of a probe string. A typesetter resolves that string as a
 * paragraph, from which computeVisualOrder orders a range of cells. The cases run from single
 * characters through rows to whole lines and end with orders worked out from hand-made glyph
 * positions.
 */
#include "BidiTestSupport.h"

#include <Tervex/Render/BidiTypesetter.h>

namespace tervex {
namespace {

using testing::BidiTest;
using testing::scalars;
using Order = std::vector<std::int64_t>;
using Flags = std::vector<bool>;

TEST(BidiCells, RightToLeftTriggers)
{
    // Most values sit on either side of a range edge: 0x0590 triggers and 0x058F does not. Of the
    // direction controls, the right-to-left ones such as 0x200F and 0x2067 trigger, while their
    // left-to-right counterparts 0x200E and 0x2066 do not.
    const std::pair<std::uint32_t, bool> cases[] = {{0x058F, false}, {0x0590, true}, {0x08FF, true}, {0x0900, false},
        {0xFB1C, false}, {0xFB1D, true}, {0xFDFF, true}, {0xFE6F, false}, {0xFE70, true}, {0xFEFC, true},
        {0xFEFD, false}, {0x200F, true}, {0x202B, true}, {0x202E, true}, {0x2067, true}, {0x200E, false},
        {0x202A, false}, {0x202D, false}, {0x2066, false}, {0x107FF, false}, {0x10800, true}, {0x10FFF, true},
        {0x11000, false}, {0x1E800, true}, {0x1E900, true}, {0x1EFFF, true}, {0x1F600, false}, {'a', false}};
    for (const auto& [scalar, trigger] : cases)
        EXPECT_EQ(TerminalBidi::isRTLTrigger(scalar), trigger) << std::hex << scalar;
}

TEST(BidiCells, CellIsolation)
{
    // A base letter with a combining mark needs isolation, and so does an Arabic letter standing
    // alone, whereas a lone Hebrew letter does not. An empty cell is valid input and answers
    // false.
    EXPECT_TRUE(TerminalBidi::needsCellIsolation(U"e\u0301"));
    EXPECT_FALSE(TerminalBidi::needsCellIsolation(U"\u05D0"));
    EXPECT_TRUE(TerminalBidi::needsCellIsolation(U"\u0627"));
    EXPECT_TRUE(TerminalBidi::needsCellIsolation(U"\uFEFB"));
    EXPECT_TRUE(TerminalBidi::needsCellIsolation(U"\u0870"));
    EXPECT_FALSE(TerminalBidi::needsCellIsolation(U"\u0700"));
    EXPECT_FALSE(TerminalBidi::needsCellIsolation(U""));
    EXPECT_FALSE(TerminalBidi::needsCellIsolation(U"a"));
}

TEST(BidiCells, ProbeHoldsOneUnitPerCell)
{
    const std::pair<std::u32string, char16_t> cases[] = {{U"\u0301", u'\u00B7'}, {U"\u20DD", u'\u00B7'},
        {U"\u0627", u'\u0621'}, {U"\u0628\u064E", u'\u0621'}, {U"\u200D", u'\u0621'}, {U"\u05D0", u'\u05D0'},
        {U"\U00010900", u'\u200F'}, {U"\U0001F600", u'\u00B7'}, {U"", u' '}, {U"a\u0301", u'a'},
        {U"\u0660", u'\u0660'}};
    for (const auto& [text, probe] : cases)
        EXPECT_EQ(TerminalBidi::probeScalar(text), probe) << std::hex << std::uint32_t(text.empty() ? 0 : text[0]);
}

TEST(BidiCells, JoiningCapableLetters)
{
    // Both lists test range edges, such as 0x064A inside and 0x064B outside. The zero width joiner
    // 0x200D counts as joining, the non-joiner 0x200C does not.
    for (const std::uint32_t s : {0x0620u, 0x064Au, 0x066Eu, 0x0671u, 0x06D5u, 0x06EEu, 0x06FFu, 0x0750u, 0x077Fu,
             0x0870u, 0x088Fu, 0x08A0u, 0x08D2u, 0x200Du})
        EXPECT_TRUE(TerminalBidi::isJoiningCapable(s)) << std::hex << s;
    for (const std::uint32_t s : {0x061Fu, 0x064Bu, 0x0670u, 0x06D6u, 0x0890u, 0x08D3u, 0x200Cu, 0x05D0u})
        EXPECT_FALSE(TerminalBidi::isJoiningCapable(s)) << std::hex << s;
}

class BidiCellRows : public BidiTest { };

TEST_F(BidiCellRows, QuickScanFindsTriggersWithinTheColumns)
{
    write(0, U"plain text");
    EXPECT_FALSE(TerminalBidi::mayNeedBidi(line(0), cols(), terminal()));
    write(1, U"abc\u05D0");
    EXPECT_TRUE(TerminalBidi::mayNeedBidi(line(1), cols(), terminal()));
    // The Hebrew letter is in column 3, and a limit of 3 covers columns 0 to 2 only, so the scan
    // must not see it.
    EXPECT_FALSE(TerminalBidi::mayNeedBidi(line(1), 3, terminal()));
    // A grapheme of several scalars is read through the terminal.
    writeCells(2, {U"a", U"\u05D0\u05B8"});
    // Proves that the cell does not hold its scalar directly; otherwise the next check could pass
    // without the terminal being consulted.
    EXPECT_GT(line(2)[1].code, CharData::maxRune);
    EXPECT_TRUE(TerminalBidi::mayNeedBidi(line(2), cols(), terminal()));
    writeCells(3, {U"e\u0301", U"\u4E2D"});
    EXPECT_FALSE(TerminalBidi::mayNeedBidi(line(3), cols(), terminal()));
}

TEST_F(BidiCellRows, CellsStopAtTheTrimmedLengthAndStepOverWideCells)
{
    writeCells(0, {U"a", U"\u4E2D", U"e\u0301"});
    // Writing at column 5 leaves column 4 blank, and that gap must come back as a space cell. The
    // count returned is in columns, 6, although only five cells are added, since the wide cell
    // covers columns 1 and 2.
    write(0, U"b", 5);
    std::vector<TerminalBidi::Cell> cells;
    EXPECT_EQ(TerminalBidi::appendCells(line(0), 7, cols(), terminal(), cells), 6);
    const std::vector<TerminalBidi::Cell> expected{{7, 0, 1, U"a"}, {7, 1, 2, U"\u4E2D"}, {7, 3, 1, U"e\u0301"},
        {7, 4, 1, U" "}, {7, 5, 1, U"b"}};
    EXPECT_EQ(cells, expected);

    // A wide cell on the last column carries the count one past the limit.
    writeCells(1, {U"\u4E2D"}, 9);
    cells.clear();
    // Columns 0 to 8 give nine blank cells and the wide one makes ten, while the column count is 9
    // + 2 = 11.
    EXPECT_EQ(TerminalBidi::appendCells(line(1), 1, cols(), terminal(), cells), 11);
    ASSERT_EQ(cells.size(), 10u);
    EXPECT_EQ(cells.back(), (TerminalBidi::Cell{1, 9, 2, U"\u4E2D"}));

    cells.clear();
    EXPECT_EQ(TerminalBidi::appendCells(line(2), 2, cols(), terminal(), cells), 0);
    EXPECT_TRUE(cells.empty());
}

// Typesets cells as one paragraph and orders the line over all of them.
std::optional<TerminalBidi::VisualOrder> orderOf(std::u32string_view text, BidiDirection base)
{
    const auto cells = testing::bidiCells(scalars(text));
    const auto typesetter = TerminalBidi::makeTypesetter(cells, base);
    if (!typesetter)
        return std::nullopt;
    // The range covers the whole text, so the order here holds indices into the full list of
    // cells.
    return TerminalBidi::computeVisualOrder(0, std::int64_t(cells.size()), *typesetter, base);
}

TEST(BidiVisualOrder, LinesAreReorderedByTheBidiAlgorithm)
{
    // The order lists logical cells from left to right on the screen, while the flags are indexed
    // by logical cell. With a right-to-left base, the letters ab keep their own order at the right
    // end, giving 4, 3, 2, 0, 1, and the space in cell 2 turns right to left too.
    EXPECT_EQ(orderOf(U"ab \u05D0\u05D1", BidiDirection::leftToRight),
        (TerminalBidi::VisualOrder{Order{0, 1, 2, 4, 3}, Flags{false, false, false, true, true}}));
    EXPECT_EQ(orderOf(U"ab \u05D0\u05D1", BidiDirection::rightToLeft),
        (TerminalBidi::VisualOrder{Order{4, 3, 2, 0, 1}, Flags{false, false, true, true, true}}));
    // Arabic letters stand in the probe as hamza; digits keep their own order.
    EXPECT_EQ(orderOf(U"\u0628\u0627 12", BidiDirection::leftToRight),
        (TerminalBidi::VisualOrder{Order{3, 4, 2, 1, 0}, Flags{true, true, true, false, false}}));
}

TEST(BidiVisualOrder, RowsOfOneParagraphShareItsLevels)
{
    // The second row holds only neutrals; resolved with the Hebrew before it they run right to left.
    const auto cells = testing::bidiCells(scalars(U"\u05D0\u05D1-- "));
    const auto typesetter = TerminalBidi::makeTypesetter(cells, BidiDirection::rightToLeft);
    ASSERT_TRUE(typesetter);
    // The range is half open and the order counts from its start: cells 2 and 3 are the two
    // hyphens, reported as 1, 0.
    EXPECT_EQ(TerminalBidi::computeVisualOrder(2, 4, *typesetter, BidiDirection::rightToLeft),
        (TerminalBidi::VisualOrder{Order{1, 0}, Flags{true, true}}));
    // An empty range has an empty order, which is not the same as no order; a range that runs past
    // the five cells has none.
    EXPECT_EQ(TerminalBidi::computeVisualOrder(2, 2, *typesetter, BidiDirection::rightToLeft), TerminalBidi::VisualOrder{});
    EXPECT_FALSE(TerminalBidi::computeVisualOrder(3, 9, *typesetter, BidiDirection::rightToLeft));
}

TEST(BidiVisualOrder, ALineAcrossAParagraphSeparatorHasNoOrder)
{
    // U+2029 ends a paragraph, so these three cells make two paragraphs. A range over both has no
    // order, but the last letter by itself still does.
    const auto cells = testing::bidiCells(scalars(U"\u05D0\u2029\u05D1"));
    const auto typesetter = TerminalBidi::makeTypesetter(cells, BidiDirection::leftToRight);
    ASSERT_TRUE(typesetter);
    EXPECT_FALSE(TerminalBidi::computeVisualOrder(0, 3, *typesetter, BidiDirection::leftToRight));
    EXPECT_TRUE(TerminalBidi::computeVisualOrder(2, 3, *typesetter, BidiDirection::leftToRight));
    EXPECT_FALSE(TerminalBidi::makeTypesetter({}, BidiDirection::leftToRight));
}

struct GlyphCase {
    const char* name;
    // Each glyph gives the string index of its cell, its horizontal position and whether it runs
    // right to left.
    std::vector<BidiGlyph> glyphs;
    std::int64_t n;
    BidiDirection base;
    std::optional<TerminalBidi::VisualOrder> expected;
};

TEST(BidiVisualOrder, OrderFromGlyphs)
{
    const auto rtl = BidiDirection::rightToLeft;
    const auto ltr = BidiDirection::leftToRight;
    const GlyphCase cases[] = {
        {"a cell without a glyph stays between its right-to-left neighbours", {{12, 0, true}, {10, 1, true}}, 3, ltr,
            TerminalBidi::VisualOrder{Order{2, 1, 0}, Flags{true, true, true}}},
        {"a cell without a glyph follows its left-to-right predecessor", {{10, 0, false}, {12, 1, false}}, 3, rtl,
            TerminalBidi::VisualOrder{Order{0, 1, 2}, Flags{false, false, false}}},
        {"the first cell without a glyph goes before its successor", {{11, 0, false}}, 2, ltr,
            TerminalBidi::VisualOrder{Order{0, 1}, Flags{false, false}}},
        {"no glyph at all takes the base direction", {}, 2, rtl,
            TerminalBidi::VisualOrder{Order{1, 0}, Flags{true, true}}},
        {"equal positions keep logical order", {{11, 4, true}, {10, 4, true}, {12, 0, false}}, 3, ltr,
            TerminalBidi::VisualOrder{Order{2, 0, 1}, Flags{true, true, false}}},
        {"a second glyph of a cell counts once and glyphs outside the range not at all",
            {{10, 0, false}, {11, 1, false}, {10, 2, false}, {9, 3, false}, {13, 2, true}}, 2, ltr,
            TerminalBidi::VisualOrder{Order{0, 1}, Flags{false, false}}},
    };
    // The line starts at string index 10, so glyph index 12 stands for cell 2. In the first case
    // cell 2 is at position 0 and cell 0 at position 1; cell 1 has no glyph and is put between
    // them, giving 2, 1, 0.
    for (const GlyphCase& c : cases)
        EXPECT_EQ(TerminalBidi::visualOrderFromGlyphs(c.glyphs, 10, c.n, c.base), c.expected) << c.name;
}

} // namespace
} // namespace tervex
