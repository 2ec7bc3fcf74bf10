/*
 * Wraps a known-hosts store in a callback that accepts or refuses a certificate; the callback
 * shares ownership of the store and keeps its own copy of host, port and policy.
 */
#include <KelvoCore/Trust/KelvoKnownHostsVerifier.h>

#include <utility>

namespace kelvo {

KelvoCertificateVerifier kelvoKnownHostsVerifier(std::shared_ptr<KelvoKnownHosts> knownHosts, std::string host,
    std::uint16_t port, KelvoHostTrustPolicy policy)
{
    return [knownHosts = std::move(knownHosts), host = std::move(host), port,
               policy](std::span<const std::uint8_t> certificate) {
        if (knownHosts->verify(host, port, certificate, policy)) {
            return KelvoCertificateVerdict::accept();
        }
        // The fallback text serves when another thread's successful verify() has cleared lastError
        // between the two calls.
        return KelvoCertificateVerdict::refuse(knownHosts->lastError().value_or("server certificate was refused"));
    };
}

} // namespace kelvo
