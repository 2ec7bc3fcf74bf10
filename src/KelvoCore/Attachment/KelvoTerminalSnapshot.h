#pragma once

#include <cstdint>
#include <string>

namespace kelvo {

// A terminal's text snapshot as the server sends it with an attach.
struct KelvoTerminalSnapshot {
    std::uint32_t rows = 0;
    std::uint32_t columns = 0;
    std::string contents;
    bool alternateScreen = false;
    // Kept beside `contents` while the alternate screen is shown.
    std::string normalContents{};

    bool operator==(const KelvoTerminalSnapshot&) const = default;
};

} // namespace kelvo
