#pragma once

#include <Tervex/Screen/CharData.h>

#include <cstdint>
#include <optional>
#include <span>

namespace tervex {

// Select Graphic Rendition: changes `attribute` in place, as the parameters of one CSI ... m
// ask (in place: a copy back of an attribute changed by parts stalls on every colour change). `separators` are the ';' and ':' bytes between the parameters, in order; ':' marks
// sub-parameters (4:3 curly underline, 38:2::r:g:b). An unknown code writes one line to
// standard output and is skipped.
void applySgr(Attribute& attribute, std::span<const std::int32_t> parameters, std::span<const std::uint8_t> separators);

} // namespace tervex
