/*
 * Turns a byte count into short text by dividing by 1000 until the rounded value fits its unit,
 * then dropping needless zeros.
 */
#include <KelvoApp/Support/KelvoByteCountText.h>

#include <array>
#include <cmath>
#include <cstdio>

namespace kelvo {

namespace {

struct Unit {
    const char* name;
    int decimals;
};

constexpr std::array<Unit, 6> units{{{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}}};

std::string withoutTrailingZeros(std::string number)
{
    // A whole number must leave here untouched, or "500" would lose its own zeros and read "5".
    if (number.find('.') == std::string::npos)
        return number;
    while (number.back() == '0')
        number.pop_back();
    if (number.back() == '.')
        number.pop_back();
    return number;
}

} // namespace

std::string fileByteCountText(std::uint64_t bytes)
{
    if (bytes < 1000)
        return std::to_string(bytes) + " 字节";
    double value = static_cast<double>(bytes);
    for (std::size_t index = 0; index < units.size(); ++index) {
        value /= 1000;
        const double scale = std::pow(10.0, units[index].decimals);
        // Rounds to the unit's decimals: 5,240,000 bytes is 5.24 MB, scaled to 52.4, rounded to 52
        // and shown as 5.2.
        const double rounded = std::round(value * scale) / scale;
        // 999.96 MB reads as 1 GB, not 1000 MB.
        if (rounded < 1000 || index + 1 == units.size()) {
            char text[32];
            std::snprintf(text, sizeof text, "%.*f", units[index].decimals, rounded);
            return withoutTrailingZeros(text) + " " + units[index].name;
        }
    }
    return {};
}

} // namespace kelvo
