#pragma once

#include <string>
#include <string_view>

// Characters that draw as nothing yet change what a text means: a reader cannot see them, and
// some reorder or break the text around them.
namespace tervex::VisibleText {

// Controls (C0, DEL, C1), format characters (direction marks, embeddings, overrides and
// isolates, zero-width spaces and joiners, the byte order mark, the soft hyphen) and line and
// paragraph separators.
bool isHidden(char32_t scalar);

// The text with each hidden character written as its code point, as "<U+202E>", and each
// ill-formed UTF-8 sequence as U+FFFD.
std::string showingHidden(std::string_view text);

} // namespace tervex::VisibleText
