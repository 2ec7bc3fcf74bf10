#pragma once

#include <KelvoProtocol/KelvoNegotiatedProtocol.h>
#include <KelvoProtocol/KelvoProtocolNegotiationError.h>
#include <KelvoProtocol/KelvoProtocolSupport.h>

#include "kelvo.pb.h"

#include <string>
#include <vector>

namespace kelvo {

// Agreement on a protocol version and capabilities. Every operation is pure; a broken rule
// throws KelvoProtocolNegotiationError::invalid with its fixed text, checks running in a
// fixed order so that the first broken rule is the one reported.
class KelvoProtocolNegotiator {
public:
    KelvoProtocolNegotiator() = delete;

    // Both inclusive: 64 passes, 65 fails.
    static constexpr int maximumCapabilities = 64;
    static constexpr int maximumCapabilityNameBytes = 64;

    // Never fails; nothing is validated while the hello is built.
    static v1::ClientHello clientHello(const std::string& username,
        const KelvoProtocolSupport& support = KelvoProtocolSupport::runtime());

    // The client's check of the server's answer against the very hello it sent.
    static KelvoNegotiatedProtocol validate(const v1::ServerHello& server, const v1::ClientHello& client);

    // The server's selection for a client hello.
    static KelvoNegotiatedProtocol negotiate(const v1::ClientHello& client,
        const KelvoProtocolSupport& server = KelvoProtocolSupport::runtime());

    // The server hello's capability list for a negotiated protocol, names in byte order.
    static std::vector<v1::CapabilitySelection> selections(const KelvoNegotiatedProtocol& negotiated);
};

} // namespace kelvo
