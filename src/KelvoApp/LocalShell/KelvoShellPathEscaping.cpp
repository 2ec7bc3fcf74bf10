#include <KelvoApp/LocalShell/KelvoShellPathEscaping.h>

namespace kelvo::KelvoShellPathEscaping {

std::string escape(const std::string& text)
{
    std::string result = "'";
    for (const char c : text) {
        if (c == '\'')
            result += "'\\''";
        else
            result += c;
    }
    result += '\'';
    return result;
}

std::string commandLine(const std::vector<std::string>& paths)
{
    std::string result;
    for (const auto& path : paths) {
        result += escape(path);
        result += ' ';
    }
    return result;
}

} // namespace kelvo::KelvoShellPathEscaping
