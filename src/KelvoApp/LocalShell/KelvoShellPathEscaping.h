#pragma once

#include <string>
#include <vector>

namespace kelvo::KelvoShellPathEscaping {

// The text in single quotes, each quote written as '\''; the empty text gives ''.
std::string escape(const std::string& text);
// The escaped paths joined by blanks and followed by one blank; nothing for no paths.
std::string commandLine(const std::vector<std::string>& paths);

} // namespace kelvo::KelvoShellPathEscaping
