#pragma once

#include <Tervex/Screen/CharData.h>

#include <cstddef>
#include <cstdint>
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

} // namespace tervex
