#pragma once

#include <string_view>

namespace kelvo {

// Writes "[KelvoCore] " + text to standard error when KELVO_TRACE is exactly "1".
void kelvoTrace(std::string_view text);

} // namespace kelvo
