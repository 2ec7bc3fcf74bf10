#pragma once

#include <cstdint>
#include <string>

namespace kelvo {

// One workspace of the server; its identity in lists is `id`.
struct KelvoServerWorkspaceSummary {
    std::string id;
    std::string name;
    std::uint64_t revision = 0;
    std::uint64_t createdAtUnixMilliseconds = 0;
    bool isDefault = false;

    bool operator==(const KelvoServerWorkspaceSummary&) const = default;
};

} // namespace kelvo
