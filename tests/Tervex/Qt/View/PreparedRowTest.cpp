/*
 * Checks how the view prepares one buffer row for drawing: text becomes segments of attributed
 * pieces, while box, block and powerline glyphs become separate items. Each test feeds bytes
 * through the fixture's row(), which writes them on the first screen row and returns the prepared
 * result. The tests then follow cells, UTF-16 units and attributes through it, covering wide
 * characters, blinking text and right-to-left order.
 */
#include "../ViewTestSupport.h"

#include <Tervex/Qt/View/TerminalView.h>
#include <Tervex/Screen/Buffer.h>

#include <gtest/gtest.h>

using namespace tervex;

namespace {

class PreparedRow : public ::testing::Test {
protected:
    // With an empty rectangle the terminal has 80 columns; the expected text lengths and cell
    // numbers below rest on that.
    PreparedRow()
        : view(QRect(), testMonoFont())
    {
    }

    // The first screen row after the bytes were fed at its start.
    ViewLineInfo row(std::string_view bytes)
    {
        Terminal& terminal = view.getTerminal();
        // Homes the cursor and erases the line, so nothing of an earlier call stays in the row.
        // Attributes set by earlier bytes are not reset.
        terminal.feed(std::string_view("\x1b[H\x1b[2K"));
        terminal.feed(bytes);
        // yBase is where the live screen starts, after any scrolled-off lines, so it is the row
        // the cursor was just sent to.
        Buffer& buffer = terminal.displayBuffer();
        return view.buildAttributedString(buffer.yBase(), buffer.lines()[buffer.yBase()], terminal.cols);
    }

    TerminalView view;
};

// The mapping of a row with one UTF-16 unit per cell: 0, 1, 2 and so on up to count - 1.
std::vector<int> ordinals(int count)
{
    std::vector<int> result;
    for (int i = 0; i < count; ++i)
        result.push_back(i);
    return result;
}

} // namespace

TEST_F(PreparedRow, PlainTextIsOneSegmentOfOnePiece)
{
    const ViewLineInfo info = row("hello");
    ASSERT_EQ(info.segments.size(), 1u);
    const ViewLineSegment& s = info.segments[0];
    EXPECT_EQ(s.column, 0);
    EXPECT_EQ(s.columnWidth, 1);
    // Not the length of the text: the 80 units share their attributes and are counted once.
    EXPECT_EQ(s.characterCount, 1);
    EXPECT_TRUE(s.utf16IsCellIdentity);
    EXPECT_EQ(s.utf16ToCellOrdinal, ordinals(80));
    // Empty cells become spaces.
    EXPECT_EQ(s.text(), QString("hello") + QString(75, ' '));
    EXPECT_FALSE(s.pieces[0].attributes.leftToRightOverride);
}

TEST_F(PreparedRow, WideCellsMakeSegmentsOfTheirOwn)
{
    // The literal is split because a hex escape takes every hex digit that follows, and "c" and
    // "d" would be read as part of it.
    const ViewLineInfo info = row("ab\xe4\xb8\xad"
                                  "cd");
    ASSERT_EQ(info.segments.size(), 3u);
    EXPECT_EQ(info.segments[0].column, 0);
    EXPECT_EQ(info.segments[1].column, 2);
    EXPECT_EQ(info.segments[1].columnWidth, 2);
    EXPECT_EQ(info.segments[1].text(), QString::fromUtf8("\xe4\xb8\xad"));
    EXPECT_EQ(info.segments[2].column, 4);
    // The wide character fills columns 2 and 3, so the last segment starts at 4 and covers the
    // remaining 80 - 4 = 76 cells.
    EXPECT_EQ(info.segments[2].utf16ToCellOrdinal.size(), 76u);
}

TEST_F(PreparedRow, UnitsBeyondOnePerCellMapBackToTheirCell)
{
    // U+1D400 needs two UTF-16 units; U+2764 prefers text presentation and gains U+FE0E.
    const ViewLineInfo info = row("a\xf0\x9d\x90\x80"
                                  "b\xe2\x9d\xa4");
    const ViewLineSegment& s = info.segments[0];
    EXPECT_FALSE(s.utf16IsCellIdentity);
    // "a" is cell 0, the surrogate pair gives 1 twice, "b" is 2, the heart and its selector give 3
    // twice, and the first blank is 4.
    EXPECT_EQ(std::vector<int>(s.utf16ToCellOrdinal.begin(), s.utf16ToCellOrdinal.begin() + 7),
        (std::vector<int>{0, 1, 1, 2, 3, 3, 4}));
    EXPECT_EQ(s.text().mid(4, 2), QString::fromUtf16(u"\u2764\uFE0E"));
    // An index outside the text, negative ones included, gives the last cell, 79.
    EXPECT_EQ(s.cellOrdinal(100000), 79);
    EXPECT_EQ(s.cellOrdinal(-1), 79);
}

