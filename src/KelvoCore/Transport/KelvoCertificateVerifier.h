#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace kelvo {

struct KelvoCertificateVerdict {
    bool accepted = false;
    // Why the certificate was refused, in words the user can act on (a pin mismatch, an
    // unknown host under the strict policy); empty when accepted.
    std::string reason;

    static KelvoCertificateVerdict accept() { return {true, {}}; }
    static KelvoCertificateVerdict refuse(std::string why) { return {false, std::move(why)}; }
};

// Judges the server's leaf certificate (DER). It is the whole check: no trust anchors, host
// names or dates are evaluated. Called on a thread of its own once the handshake is done and
// before the connection is ready, so it must be thread-safe and may block for a bounded time.
using KelvoCertificateVerifier = std::function<KelvoCertificateVerdict(std::span<const std::uint8_t> leafCertificateDER)>;

} // namespace kelvo
