/*
 * Builds the variables handed to a local shell as a map, in which each name occurs once, and
 * flattens such a map to texts in key order; the process's own environment stays unchanged.
 */
#include <KelvoApp/LocalShell/KelvoLocalShellEnvironment.h>

#include <array>

extern char** environ;

namespace kelvo::KelvoLocalShellEnvironment {

namespace {

constexpr std::array<const char*, 5> hostTerminalVariables = {"COLUMNS", "GIT_PAGER", "GIT_PAGER_IN_USE", "LINES", "PAGER"};

} // namespace

std::map<std::string, std::string> make(std::map<std::string, std::string> environment)
{
    for (const char* name : hostTerminalVariables)
        environment.erase(name);
    environment["TERM"] = "xterm-256color";
    environment["COLORTERM"] = "truecolor";
    environment["TERM_PROGRAM"] = "Kelvo";
    return environment;
}

std::map<std::string, std::string> current()
{
    std::map<std::string, std::string> result;
    // The array ends at a null pointer, and the array pointer itself may be null.
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        // Splits at the first equals sign, so A=b=c gives A and b=c; emplace keeps the first of
        // duplicate names.
        if (equals != std::string::npos && equals > 0)
            result.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return result;
}

std::vector<std::string> entries(const std::map<std::string, std::string>& environment)
{
    std::vector<std::string> result;
    result.reserve(environment.size());
    for (const auto& [key, value] : environment)
        result.push_back(key + "=" + value);
    return result;
}

} // namespace kelvo::KelvoLocalShellEnvironment