TEST_F(PreparedRow, AttributeChangesSplitPiecesNotSegments)
{
    const ViewLineInfo info = row("ab\x1b[1m"
                                  "cd\x1b[0m"
                                  "ef");
    ASSERT_EQ(info.segments.size(), 1u);
    // The blank cells after "ef" have the same default attributes, so they extend the third piece
    // instead of starting a fourth.
    ASSERT_EQ(info.segments[0].pieces.size(), 3u);
    EXPECT_EQ(info.segments[0].characterCount, 3);
    EXPECT_EQ(info.segments[0].pieces[1].text, "cd");
    EXPECT_EQ(info.segments[0].pieces[1].attributes.font, view.fontSet().bold);
}

TEST_F(PreparedRow, ProceduralGlyphsBecomeItemsAndSpaces)
{
    const ViewLineInfo info = row("a\xe2\x94\x80\xe2\x96\x8c\xee\x82\xb0z"); // ─ ▌ U+E0B0
    ASSERT_EQ(info.boxDrawings.size(), 1u);
    EXPECT_EQ(info.boxDrawings[0].column, 1);
    EXPECT_EQ(info.boxDrawings[0].codePoint, 0x2500u);
    ASSERT_EQ(info.blockElements.size(), 1u);
    EXPECT_EQ(info.blockElements[0].column, 2);
    EXPECT_FALSE(info.blockElements[0].rects.empty());
    ASSERT_EQ(info.powerlineGlyphs.size(), 1u);
    EXPECT_EQ(info.powerlineGlyphs[0].column, 3);
    EXPECT_EQ(info.powerlineGlyphs[0].foregroundColor, view.effectiveNativeForegroundColor());
    const ViewLineSegment& s = info.segments[0];
    // Each item leaves a space in the text, so "z" stays in its own column, 4.
    EXPECT_EQ(s.text().left(5), "a   z");
    // "a", three item spaces, then the rest of the run.
    EXPECT_EQ(s.characterCount, 5);

    // With the setting off the same characters stay in the text, to be drawn by the font.
    view.setCustomBlockGlyphs(false);
    const ViewLineInfo plain = row("\xe2\x94\x80\xe2\x96\x8c\xee\x82\xb0");
    EXPECT_TRUE(plain.boxDrawings.empty());
    EXPECT_TRUE(plain.blockElements.empty());
    EXPECT_TRUE(plain.powerlineGlyphs.empty());
    EXPECT_EQ(plain.segments[0].text().left(3), QString::fromUtf8("\xe2\x94\x80\xe2\x96\x8c\xee\x82\xb0"));
}

TEST_F(PreparedRow, HiddenBlinkingCellsAreBlankSpaces)
{
    view.textBlinkVisible = false;
    // Blinking and underlined. The reset before "y" ends both, so "y" starts a visible piece of
    // its own.
    const ViewLineInfo info = row("\x1b[5;4m"
                                  "x\xe2\x94\x80\xe2\x9d\xa4\x1b[0m"
                                  "y");
    EXPECT_TRUE(info.boxDrawings.empty());
    const ViewLineSegment& s = info.segments[0];
    ASSERT_GE(s.pieces.size(), 2u);
    // Three cells give exactly three spaces: the line is not made an item and the heart gains no
    // variation selector. The underline goes too, or it would show under hidden text.
    EXPECT_EQ(s.pieces[0].text, "   ");
    EXPECT_EQ(s.pieces[0].attributes.foregroundColor.alpha(), 0);
    EXPECT_FALSE(s.pieces[0].attributes.hasDecorations());
    EXPECT_EQ(s.pieces[1].text.left(1), "y");
}

TEST_F(PreparedRow, RightToLeftTextForcesLeftToRightRuns)
{
    const ViewLineInfo info = row("abc \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d");
    ASSERT_FALSE(info.segments.empty());
    for (const ViewLineSegment& s : info.segments) {
        for (const AttributedPiece& piece : s.pieces)
            EXPECT_TRUE(piece.attributes.leftToRightOverride);
    }
    // Visual order: the Hebrew word reads from right to left on screen.
    const QString text = info.segments[0].text();
    EXPECT_EQ(text.left(4), "abc ");
    EXPECT_EQ(text.mid(4, 4), QString::fromUtf8("\xd7\x9d\xd7\x95\xd7\x9c\xd7\xa9"));
}
