/*
 * Checks 16-bit screen colours: how narrower channels are widened, how the 256-colour palette is
 * built under each strategy, and which colour specifications parse. The palette tests sample
 * entries at the corners of the colour cube and the ends of the grey ramp, where a wrong index or
 * step shows first. Expected values are literals, so any change in rounding fails here.
 */
#include <Tervex/Screen/Colors.h>

#include <gtest/gtest.h>

using namespace tervex;

namespace {

// The cast goes to 16 bits, not 8, so an out-of-range 300 reaches fromRgb8 intact and its clamping
// can be tested.
Color rgb8(int r, int g, int b)
{
    return Color::fromRgb8(std::uint16_t(r), std::uint16_t(g), std::uint16_t(b));
}

TEST(ScreenColorTest, ChannelScaling)
{
    const Color c = rgb8(255, 0, 128);
    // An 8-bit channel is multiplied by 257, which repeats the byte: 128 becomes 32896, or 0x8080.
    // A 4-bit channel becomes the high half of a byte first, so 15 gives 0xf0f0 and not full
    // intensity.
    EXPECT_EQ(c, Color(65535, 0, 32896));
    EXPECT_EQ(c.formatAsXcolor(), "rgb:ffff/0000/8080");
    EXPECT_EQ(c.formatted(), "rgb:ffff/0000/8080");
    EXPECT_EQ(rgb8(300, 0, 0).red, 65535);
    EXPECT_EQ(Color::fromRgb4(15, 13, 0), Color(61680, 0xd0d0, 0));
    EXPECT_EQ(Color::defaultForeground().formatAsXcolor(), "rgb:8a3d/8a3d/8a3d");
    EXPECT_EQ(Color::terminalAppColors().size(), 16u);
}

TEST(ScreenColorTest, XtermPalette)
{
    const auto palette = Color::setupDefaultAnsiColors(Color::terminalAppColors(), Ansi256PaletteStrategy::xterm);
    ASSERT_EQ(palette.size(), 256u);
    EXPECT_EQ(palette[1], Color::terminalAppColors()[1]);
    // The cube starts at 16 and its index is 16+36r+6g+b: 59 is one step of each channel, and that
    // step is 95*257=24415. The greys from 232 run from 8 to 238 in steps of 10, scaled the same
    // way.
    EXPECT_EQ(palette[16], Color(0, 0, 0));
    EXPECT_EQ(palette[17], Color(0, 0, 24415));
    EXPECT_EQ(palette[21], Color(0, 0, 65535));
    EXPECT_EQ(palette[59], Color(24415, 24415, 24415));
    EXPECT_EQ(palette[231], Color(65535, 65535, 65535));
    EXPECT_EQ(palette[232], Color(2056, 2056, 2056));
    EXPECT_EQ(palette[255], Color(61166, 61166, 61166));
}

TEST(ScreenColorTest, Base16LabPaletteOfTheDefaultTheme)
{
    const auto palette = Color::setupDefaultAnsiColors(Color::terminalAppColors(), Ansi256PaletteStrategy::base16Lab,
        Color::defaultBackground(), Color::defaultForeground());
    ASSERT_EQ(palette.size(), 256u);
    // The cube's corners are no longer pure primaries here: 21, 46, 196 and 226 are the theme's
    // blue, green, red and yellow, and 231 ends at its foreground grey.
    const std::pair<int, Color> expected[] = {{16, rgb8(0, 0, 0)}, {21, rgb8(73, 46, 225)}, {46, rgb8(37, 188, 36)},
        {196, rgb8(194, 54, 33)}, {226, rgb8(173, 173, 39)}, {231, rgb8(138, 138, 138)}, {232, rgb8(8, 8, 8)},
        {243, rgb8(65, 65, 65)}, {255, rgb8(132, 132, 132)}};
    for (const auto& [index, colour] : expected)
        EXPECT_EQ(palette[std::size_t(index)], colour) << "entry " << index;
}

TEST(ScreenColorTest, LightThemeStrategiesDifferInTheCorners)
{
    const Color white = rgb8(255, 255, 255);
    const Color black = rgb8(0, 0, 0);
    // On a light theme this strategy still runs from dark to light, while the harmonious one below
    // starts at the background and so reverses both cube and greys.
    const auto lab = Color::setupDefaultAnsiColors(Color::terminalAppColors(), Ansi256PaletteStrategy::base16Lab, white, black);
    EXPECT_EQ(lab[16], black);
    EXPECT_EQ(lab[231], white);
    EXPECT_EQ(lab[232], rgb8(14, 14, 14));
    EXPECT_EQ(lab[255], rgb8(243, 243, 243));
    const auto harmonious = Color::setupDefaultAnsiColors(Color::terminalAppColors(),
        Ansi256PaletteStrategy::base16LabHarmonious, white, black);
    EXPECT_EQ(harmonious[16], white);
    EXPECT_EQ(harmonious[231], black);
    EXPECT_EQ(harmonious[232], rgb8(243, 243, 243));
    EXPECT_EQ(harmonious[255], rgb8(14, 14, 14));
}

TEST(ScreenColorTest, TooFewColoursFallBackToXterm)
{
    std::vector<Color> seven(Color::terminalAppColors().begin(), Color::terminalAppColors().begin() + 7);
    const auto palette = Color::setupDefaultAnsiColors(seven, Ansi256PaletteStrategy::base16Lab);
    // The 240 cube and grey entries follow directly after the seven given, so the cube begins at
    // index 7 instead of 16.
    ASSERT_EQ(palette.size(), 247u);
    EXPECT_EQ(palette[7], Color(0, 0, 0));
    EXPECT_EQ(palette[8], Color(0, 0, 24415));
}

// A specification and its colour, or no value where parsing must fail.
struct ParseCase {
    const char* spec;
    std::optional<Color> color;
};

class ParseColorTest : public ::testing::TestWithParam<ParseCase> { };

TEST_P(ParseColorTest, X11Specifications)
{
    EXPECT_EQ(Color::parseColor(std::string_view(GetParam().spec)), GetParam().color) << GetParam().spec;
}

// Bad digits and missing channels count as zero rather than failing: "#1z3" gives 0x1010, 0 and
// 0x3030, and "rgb:ab" fills red alone. A wrong digit count after the hash, an empty list, an
// upper-case prefix and a colour name are refused.
INSTANTIATE_TEST_SUITE_P(Specs, ParseColorTest,
    ::testing::Values(ParseCase{"#fff", Color(61680, 61680, 61680)}, ParseCase{"#ffffff", Color(65535, 65535, 65535)},
        ParseCase{"#fffffffff", Color(65535, 65535, 65535)}, ParseCase{"#123456789abc", Color(4660, 22136, 39612)},
        ParseCase{"#ff", std::nullopt}, ParseCase{"", std::nullopt}, ParseCase{"rgb:f/f/f", Color(61680, 61680, 61680)},
        ParseCase{"rgb:ff/00/80", Color(65535, 0, 32896)}, ParseCase{"rgb:ffff/0000/8080", Color(65535, 0, 32896)},
        ParseCase{"rgb:1/22/333", Color(16, 546, 13107)}, ParseCase{"rgb:", std::nullopt},
        ParseCase{"RGB:ff/ff/ff", std::nullopt}, ParseCase{"#1z3", Color(4112, 0, 12336)},
        ParseCase{"#zzz", Color(0, 0, 0)}, ParseCase{"rgb:ab", Color(43947, 0, 0)}, ParseCase{"red", std::nullopt}));

} // namespace
