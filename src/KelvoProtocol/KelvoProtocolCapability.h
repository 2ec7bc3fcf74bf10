#pragma once

#include <string_view>

namespace kelvo {

// Capability names of the hello exchange, compared byte for byte.
struct KelvoProtocolCapability {
    KelvoProtocolCapability() = delete;

    static constexpr std::string_view legacyANSISnapshot = "terminal.legacy_ansi_snapshot";
    static constexpr std::string_view semanticState = "terminal.semantic_state";
    static constexpr std::string_view historyPaging = "terminal.history_paging";
    // Defined, but neither offered nor asked for.
    static constexpr std::string_view datagramState = "terminal.datagram_state";
    static constexpr std::string_view clipboardWrite = "terminal.clipboard_write";
    static constexpr std::string_view sessionObjects = "session.objects";
};

} // namespace kelvo
