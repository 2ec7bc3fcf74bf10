#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tervex {

// What a view does when the program rings the bell: nothing, let its owner sound it, flash, or
// both. The tag names are what owners store in their settings.
enum class BellStyle { none,
    sound,
    visual,
    soundAndVisual };

inline constexpr std::array<BellStyle, 4> allBellStyles{BellStyle::none, BellStyle::sound, BellStyle::visual,
    BellStyle::soundAndVisual};

constexpr std::string_view bellStyleTagName(BellStyle style)
{
    switch (style) {
    case BellStyle::none:
        return "none";
    case BellStyle::sound:
        return "sound";
    case BellStyle::visual:
        return "visual";
    case BellStyle::soundAndVisual:
        return "soundAndVisual";
    }
    return "none";
}

constexpr std::string_view bellStyleDisplayName(BellStyle style)
{
    switch (style) {
    case BellStyle::none:
        return "None";
    case BellStyle::sound:
        return "Sound";
    case BellStyle::visual:
        return "Visual";
    case BellStyle::soundAndVisual:
        return "Sound and Visual";
    }
    return "None";
}

// Exact, case-sensitive.
constexpr std::optional<BellStyle> bellStyleFromTagName(std::string_view tagName)
{
    for (const BellStyle style : allBellStyles) {
        if (bellStyleTagName(style) == tagName)
            return style;
    }
    return std::nullopt;
}

} // namespace tervex
