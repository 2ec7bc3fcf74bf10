#pragma once

#include <KelvoCore/Transport/KelvoCertificateVerifier.h>
#include <KelvoCore/Trust/KelvoKnownHosts.h>

#include <cstdint>
#include <memory>
#include <string>

namespace kelvo {

// Judges a host's certificate by the pins of the known-hosts store; a refusal carries the
// store's lastError text (a changed certificate, an unknown host under `strict`).
KelvoCertificateVerifier kelvoKnownHostsVerifier(std::shared_ptr<KelvoKnownHosts> knownHosts, std::string host,
    std::uint16_t port, KelvoHostTrustPolicy policy);

} // namespace kelvo
