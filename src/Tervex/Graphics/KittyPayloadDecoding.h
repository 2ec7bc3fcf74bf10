#pragma once

#include <Tervex/Graphics/KittyGraphicsState.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace tervex {

// The decoding steps of kitty image data, from base64 text to a checked payload. Each reports
// failure by giving no result; the caller chooses the reply.

struct KittyRgbaPixels {
    std::vector<std::uint8_t> bytes;
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// The most inflated bytes still worth collecting, given those collected so far.
using KittyInflationLimit = std::function<std::int64_t(std::span<const std::uint8_t> inflated)>;

// zlib (RFC 1950) or raw DEFLATE data, at most kittyMaxImageBytes once inflated; with a limit,
// inflation stops as soon as the output passes it.
std::optional<std::vector<std::uint8_t>> decompressZlib(std::span<const std::uint8_t> data);
// The buffer is made `expectedSize` bytes at once, when that is known.
std::optional<std::vector<std::uint8_t>> decompressZlib(std::span<const std::uint8_t> data, const KittyInflationLimit& limit,
    std::size_t expectedSize = 0);
// Inflation by key o, bounded by what the control's image can hold (kittyInflatedBytesNeeded).
std::optional<std::vector<std::uint8_t>> decompressKittyData(const KittyGraphicsControl& control, std::vector<std::uint8_t> data);
// Raw pixels need exactly their declared size, a PNG what its header's pixels can take.
std::int64_t kittyInflatedBytesNeeded(const KittyGraphicsControl& control, std::span<const std::uint8_t> inflated);

bool validateKittyDimensions(std::int64_t width, std::int64_t height);
bool validateKittyRawDimensions(std::int64_t width, std::int64_t height, std::int64_t bytesPerPixel);
bool validateKittyPngDimensions(std::span<const std::uint8_t> data);
// Read from the header only; the pixels are not decoded.
std::optional<std::pair<std::int64_t, std::int64_t>> kittyPngPixelSize(std::span<const std::uint8_t> data);
// Pixels with colour premultiplied by alpha, as views draw them.
std::optional<KittyRgbaPixels> decodePngToRgba(std::span<const std::uint8_t> data);
// The part of a width x height image that a crop from (x, y) of w x h asks for (a size of 0
// meaning the rest), clipped to the image; none when nothing of it is left.
std::optional<PixelRect> kittyCropRect(std::int64_t width, std::int64_t height, std::int64_t x, std::int64_t y, std::int64_t w,
    std::int64_t h);
// The pixels of that part, copied.
std::optional<KittyRgbaPixels> cropRgba(const std::vector<std::uint8_t>& bytes, std::int64_t width, std::int64_t height,
    std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h);
// Straight alpha (as the protocol sends it) to premultiplied.
void premultiplyRgba(std::vector<std::uint8_t>& bytes);

// Raw pixels of 3 (RGB) or 4 (straight RGBA) bytes, exactly width × height of them, as
// premultiplied RGBA.
std::optional<std::vector<std::uint8_t>> kittyRawPixelsToRgba(std::vector<std::uint8_t> raw, std::int64_t bytesPerPixel,
    std::int64_t width, std::int64_t height);
// Raw pixels of at least this many bytes are kept compressed even when a reply waits on them.
inline constexpr std::int64_t kittyPackedAnsweredBytes = 4 << 20;
// Compressed raw pixels kept packed, to be inflated where they are drawn, as a PNG is decoded
// there: those that no reply waits on, and large ones, which the reply needs inflated once to a
// count of their bytes (kittyChecksDeflated), without keeping them.
bool kittyKeepsDeflated(const KittyGraphicsControl& control);
bool kittyChecksDeflated(const KittyGraphicsControl& control);

// Format decoding by key f of data already inflated.
std::optional<KittyGraphicsPayload> decodeKittyPayloadData(const KittyGraphicsControl& control, std::vector<std::uint8_t> rawData);
// Direct data: base64, inflation by key o, then format decoding.
std::optional<KittyGraphicsPayload> decodeKittyPayload(const KittyGraphicsControl& control, std::span<const std::uint8_t> base64Payload);

// What the store counts for an image: for a PNG at least its decoded pixels, which every
// display holds while it draws.
std::int64_t kittyPayloadByteSize(const KittyGraphicsPayload& payload);
// The pixel size of a stored image, a PNG's read from its header; 0 x 0 when it has none.
std::pair<std::int64_t, std::int64_t> kittyImagePixelSize(const KittyGraphicsPayload& payload);

// The cells a drawn placement covers, or none when that cannot be known yet.
std::optional<std::pair<std::int64_t, std::int64_t>> kittyPlacementGridSize(const KittyGraphicsPayload& payload,
    const ImageSizeRequest& widthRequest, const ImageSizeRequest& heightRequest, bool preserveAspectRatio,
    std::optional<std::pair<std::int64_t, std::int64_t>> cellSize, std::int64_t pixelOffsetX, std::int64_t pixelOffsetY);
// The same for an image of `imageSize` pixels.
std::optional<std::pair<std::int64_t, std::int64_t>> kittyPlacementGridSize(std::pair<std::int64_t, std::int64_t> imageSize,
    const ImageSizeRequest& widthRequest, const ImageSizeRequest& heightRequest, bool preserveAspectRatio,
    std::optional<std::pair<std::int64_t, std::int64_t>> cellSize, std::int64_t pixelOffsetX, std::int64_t pixelOffsetY);

} // namespace tervex
