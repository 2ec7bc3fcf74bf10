/*
 * Compares the terminal colour themes with tables of expected values, and checks the RGB type that
 * the palettes are made of. The main test walks allCases() and expectedThemes in step, so a new
 * theme needs a row at the same position, and the number of hashes expected further down must
 * follow. The remaining tests cover looking up a theme by its raw value, parsing a colour from
 * text and converting it for the engine and for Qt.
 */
#include <KelvoApp/Terminal/KelvoTerminalColorTheme.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace kelvo {
namespace {

using Ansi = std::array<std::uint32_t, 16>;

// Entries are 0xRRGGBB, and the index is the ANSI colour number under which the theme test
// compares them.
constexpr Ansi xterm{0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD, 0x00CDCD, 0xE5E5E5, 0x7F7F7F,
    0xFF0000, 0x00FF00, 0xFFFF00, 0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
// Used by both solarizedDark and light, so a change here alters what is expected of two themes.
constexpr Ansi solarized{0x073642, 0xDC322F, 0x859900, 0xB58900, 0x268BD2, 0xD33682, 0x2AA198, 0xEEE8D5, 0x002B36,
    0xCB4B16, 0x586E75, 0x657B83, 0x839496, 0x6C71C4, 0x93A1A1, 0xFDF6E3};
constexpr Ansi appleTerminal{0x000000, 0xC23621, 0x25BC24, 0xADAD27, 0x492EE1, 0xD338D3, 0x33BBC8, 0xCBCCCD,
    0x818383, 0xFC391F, 0x31E722, 0xEAEC23, 0x5833FF, 0xF935F8, 0x14F0F0, 0xE9EBEB};
constexpr Ansi dracula{0x21222C, 0xFF5555, 0x50FA7B, 0xF1FA8C, 0xBD93F9, 0xFF79C6, 0x8BE9FD, 0xF8F8F2, 0x6272A4,
    0xFF6E6E, 0x69FF94, 0xFFFFA5, 0xD6ACFF, 0xFF92DF, 0xA4FFFF, 0xFFFFFF};
constexpr Ansi nord{0x3B4252, 0xBF616A, 0xA3BE8C, 0xEBCB8B, 0x81A1C1, 0xB48EAD, 0x88C0D0, 0xE5E9F0, 0x4C566A,
    0xBF616A, 0xA3BE8C, 0xEBCB8B, 0x81A1C1, 0xB48EAD, 0x8FBCBB, 0xECEFF4};
constexpr Ansi gruvboxDark{0x282828, 0xCC241D, 0x98971A, 0xD79921, 0x458588, 0xB16286, 0x689D6A, 0xA89984,
    0x928374, 0xFB4934, 0xB8BB26, 0xFABD2F, 0x83A598, 0xD3869B, 0x8EC07C, 0xEBDBB2};
constexpr Ansi tokyoNight{0x15161E, 0xF7768E, 0x9ECE6A, 0xE0AF68, 0x7AA2F7, 0xBB9AF7, 0x7DCFFF, 0xA9B1D6, 0x414868,
    0xF7768E, 0x9ECE6A, 0xE0AF68, 0x7AA2F7, 0xBB9AF7, 0x7DCFFF, 0xC0CAF5};
constexpr Ansi catppuccinMocha{0x45475A, 0xF38BA8, 0xA6E3A1, 0xF9E2AF, 0x89B4FA, 0xF5C2E7, 0x94E2D5, 0xBAC2DE,
    0x585B70, 0xF38BA8, 0xA6E3A1, 0xF9E2AF, 0x89B4FA, 0xF5C2E7, 0x94E2D5, 0xA6ADC8};

// rawValue serves three checks: the theme's raw value, its id and the lookup that leads back to
// the theme.
struct ExpectedTheme {
    KelvoTerminalColorTheme theme;
    std::string rawValue;
    std::string title;
    std::uint32_t background, foreground, cursor, selection;
    Ansi ansi;
};

using T = KelvoTerminalColorTheme;
// The order is part of the expectation: row i must describe allCases()[i], so dracula at index 4
// has to be the fifth case.
const std::vector<ExpectedTheme> expectedThemes{
    {T::kelvo, "kelvo", "Kelvo 深色", 0x090E17, 0xD4E0F2, 0x35D3A1, 0x24445A, appleTerminal},
    {T::classic, "classic", "经典黑", 0x000000, 0xE5E5E5, 0xE5E5E5, 0x264F78, xterm},
    {T::solarizedDark, "solarizedDark", "Solarized Dark", 0x002B36, 0x839496, 0x93A1A1, 0x073642, solarized},
    {T::light, "light", "Solarized Light", 0xFDF6E3, 0x657B83, 0x586E75, 0xEEE8D5, solarized},
    {T::dracula, "dracula", "Dracula", 0x282A36, 0xF8F8F2, 0xF8F8F2, 0x44475A, dracula},
    {T::nord, "nord", "Nord", 0x2E3440, 0xD8DEE9, 0xD8DEE9, 0x434C5E, nord},
    {T::gruvboxDark, "gruvboxDark", "Gruvbox Dark", 0x282828, 0xEBDBB2, 0xEBDBB2, 0x504945, gruvboxDark},
    {T::tokyoNight, "tokyoNight", "Tokyo Night", 0x1A1B26, 0xC0CAF5, 0xC0CAF5, 0x33467C, tokyoNight},
    {T::catppuccinMocha, "catppuccinMocha", "Catppuccin Mocha", 0x1E1E2E, 0xCDD6F4, 0xF5E0DC, 0x585B70,
        catppuccinMocha},
};

TEST(TerminalColorTheme, EveryThemeHasTheGivenNameTitleAndColours)
{
    // An ASSERT, because the loop indexes both lists with the same i and would read past the end
    // of the shorter one if the sizes differed.
    ASSERT_EQ(KelvoTerminalColorTheme::allCases().size(), expectedThemes.size());
    for (std::size_t i = 0; i < expectedThemes.size(); ++i) {
        const ExpectedTheme& expected = expectedThemes[i];
        const KelvoTerminalColorTheme theme = KelvoTerminalColorTheme::allCases()[i];
        SCOPED_TRACE(expected.rawValue);
        EXPECT_EQ(theme, expected.theme) << "listed out of order";
        EXPECT_EQ(theme.rawValue(), expected.rawValue);
        EXPECT_EQ(theme.id(), expected.rawValue);
        EXPECT_EQ(theme.title(), expected.title);
        EXPECT_EQ(KelvoTerminalColorTheme::fromRawValue(expected.rawValue), theme);

        const KelvoTerminalPalette palette = theme.palette();
        EXPECT_EQ(palette.background.packedRGB(), expected.background);
        EXPECT_EQ(palette.foreground.packedRGB(), expected.foreground);
        EXPECT_EQ(palette.cursor.packedRGB(), expected.cursor);
        EXPECT_EQ(palette.selection.packedRGB(), expected.selection);
        for (std::size_t n = 0; n < 16; ++n)
            EXPECT_EQ(palette.ansi[n].packedRGB(), expected.ansi[n]) << "ANSI colour " << n;

        const auto [background, foreground] = theme.colors();
        // A Qt rgb() value carries alpha in its top byte, so the mask is needed before comparing:
        // 0xFF090E17 becomes 0x090E17.
        EXPECT_EQ(background.rgb() & 0xFFFFFF, expected.background);
        EXPECT_EQ(foreground.rgb() & 0xFFFFFF, expected.foreground);
    }
}

TEST(TerminalColorTheme, SharedTablesAndCursorColours)
{
    // The dark and the light Solarized theme differ in background and foreground but share their
    // sixteen ANSI colours.
    EXPECT_EQ(T(T::solarizedDark).palette().ansi, T(T::light).palette().ansi);
    EXPECT_NE(T(T::kelvo).palette().ansi, T(T::classic).palette().ansi);
    EXPECT_EQ(T(T::classic).palette().cursor, T(T::classic).palette().foreground);
    // The cursor is a colour of its own and not derived from the foreground; here it is 0xF5E0DC
    // against 0xCDD6F4.
    EXPECT_NE(T(T::catppuccinMocha).palette().cursor, T(T::catppuccinMocha).palette().foreground);
}

TEST(TerminalColorTheme, RawValuesAreExactAndCaseSensitive)
{
    // The lookup neither folds case nor trims spaces, and it does not accept a title such as
    // "Kelvo 深色". Whatever does not match gives nullopt and not a default theme, so a caller has
    // to choose the fallback.
    for (const char* text : {"Nord", "NORD", "nord ", " nord", "", "solarized", "Kelvo 深色"})
        EXPECT_EQ(KelvoTerminalColorTheme::fromRawValue(text), std::nullopt) << '"' << text << '"';
    EXPECT_EQ(KelvoTerminalColorTheme::fromRawValue("nord"), T::nord);
}

TEST(TerminalColorTheme, ThemesHashByRawValue)
{
    // A set drops duplicates, so two themes with the same hash would bring the count below nine.
    std::set<std::size_t> hashes;
    for (KelvoTerminalColorTheme theme : KelvoTerminalColorTheme::allCases())
        hashes.insert(std::hash<KelvoTerminalColorTheme>{}(theme));
    EXPECT_EQ(hashes.size(), 9u);
}

struct ParseCase {
    const char* text;
    KelvoTerminalRGB expected;
};

TEST(TerminalRGB, ParsesTheTextAfterItsFirstCharacterAsOneHexNumber)
{
    // The digits form one number whose low three bytes are red, green and blue, so "#FFF" is
    // 0x000FFF and gives 00 0F FF. The range is judged by value and not by length: "#00000000FF"
    // has ten digits but is just 255, while "#1FFFFFFFF" needs 33 bits. Text that does not parse
    // as a whole, signs and trailing spaces included, gives black.
    const std::vector<ParseCase> cases{
        {"#35D3A1", {0x35, 0xD3, 0xA1}},
        {"#35d3a1", {0x35, 0xD3, 0xA1}},
        {"x35D3A1", {0x35, 0xD3, 0xA1}}, // the first character is dropped whatever it is
        {"é35D3A1", {0x35, 0xD3, 0xA1}}, // also when it takes more than one byte
        {"#FFF", {0x00, 0x0F, 0xFF}}, // no short form
        {"#FF35D3A1", {0x35, 0xD3, 0xA1}}, // bits above the blue, green and red bytes are ignored
        {"#00000000FF", {0x00, 0x00, 0xFF}},
        {"#1FFFFFFFF", {0, 0, 0}}, // does not fit in 32 bits
        {"#35D3G1", {0, 0, 0}},
        {"#35D3A1 ", {0, 0, 0}},
        {"#-1", {0, 0, 0}},
        {"#+1", {0, 0, 0}},
        {"#", {0, 0, 0}},
        {"", {0, 0, 0}},
    };
    for (const ParseCase& c : cases)
        EXPECT_EQ(KelvoTerminalRGB(c.text), c.expected) << '"' << c.text << '"';
    EXPECT_EQ(KelvoTerminalRGB("#35D3A1").packedRGB(), 0x35D3A1u);
}

TEST(TerminalRGB, ConvertsToEngineAndDisplayColours)
{
    const KelvoTerminalRGB colour(0xFF, 0x80, 0x00);
    // An 8-bit channel is widened by repeating its byte, which is the same as multiplying by 257:
    // 0x80 becomes 0x8080. Full intensity thus reaches 0xFFFF, where a plain shift would stop at
    // 0xFF00.
    EXPECT_EQ(colour.tervexColor(), tervex::Color(0xFFFF, 0x8080, 0x0000));
    EXPECT_EQ(KelvoTerminalRGB(0, 0, 0).tervexColor(), tervex::Color(0, 0, 0));

    const QColor native = colour.nativeColor();
    EXPECT_EQ(native.spec(), QColor::Rgb);
    EXPECT_EQ(native.red(), 0xFF);
    EXPECT_EQ(native.green(), 0x80);
    EXPECT_EQ(native.blue(), 0x00);
    // The type has no alpha channel, so the Qt colour must come out fully opaque.
    EXPECT_EQ(native.alpha(), 255);
}

} // namespace
} // namespace kelvo
