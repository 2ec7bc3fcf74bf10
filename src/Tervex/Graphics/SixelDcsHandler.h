#pragma once

#include <Tervex/Parser/EscapeSequenceParser.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tervex {

class Terminal;

// One sixel image (DCS q): the payload is collected whole, sized in one pass, drawn into an
// RGBA canvas in a second, and handed to the terminal's delegate. Raster attributes and the
// DCS parameters are not used; the size is the drawn extent and undrawn pixels stay
// transparent. Every count and size comes from the program, so each is bounded before
// anything is allocated; an image past a bound is dropped.
class SixelDcsHandler : public DcsHandler {
public:
    static constexpr std::size_t maximumPayloadLength = 32u << 20;
    static constexpr std::int64_t maximumDimension = 10000;
    static constexpr std::int64_t maximumPixelCount = 4096 * 4096;
    // Registers above this are never defined, which keeps the palette small.
    static constexpr std::int64_t maximumColorRegister = 65535;
    // Pixel writes allowed per canvas pixel: overdrawing one band again and again is not an
    // image, only work.
    static constexpr std::int64_t maximumWritesPerPixel = 16;
    // Canvas pixels allowed per pixel written: a few drawn pixels far apart are not a picture,
    // only a canvas to clear and keep.
    static constexpr std::int64_t maximumPixelsPerWrite = 16;

    explicit SixelDcsHandler(Terminal& terminal);

    void hook(std::span<const std::uint8_t> collect, std::span<const std::int32_t> parameters, std::uint8_t flag) override;
    void put(std::span<const std::uint8_t> data) override;
    void unhook() override;

    // Scanning over the payload, the read position in-out. Numbers saturate rather than wrap.
    std::optional<std::int64_t> nextInt(std::size_t& index) const;
    std::vector<std::int64_t> nextIntArray(std::size_t& index) const;
    void skipToCharacter(std::size_t& index, std::uint8_t character) const;

    // Colours as red << 16 | green << 8 | blue.
    static std::uint8_t pctToByte(std::int64_t percent);
    static std::uint32_t sixelRgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue);
    static std::uint32_t sixelXrgb(std::int64_t red, std::int64_t green, std::int64_t blue);
    // DEC's hue circle: 0 is blue, 120 red, 240 green.
    static std::uint32_t hls_to_rgb(std::int64_t hue, std::int64_t lum, std::int64_t sat);

private:
    struct Sizer;
    struct Painter;

    // One picture run, up to the next "#" or the end; false when the visitor refuses a sixel.
    template <typename Visitor>
    bool scanPictureRun(std::size_t& index, Visitor& visitor) const;
    // False when the image passes a bound.
    bool sizePixels(std::size_t& index, std::int64_t& writes);
    bool readPixels(std::size_t& index, std::int64_t colorRegister);
    void updatePaletteEntry(const std::vector<std::int64_t>& values);
    // Red << 24 | green << 16 | blue << 8 | alpha; 0 is transparent.
    std::uint32_t resolveColor(std::int64_t colorRegister) const;
    bool measure(std::size_t start);
    void draw(std::size_t start);

    std::vector<std::uint8_t> data;
    Terminal& terminal;
    static constexpr std::uint8_t poundChar = '#';
    std::unordered_map<std::int64_t, std::uint32_t> palette;
    std::vector<std::uint8_t> pixels;
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t maxX = 0;
    std::int64_t maxY = 0;
    bool payloadOverflow_ = false;
};

} // namespace tervex
