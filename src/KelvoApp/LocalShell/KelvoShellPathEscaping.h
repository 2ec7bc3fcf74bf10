#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvo::KelvoShellPathEscaping {

// The text in single quotes, each quote written as '\''; the empty text gives ''.
std::string escape(const std::string& text);
// The escaped paths joined by blanks and followed by one blank; nothing for no paths.
std::string commandLine(const std::vector<std::string>& paths);
// Whether the UTF-8 text holds a control character (U+0000 to U+001F, U+007F to U+009F). Typed
// into a terminal, such a character acts as a key of the line editor or the line discipline,
// inside quotes too.
bool holdsControlCharacter(std::string_view text);
// The UTF-8 text with each control character written as \xNN, for a message.
std::string withVisibleControls(std::string_view text);

} // namespace kelvo::KelvoShellPathEscaping
