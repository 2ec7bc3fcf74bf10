#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tervex {

enum class Ansi256PaletteStrategy : std::uint8_t { xterm,
    base16Lab,
    base16LabHarmonious };

// A colour of the terminal's palette or defaults, 16 bits per channel.
struct Color {
    std::uint16_t red = 0;
    std::uint16_t green = 0;
    std::uint16_t blue = 0;

    constexpr Color() = default;
    constexpr Color(std::uint16_t r, std::uint16_t g, std::uint16_t b)
        : red(r)
        , green(g)
        , blue(b)
    {
    }

    // 8-bit channels, each limited to 255 and scaled by 257.
    static constexpr Color fromRgb8(std::uint16_t r, std::uint16_t g, std::uint16_t b)
    {
        return {scale8(r), scale8(g), scale8(b)};
    }
    // 4-bit channels (single hexadecimal digits), each scaled by 0x1010.
    static constexpr Color fromRgb4(std::uint16_t r, std::uint16_t g, std::uint16_t b)
    {
        return {std::uint16_t(r * 4112), std::uint16_t(g * 4112), std::uint16_t(b * 4112)};
    }

    static const Color& defaultForeground();
    static const Color& defaultBackground();
    static const std::vector<Color>& terminalAppColors();

    std::string formatAsXcolor() const;
    std::string formatted() const { return formatAsXcolor(); }

    // The 16 initial colours followed by the 240 derived ones.
    static std::vector<Color> setupDefaultAnsiColors(const std::vector<Color>& initialColors,
        Ansi256PaletteStrategy strategy = Ansi256PaletteStrategy::xterm,
        const std::optional<Color>& backgroundColor = std::nullopt,
        const std::optional<Color>& foregroundColor = std::nullopt);

    // An X11 colour specification: "#" with 3, 6, 9 or 12 hex digits, or "rgb:" r/g/b.
    static std::optional<Color> parseColor(std::span<const std::uint8_t> spec);
    static std::optional<Color> parseColor(std::string_view spec)
    {
        return parseColor({reinterpret_cast<const std::uint8_t*>(spec.data()), spec.size()});
    }

    friend constexpr bool operator==(const Color&, const Color&) = default;

private:
    static constexpr std::uint16_t scale8(std::uint16_t v) { return std::uint16_t((v > 255 ? 255 : v) * 257); }
};

} // namespace tervex

template <>
struct std::hash<tervex::Color> {
    std::size_t operator()(const tervex::Color& c) const noexcept
    {
        return (std::size_t(c.red) << 32) | (std::size_t(c.green) << 16) | std::size_t(c.blue);
    }
};
