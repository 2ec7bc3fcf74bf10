/*
 * Feeds escape sequences to a real TerminalView and checks what TerminalViewGpuSource reports
 * about it: an appearance to compare, the caret, and the pieces a row of cells splits into. The
 * appearance is compared before and after each change. The pieces test writes altered cells
 * straight into the buffer and reads the split back as text, so that one part of an attribute can
 * change at a time.
 */
#include "GlTestSupport.h"

#include <Tervex/GL/TerminalViewGpuSource.h>
#include <Tervex/Qt/View/TerminalView.h>
#include <Tervex/Render/ViewCellPieces.h>
#include <Tervex/Screen/Buffer.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

using namespace tervex;

namespace {

// Built rows are kept while the appearance stays the same, so whatever changes how cells look
// without touching their lines must change it.
TEST(TerminalViewGpuSource, AppearanceFollowsColoursAndKittyImagesSentAgain)
{
    TerminalView view(QRect(0, 0, 200, 100), glTestFont(12));
    TerminalViewGpuSource source(view);
    const GpuAppearance first = source.appearance();
    EXPECT_EQ(source.appearance(), first) << "stable while nothing changes";

    view.getTerminal().feed("\x1b_Ga=t,i=5,f=32,s=1,v=1;AAAA/w==\x1b\\");
    const GpuAppearance stored = source.appearance();
    EXPECT_NE(stored, first);
    // Both payloads are one RGBA pixel, opaque black first and opaque red now, so id, size and
    // format stay the same and only the pixels differ.
    view.getTerminal().feed("\x1b_Ga=t,i=5,f=32,s=1,v=1;/wAA/w==\x1b\\");
    EXPECT_NE(source.appearance(), stored) << "the same id with new pixels";

    // Taken afresh because the second image has already changed it; the check below then sees the
    // effect of the colour alone.
    const GpuAppearance before = source.appearance();
    view.setNativeForegroundColor(QColor(1, 2, 3));
    EXPECT_NE(source.appearance(), before);
}

TEST(TerminalViewGpuSource, CaretFollowsTheCursorAndHides)
{
    TerminalView view(QRect(0, 0, 200, 100), glTestFont(12));
    TerminalViewGpuSource source(view);
    // The wide character fills columns 2 and 3, after a and b. The cursor position in the sequence
    // counts from 1, so its column 3 is col 2 here.
    view.getTerminal().feed("ab\xe6\xbc\xa2\x1b[1;3H");
    auto caret = source.caret();
    ASSERT_TRUE(caret);
    EXPECT_EQ(caret->col, 2);
    EXPECT_EQ(caret->width, 2) << "on a wide character";
    view.getTerminal().feed("\x1b[?25l");
    EXPECT_FALSE(source.caret());
}

// Cells split into pieces where their attributes differ, and only there: payload bytes that a
// colour's kind does not use are no difference, every field that counts is one.
TEST(TerminalViewGpuSource, CellPiecesEndWhereAttributesDiffer)
{
    TerminalView view(QRect(0, 0, 200, 100), glTestFont(12));
    TerminalViewGpuSource source(view);
    view.getTerminal().feed("\x1b[38;5;1mabcd\x1b[m");
    using Color = Attribute::Color;
    // A piece is written as its first column, a plus and its cell count. Changing the third of
    // four equal cells leaves 0+2 before it and 3+1 after it, as a piece cannot reach across the
    // changed cell.
    const char* whole = "0+4";
    const char* split = "0+2|2+1|3+1";
    const struct {
        const char* name;
        std::function<void(Attribute&)> change;
        const char* pieces;
    } cases[] = {
        {"nothing", [](Attribute&) {}, whole},
        {"unused bytes of the palette foreground", [](Attribute& a) { a.fg.green = 5, a.fg.blue = 6; }, whole},
        {"unused bytes of the default background", [](Attribute& a) { a.bg.red = 7, a.bg.blue = 9; }, whole},
        {"palette code", [](Attribute& a) { a.fg = Color::ansi256(2); }, split},
        {"colour kind", [](Attribute& a) { a.fg = Color::trueColor(1, 0, 0); }, split},
        {"background", [](Attribute& a) { a.bg = Color::ansi256(4); }, split},
        {"style", [](Attribute& a) { a.style.insert(CharacterStyle::bold); }, split},
        {"underline style", [](Attribute& a) { a.underlineStyle = UnderlineStyle::curly; }, split},
        {"underline colour", [](Attribute& a) { a.underlineColor = Color::ansi256(1); }, split},
    };
    Buffer& buffer = view.getTerminal().displayBuffer();
    const std::int64_t ring = buffer.yDisp();
    const CharData original = buffer.lines()[ring][2];
    ASSERT_EQ(original.attribute.fg, Color::ansi256(1));
    // The case with unused background bytes rests on this: only with a default colour do red and
    // blue carry nothing.
    ASSERT_TRUE(original.attribute.bg.kind == Color::Case::defaultColor
        || original.attribute.bg.kind == Color::Case::defaultInvertedColor);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the untouched cell, so the changes do not add up.
        CharData third = original;
        c.change(third.attribute);
        buffer.lines()[ring].set(2, third);
        std::string pieces;
        ASSERT_TRUE(source.forEachCellPiece(ring, [&](const ViewCellPiece& piece) {
            if (piece.column >= 4)
                return; // the blank rest of the row
            if (!pieces.empty())
                pieces += '|';
            pieces += std::to_string(piece.column) + "+" + std::to_string(piece.cellCount);
        }));
        EXPECT_EQ(pieces, c.pieces);
    }
}

} // namespace
