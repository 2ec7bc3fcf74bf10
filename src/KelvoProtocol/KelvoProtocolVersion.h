#pragma once

#include <cstdint>
#include <string_view>

namespace kelvo {

struct KelvoProtocolVersion {
    KelvoProtocolVersion() = delete;

    // The client hello's protocol_version: the legacy hint beside the range. Equal to
    // `minimum` today, but the two are separate on purpose.
    static constexpr std::uint32_t legacyHello = 1;
    static constexpr std::uint32_t minimum = 1;
    static constexpr std::uint32_t current = 2;
    // Stays "kelvo/1" whatever version the hellos agree on.
    static constexpr std::string_view alpn = "kelvo/1";
    static constexpr std::string_view sshSignatureNamespace = "kelvo-shell-auth-v1";
};

} // namespace kelvo
