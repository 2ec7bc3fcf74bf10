#pragma once

#include <Tervex/Screen/Colors.h>

#include <QColor>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace kelvo {

// One colour of a terminal theme, 8 bits per channel.
struct KelvoTerminalRGB {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    constexpr KelvoTerminalRGB() = default;
    constexpr KelvoTerminalRGB(std::uint8_t r, std::uint8_t g, std::uint8_t b)
        : red(r)
        , green(g)
        , blue(b)
    {
    }
    // "#RRGGBB": everything after the first character is read as one hexadecimal number, so a
    // short form is not expanded; text that is no such number gives black.
    explicit KelvoTerminalRGB(std::string_view text);

    constexpr std::uint32_t packedRGB() const
    {
        return (std::uint32_t(red) << 16) | (std::uint32_t(green) << 8) | std::uint32_t(blue);
    }
    QColor nativeColor() const;
    // The engine's channels are 16-bit: 0xFF becomes 0xFFFF.
    tervex::Color tervexColor() const { return tervex::Color::fromRgb8(red, green, blue); }

    friend constexpr bool operator==(const KelvoTerminalRGB&, const KelvoTerminalRGB&) = default;
};

struct KelvoTerminalPalette {
    KelvoTerminalRGB background;
    KelvoTerminalRGB foreground;
    KelvoTerminalRGB cursor;
    KelvoTerminalRGB selection;
    std::array<KelvoTerminalRGB, 16> ansi; // 0-7 the normal colours, 8-15 their bright forms

    KelvoTerminalPalette(std::string_view background, std::string_view foreground, std::string_view cursor,
        std::string_view selection, const std::array<std::string_view, 16>& ansi);

    friend bool operator==(const KelvoTerminalPalette&, const KelvoTerminalPalette&) = default;
};

// The built-in terminal colour themes; only the raw value is ever stored.
class KelvoTerminalColorTheme {
public:
    enum Value { kelvo,
        classic,
        solarizedDark,
        light,
        dracula,
        nord,
        gruvboxDark,
        tokyoNight,
        catppuccinMocha };

    constexpr KelvoTerminalColorTheme(Value value)
        : value_(value)
    {
    }
    constexpr operator Value() const { return value_; }

    // Exactly the nine raw values, case-sensitive.
    static std::optional<KelvoTerminalColorTheme> fromRawValue(std::string_view rawValue);
    // In the order the settings sheet lists them.
    static const std::array<KelvoTerminalColorTheme, 9>& allCases();

    std::string_view rawValue() const;
    std::string_view id() const { return rawValue(); }
    std::string_view title() const;
    KelvoTerminalPalette palette() const;
    // Background and foreground, for the settings sheet's preview.
    std::pair<QColor, QColor> colors() const;

private:
    Value value_;
};

} // namespace kelvo

template <>
struct std::hash<kelvo::KelvoTerminalColorTheme> {
    std::size_t operator()(kelvo::KelvoTerminalColorTheme theme) const noexcept
    {
        return std::hash<std::string_view>{}(theme.rawValue());
    }
};
