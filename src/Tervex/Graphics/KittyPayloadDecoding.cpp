/*
 * Turns the payload of a kitty graphics command into a stored image. Bytes go from base64 through
 * optional inflation to a format check: PNG files stay encoded, raw pixels become premultiplied
 * RGBA, and some deflated pixels stay packed. On that path dimensions are validated before pixel
 * buffers are allocated, and inflation stops at a limit worked out from the control keys or from
 * the PNG header inflated so far. Refused input gives an empty optional. The other functions
 * decode a PNG to pixels, crop pixels, weigh an image for accounting and work out how many grid
 * cells a placement covers.
 */
#include <Tervex/Graphics/KittyPayloadDecoding.h>
#include <Tervex/Graphics/PackedBitmap.h>
#include <Tervex/Support/Base64.h>
#include <Tervex/Support/InflatedLength.h>

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>

namespace tervex {

namespace {

bool withinImageBytes(std::size_t size)
{
    return size <= std::size_t(kittyMaxImageBytes);
}

// The two bytes of an RFC 1950 header: deflate method and a check value that divides by 31.
bool startsWithZlibHeader(std::span<const std::uint8_t> data)
{
    // For example 0x78 0x9C passes: the low nibble is 8, the high nibble 7, and 0x789C = 30876 =
    // 31 × 996.
    return data.size() >= 2 && (data[0] & 0x0F) == 8 && (data[0] >> 4) <= 7 && (data[0] << 8 | data[1]) % 31 == 0;
}

constexpr std::size_t inflatePassBytes = 65536;

// Inflates `data` a pass at a time into a small buffer that stays in cache, and hands each pass
// to `take`, which answers whether to go on. True once the stream has ended with every pass taken.
template <typename Take>
bool inflateInPasses(std::span<const std::uint8_t> data, Take&& take)
{
    z_stream stream{};
    // 15 window bits make zlib expect its header and checksum, -15 a bare deflate stream. The
    // zeroed stream above selects zlib's default allocators.
    if (inflateInit2(&stream, startsWithZlibHeader(data) ? 15 : -15) != Z_OK)
        return false;
    // Declared only after a successful init, so that every later return releases the inflate state
    // exactly once.
    struct End {
        z_stream& s;
        ~End() { inflateEnd(&s); }
    } end{stream};

    stream.next_in = const_cast<Bytef*>(data.data());
    // zlib counts input in a uInt, so longer input is clamped rather than wrapped to a small
    // count.
    stream.avail_in = uInt(std::min<std::size_t>(data.size(), std::numeric_limits<uInt>::max()));
    std::vector<std::uint8_t> pass(inflatePassBytes);
    for (;;) {
        stream.next_out = pass.data();
        stream.avail_out = uInt(pass.size());
        const int status = inflate(&stream, Z_NO_FLUSH);
        const std::size_t made = pass.size() - stream.avail_out;
        // Output is handed over before the status is looked at, because the call that reports the
        // end of the stream can also deliver its last bytes. The span points into the reused
        // buffer, so `take` must copy what it wants to keep.
        if (!take(std::span<const std::uint8_t>(pass.data(), made)))
            return false;
        if (status == Z_STREAM_END)
            return true;
        // Input that ends inside the stream is a cut-off image, not one to wait for.
        if (status != Z_OK || (stream.avail_in == 0 && made == 0))
            return false;
    }
}

// Whether the stream inflates to exactly `size` bytes; what it inflates to is not kept.
bool inflatesToSize(std::span<const std::uint8_t> data, std::int64_t size)
{
    // The wrapping is chosen by the same header test as in inflateInPasses, so that both read a
    // stream the same way.
    const auto wrapping = startsWithZlibHeader(data) ? DeflateWrapping::zlib : DeflateWrapping::raw;
    return inflatedLength(data, wrapping, std::uint64_t(size)) == std::uint64_t(size);
}

// Signature, chunk length, "IHDR", width and height: where a PNG states its size.
constexpr std::size_t pngSizeBytes = 24;

// Reads the size from the first 24 bytes alone, so it also works on a PNG that is still being
// inflated, where libpng would need the file. Empty means too few bytes or a different start.
std::optional<std::pair<std::int64_t, std::int64_t>> pngHeaderPixelSize(std::span<const std::uint8_t> data)
{
    static constexpr std::uint8_t start[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    if (data.size() < pngSizeBytes || !std::equal(std::begin(start), std::end(start), data.begin()))
        return std::nullopt;
    auto be32 = [&data](std::size_t at) {
        // Widened before shifting, so a high top byte gives a large positive number, not a
        // negative one: 00 00 02 80 reads as 640.
        return std::int64_t(data[at]) << 24 | std::int64_t(data[at + 1]) << 16 | std::int64_t(data[at + 2]) << 8 | data[at + 3];
    };
    return std::pair{be32(16), be32(20)};
}

// Owns libpng's read state from opening the header to the end of the scope; copying is forbidden
// because two owners would free the same state. The bytes given to it must stay in place until
// png_image_finish_read is done.
struct PngHeader {
    png_image image{};

    explicit PngHeader(std::span<const std::uint8_t> data)
    {
        image.version = PNG_IMAGE_VERSION;
        // Only PNG is taken as f=100; nothing else reaches the decoder.
        if (data.size() < 8 || png_sig_cmp(data.data(), 0, 8) != 0) {
            image.warning_or_error = PNG_IMAGE_ERROR;
            return;
        }
        png_image_begin_read_from_memory(&image, data.data(), data.size());
    }
    ~PngHeader() { png_image_free(&image); }
    PngHeader(const PngHeader&) = delete;
    PngHeader& operator=(const PngHeader&) = delete;

    // Only the error bit counts, so an image that libpng merely warned about is still accepted.
    bool ok() const { return (image.warning_or_error & PNG_IMAGE_ERROR) == 0; }
};

} // namespace

std::optional<std::vector<std::uint8_t>> decompressZlib(std::span<const std::uint8_t> data)
{
    // The fixed limit leaves only the overall bound on image bytes in force.
    return decompressZlib(data, [](std::span<const std::uint8_t>) { return kittyMaxImageBytes; });
}

std::optional<std::vector<std::uint8_t>> decompressZlib(std::span<const std::uint8_t> data, const KittyInflationLimit& limit,
    std::size_t expectedSize)
{
    // Each pass is appended to the output, which is reserved once where the image's size is
    // known (raw pixels): nothing is filled that inflation overwrites, and output past the limit
    // is never kept.
    std::vector<std::uint8_t> out;
    // Capped, so that an oversized hint cannot reserve more than an image may hold; a hint of 0
    // reserves nothing.
    out.reserve(std::min(expectedSize, std::size_t(kittyMaxImageBytes)));
    const bool ended = inflateInPasses(data, [&out, &limit](std::span<const std::uint8_t> pass) {
        // `limit` is asked with the bytes kept so far, before the pass is appended.
        if (!withinImageBytes(out.size() + pass.size()) || std::int64_t(out.size() + pass.size()) > limit(out))
            return false;
        out.insert(out.end(), pass.begin(), pass.end());
        // Asked again because the bytes just added may lower the limit. Before any output a PNG is
        // allowed the overall maximum; if the first pass turns out not to start like a PNG, the
        // limit drops to 0 and inflation ends there.
        return std::int64_t(out.size()) <= limit(out);
    });
    if (!ended)
        return std::nullopt;
    return out;
}

std::optional<std::vector<std::uint8_t>> decompressKittyData(const KittyGraphicsControl& control, std::vector<std::uint8_t> data)
{
    // Without a compression key the data pass through unchanged; any value but 'z' is refused.
    if (!control.compression)
        return data;
    if (*control.compression != 'z')
        return std::nullopt;
    // A PNG's inflated size is not known up front, so nothing is reserved for it. Raw formats
    // state it through width and height.
    const std::int64_t rawSize = control.format == 100 ? 0 : kittyInflatedBytesNeeded(control, {});
    return decompressZlib(
        data, [&control](std::span<const std::uint8_t> inflated) { return kittyInflatedBytesNeeded(control, inflated); },
        std::size_t(std::max<std::int64_t>(0, rawSize)));
}

// The most bytes inflation may produce for this command: the exact size for raw pixels, a ceiling
// for a PNG. Zero means that no output is acceptable, as for an unknown format or bad dimensions.
// 100 × 50 pixels at format 24 give 15000.
std::int64_t kittyInflatedBytesNeeded(const KittyGraphicsControl& control, std::span<const std::uint8_t> inflated)
{
    switch (control.format) {
    case 24:
        return validateKittyRawDimensions(control.width, control.height, 3) ? control.width * control.height * 3 : 0;
    case 32:
        return validateKittyRawDimensions(control.width, control.height, 4) ? control.width * control.height * 4 : 0;
    case 100: {
        // The signature and the header chunk come first; until they are in, nothing is known.
        auto size = pngHeaderPixelSize(inflated);
        // Fewer than 24 bytes may still become a valid header, so only the overall bound applies;
        // with 24 or more the start is simply wrong.
        if (!size)
            return inflated.size() < pngSizeBytes ? kittyMaxImageBytes : 0;
        if (!validateKittyDimensions(size->first, size->second))
            return 0;
        // A PNG holds its rows compressed: never much more than 8 bytes a pixel (16-bit RGBA) and
        // a filter byte a row, with room for the other chunks.
        constexpr std::int64_t otherChunks = 1 << 20;
        // 640 × 480 gives 480 × 5121 + 1048576 = 3506656 bytes; 10000 × 10000 would exceed the
        // overall bound and is cut to it.
        return std::min(kittyMaxImageBytes, size->second * (1 + size->first * 8) + otherChunks);
    }
    default:
        return 0;
    }
}

bool validateKittyDimensions(std::int64_t width, std::int64_t height)
{
    return width >= 1 && width <= kittyMaxImageDimension && height >= 1 && height <= kittyMaxImageDimension;
}

bool validateKittyRawDimensions(std::int64_t width, std::int64_t height, std::int64_t bytesPerPixel)
{
    // The side check comes first, so the product cannot overflow. At 4 bytes a pixel the bound is
    // 104857600 pixels, which 10000 × 10000 stays within.
    return validateKittyDimensions(width, height) && width * height <= kittyMaxImageBytes / bytesPerPixel;
}

// Has libpng read the header only; no pixels are decoded, so a file with damaged pixel data can
// still report a size.
std::optional<std::pair<std::int64_t, std::int64_t>> kittyPngPixelSize(std::span<const std::uint8_t> data)
{
    PngHeader header(data);
    if (!header.ok())
        return std::nullopt;
    return std::pair{std::int64_t(header.image.width), std::int64_t(header.image.height)};
}

bool validateKittyPngDimensions(std::span<const std::uint8_t> data)
{
    auto size = kittyPngPixelSize(data);
    return size && validateKittyDimensions(size->first, size->second);
}

std::optional<KittyRgbaPixels> decodePngToRgba(std::span<const std::uint8_t> data)
{
    PngHeader header(data);
    if (!header.ok())
        return std::nullopt;
    std::int64_t width = header.image.width;
    std::int64_t height = header.image.height;
    if (!validateKittyDimensions(width, height))
        return std::nullopt;
    // Set between opening and finishing the read, this makes libpng convert whatever the file
    // holds to 8-bit RGBA.
    header.image.format = PNG_FORMAT_RGBA;
    KittyRgbaPixels pixels{std::vector<std::uint8_t>(std::size_t(width * height * 4)), width, height};
    // The stride is positive, which puts the top row first, and leaves no gap between rows.
    if (!png_image_finish_read(&header.image, nullptr, pixels.bytes.data(), png_int_32(width * 4), nullptr))
        return std::nullopt;
    // libpng delivers straight alpha here, while stored raw pixels are premultiplied; this brings
    // both to the same form.
    premultiplyRgba(pixels.bytes);
    return pixels;
}

// Scales the colours in place and leaves alpha alone. It must run once per image: a second run
// would darken translucent pixels again. For colour 200 and alpha 128, t = 25728 and (25728 + 100)
// / 256 gives 100.
void premultiplyRgba(std::vector<std::uint8_t>& bytes)
{
    // Without branches, so that it runs over many pixels at once: (t + t / 256) / 256 with
    // t = c × a + 128 is c × a / 255 rounded, and an opaque pixel keeps its colour.
    std::uint8_t* pixel = bytes.data();
    for (std::size_t n = bytes.size() / 4; n > 0; --n, pixel += 4) {
        const unsigned alpha = pixel[3];
        for (std::size_t c = 0; c < 3; ++c) {
            const unsigned t = pixel[c] * alpha + 128;
            pixel[c] = std::uint8_t((t + (t >> 8)) >> 8);
        }
    }
}

std::optional<PixelRect> kittyCropRect(std::int64_t width, std::int64_t height, std::int64_t x, std::int64_t y, std::int64_t w,
    std::int64_t h)
{
    const std::int64_t x0 = std::clamp<std::int64_t>(x, 0, width);
    const std::int64_t y0 = std::clamp<std::int64_t>(y, 0, height);
    // A size of zero or less means up to the far edge, and a larger one is cut there: in an image
    // 100 wide, x = 80 with w = 50 leaves 20. An origin at or past the edge leaves nothing, which
    // returns empty.
    const PixelRect rect{x0, y0, std::clamp<std::int64_t>(w > 0 ? w : width - x0, 0, width - x0),
        std::clamp<std::int64_t>(h > 0 ? h : height - y0, 0, height - y0)};
    if (rect.width == 0 || rect.height == 0)
        return std::nullopt;
    return rect;
}

std::optional<KittyRgbaPixels> cropRgba(const std::vector<std::uint8_t>& bytes, std::int64_t width, std::int64_t height,
    std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h)
{
    const auto rect = kittyCropRect(width, height, x, y, w, h);
    // The copy below trusts width and height for its offsets, so a buffer shorter than they imply
    // is refused.
    if (!rect || std::int64_t(bytes.size()) < width * height * 4)
        return std::nullopt;
    if (*rect == PixelRect{0, 0, width, height})
        return KittyRgbaPixels{bytes, width, height};
    KittyRgbaPixels out{std::vector<std::uint8_t>(std::size_t(rect->width * rect->height * 4)), rect->width, rect->height};
    // Rows are copied one at a time because the source stride is the full image width. With width
    // 100 and a crop at (10, 5), the first row starts at byte 5 × 400 + 40 = 2040.
    for (std::int64_t r = 0; r < rect->height; ++r)
        std::memcpy(out.bytes.data() + r * rect->width * 4, bytes.data() + (rect->y + r) * width * 4 + rect->x * 4,
            std::size_t(rect->width * 4));
    return out;
}

std::optional<std::vector<std::uint8_t>> kittyRawPixelsToRgba(std::vector<std::uint8_t> raw, std::int64_t bytesPerPixel,
    std::int64_t width, std::int64_t height)
{
    // The size must match exactly, neither short nor long; the RGB loop below relies on it to stay
    // within both buffers.
    if ((bytesPerPixel != 3 && bytesPerPixel != 4) || !validateKittyRawDimensions(width, height, bytesPerPixel)
        || std::int64_t(raw.size()) != width * height * bytesPerPixel)
        return std::nullopt;
    if (bytesPerPixel == 4) {
        // Kept premultiplied, as every display takes them, so that none converts them again.
        premultiplyRgba(raw);
        return raw;
    }
    std::vector<std::uint8_t> pixels(std::size_t(width * height * 4));
    for (std::size_t from = 0, to = 0; from < raw.size(); from += 3, to += 4) {
        pixels[to] = raw[from];
        pixels[to + 1] = raw[from + 1];
        pixels[to + 2] = raw[from + 2];
        // Full alpha makes these pixels their own premultiplied form, so no further conversion is
        // needed.
        pixels[to + 3] = 255;
    }
    return pixels;
}

// Whether zlib-compressed raw pixels are stored without unpacking. With q of 2 or more that holds
// whatever their size, even for invalid dimensions, which decodeKittyPayload checks itself;
// otherwise only from kittyPackedAnsweredBytes of valid raw pixels upwards.
bool kittyKeepsDeflated(const KittyGraphicsControl& control)
{
    if (control.compression != 'z' || (control.format != 24 && control.format != 32))
        return false;
    return control.suppressResponses >= 2
        || (validateKittyRawDimensions(control.width, control.height, control.format / 8)
            && control.width * control.height * (control.format / 8) >= kittyPackedAnsweredBytes);
}

// With q below 2 the stream's length is measured before it is kept. With q of 2 or more it is not,
// so a packed payload alone does not prove that its stream inflates to the stated size.
bool kittyChecksDeflated(const KittyGraphicsControl& control)
{
    return kittyKeepsDeflated(control) && control.suppressResponses < 2;
}

// Expects data already freed from base64 and compression. A PNG is kept as it came after a look at
// its header, so damage in its pixel data shows only in decodePngToRgba.
std::optional<KittyGraphicsPayload> decodeKittyPayloadData(const KittyGraphicsControl& control, std::vector<std::uint8_t> rawData)
{
    if (!withinImageBytes(rawData.size()))
        return std::nullopt;
    if (control.format == 100) {
        if (!validateKittyPngDimensions(rawData))
            return std::nullopt;
        return KittyGraphicsPayload::png(std::move(rawData));
    }
    if (control.format != 24 && control.format != 32)
        return std::nullopt;
    auto pixels = kittyRawPixelsToRgba(std::move(rawData), control.format / 8, control.width, control.height);
    if (!pixels)
        return std::nullopt;
    return KittyGraphicsPayload::rgba(std::move(*pixels), control.width, control.height);
}

std::optional<KittyGraphicsPayload> decodeKittyPayload(const KittyGraphicsControl& control, std::span<const std::uint8_t> base64Payload)
{
    if (base64Payload.empty())
        return std::nullopt;
    auto decoded = base64Decode(base64Payload, Base64Decoding::lenient);
    if (!decoded || !withinImageBytes(decoded->size()))
        return std::nullopt;
    if (kittyKeepsDeflated(control)) {
        const std::int64_t bytesPerPixel = control.format / 8;
        if (!validateKittyRawDimensions(control.width, control.height, bytesPerPixel))
            return std::nullopt;
        // Measuring keeps no pixels, so a large image is verified without allocating its full
        // size.
        if (kittyChecksDeflated(control) && !inflatesToSize(*decoded, control.width * control.height * bytesPerPixel))
            return std::nullopt;
        return KittyGraphicsPayload::packed(packDeflatedBitmap(*decoded, bytesPerPixel, control.width, control.height), control.width,
            control.height);
    }
    auto inflated = decompressKittyData(control, std::move(*decoded));
    if (!inflated || !withinImageBytes(inflated->size()))
        return std::nullopt;
    return decodeKittyPayloadData(control, std::move(*inflated));
}

// The size an image is charged with: at least what it would take as RGBA, so a small file that
// decodes large counts at its decoded size. A 50000-byte PNG of 640 × 480 counts as 1228800.
// Without a valid PNG size the stored length is used.
std::int64_t kittyPayloadByteSize(const KittyGraphicsPayload& payload)
{
    auto length = std::int64_t(payload.data().size());
    if (payload.isPacked())
        return std::max(length, payload.width * payload.height * 4);
    if (!payload.isPng())
        return length;
    auto size = kittyPngPixelSize(payload.data());
    if (!size || !validateKittyDimensions(size->first, size->second))
        return length;
    return std::max(length, size->first * size->second * 4);
}

std::pair<std::int64_t, std::int64_t> kittyImagePixelSize(const KittyGraphicsPayload& payload)
{
    if (!payload.isPng())
        return {payload.width, payload.height};
    // An unreadable PNG reports 0 × 0, which kittyPlacementGridSize turns down unless both
    // requests are in cells.
    return kittyPngPixelSize(payload.data()).value_or(std::pair<std::int64_t, std::int64_t>{0, 0});
}

std::optional<std::pair<std::int64_t, std::int64_t>> kittyPlacementGridSize(const KittyGraphicsPayload& payload,
    const ImageSizeRequest& widthRequest, const ImageSizeRequest& heightRequest, bool preserveAspectRatio,
    std::optional<std::pair<std::int64_t, std::int64_t>> cellSize, std::int64_t pixelOffsetX, std::int64_t pixelOffsetY)
{
    return kittyPlacementGridSize(kittyImagePixelSize(payload), widthRequest, heightRequest, preserveAspectRatio, cellSize, pixelOffsetX, pixelOffsetY);
}

std::optional<std::pair<std::int64_t, std::int64_t>> kittyPlacementGridSize(std::pair<std::int64_t, std::int64_t> imageSize,
    const ImageSizeRequest& widthRequest, const ImageSizeRequest& heightRequest, bool preserveAspectRatio,
    std::optional<std::pair<std::int64_t, std::int64_t>> cellSize, std::int64_t pixelOffsetX, std::int64_t pixelOffsetY)
{
    // Counts come from the program; a placement never spans more cells than an image has pixels.
    auto cellCount = [](double n) { return std::isnan(n) ? 1.0 : std::clamp<double>(n, 1, double(kittyMaxImageDimension)); };
    using Case = ImageSizeRequest::Case;
    // Cells on both sides need neither cell size nor image size, and the pixel offsets add nothing
    // to them.
    if (widthRequest.kind == Case::cells && heightRequest.kind == Case::cells)
        return std::pair{std::int64_t(cellCount(double(widthRequest.value))), std::int64_t(cellCount(double(heightRequest.value)))};
    if (!cellSize || cellSize->first <= 0 || cellSize->second <= 0)
        return std::nullopt;
    const auto [imageWidth, imageHeight] = imageSize;
    if (imageWidth <= 0 || imageHeight <= 0)
        return std::nullopt;
    double aspect = double(imageWidth) / double(imageHeight);
    // Converts one requested side to pixels, with automatic meaning the image's own size. A
    // percentage has no answer here and makes the whole result empty.
    auto wanted = [](const ImageSizeRequest& request, double cell, double image) -> std::optional<double> {
        switch (request.kind) {
        case Case::cells: return double(request.value) * cell;
        case Case::pixels: return double(request.value);
        case Case::automatic: return image;
        case Case::percent: return std::nullopt;
        }
        return std::nullopt;
    };
    auto width = wanted(widthRequest, double(cellSize->first), double(imageWidth));
    auto height = wanted(heightRequest, double(cellSize->second), double(imageHeight));
    if (!width || !height)
        return std::nullopt;
    // Only a single automatic side is adjusted. Two automatic sides already have the image's
    // proportions, and two explicit ones are taken as given.
    if (preserveAspectRatio) {
        if (widthRequest.kind == Case::automatic && heightRequest.kind != Case::automatic)
            width = *height * aspect;
        else if (heightRequest.kind == Case::automatic && widthRequest.kind != Case::automatic)
            height = *width / aspect;
    }
    // Partly covered cells count whole. A 100 × 50 image, 5 cells wide with automatic height on 10
    // × 20 cells, is 50 × 25 pixels and takes 5 columns and 2 rows; a vertical offset of 16 makes
    // it 3 rows.
    double cols = std::ceil((*width + double(pixelOffsetX)) / double(cellSize->first));
    double rows = std::ceil((*height + double(pixelOffsetY)) / double(cellSize->second));
    // The clamp to 1 through 10000 must precede the conversion, since a double too large for the
    // integer type has no defined result.
    return std::pair{std::int64_t(cellCount(cols)), std::int64_t(cellCount(rows))};
}

} // namespace tervex
