#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace tervex {

enum class DeflateWrapping { zlib,
    raw };

// The number of bytes a DEFLATE stream inflates to, found without keeping them and judged as
// zlib's inflate judges it: a zlib stream's header and Adler-32 trailer are checked too, and
// whatever follows the stream's end is ignored. None when the stream is malformed or cut off, or
// when its output passes `limit`, where inflation stops.
std::optional<std::uint64_t> inflatedLength(std::span<const std::uint8_t> stream, DeflateWrapping wrapping, std::uint64_t limit);

} // namespace tervex
