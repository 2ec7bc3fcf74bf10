#pragma once

#include <cstdint>
#include <string>

namespace kelvo {

// A file size as users read it: decimal units (1 KB = 1000 bytes), whole kilobytes, one
// decimal for megabytes and two above, without trailing zeros ("5.2 MB", "1.25 GB").
std::string fileByteCountText(std::uint64_t bytes);

} // namespace kelvo
