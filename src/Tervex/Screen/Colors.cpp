/*
 * Builds the 256-colour table from a set of starting colours, and converts colours from and to
 * their text form. setupDefaultAnsiColors chooses between two generators; both copy the starting
 * colours, then append a 6x6x6 cube and 24 greys, so 16 colours in give 256 out. The Lab generator
 * takes eight colours into L*a*b*, does its blending there and converts each result back to RGB.
 * parseColor splits a specification into channels with parseHex and leaves the scaling, which
 * depends on the digit count, to makeColor.
 */
#include <Tervex/Screen/Colors.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tervex {

namespace {

// CIE L*a*b* with the D65 white point.
struct LabColor {
    double l = 0;
    double a = 0;
    double b = 0;

    static LabColor lerp(double t, const LabColor& p, const LabColor& q)
    {
        return {p.l + t * (q.l - p.l), p.a + t * (q.a - p.a), p.b + t * (q.b - p.b)};
    }

    // Rounds to 8 bits before scaling to 0..1, so colours that differ only below that precision
    // blend alike: 35389 is 137.7 in 8-bit terms and becomes 138 / 255.
    static double normalizedComponent(std::uint16_t c)
    {
        const double eightBit = std::clamp(std::round(double(c) / 65535.0 * 255.0), 0.0, 255.0);
        return eightBit / 255.0;
    }

    static LabColor fromColor(const Color& color)
    {
        // Undoes the sRGB transfer curve, since the matrix below holds for linear light only; near
        // black the curve is a straight line.
        const auto linear = [](double x) { return x > 0.04045 ? std::pow((x + 0.055) / 1.055, 2.4) : x / 12.92; };
        const double r = linear(normalizedComponent(color.red));
        const double g = linear(normalizedComponent(color.green));
        const double bl = linear(normalizedComponent(color.blue));
        // Dividing x and z by the white point makes RGB white come out as x = y = z = 1, hence l =
        // 100 with a and b at 0.
        const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * bl) / 0.95047;
        const double y = 0.2126729 * r + 0.7151522 * g + 0.072175 * bl;
        const double z = (0.0193339 * r + 0.119192 * g + 0.9503041 * bl) / 1.08883;
        const auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; };
        return {116.0 * f(y) - 16.0, 500.0 * (f(x) - f(y)), 200.0 * (f(y) - f(z))};
    }

    // Runs the steps of fromColor backwards. A blend of two displayable colours can still land
    // outside the RGB range, which is why the channels are clamped at the end.
    Color toColor() const
    {
        const double fy = (l + 16.0) / 116.0;
        const double fx = a / 500.0 + fy;
        const double fz = fy - b / 200.0;
        const auto inverse = [](double v) {
            const double cube = v * v * v;
            return cube > 0.008856 ? cube : (v - 16.0 / 116.0) / 7.787;
        };
        const double x = inverse(fx) * 0.95047;
        const double y = inverse(fy);
        const double z = inverse(fz) * 1.08883;
        const double r = 3.2404542 * x - 1.5371385 * y - 0.4985314 * z;
        const double g = -0.969266 * x + 1.8760108 * y + 0.041556 * z;
        const double bl = 0.0556434 * x - 0.2040259 * y + 1.0572252 * z;
        // A negative channel takes the linear branch, so pow never sees a negative base.
        const auto gamma = [](double c) { return c > 0.0031308 ? 1.055 * std::pow(c, 0.4166666666666667) - 0.055 : 12.92 * c; };
        // Adding 0.5 before the truncating cast rounds to nearest: 0.5 gives 127.5 + 0.5 = 128.
        // The clamp comes first to keep the cast in range.
        const auto quantized = [](double c) { return std::uint16_t(std::clamp(c, 0.0, 1.0) * 255.0 + 0.5); };
        return Color::fromRgb8(quantized(gamma(r)), quantized(gamma(g)), quantized(gamma(bl)));
    }
};

