/*
 * Holds a colour with 16 bits per channel, its default foreground and background, and two
 * functions that return palettes as vectors of colours.
 */
#pragma once
// Stand-in for the screen model's colours and palettes, which replace it when they land.
#include <cstdint>
#include <vector>
namespace tervex {
enum class Ansi256PaletteStrategy { xterm, base16Lab, base16LabHarmonious };
struct Color {
    std::uint16_t red = 0, green = 0, blue = 0;
    static const Color defaultForeground;
    static const Color defaultBackground;
    static std::vector<Color> terminalAppColors() { return std::vector<Color>(16); }
    static std::vector<Color> setupDefaultAnsiColors(const std::vector<Color>& initial, Ansi256PaletteStrategy, const Color&, const Color&)
    {
        auto all = initial;
        // Added entries are black: 16 initial colours leave 16 to 255 at zero, and a longer list
        // is cut to 256.
        all.resize(256);
        return all;
    }
    friend bool operator==(const Color&, const Color&) = default;
};
// Defined outside the struct because `Color` is still incomplete within it; `inline` lets several
// sources include the header.
inline const Color Color::defaultForeground{0xFFFF, 0xFFFF, 0xFFFF};
inline const Color Color::defaultBackground{0, 0, 0};
}
