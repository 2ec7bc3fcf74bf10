#pragma once

#include <KelvoCore/Trust/KelvoKnownHosts.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kelvo {

// Where and as whom to connect. Nothing is checked here.
struct KelvoConnectionProfile {
    std::string host; // a name or an IP literal
    std::uint16_t port = 4433;
    std::string username;
    KelvoHostTrustPolicy hostTrustPolicy = KelvoHostTrustPolicy::strict;
    // How long a silent connection lives; none for the transport's own (tests shorten it).
    std::optional<std::chrono::milliseconds> idleTimeout{};
    // How long a login or a request waits for the host's answer; none for the client's own
    // (tests shorten it).
    std::optional<std::chrono::milliseconds> answerTimeout{};
};

} // namespace kelvo
