#pragma once

#include <optional>
#include <string>

namespace tervex {

// Where this build came from, as the build system found it; "unknown" when it could not tell.
struct TervexBuildInfo {
    static const std::optional<std::string> tag;
    static const std::optional<std::string> branch;
    static const std::string version;
};

} // namespace tervex
