/*
 * Turns the build's text macros into constants, with a null or empty string counting as absent:
 * tag and branch become none, version becomes "unknown".
 */
#include <Tervex/Support/TervexBuildInfo.h>

namespace tervex {

namespace {

std::optional<std::string> present(const char* value)
{
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

} // namespace

const std::optional<std::string> TervexBuildInfo::tag = present(TERVEX_BUILD_TAG);
const std::optional<std::string> TervexBuildInfo::branch = present(TERVEX_BUILD_BRANCH);
const std::string TervexBuildInfo::version = present(TERVEX_BUILD_VERSION).value_or("unknown");

} // namespace tervex
