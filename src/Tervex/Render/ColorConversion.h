#pragma once

#include <Tervex/Screen/Colors.h>

#include <QColor>

#include <cstdint>

namespace tervex {

// Colours crossing between Qt and the engine, always in sRGB. An engine channel (0 to 65535)
// becomes a component by division by 65535; a component becomes a channel by clamping to 0..1,
// multiplying by 65535 and truncating.
struct ColorConversion {
    ColorConversion() = delete;

    static std::uint16_t terminalChannel(double component);

    // The engine colour of `color` (alpha dropped); the default foreground for an invalid colour.
    static Color getTerminalColor(const QColor& color);
    // 1 - each of red, green and blue, alpha kept; an invalid colour is returned unchanged.
    static QColor inverseColor(const QColor& color);
    // The midpoint of the two colours' red, green and blue, with the alpha of `color`.
    static QColor dimmedColor(const QColor& color, const QColor& towards);

    // The sRGB colour with exactly these components; ones outside 0..1 give an extended colour.
    static QColor make(double red, double green, double blue, double alpha);
    static QColor makeHsb(double hue, double saturation, double brightness, double alpha);
    // Exact: the channels are kept as the colour's 16-bit components.
    static QColor make(const Color& color);
    static QColor transparent();
};

} // namespace tervex
