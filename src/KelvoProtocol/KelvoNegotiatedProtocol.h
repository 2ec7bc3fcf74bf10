#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace kelvo {

// What the hello exchange agreed: the protocol version and each selected capability's version.
struct KelvoNegotiatedProtocol {
    std::uint32_t version = 0;
    std::map<std::string, std::uint32_t, std::less<>> capabilities;

    // A capability that was not selected counts as version 0, so it fails every minimum.
    bool has(std::string_view name, std::uint32_t minimumVersion = 1) const;

    bool operator==(const KelvoNegotiatedProtocol&) const = default;
};

} // namespace kelvo
