#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tervex {

// Standard base64 (RFC 4648 alphabet, '=' padding, no line breaks).
std::string base64Encode(std::span<const std::uint8_t> bytes);

enum class Base64Decoding {
    // Only alphabet bytes, a length that is a multiple of four and padding only at the end;
    // anything else (a line break included) is refused.
    strict,
    // Bytes outside the alphabet are skipped and padding may be left off, but nothing may
    // follow padding and a lone trailing sextet is refused.
    lenient,
};

// A refused text leaves nothing behind: what was decoded so far is wiped, since keys pass
// through here.
std::optional<std::vector<std::uint8_t>> base64Decode(std::span<const std::uint8_t> text, Base64Decoding mode = Base64Decoding::strict);
inline std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text, Base64Decoding mode = Base64Decoding::strict)
{
    return base64Decode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), mode);
}

} // namespace tervex
