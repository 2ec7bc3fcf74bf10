#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tervex {

// Turns a sixel payload, from its first colour selection on, into RGBA pixels in two passes: the
// first sizes the canvas and counts the pixel writes, the second draws. Raster attributes are not
// used; the size is the drawn extent and undrawn pixels stay transparent. Every count and size
// comes from the program, so each is bounded before anything is allocated; an image past a bound
// does not decode. How few pixels an image sets is no bound: a line plot on a transparent
// canvas sets a few in a thousand, and the canvas is only drawn where the image is shown.
class SixelDecoder {
public:
    static constexpr std::int64_t maximumDimension = 10000;
    static constexpr std::int64_t maximumPixelCount = 4096 * 4096;
    // Registers above this are never defined, which keeps the palette small.
    static constexpr std::int64_t maximumColorRegister = 65535;
    // Pixel writes allowed per canvas pixel: overdrawing one band again and again is not an
    // image, only work.
    static constexpr std::int64_t maximumWritesPerPixel = 16;

    // `defaultColors` are the registers' colours until the payload defines them, as
    // red << 24 | green << 16 | blue << 8 | alpha.
    SixelDecoder(std::span<const std::uint8_t> payload, std::span<const std::uint32_t> defaultColors);

    // The drawn width and height; none when the image passes a bound.
    std::optional<std::pair<std::int64_t, std::int64_t>> measure();
    // The pixels of a measured image: width × height pixels of 4 bytes, rows from the top.
    std::vector<std::uint8_t> draw();
    // The highest register the measured payload selects, -1 when it selects none.
    std::int64_t highestSelectedRegister() const { return highestRegister; }

    // Scanning over the payload, the read position in-out. Numbers saturate rather than wrap.
    std::optional<std::int64_t> nextInt(std::size_t& index) const;
    std::vector<std::int64_t> nextIntArray(std::size_t& index) const;

    // Colours as red << 16 | green << 8 | blue.
    static std::uint8_t pctToByte(std::int64_t percent);
    static std::uint32_t sixelRgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue);
    static std::uint32_t sixelXrgb(std::int64_t red, std::int64_t green, std::int64_t blue);
    // DEC's hue circle: 0 is blue, 120 red, 240 green.
    static std::uint32_t hls_to_rgb(std::int64_t hue, std::int64_t lum, std::int64_t sat);

private:
    struct Sizer;
    struct Painter;

    // The payload in order: `select` has each colour selection's numbers and `run` each picture
    // run, until a selection without numbers ends it; false when a run refuses a sixel.
    template <typename Select, typename Run>
    bool walk(Select select, Run run) const;
    // One picture run, up to the next "#" or the end; false when the visitor refuses a sixel.
    template <typename Visitor>
    bool scanPictureRun(std::size_t& index, Visitor& visitor) const;
    bool readPixels(std::size_t& index, std::int64_t colorRegister);
    void updatePaletteEntry(const std::vector<std::int64_t>& values);
    // Red << 24 | green << 16 | blue << 8 | alpha; 0 is transparent.
    std::uint32_t resolveColor(std::int64_t colorRegister) const;

    std::span<const std::uint8_t> data;
    std::span<const std::uint32_t> defaults;
    std::unordered_map<std::int64_t, std::uint32_t> palette;
    std::vector<std::uint8_t> pixels;
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t maxX = 0;
    std::int64_t maxY = 0;
    std::int64_t highestRegister = -1;
};

} // namespace tervex