std::vector<Color> generateXtermPalette(const std::vector<Color>& initialColors)
{
    static constexpr std::uint16_t levels[] = {0, 95, 135, 175, 215, 255};
    std::vector<Color> palette = initialColors;
    // The three base-6 digits of `i` are red, green and blue: 67 is 1, 5, 1 and gives 95, 255, 95,
    // which lands at index 83 after 16 starting colours.
    for (int i = 0; i < 216; ++i)
        palette.push_back(Color::fromRgb8(levels[(i / 36) % 6], levels[(i / 6) % 6], levels[i % 6]));
    // Greys run from 8 to 238 in steps of 10; pure black and white are already corners of the
    // cube.
    for (int j = 0; j < 24; ++j) {
        const auto v = std::uint16_t(8 + 10 * j);
        palette.push_back(Color::fromRgb8(v, v, v));
    }
    return palette;
}

std::vector<Color> generateBase16LabPalette(const std::vector<Color>& initialColors, const std::optional<Color>& background,
    const std::optional<Color>& foreground, bool harmonious)
{
    // The blend reads the first eight colours, so a shorter list takes the plain cube instead.
    if (initialColors.size() < 8)
        return generateXtermPalette(initialColors);
    LabColor c[8];
    for (int i = 0; i < 8; ++i)
        c[i] = LabColor::fromColor(initialColors[std::size_t(i)]);
    // The default background and foreground stand in for colours 0 and 7 as blending ends only;
    // the copies of those colours in the palette stay as given.
    c[0] = LabColor::fromColor(background.value_or(initialColors[0]));
    c[7] = LabColor::fromColor(foreground.value_or(initialColors[7]));
    // With a foreground darker than the background the ends are swapped, so the cube and the greys
    // still run from dark to light. The harmonious variant keeps them running from background to
    // foreground.
    if (c[7].l < c[0].l && !harmonious)
        std::swap(c[0], c[7]);

    std::vector<Color> palette = initialColors;
    // Trilinear blend with the eight colours at the cube's corners: red blends within pairs, green
    // between pairs, blue between the two results. Red 5 with green and blue 0 gives colour 1,
    // green 5 alone colour 2, blue 5 alone colour 4. Blue must stay the innermost loop to match
    // the index order of the xterm cube.
    for (int r = 0; r < 6; ++r) {
        const double tr = r / 5.0;
        const LabColor a = LabColor::lerp(tr, c[0], c[1]);
        const LabColor b = LabColor::lerp(tr, c[2], c[3]);
        const LabColor d = LabColor::lerp(tr, c[4], c[5]);
        const LabColor e = LabColor::lerp(tr, c[6], c[7]);
        for (int g = 0; g < 6; ++g) {
            const double tg = g / 5.0;
            const LabColor f = LabColor::lerp(tg, a, b);
            const LabColor h = LabColor::lerp(tg, d, e);
            for (int bl = 0; bl < 6; ++bl)
                palette.push_back(LabColor::lerp(bl / 5.0, f, h).toColor());
        }
    }
    // Fractions go from 1/25 to 24/25, leaving out both ends, which the cube already holds.
    for (int i = 0; i < 24; ++i)
        palette.push_back(LabColor::lerp((i + 1) / 25.0, c[0], c[7]).toColor());
    return palette;
}

// The digit count is kept beside the value because it sets the scale: "f" and "0f" are both 15,
// but become 61680 and 3855.
struct HexChannel {
    std::uint32_t value = 0;
    int digits = 0;
};

// Up to four hex digits from `pos`; a non-digit ends the channel and is consumed; a "/" after is skipped.
HexChannel parseHex(std::span<const std::uint8_t> region, std::size_t& pos)
{
    HexChannel channel;
    while (channel.digits < 4 && pos < region.size()) {
        const std::uint8_t byte = region[pos++];
        int digit = -1;
        if (byte >= '0' && byte <= '9')
            digit = byte - '0';
        else if (byte >= 'a' && byte <= 'f')
            digit = byte - 'a' + 10;
        else if (byte >= 'A' && byte <= 'F')
            digit = byte - 'A' + 10;
        if (digit < 0)
            break;
        channel.value = channel.value * 16 + std::uint32_t(digit);
        ++channel.digits;
    }
    // After four digits the loop stops in front of the separator, so it is skipped here; after a
    // shorter channel the loop has already consumed it as the non-digit.
    if (pos < region.size() && region[pos] == '/')
        ++pos;
    return channel;
}

