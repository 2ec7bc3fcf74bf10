/*
 * Looks up a theme's names and colours in one constant table and turns its colour texts into
 * numbers. A theme is only an enum value; its accessors fetch the table row at that index, and the
 * palette is parsed anew from the row's texts on each call. The texts pass through one hexadecimal
 * reader whose failures end as black, so building a palette reports no error.
 */
#include <KelvoApp/Terminal/KelvoTerminalColorTheme.h>

#include <algorithm>

namespace kelvo {

namespace {

using AnsiTexts = std::array<std::string_view, 16>;

constexpr AnsiTexts xtermANSI{"#000000", "#CD0000", "#00CD00", "#CDCD00", "#0000EE", "#CD00CD", "#00CDCD", "#E5E5E5",
    "#7F7F7F", "#FF0000", "#00FF00", "#FFFF00", "#5C5CFF", "#FF00FF", "#00FFFF", "#FFFFFF"};
constexpr AnsiTexts solarizedANSI{"#073642", "#DC322F", "#859900", "#B58900", "#268BD2", "#D33682", "#2AA198",
    "#EEE8D5", "#002B36", "#CB4B16", "#586E75", "#657B83", "#839496", "#6C71C4", "#93A1A1", "#FDF6E3"};
constexpr AnsiTexts appleTerminalANSI{"#000000", "#C23621", "#25BC24", "#ADAD27", "#492EE1", "#D338D3", "#33BBC8",
    "#CBCCCD", "#818383", "#FC391F", "#31E722", "#EAEC23", "#5833FF", "#F935F8", "#14F0F0", "#E9EBEB"};
constexpr AnsiTexts draculaANSI{"#21222C", "#FF5555", "#50FA7B", "#F1FA8C", "#BD93F9", "#FF79C6", "#8BE9FD",
    "#F8F8F2", "#6272A4", "#FF6E6E", "#69FF94", "#FFFFA5", "#D6ACFF", "#FF92DF", "#A4FFFF", "#FFFFFF"};
constexpr AnsiTexts nordANSI{"#3B4252", "#BF616A", "#A3BE8C", "#EBCB8B", "#81A1C1", "#B48EAD", "#88C0D0", "#E5E9F0",
    "#4C566A", "#BF616A", "#A3BE8C", "#EBCB8B", "#81A1C1", "#B48EAD", "#8FBCBB", "#ECEFF4"};
constexpr AnsiTexts gruvboxDarkANSI{"#282828", "#CC241D", "#98971A", "#D79921", "#458588", "#B16286", "#689D6A",
    "#A89984", "#928374", "#FB4934", "#B8BB26", "#FABD2F", "#83A598", "#D3869B", "#8EC07C", "#EBDBB2"};
constexpr AnsiTexts tokyoNightANSI{"#15161E", "#F7768E", "#9ECE6A", "#E0AF68", "#7AA2F7", "#BB9AF7", "#7DCFFF",
    "#A9B1D6", "#414868", "#F7768E", "#9ECE6A", "#E0AF68", "#7AA2F7", "#BB9AF7", "#7DCFFF", "#C0CAF5"};
constexpr AnsiTexts catppuccinMochaANSI{"#45475A", "#F38BA8", "#A6E3A1", "#F9E2AF", "#89B4FA", "#F5C2E7", "#94E2D5",
    "#BAC2DE", "#585B70", "#F38BA8", "#A6E3A1", "#F9E2AF", "#89B4FA", "#F5C2E7", "#94E2D5", "#A6ADC8"};

struct ThemeRow {
    KelvoTerminalColorTheme::Value value;
    std::string_view rawValue;
    std::string_view title;
    std::string_view background;
    std::string_view foreground;
    std::string_view cursor;
    std::string_view selection;
    // A reference, so rows can share one table: both Solarized themes point at solarizedANSI.
    const AnsiTexts& ansi;
};

using T = KelvoTerminalColorTheme;
// Row order must match the enumerators, because rowOf indexes by value. A new theme needs its row
// at the enumerator's position, a larger array size, and an entry in allCases as well.
const std::array<ThemeRow, 9> themeRows{{
    {T::kelvo, "kelvo", "Kelvo 深色", "#090E17", "#D4E0F2", "#35D3A1", "#24445A", appleTerminalANSI},
    {T::classic, "classic", "经典黑", "#000000", "#E5E5E5", "#E5E5E5", "#264F78", xtermANSI},
    {T::solarizedDark, "solarizedDark", "Solarized Dark", "#002B36", "#839496", "#93A1A1", "#073642", solarizedANSI},
    {T::light, "light", "Solarized Light", "#FDF6E3", "#657B83", "#586E75", "#EEE8D5", solarizedANSI},
    {T::dracula, "dracula", "Dracula", "#282A36", "#F8F8F2", "#F8F8F2", "#44475A", draculaANSI},
    {T::nord, "nord", "Nord", "#2E3440", "#D8DEE9", "#D8DEE9", "#434C5E", nordANSI},
    {T::gruvboxDark, "gruvboxDark", "Gruvbox Dark", "#282828", "#EBDBB2", "#EBDBB2", "#504945", gruvboxDarkANSI},
    {T::tokyoNight, "tokyoNight", "Tokyo Night", "#1A1B26", "#C0CAF5", "#C0CAF5", "#33467C", tokyoNightANSI},
    {T::catppuccinMocha, "catppuccinMocha", "Catppuccin Mocha", "#1E1E2E", "#CDD6F4", "#F5E0DC", "#585B70",
        catppuccinMochaANSI},
}};

// The value must be one of the enumerators, as the index is not checked: nord is 5 and picks the
// sixth row.
const ThemeRow& rowOf(KelvoTerminalColorTheme::Value value)
{
    return themeRows[static_cast<std::size_t>(value)];
}

// Takes either letter case but no sign or prefix. Empty text, any other character, or a number
// beyond 32 bits gives none; leading zeros do not count towards that limit.
std::optional<std::uint32_t> hexNumber(std::string_view digits)
{
    if (digits.empty())
        return std::nullopt;
    // 64 bits wide so that an overflow can be seen: the test after each digit keeps the number
    // within 32 bits, and one more multiplication by 16 then still fits.
    std::uint64_t number = 0;
    for (char c : digits) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        number = number * 16 + std::uint64_t(digit);
        if (number > 0xFFFFFFFFu)
            return std::nullopt;
    }
    return std::uint32_t(number);
}

// The text after its first character, which may be more than one byte long.
std::string_view afterFirstCharacter(std::string_view text)
{
    if (text.empty())
        return text;
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so a two-byte first character moves
    // next to 2.
    std::size_t next = 1;
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80)
        ++next;
    return text.substr(next);
}

} // namespace

