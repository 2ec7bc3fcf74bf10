#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvo {

enum class KelvoTerminalLifecycle { creating,
    running,
    exited,
    archived };

// One terminal as the server lists it.
struct KelvoTerminalSummary {
    std::string id;
    std::uint64_t displayID = 0;
    std::string name;
    std::optional<std::string> customName;
    bool interactive = true;
    // False when the server did not send the interactive flag; `interactive` then holds its default.
    bool reportsInteractiveState = false;
    std::vector<std::string> arguments;
    std::string workingDirectory;
    std::string status;
    std::optional<std::int32_t> exitCode;
    std::uint32_t rows = 0;
    std::uint32_t columns = 0;
    // Empty from servers without workspaces.
    std::string workspaceID;
    KelvoTerminalLifecycle lifecycle = KelvoTerminalLifecycle::running;

    bool operator==(const KelvoTerminalSummary&) const = default;
};

} // namespace kelvo
