#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tervex {

// zlib's answer to what inflatedLength answers: the length `stream` inflates to, none when
// inflate fails, runs out of input or passes `limit`.
inline std::optional<std::uint64_t> zlibInflatedLength(std::span<const std::uint8_t> stream, bool wrapped, std::uint64_t limit)
{
    z_stream z{};
    if (inflateInit2(&z, wrapped ? 15 : -15) != Z_OK)
        return std::nullopt;
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = uInt(stream.size());
    std::vector<std::uint8_t> pass(1 << 16);
    std::uint64_t total = 0;
    int status = Z_OK;
    while (status == Z_OK && total <= limit) {
        z.next_out = pass.data();
        z.avail_out = uInt(pass.size());
        status = inflate(&z, Z_NO_FLUSH);
        total += pass.size() - z.avail_out;
    }
    inflateEnd(&z);
    if (status != Z_STREAM_END || total > limit)
        return std::nullopt;
    return total;
}

} // namespace tervex
