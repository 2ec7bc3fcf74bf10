#pragma once

#include <cmath>

namespace tervex {

// Snapping of lengths in drawing units to whole device pixels. A product that misses a whole pixel
// only by floating-point noise (fractional scales such as 1.25) counts as that pixel, so that an
// edge on a pixel boundary is never pushed one pixel outward.
struct DevicePixels {
    static double floor(double value, double scale) { return std::floor(nearlyWhole(value * scale)) / scale; }
    static double ceil(double value, double scale) { return std::ceil(nearlyWhole(value * scale)) / scale; }

private:
    static double nearlyWhole(double pixels)
    {
        const double whole = std::round(pixels);
        return std::abs(pixels - whole) < 1e-6 ? whole : pixels;
    }
};

} // namespace tervex
