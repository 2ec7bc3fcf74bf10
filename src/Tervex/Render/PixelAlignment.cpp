/*
 * Rounds lengths and rectangle edges to device pixels by scaling up, rounding and scaling back.
 */
#include <Tervex/Render/PixelAlignment.h>

#include <algorithm>
#include <cmath>

namespace tervex {

double PixelAlignment::alignToPixel(double value, double scale, Rule rule)
{
    // A zero, negative or NaN scale leaves the value unsnapped and avoids a division by zero.
    if (!(scale > 0))
        return value;
    const double pixels = value * scale;
    switch (rule) {
    case Rule::nearest: return std::round(pixels) / scale;
    case Rule::down: return std::floor(pixels) / scale;
    case Rule::up: return std::ceil(pixels) / scale;
    }
    return value;
}

QRectF PixelAlignment::pixelAlignedRect(const QRectF& rect, double scale)
{
    // At scale 2, a left edge of 1.3 becomes 1 and a right edge of 2.6 becomes 3.
    const double minX = alignToPixel(rect.left(), scale, Rule::down);
    const double minY = alignToPixel(rect.top(), scale, Rule::down);
    const double maxX = alignToPixel(rect.right(), scale, Rule::up);
    const double maxY = alignToPixel(rect.bottom(), scale, Rule::up);
    return {minX, minY, std::max(0.0, maxX - minX), std::max(0.0, maxY - minY)};
}

double PixelAlignment::lineWidth(double thickness, double scale)
{
    // At scale 2, a thickness of 0.2 rounds to 0 and is raised to 0.5, one pixel.
    return std::max(alignToPixel(thickness, scale, Rule::nearest), 0.5);
}

} // namespace tervex
