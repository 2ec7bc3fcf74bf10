#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvo::KelvoUnicode {

// UTF-8 text with every ill-formed sequence replaced by U+FFFD (one per maximal subpart).
std::string decodeUTF8Replacing(std::string_view bytes);

// Texts compare by canonical equivalence (NFC), as the platform's string equality does.
bool canonicallyEqual(std::string_view a, std::string_view b);
std::string canonicalForm(std::string_view text);

// Foundation's white-space-and-newline set at both ends.
std::string trimmingWhitespaceAndNewlines(std::string_view text);

// Length of the newline at byte i (LF, CR, VT, FF, NEL, LINE or PARAGRAPH SEPARATOR), 0 if none.
std::size_t newlineLength(std::string_view text, std::size_t i);

// True when a scalar of the text is in the general categories Cc or Cf, or the text is not UTF-8.
bool containsControlOrFormatCharacter(std::string_view text);

} // namespace kelvo::KelvoUnicode
