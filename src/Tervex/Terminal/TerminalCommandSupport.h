/*
 * Helpers with which command handlers read numeric parameters with defaults, match collected bytes
 * against a literal and format lists for diagnostics.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

namespace tervex::commands {

// A count parameter: the first one, 1 when missing or 0.
inline std::int64_t count(std::span<const std::int32_t> pars)
{
    // Negative values also become 1.
    return std::max<std::int64_t>(pars.empty() ? 1 : pars[0], 1);
}

inline std::int64_t first(std::span<const std::int32_t> pars, std::int64_t fallback = 0)
{
    // Unlike in count, an explicit 0 is kept; the fallback serves only an empty list.
    return pars.empty() ? fallback : pars[0];
}

inline bool collected(std::span<const std::uint8_t> collect, std::string_view bytes)
{
    // Lengths must match too, so a mere prefix gives false.
    return std::equal(collect.begin(), collect.end(), bytes.begin(), bytes.end(),
        [](std::uint8_t b, char c) { return b == std::uint8_t(c); });
}

// "[1, 2]": how diagnostics write parameter and byte lists.
template <typename T>
std::string decimalList(std::span<const T> values)
{
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i)
            text += ", ";
        text += std::to_string(values[i]);
    }
    return text + "]";
}

} // namespace tervex::commands
