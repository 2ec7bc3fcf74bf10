/*
 * Converts between QColor and the engine's 16-bit channels and derives inverted and halfway
 * colours. Functions that read a QColor first bring it to an RGB form through inSrgb, which hands
 * back an invalid colour for an invalid one, and the caller then picks its own fallback. No state
 * is kept, so calls may come in any order.
 */
#include <Tervex/Render/ColorConversion.h>

#include <algorithm>

namespace tervex {

namespace {

// The colour in an RGB form whose components can be read, or an invalid colour.
QColor inSrgb(const QColor& color)
{
    if (!color.isValid())
        return {};
    // Extended colours stay as they are, because toRgb would force them into integer components
    // that cannot hold values outside 0..1.
    if (color.spec() == QColor::Rgb || color.spec() == QColor::ExtendedRgb)
        return color;
    return color.toRgb();
}

} // namespace

std::uint16_t ColorConversion::terminalChannel(double component)
{
    // Clamping comes before the cast, since casting an out-of-range double is undefined. A
    // component of 0.5 gives 32767.5 and so 32767.
    return std::uint16_t(std::min(std::max(component, 0.0), 1.0) * 65535.0);
}

Color ColorConversion::getTerminalColor(const QColor& color)
{
    const QColor srgb = inSrgb(color);
    if (!srgb.isValid())
        return Color::defaultForeground();
    if (srgb.spec() == QColor::Rgb) {
        // The stored components already are whole 16-bit values; reading them avoids the
        // rounding noise of a trip through floating point.
        const QRgba64 c = srgb.rgba64();
        return {c.red(), c.green(), c.blue()};
    }
    // Extended colours arrive here, and a component of 1.2 is clamped to 65535.
    return {terminalChannel(srgb.redF()), terminalChannel(srgb.greenF()), terminalChannel(srgb.blueF())};
}

QColor ColorConversion::inverseColor(const QColor& color)
{
    const QColor srgb = inSrgb(color);
    if (!srgb.isValid())
        return color;
    return make(1.0 - srgb.redF(), 1.0 - srgb.greenF(), 1.0 - srgb.blueF(), srgb.alphaF());
}

QColor ColorConversion::dimmedColor(const QColor& color, const QColor& towards)
{
    const QColor own = inSrgb(color);
    const QColor other = inSrgb(towards);
    if (!own.isValid() || !other.isValid())
        return color;
    // Red 0.8 towards 0.2 gives 0.5; the alpha of `towards` has no influence.
    return make((own.redF() + other.redF()) * 0.5, (own.greenF() + other.greenF()) * 0.5,
        (own.blueF() + other.blueF()) * 0.5, own.alphaF());
}

QColor ColorConversion::make(double red, double green, double blue, double alpha)
{
    return QColor::fromRgbF(float(red), float(green), float(blue), float(alpha));
}

QColor ColorConversion::makeHsb(double hue, double saturation, double brightness, double alpha)
{
    return QColor::fromHsvF(float(hue), float(saturation), float(brightness), float(alpha));
}

QColor ColorConversion::make(const Color& color)
{
    return QColor::fromRgba64(color.red, color.green, color.blue, 65535);
}

QColor ColorConversion::transparent()
{
    // Valid with alpha 0, unlike a default-constructed QColor, which is invalid.
    return QColor::fromRgbF(0, 0, 0, 0);
}

} // namespace tervex
