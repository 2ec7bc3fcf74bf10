/*
 * Checks how a cell's attribute becomes the font, colours and line decorations it is drawn with,
 * and how long those results are kept. Ordinary lookups go through getAttributes, which caches
 * link cells apart from plain ones; getAttributedValue works from colours the caller gives and
 * leaves the cache alone. The fixture sets light grey on near black, so the expected colours can
 * be written as numbers.
 */
#include "../ViewTestSupport.h"

#include <Tervex/Qt/View/TerminalView.h>
#include <Tervex/Render/ColorConversion.h>

#include <gtest/gtest.h>

using namespace tervex;

namespace {

// The background is always the default one; a test names only what it varies.
Attribute styled(std::uint8_t style, Attribute::Color fg = Attribute::Color::defaultColor(),
    UnderlineStyle underline = UnderlineStyle::none, std::optional<Attribute::Color> underlineColor = std::nullopt)
{
    return Attribute(fg, Attribute::Color::defaultColor(), style, underline, underlineColor);
}

class CellAttributes : public ::testing::Test {
protected:
    CellAttributes()
        : view(QRect(), testMonoFont())
    {
        view.setNativeForegroundColor(QColor(220, 220, 220));
        view.setNativeBackgroundColor(QColor(10, 10, 10));
    }
    TerminalView view;
};

} // namespace

TEST_F(CellAttributes, InverseDefaultsBecomeTheInvertedDefaults)
{
    const RunAttributes& a = view.getAttributes(styled(CharacterStyle::inverse), false);
    EXPECT_EQ(a.foregroundColor, view.mapColor(Attribute::Color::defaultInvertedColor(), true, false));
    EXPECT_EQ(a.backgroundColor, view.mapColor(Attribute::Color::defaultInvertedColor(), false, false));
    // With both colours at their defaults, inverse text takes the native background colour, 10,
    // 10, 10.
    EXPECT_EQ(a.foregroundColor, QColor(10, 10, 10));
    EXPECT_FALSE(a.hasDecorations());
}

TEST_F(CellAttributes, HighPaletteCodesAreBoldOnlyWithoutBrightColours)
{
    // Code 9 is the bright form of code 1. With bright colours on it keeps the normal face; with
    // them off it falls back to colour 1 (9 - 8) in bold.
    const Attribute nine = styled(0, Attribute::Color::ansi256(9));
    EXPECT_EQ(view.getAttributes(nine, false).font, view.fontSet().normal);
    view.useBrightColors = false;
    // The same attribute was looked up just above, so without this call its cached result could
    // still be returned.
    view.colorsChanged();
    const RunAttributes& a = view.getAttributes(nine, false);
    EXPECT_EQ(a.font, view.fontSet().bold);
    EXPECT_EQ(ColorConversion::getTerminalColor(a.foregroundColor), view.getTerminal().ansiColors()[1]);
}

TEST_F(CellAttributes, FacesFollowBoldAndItalic)
{
    EXPECT_EQ(view.getAttributes(styled(CharacterStyle::bold | CharacterStyle::italic), false).font, view.fontSet().boldItalic);
    EXPECT_EQ(view.getAttributes(styled(CharacterStyle::italic), false).font, view.fontSet().italic);
    EXPECT_EQ(view.getAttributes(styled(CharacterStyle::bold), false).font, view.fontSet().bold);
}

