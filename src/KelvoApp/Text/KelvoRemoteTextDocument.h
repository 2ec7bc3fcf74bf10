#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvo {

// One decoded remote text file. The version is the host's notion of the content it came
// from (a download snapshot, or a digest of size and modification time) and is compared byte
// for byte; byteCount is the length of the content as held in the cache.
struct KelvoRemoteTextDocument {
    std::vector<std::string> lines;
    std::string version;
    std::int64_t byteCount = 0;
    std::string encodingName;

    bool operator==(const KelvoRemoteTextDocument&) const = default;

    // The bytes the decoded document takes in memory, its strings' own storage included.
    std::int64_t heldBytes() const;
};

} // namespace kelvo
