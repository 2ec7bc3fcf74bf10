/*
 * Names cursor styles, finds a style by its tag name, and holds one shared set of default options.
 */
#include <Tervex/Terminal/TerminalOptions.h>

namespace tervex {

std::string_view tagName(CursorStyle style)
{
    // Indexed by the enum value, so the order must match CursorStyle: steadyBar is 5, the last
    // entry.
    static constexpr std::string_view names[] = {"blinkBlock", "steadyBlock", "blinkUnderline", "steadyUnderline", "blinkBar", "steadyBar"};
    return names[static_cast<int>(style)];
}

std::string_view displayName(CursorStyle style)
{
    static constexpr std::string_view names[] = {"Blinking Block", "Steady Block", "Blinking Underline", "Steady Underline",
        "Blinking Bar", "Steady Bar"};
    return names[static_cast<int>(style)];
}

std::optional<CursorStyle> cursorStyleFromTagName(std::string_view name)
{
    for (CursorStyle style : allCursorStyles)
        if (tagName(style) == name)
            return style;
    return std::nullopt;
}

const TerminalOptions& TerminalOptions::defaultOptions()
{
    // Built on first use, then shared by all callers.
    static const TerminalOptions options;
    return options;
}

} // namespace tervex
