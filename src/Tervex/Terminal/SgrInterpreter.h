#pragma once

#include <Tervex/Screen/CharData.h>

#include <cstdint>
#include <optional>
#include <span>

namespace tervex {

// Select Graphic Rendition: the attribute that `current` becomes under the parameters of one
// CSI ... m. `separators` are the ';' and ':' bytes between the parameters, in order; ':' marks
// sub-parameters (4:3 curly underline, 38:2::r:g:b). An unknown code writes one line to
// standard output and is skipped.
Attribute applySgr(const Attribute& current, std::span<const std::int32_t> parameters, std::span<const std::uint8_t> separators);

} // namespace tervex
