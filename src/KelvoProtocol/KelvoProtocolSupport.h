#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvo {

// One capability a side supports, versions inclusive. Nothing is checked on construction;
// the negotiator validates supports and hellos.
struct KelvoCapabilityRange {
    std::string name;
    std::uint32_t minimumVersion = 0;
    std::uint32_t maximumVersion = 0;

    bool operator==(const KelvoCapabilityRange&) const = default;
};

// Everything one side supports. The order of the capabilities is the order of the offers in
// a client hello, and part of equality.
struct KelvoProtocolSupport {
    std::uint32_t minimumVersion = 0;
    std::uint32_t maximumVersion = 0;
    std::vector<KelvoCapabilityRange> capabilities;

    bool operator==(const KelvoProtocolSupport&) const = default;

    // What this system supports.
    static const KelvoProtocolSupport& runtime();
};

} // namespace kelvo
