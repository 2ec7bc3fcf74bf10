#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvo::KelvoUnicode {

// Texts compare by canonical equivalence (NFC), as the platform's string equality does.
bool canonicallyEqual(std::string_view a, std::string_view b);
std::string canonicalForm(std::string_view text);

// Foundation's white-space-and-newline set: Unicode spaces, tab, the line breaks and separators.
bool isWhitespaceOrNewline(std::int32_t scalar);

// That set trimmed from both ends.
std::string trimmingWhitespaceAndNewlines(std::string_view text);

// Length of the newline at byte i (LF, CR, VT, FF, NEL, LINE or PARAGRAPH SEPARATOR), 0 if none.
std::size_t newlineLength(std::string_view text, std::size_t i);

// True when a scalar of the text is in the general categories Cc or Cf, or the text is not UTF-8.
bool containsControlOrFormatCharacter(std::string_view text);

} // namespace kelvo::KelvoUnicode
