#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tervex {

// Standard base64 (RFC 4648 alphabet, '=' padding, no line breaks).
std::string base64Encode(std::span<const std::uint8_t> bytes);

// Strict decoding: only alphabet bytes, a length that is a multiple of four and padding only
// at the end; anything else (a line break included) is refused.
std::optional<std::vector<std::uint8_t>> base64Decode(std::span<const std::uint8_t> text);

} // namespace tervex
