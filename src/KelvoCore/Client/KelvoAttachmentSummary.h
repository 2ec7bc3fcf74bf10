#pragma once

#include <cstdint>
#include <string>

namespace kelvo {

// One attachment of a connection to a terminal; its identity in lists is `id`.
struct KelvoAttachmentSummary {
    enum class Role { viewer,
        controller };
    enum class State { subscribing,
        snapshotting,
        live };

    std::string id;
    std::string connectionID;
    std::string workspaceID;
    std::string terminalID;
    Role role = Role::viewer;
    State state = State::subscribing;
    std::uint64_t createdAtUnixMilliseconds = 0;

    bool operator==(const KelvoAttachmentSummary&) const = default;
};

} // namespace kelvo