TEST_F(CellAttributes, UnderlinesDimmingAndStrikethrough)
{
    // Style none under the underline bit is a single line in the (dimmed) foreground.
    const RunAttributes& dimUnderlined = view.getAttributes(styled(CharacterStyle::underline | CharacterStyle::dim), false);
    // Dimming depends on the background as well as the foreground.
    const QColor dimmed = ColorConversion::dimmedColor(QColor(220, 220, 220), QColor(10, 10, 10));
    EXPECT_EQ(dimUnderlined.foregroundColor, dimmed);
    EXPECT_EQ(dimUnderlined.underlineColor, dimmed);
    EXPECT_EQ(dimUnderlined.underlineStyle, LineStyleBits::single);
    EXPECT_EQ(dimUnderlined.tervexUnderlineStyle, std::uint8_t(UnderlineStyle::single));

    // An explicit underline colour is not dimmed.
    const RunAttributes& coloured = view.getAttributes(styled(CharacterStyle::underline | CharacterStyle::dim,
                                                           Attribute::Color::defaultColor(), UnderlineStyle::dotted, Attribute::Color::trueColor(255, 0, 0)),
        false);
    EXPECT_EQ(coloured.underlineColor, QColor(255, 0, 0));
    // The style is held as line bits, so dotted is a single line combined with a dot pattern;
    // tervexUnderlineStyle keeps the terminal's own style beside it.
    EXPECT_EQ(coloured.underlineStyle, LineStyleBits::single | LineStyleBits::dotPattern);

    const RunAttributes& struck = view.getAttributes(styled(CharacterStyle::crossedOut), false);
    EXPECT_EQ(struck.strikethroughStyle, 1);
    EXPECT_EQ(struck.strikethroughColor, struck.foregroundColor);
    EXPECT_FALSE(struck.underlineStyle);
}

TEST_F(CellAttributes, LinksWinOverTheCellsOwnUnderlineAndAreCachedApart)
{
    const Attribute curly = styled(CharacterStyle::underline, Attribute::Color::defaultColor(), UnderlineStyle::curly);
    const RunAttributes linked = view.getAttributes(curly, true);
    // A link replaces the curly underline with a dashed one in the text's colour.
    EXPECT_EQ(linked.underlineStyle, LineStyleBits::single);
    EXPECT_EQ(linked.tervexUnderlineStyle, std::uint8_t(UnderlineStyle::dashed));
    EXPECT_EQ(linked.underlineColor, linked.foregroundColor);
    const RunAttributes& plain = view.getAttributes(curly, false);
    EXPECT_EQ(plain.tervexUnderlineStyle, std::uint8_t(UnderlineStyle::curly));
    // One attribute gives two different results here, so it has an entry in each cache; a shared
    // one would draw links as plain text or the reverse.
    EXPECT_EQ(view.cachedAttributeCount(true), 1u);
    EXPECT_EQ(view.cachedAttributeCount(false), 1u);
}

TEST_F(CellAttributes, CacheIsEmptiedWholeAtItsLimitAndOnColourChanges)
{
    // Spreading the counter over red and green makes each colour distinct up to 65536 entries: 300
    // becomes red 44, green 1.
    for (int i = 0; i < int(TerminalView::attributeCacheLimit); ++i)
        view.getAttributes(styled(0, Attribute::Color::trueColor(std::uint8_t(i), std::uint8_t(i >> 8), 0)), false);
    EXPECT_EQ(view.cachedAttributeCount(false), TerminalView::attributeCacheLimit);
    // One attribute beyond the limit empties the cache and is then stored alone, so the count
    // falls to 1.
    view.getAttributes(styled(CharacterStyle::bold), false);
    EXPECT_EQ(view.cachedAttributeCount(false), 1u);

    const QColor before = view.getAttributes(Attribute(), false).foregroundColor;
    view.setNativeForegroundColor(QColor(0, 255, 0));
    // The attribute is unchanged, so an entry that outlived the colour change would return the old
    // foreground.
    EXPECT_NE(view.getAttributes(Attribute(), false).foregroundColor, before);
}

TEST_F(CellAttributes, CaretCharacterSwapsTheGivenColoursUnderInverse)
{
    // White is given as the foreground and blue as the background; inverse swaps them, and the
    // underline follows the swapped foreground. The caret's colours are not part of the attribute,
    // so caching this result would give ordinary cells the wrong colours.
    const RunAttributes a = view.getAttributedValue(styled(CharacterStyle::inverse | CharacterStyle::underline),
        Qt::white, Qt::blue);
    EXPECT_EQ(a.foregroundColor, QColor(Qt::blue));
    EXPECT_EQ(a.backgroundColor, QColor(Qt::white));
    EXPECT_EQ(a.underlineColor, QColor(Qt::blue));
    EXPECT_EQ(view.cachedAttributeCount(false), 0u);
}
