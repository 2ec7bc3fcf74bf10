#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace tervex {

// A picture kept in the compact form it arrived in, with its size already known: the engine
// hands it over undecoded, and whoever shows it turns it into pixels when, and only if, it is
// drawn. A few bytes of sixel or zlib can declare tens of megabytes of pixels. The bytes
// describe themselves, so that a view may keep them as it keeps an image file.

// A sixel payload from its first colour selection on, with the registers' colours before it
// defines them (red << 24 | green << 16 | blue << 8 | alpha) and its measured size.
std::vector<std::uint8_t> packSixelBitmap(std::span<const std::uint8_t> payload, std::span<const std::uint32_t> defaultColors,
    std::int64_t width, std::int64_t height);
// Raw pixels of 3 (RGB) or 4 (RGBA, straight alpha) bytes in a zlib or raw DEFLATE stream.
std::vector<std::uint8_t> packDeflatedBitmap(std::span<const std::uint8_t> stream, std::int64_t bytesPerPixel, std::int64_t width,
    std::int64_t height);

// Width and height; none for bytes that are not a packed bitmap.
std::optional<std::pair<std::int64_t, std::int64_t>> packedBitmapSize(std::span<const std::uint8_t> packed);
// Premultiplied RGBA pixels, width × height of 4 bytes, rows from the top; none for bytes that
// are not a packed bitmap or do not decode to the size they state.
std::optional<std::vector<std::uint8_t>> unpackBitmap(std::span<const std::uint8_t> packed);

} // namespace tervex
