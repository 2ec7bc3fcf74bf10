#pragma once

#include <cstdint>
#include <string>

namespace kelvo {

// The one upload or preview download a file browser runs, as the transfer bar shows it.
struct KelvoTransfer {
    std::string title;
    std::uint64_t completed = 0;
    std::uint64_t total = 0; // 0 while not yet known

    // Done over expected, capped at 1; 0 while the total is unknown.
    double fraction() const
    {
        if (total == 0)
            return 0;
        const double ratio = static_cast<double>(completed) / static_cast<double>(total);
        return ratio > 1 ? 1 : ratio;
    }

    bool operator==(const KelvoTransfer&) const = default;
};

} // namespace kelvo