KelvoTerminalRGB::KelvoTerminalRGB(std::string_view text)
{
    // "#CB4B16" becomes 0xCB4B16 and splits into 0xCB, 0x4B and 0x16. "#FFF" is 0x000FFF, so red
    // 0, green 0x0F and blue 0xFF. With eight digits the casts drop the top byte: "#11223344"
    // gives 0x22, 0x33, 0x44.
    const std::uint32_t number = hexNumber(afterFirstCharacter(text)).value_or(0);
    red = std::uint8_t(number >> 16);
    green = std::uint8_t(number >> 8);
    blue = std::uint8_t(number);
}

// Scales 0-255 to 0-1, so 255 is exactly 1; the colour is always opaque.
QColor KelvoTerminalRGB::nativeColor() const
{
    return QColor::fromRgbF(float(red / 255.0), float(green / 255.0), float(blue / 255.0), 1.0f);
}

// The parameters hide the members of the same name: inside each initialiser's parentheses the name
// means the text, which the explicit KelvoTerminalRGB constructor parses.
KelvoTerminalPalette::KelvoTerminalPalette(std::string_view background, std::string_view foreground,
    std::string_view cursor, std::string_view selection, const std::array<std::string_view, 16>& ansiTexts)
    : background(background)
    , foreground(foreground)
    , cursor(cursor)
    , selection(selection)
{
    // Both arrays hold 16 entries, so each colour keeps its index and the normal and bright halves
    // stay in place.
    std::transform(ansiTexts.begin(), ansiTexts.end(), ansi.begin(),
        [](std::string_view text) { return KelvoTerminalRGB(text); });
}

// None for an unknown name, which leaves the fallback to the caller; readColorTheme in the
// preferences picks kelvo.
std::optional<KelvoTerminalColorTheme> KelvoTerminalColorTheme::fromRawValue(std::string_view rawValue)
{
    for (const ThemeRow& row : themeRows) {
        if (row.rawValue == rawValue)
            return KelvoTerminalColorTheme(row.value);
    }
    return std::nullopt;
}

const std::array<KelvoTerminalColorTheme, 9>& KelvoTerminalColorTheme::allCases()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::array<KelvoTerminalColorTheme, 9> cases{
        kelvo, classic, solarizedDark, light, dracula, nord, gruvboxDark, tokyoNight, catppuccinMocha};
    return cases;
}

// The view points into a string literal of the table and so outlives the theme object it was asked
// from.
std::string_view KelvoTerminalColorTheme::rawValue() const
{
    return rowOf(value_).rawValue;
}

std::string_view KelvoTerminalColorTheme::title() const
{
    return rowOf(value_).title;
}

KelvoTerminalPalette KelvoTerminalColorTheme::palette() const
{
    const ThemeRow& row = rowOf(value_);
    return KelvoTerminalPalette(row.background, row.foreground, row.cursor, row.selection, row.ansi);
}

// Parses the whole palette to use two of its colours.
std::pair<QColor, QColor> KelvoTerminalColorTheme::colors() const
{
    const KelvoTerminalPalette colours = palette();
    return {colours.background.nativeColor(), colours.foreground.nativeColor()};
}

} // namespace kelvo
