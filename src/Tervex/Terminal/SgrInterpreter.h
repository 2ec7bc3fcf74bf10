#pragma once

#include <Tervex/Parser/ParameterDigits.h>
#include <Tervex/Screen/CharData.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace tervex {

// Select Graphic Rendition: changes `attribute` in place, as the parameters of one CSI ... m
// ask (in place: a copy back of an attribute changed by parts stalls on every colour change).
// `separators` are the ';' and ':' bytes between the parameters, in order; ':' marks
// sub-parameters (4:3 curly underline, 38:2::r:g:b). An unknown code writes one line to
// standard output and is skipped.
void applySgr(Attribute& attribute, std::span<const std::int32_t> parameters, std::span<const std::uint8_t> separators);

// The same for the parameter text of a CSI ... m as it arrived (digits and ';'), each code
// applied as its digits end. False, with `attribute` unchanged, for what only applySgr does
// alike: another byte (':' sub-parameters among them), an unknown code, an extended colour cut
// short, more than `maximumParameters` parameters. The digits may be read up to `readable` (the
// text's end when null), past a text that ends before a byte other than a digit.
bool applySgrText(Attribute& attribute, std::span<const std::uint8_t> text, std::size_t maximumParameters,
    const std::uint8_t* readable = nullptr);

// One code that takes no sub-parameters (the reset, bold, a palette colour, ...) as the whole
// parameter text; false, with nothing changed, for any other code.
bool applySgrCode(Attribute& attribute, std::int32_t code);

// A lone extended colour, 38;5;n, 48;5;n, 38;2;r;g;b or 48;2;r;g;b with none of its numbers past
// 999, as the parameter text at `text` up to the final 'm', which colour-heavy output sends
// most: applied, and the final byte's place answered; null, with nothing changed, for any other
// text, which applySgrText answers alike. Reads no further than `plainSequenceReach`. Inline
// where whole sequences are dispatched.
[[gnu::always_inline]] inline const std::uint8_t* applyExtendedColorText(Attribute& attribute, const std::uint8_t* text)
{
    // The shape [0-7]8;[0-7]; in one test of five bytes (their low three bits left out where
    // the digit varies), the two digits then checked on their own.
    std::uint64_t head;
    std::memcpy(&head, text, sizeof head);
    if constexpr (std::endian::native == std::endian::little) {
        if (((head ^ 0x3B353B3833u) & 0xFFF8FFFFF8u) != 0)
            return nullptr;
    } else if (std::memcmp(text + 1, "8;", 2) != 0 || text[4] != ';') {
        return nullptr;
    }
    if ((text[0] != '3' && text[0] != '4') || (text[3] != '5' && text[3] != '2'))
        return nullptr;
    const bool palette = text[3] == '5';
    // No number is negative.
    const auto channel = [](std::int32_t value) { return std::uint8_t(std::min(value, 255)); };
    Attribute::Color& target = text[0] == '3' ? attribute.fg : attribute.bg;
    const std::uint8_t* at = text + 5;
    std::int32_t first;
    if (!readShortParameter(at, first))
        return nullptr;
    if (palette) {
        if (*at != 'm')
            return nullptr;
        target = Attribute::Color::ansi256(channel(first));
        return at;
    }
    std::int32_t second;
    std::int32_t third;
    if (*at++ != ';' || !readShortParameter(at, second) || *at++ != ';' || !readShortParameter(at, third) || *at != 'm')
        return nullptr;
    target = Attribute::Color::trueColor(channel(first), channel(second), channel(third));
    return at;
}

} // namespace tervex
