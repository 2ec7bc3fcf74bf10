#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

// UTF-8 as the Unicode Standard defines it (no overlong forms, surrogates or scalars past
// U+10FFFF), for every part of the program that reads text from outside.
namespace tervex::utf8 {

bool isValid(std::string_view text);
inline bool isValid(std::span<const std::uint8_t> bytes)
{
    return isValid(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The first scalar and its length in bytes; none when the text is empty or starts ill-formed.
std::optional<std::pair<char32_t, std::size_t>> decodeFirst(std::string_view text);

// Every scalar of the text; none when any sequence is ill-formed.
std::optional<std::u32string> scalars(std::string_view text);

// The text with each maximal ill-formed subpart replaced by one U+FFFD.
std::string replacingInvalid(std::string_view text);

void append(std::string& out, char32_t scalar);

// UTF-16 code units of the text; ill-formed sequences become U+FFFD.
std::u16string toUTF16(std::string_view text);
// UTF-8 of UTF-16 code units; unpaired surrogates become U+FFFD.
std::string fromUTF16(std::u16string_view units);

} // namespace tervex::utf8
