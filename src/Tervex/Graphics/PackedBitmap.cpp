/*
 * Wraps a sixel payload or a deflated pixel stream in a header that states its kind and size, and
 * turns such bytes back into pixels on request. The two pack functions write the header and append
 * the body without checking either. Both ways of reading go through readPacked, which tests the
 * signature, the length and the limits of the kind before the stated size is used. Unpacking then
 * branches on the kind: sixel data are measured again and drawn, deflated data are inflated and
 * converted to RGBA.
 */
#include <Tervex/Graphics/PackedBitmap.h>

#include <Tervex/Graphics/KittyPayloadDecoding.h>
#include <Tervex/Graphics/SixelDecoder.h>

#include <algorithm>
#include <array>

namespace tervex {

namespace {

// No image file starts with a zero byte and this name.
constexpr std::array<std::uint8_t, 8> signature{0, 'T', 'V', 'X', 'P', 'A', 'C', 'K'};

// These values are stored in the packed bytes, so renumbering them would make bitmaps packed
// earlier unreadable.
enum class PackedKind : std::uint8_t { sixel = 1,
    deflated = 2 };

// The signature, the kind, then width, height and a number of the kind's in four bytes each
// (sixel: the count of colours, four bytes each after the header; deflated: bytes a pixel),
// and the body.
constexpr std::size_t headerBytes = signature.size() + 1 + 3 * 4;

// Least significant byte first, whatever the host's byte order: 0x01020304 is stored as 04 03 02
// 01.
void putNumber(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(std::uint8_t(value >> shift));
}

// Undoes putNumber by starting from the highest byte, at + 3. There is no bounds check, so the
// caller must know that four bytes follow `at`.
std::uint32_t numberAt(std::span<const std::uint8_t> bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t k = 4; k > 0; --k)
        value = value << 8 | bytes[at + k - 1];
    return value;
}

std::vector<std::uint8_t> packedHeader(PackedKind kind, std::int64_t width, std::int64_t height, std::uint32_t number,
    std::size_t bodyBytes)
{
    std::vector<std::uint8_t> out(signature.begin(), signature.end());
    // The body size serves only to reserve room for what the callers append, so that appending
    // does not reallocate.
    out.reserve(headerBytes + bodyBytes);
    out.push_back(std::uint8_t(kind));
    putNumber(out, std::uint32_t(width));
    putNumber(out, std::uint32_t(height));
    putNumber(out, number);
    return out;
}

struct Packed {
    PackedKind kind;
    std::int64_t width;
    std::int64_t height;
    std::uint32_t number;
    // A view into the bytes given to readPacked, which must outlive this struct.
    std::span<const std::uint8_t> body;
};

std::optional<Packed> readPacked(std::span<const std::uint8_t> packed)
{
    if (packed.size() < headerBytes || !std::equal(signature.begin(), signature.end(), packed.begin()))
        return std::nullopt;
    // Any byte may be cast here; one that names no kind matches no case below and ends at the
    // final nullopt.
    const auto kind = PackedKind(packed[signature.size()]);
    // With a signature of 8 bytes the kind is at 8, the three numbers at 9, 13 and 17, and the
    // body starts at 21.
    const std::size_t at = signature.size() + 1;
    const Packed out{kind, numberAt(packed, at), numberAt(packed, at + 4), numberAt(packed, at + 8), packed.subspan(headerBytes)};
    switch (kind) {
    case PackedKind::sixel:
        // The colour table must fit in the body: 10 bytes hold at most 2 colours. Dividing the
        // body size avoids number * 4, which could wrap in 32 bits.
        if (out.width > SixelDecoder::maximumDimension || out.height > SixelDecoder::maximumDimension
            || out.number > out.body.size() / 4)
            return std::nullopt;
        return out;
    case PackedKind::deflated:
        if ((out.number != 3 && out.number != 4) || !validateKittyRawDimensions(out.width, out.height, out.number))
            return std::nullopt;
        return out;
    }
    return std::nullopt;
}

// Sixel colours are opaque or transparent, so their pixels are premultiplied as drawn.
std::optional<std::vector<std::uint8_t>> drawSixel(const Packed& packed)
{
    std::vector<std::uint32_t> colors;
    // Read byte by byte, since the table has a fixed byte order and may lie at an unaligned
    // address.
    for (std::size_t n = 0; n < packed.number; ++n)
        colors.push_back(numberAt(packed.body, n * 4));
    SixelDecoder decoder(packed.body.subspan(std::size_t(packed.number) * 4), colors);
    // Measuring has to come before drawing, because it sets the canvas size that draw allocates.
    // It also turns away a header whose size differs from what the payload draws.
    if (decoder.measure() != std::pair{packed.width, packed.height})
        return std::nullopt;
    return decoder.draw();
}

std::optional<std::vector<std::uint8_t>> inflatePixels(const Packed& packed)
{
    // The exact size of the unpacked pixels: 100 by 50 at 3 bytes a pixel makes 15000. readPacked
    // has already validated the three factors.
    const std::int64_t rawBytes = packed.width * packed.height * packed.number;
    auto raw = decompressZlib(
        packed.body, [rawBytes](std::span<const std::uint8_t>) { return rawBytes; }, std::size_t(rawBytes));
    if (!raw)
        return std::nullopt;
    return kittyRawPixelsToRgba(std::move(*raw), packed.number, packed.width, packed.height);
}

} // namespace

std::vector<std::uint8_t> packSixelBitmap(std::span<const std::uint8_t> payload, std::span<const std::uint32_t> defaultColors,
    std::int64_t width, std::int64_t height)
{
    std::vector<std::uint8_t> out
        = packedHeader(PackedKind::sixel, width, height, std::uint32_t(defaultColors.size()), defaultColors.size() * 4 + payload.size());
    // The colours go before the payload, where drawSixel expects them: 16 colours and a payload of
    // 100 bytes make a body of 164.
    for (const std::uint32_t color : defaultColors)
        putNumber(out, color);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::vector<std::uint8_t> packDeflatedBitmap(std::span<const std::uint8_t> stream, std::int64_t bytesPerPixel, std::int64_t width,
    std::int64_t height)
{
    std::vector<std::uint8_t> out = packedHeader(PackedKind::deflated, width, height, std::uint32_t(bytesPerPixel), stream.size());
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

std::optional<std::pair<std::int64_t, std::int64_t>> packedBitmapSize(std::span<const std::uint8_t> packed)
{
    // Only the header is examined, so a size returned here does not promise that unpackBitmap will
    // succeed.
    const auto read = readPacked(packed);
    if (!read)
        return std::nullopt;
    return std::pair{read->width, read->height};
}

std::optional<std::vector<std::uint8_t>> unpackBitmap(std::span<const std::uint8_t> packed)
{
    const auto read = readPacked(packed);
    if (!read)
        return std::nullopt;
    return read->kind == PackedKind::sixel ? drawSixel(*read) : inflatePixels(*read);
}

} // namespace tervex
