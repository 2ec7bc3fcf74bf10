#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tervex {

// User-perceived characters (extended grapheme clusters) of a text, by ICU's rules. Text below
// U+0300 without CR takes the short way: there every code unit is a character.
struct CharacterBreaks {
    // The code unit where each character begins; empty when every code unit is one character.
    static std::vector<std::int32_t> characterStarts(std::u16string_view text);
    static std::int64_t characterCount(std::string_view utf8);
    // The first `limit` characters of the text; none when ICU cannot segment it.
    static std::vector<std::string_view> leadingCharacters(std::string_view utf8, std::size_t limit);
};

} // namespace tervex
