#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace tervex {

// Conversions between the UTF-16 offsets of a text-input client and character
// (extended grapheme cluster) boundaries. A position is the UTF-16 offset of a boundary.
enum class TextInputUTF16Rounding { backward,
    forward };

using TextInputPosition = std::int64_t;
using TextInputRange = std::pair<TextInputPosition, TextInputPosition>;

std::int64_t textInputUTF16Count(std::u16string_view text);
TextInputPosition textInputIndex(std::u16string_view text, std::int64_t utf16Offset, TextInputUTF16Rounding rounding);
std::int64_t textInputUTF16Offset(std::u16string_view text, TextInputPosition index);
std::int64_t textInputValidUTF16Offset(std::u16string_view text, std::int64_t utf16Offset, TextInputUTF16Rounding rounding);
std::int64_t textInputOffset(std::u16string_view text, std::int64_t utf16Offset, std::int64_t advancedByUTF16Distance);
TextInputRange textInputRange(std::u16string_view text, std::int64_t startUTF16Offset, std::int64_t endUTF16Offset);
std::optional<TextInputRange> textInputCharacterRange(std::u16string_view text, std::int64_t beforeUTF16Offset);

} // namespace tervex
