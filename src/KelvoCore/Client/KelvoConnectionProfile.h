#pragma once

#include <KelvoCore/Trust/KelvoKnownHosts.h>

#include <cstdint>
#include <string>

namespace kelvo {

// Where and as whom to connect. Nothing is checked here.
struct KelvoConnectionProfile {
    std::string host; // a name or an IP literal
    std::uint16_t port = 4433;
    std::string username;
    KelvoHostTrustPolicy hostTrustPolicy = KelvoHostTrustPolicy::strict;
};

} // namespace kelvo