// `scale` is the number of hex digits per channel, 1 to 4. Zero, from an "rgb:" form without a
// digit in any channel, gives no colour.
std::optional<Color> makeColor(std::uint32_t r, std::uint32_t g, std::uint32_t b, int scale)
{
    switch (scale) {
    case 1: return Color::fromRgb4(std::uint16_t(r), std::uint16_t(g), std::uint16_t(b));
    case 2: return Color::fromRgb8(std::uint16_t(r), std::uint16_t(g), std::uint16_t(b));
    case 3: {
        const auto widen = [](std::uint32_t v) { return std::uint16_t(((v << 4) | (v >> 4)) & 0xFFFF); };
        return Color(widen(r), widen(g), widen(b));
    }
    case 4: return Color(std::uint16_t(r), std::uint16_t(g), std::uint16_t(b));
    default: return std::nullopt;
    }
}

} // namespace

const Color& Color::defaultForeground()
{
    static const Color color(35389, 35389, 35389);
    return color;
}

const Color& Color::defaultBackground()
{
    static const Color color(0, 0, 0);
    return color;
}

const std::vector<Color>& Color::terminalAppColors()
{
    // Position is the palette index. Built on the first call and kept until the program ends, so
    // the returned reference may be held.
    static const std::vector<Color> colors{
        fromRgb8(0, 0, 0),
        fromRgb8(194, 54, 33),
        fromRgb8(37, 188, 36),
        fromRgb8(173, 173, 39),
        fromRgb8(73, 46, 225),
        fromRgb8(211, 56, 211),
        fromRgb8(51, 187, 200),
        fromRgb8(203, 204, 205),
        fromRgb8(129, 131, 131),
        fromRgb8(252, 57, 31),
        fromRgb8(49, 231, 34),
        fromRgb8(234, 236, 35),
        fromRgb8(88, 51, 255),
        fromRgb8(249, 53, 248),
        fromRgb8(20, 240, 240),
        fromRgb8(233, 235, 235),
    };
    return colors;
}

std::string Color::formatAsXcolor() const
{
    // The longest text is 18 characters and a terminator. Four digits per channel carry all 16
    // bits, so parseColor reads the same colour back.
    char text[32];
    std::snprintf(text, sizeof text, "rgb:%04x/%04x/%04x", red, green, blue);
    return text;
}

std::vector<Color> Color::setupDefaultAnsiColors(const std::vector<Color>& initialColors, Ansi256PaletteStrategy strategy,
    const std::optional<Color>& backgroundColor, const std::optional<Color>& foregroundColor)
{
    switch (strategy) {
    case Ansi256PaletteStrategy::xterm: return generateXtermPalette(initialColors);
    case Ansi256PaletteStrategy::base16Lab:
        return generateBase16LabPalette(initialColors, backgroundColor, foregroundColor, false);
    case Ansi256PaletteStrategy::base16LabHarmonious:
        return generateBase16LabPalette(initialColors, backgroundColor, foregroundColor, true);
    }
    // Reached only for a value that is none of the enumerators.
    return generateXtermPalette(initialColors);
}

std::optional<Color> Color::parseColor(std::span<const std::uint8_t> spec)
{
    if (!spec.empty() && spec[0] == '#') {
        const auto digits = spec.subspan(1);
        const std::size_t n = digits.size();
        if (n != 3 && n != 6 && n != 9 && n != 12)
            return std::nullopt;
        // Each channel gets its own slice of `k` digits, as there is no separator to stop
        // parseHex. "#ff8000" has k = 2 and gives 255, 128, 0, stored as 65535, 32896, 0.
        const std::size_t k = n / 3;
        std::uint32_t channels[3];
        for (std::size_t i = 0; i < 3; ++i) {
            std::size_t pos = 0;
            channels[i] = parseHex(digits.subspan(i * k, k), pos).value;
        }
        return makeColor(channels[0], channels[1], channels[2], int(k));
    }
    static constexpr std::string_view prefix = "rgb:";
    // The length is tested first so that the comparison does not read past the end of `spec`. The
    // prefix must be in lower case.
    if (spec.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), spec.begin())) {
        std::size_t pos = prefix.size();
        const HexChannel r = parseHex(spec, pos);
        const HexChannel g = parseHex(spec, pos);
        const HexChannel b = parseHex(spec, pos);
        return makeColor(r.value, g.value, b.value, std::max({r.digits, g.digits, b.digits}));
    }
    return std::nullopt;
}

} // namespace tervex
