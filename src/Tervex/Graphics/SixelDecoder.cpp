/*
 * Decodes sixel data by running one scanner twice with different visitors. walk splits the payload
 * into colour selections and picture runs, and scanPictureRun reports the steps of a run to Sizer
 * or Painter. Both move the shared cursor x, y; Sizer also sets maxX and maxY, from which draw
 * allocates its canvas, so measure must succeed before draw is called. The palette is filled while
 * drawing, so a new definition of a register affects later runs and leaves drawn pixels alone.
 */
#include <Tervex/Graphics/SixelDecoder.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace tervex {

namespace {

constexpr std::uint8_t poundChar = '#';
// Sixel characters run from "?" to "~"; less 0x3F they give the values 0 to 63, one bit for each
// of six rows.
constexpr std::uint8_t firstSixel = 0x3F;
constexpr std::uint8_t lastSixel = 0x7E;
// Small images may overdraw freely; the ratio of writes to pixels only matters for large counts.
constexpr std::int64_t smallImageAllowance = 1 << 20;

// Set bits of each six-bit sixel value; without a popcount instruction in the target the
// library call shows in profiles.
constexpr std::array<std::uint8_t, 64> setBitCounts = [] {
    std::array<std::uint8_t, 64> counts{};
    for (unsigned value = 0; value < counts.size(); ++value)
        counts[value] = static_cast<std::uint8_t>(std::popcount(value));
    return counts;
}();

} // namespace

// The sizing pass: measures the canvas and the pixel writes the drawing pass will make.
struct SixelDecoder::Sizer {
    SixelDecoder& decoder;
    // Refers to a local of measure, so a Sizer is valid only during that call.
    std::int64_t& writes;

    void carriageReturn()
    {
        // Within a line x only grows, so its width needs recording only when the line ends.
        decoder.maxX = std::max(decoder.maxX, decoder.x);
        decoder.x = 0;
    }
    void newLine()
    {
        decoder.y += 6;
        carriageReturn();
    }
    bool sixel(std::uint8_t bits, std::int64_t count)
    {
        if (count <= 0)
            return true;
        // The repeat count may be as large as an int64 holds, so adding it to x before the test
        // could overflow.
        if (count > maximumDimension - decoder.x)
            return false;
        if (bits != 0) {
            // bit_width gives the rows down to the lowest set bit: 0b000101 at y = 12 reaches row
            // 15. An empty sixel widens the canvas but does not make it taller.
            decoder.maxY = std::max(decoder.maxY, decoder.y + std::bit_width(bits));
            if (decoder.maxY > maximumDimension)
                return false;
            // Counts one write for each set bit and column: 0b000101 repeated 10 times adds 20.
            writes += count * setBitCounts[bits];
        }
        decoder.x += count;
        return true;
    }
};

// The drawing pass, in one colour per picture run.
struct SixelDecoder::Painter {
    SixelDecoder& decoder;
    // In the order red, green, blue, alpha, as the bytes lie in the canvas.
    std::array<std::uint8_t, 4> color;

    void carriageReturn() { decoder.x = 0; }
    void newLine()
    {
        decoder.y += 6;
        decoder.x = 0;
    }
    bool sixel(std::uint8_t bits, std::int64_t count)
    {
        if (count <= 0)
            return true;
        // The sizing pass read the same steps, so this holds; it guards the canvas all the same.
        if (decoder.x + count > decoder.maxX || (bits != 0 && decoder.y + std::bit_width(bits) > decoder.maxY))
            return false;
        // Bit 0 is the top row of the band.
        for (int k = 0; k < 6; ++k) {
            if ((bits & (1u << k)) == 0)
                continue;
            // With maxX = 100, y = 6, k = 2 and x = 10 the offset is (8 * 100 + 10) * 4 = 3240.
            const auto offset = static_cast<std::size_t>(((decoder.y + k) * decoder.maxX + decoder.x) * 4);
            std::uint8_t* pixel = decoder.pixels.data() + offset;
            // Pixels are replaced, not blended, so the last write wins.
            for (std::int64_t i = 0; i < count; ++i, pixel += 4)
                std::memcpy(pixel, color.data(), 4);
        }
        decoder.x += count;
        return true;
    }
};

SixelDecoder::SixelDecoder(std::span<const std::uint8_t> payload, std::span<const std::uint32_t> defaultColors)
    : data(payload)
    , defaults(defaultColors)
{
}

template <typename Select, typename Run>
bool SixelDecoder::walk(Select select, Run run) const
{
    std::size_t index = 0;
    while (index < data.size()) {
        // `run` is called only at a byte other than "#", so scanPictureRun takes at least one byte
        // and the loop moves on.
        if (data[index] == poundChar) {
            ++index;
            const std::vector<std::int64_t> numbers = nextIntArray(index);
            if (numbers.empty())
                return true;
            select(numbers);
        } else if (!run(index)) {
            return false;
        }
    }
    return true;
}

std::optional<std::pair<std::int64_t, std::int64_t>> SixelDecoder::measure()
{
    // Starting afresh lets the same decoder be measured again.
    x = y = maxX = maxY = 0;
    highestRegister = -1;
    std::int64_t writes = 0;
    Sizer sizer{*this, writes};
    // Only the register number matters in this pass; colour definitions are left for draw.
    const bool drawable = walk([this](const std::vector<std::int64_t>& numbers) { highestRegister = std::max(highestRegister, numbers.front()); },
        [this, &sizer](std::size_t& index) { return scanPictureRun(index, sizer); });
    if (!drawable)
        return std::nullopt;
    // The last line may end without "$" or "-", so its width is still to be recorded.
    maxX = std::max(maxX, x);
    const std::int64_t pixelCount = maxX * maxY;
    // A canvas of 100 by 100 would allow 160000 writes by the ratio, so the larger allowance of
    // 1048576 applies. The product cannot overflow, as both sides are at most 10000.
    if (pixelCount > maximumPixelCount || writes > std::max(pixelCount * maximumWritesPerPixel, smallImageAllowance))
        return std::nullopt;
    return std::pair{maxX, maxY};
}

std::vector<std::uint8_t> SixelDecoder::draw()
{
    palette.clear();
    // Zero is transparent, which is what pixels without a write stay.
    pixels.assign(static_cast<std::size_t>(maxX * maxY * 4), 0);
    x = y = 0;
    std::int64_t colorRegister = 0;
    walk(
        [this, &colorRegister](const std::vector<std::int64_t>& numbers) {
            colorRegister = numbers.front();
            // A lone number selects a register as it is; further numbers may define its colour
            // first.
            if (numbers.size() > 1)
                updatePaletteEntry(numbers);
        },
        [this, &colorRegister](std::size_t& index) { return readPixels(index, colorRegister); });
    // Moves the canvas out of the decoder instead of copying it; another call to draw allocates a
    // new one.
    return std::move(pixels);
}

template <typename Visitor>
bool SixelDecoder::scanPictureRun(std::size_t& index, Visitor& visitor) const
{
    std::int64_t repeat = 1;
    while (index < data.size() && data[index] != poundChar) {
        const std::uint8_t byte = data[index++];
        if (byte == '!') {
            // "!12~" fills twelve columns of six rows. A "!" without digits leaves the count
            // unchanged, and a count lasts until the next sixel even when "$" or "-" comes
            // between.
            if (const auto count = nextInt(index))
                repeat = *count;
        } else if (byte == '$') {
            visitor.carriageReturn();
        } else if (byte == '-') {
            visitor.newLine();
        } else if (byte >= firstSixel && byte <= lastSixel) {
            // Bytes that match no branch, such as line breaks or stray digits, are skipped.
            if (!visitor.sixel(static_cast<std::uint8_t>(byte - firstSixel), repeat))
                return false;
            repeat = 1;
        }
    }
    return true;
}

bool SixelDecoder::readPixels(std::size_t& index, std::int64_t colorRegister)
{
    // One lookup serves the whole run, since a colour can change only at a "#", which ends the
    // run.
    const std::uint32_t color = resolveColor(colorRegister);
    Painter painter{*this,
        {static_cast<std::uint8_t>(color >> 24), static_cast<std::uint8_t>(color >> 16),
            static_cast<std::uint8_t>(color >> 8), static_cast<std::uint8_t>(color)}};
    return scanPictureRun(index, painter);
}

std::uint32_t SixelDecoder::resolveColor(std::int64_t colorRegister) const
{
    if (const auto entry = palette.find(colorRegister); entry != palette.end())
        return entry->second;
    if (colorRegister >= 0 && colorRegister < static_cast<std::int64_t>(defaults.size()))
        return defaults[static_cast<std::size_t>(colorRegister)];
    // Such a register still writes its pixels, so it erases what was drawn beneath it.
    return 0;
}

void SixelDecoder::updatePaletteEntry(const std::vector<std::int64_t>& values)
{
    // A definition needs the register, the colour system and three components; a shorter one
    // leaves the register's colour as it was.
    if (values.size() < 5 || values[0] > maximumColorRegister)
        return;
    // Clamping comes first because a saturated number would overflow in the hue arithmetic.
    if (values[1] == 1) {
        const std::uint32_t rgb = hls_to_rgb(std::clamp<std::int64_t>(values[2], 0, 360),
            std::clamp<std::int64_t>(values[3], 0, 100), std::clamp<std::int64_t>(values[4], 0, 100));
        palette[values[0]] = rgb << 8 | 255u;
    } else if (values[1] == 2) {
        palette[values[0]] = std::uint32_t(pctToByte(values[2])) << 24 | std::uint32_t(pctToByte(values[3])) << 16
            | std::uint32_t(pctToByte(values[4])) << 8 | 255u;
    }
}

std::optional<std::int64_t> SixelDecoder::nextInt(std::size_t& index) const
{
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    std::optional<std::int64_t> value;
    while (index < data.size() && data[index] >= '0' && data[index] <= '9') {
        const int digit = data[index] - '0';
        const std::int64_t sofar = value.value_or(0);
        // Tested before multiplying, so a number too long to fit stays at the largest value.
        // Without any digit the result is none and the index does not move.
        value = sofar > (largest - digit) / 10 ? largest : sofar * 10 + digit;
        ++index;
    }
    return value;
}

std::vector<std::int64_t> SixelDecoder::nextIntArray(std::size_t& index) const
{
    std::vector<std::int64_t> numbers;
    while (index < data.size()) {
        // A separator is optional before each number, and an empty field ends the list: "1;;2"
        // yields just 1.
        if (data[index] == ';')
            ++index;
        const auto number = nextInt(index);
        if (!number)
            break;
        numbers.push_back(*number);
    }
    return numbers;
}

std::uint8_t SixelDecoder::pctToByte(std::int64_t percent)
{
    // Rounds down: 50 percent is 12750 / 100 = 127. Clamping first keeps the product small.
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(percent, 0, 100) * 255 / 100);
}

std::uint32_t SixelDecoder::sixelRgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    return std::uint32_t(red) << 16 | std::uint32_t(green) << 8 | blue;
}

std::uint32_t SixelDecoder::sixelXrgb(std::int64_t red, std::int64_t green, std::int64_t blue)
{
    return sixelRgb(pctToByte(red), pctToByte(green), pctToByte(blue));
}

std::uint32_t SixelDecoder::hls_to_rgb(std::int64_t hue, std::int64_t lum, std::int64_t sat)
{
    if (sat == 0) {
        const std::uint8_t grey = pctToByte(lum);
        return sixelRgb(grey, grey, grey);
    }
    const double lightness = static_cast<double>(lum);
    const double saturation = static_cast<double>(sat);
    // The channels spread furthest at middle lightness: at full saturation, lightness 50 gives
    // high 100 and low 0, and lightness 75 gives 100 and 50.
    const double a = std::abs(2 * lightness / 100 - 1);
    const double high = lightness + saturation * (1 - a) / 2;
    const double low = lightness - saturation * (1 - a) / 2;
    const double d = high - low;
    // DEC puts blue at 0; turning by 240 degrees puts red there.
    const std::int64_t turned = (hue + 240) % 360;
    const double h = static_cast<double>(turned);
    double red = 0;
    double green = 0;
    double blue = 0;
    // In each sector of 60 degrees one channel is high, one is low and the third slides between
    // them. Hue 120 turns to 0 and gives red; hue 360 turns to 240 and gives blue, like hue 0.
    switch (turned / 60) {
    case 0:
        red = high;
        green = low + d * h / 60;
        blue = low;
        break;
    case 1:
        red = low + d * (120 - h) / 60;
        green = high;
        blue = low;
        break;
    case 2:
        red = low;
        green = high;
        blue = low + d * (h - 120) / 60;
        break;
    case 3:
        red = low;
        green = low + d * (240 - h) / 60;
        blue = high;
        break;
    case 4:
        red = low + d * (h - 240) / 60;
        green = low;
        blue = high;
        break;
    default:
        red = high;
        green = low;
        blue = low + d * (360 - h) / 60;
        break;
    }
    // The fractions are cut off before the conversion to bytes: 62.5 percent becomes 62, then 158.
    return sixelXrgb(static_cast<std::int64_t>(red), static_cast<std::int64_t>(green), static_cast<std::int64_t>(blue));
}

} // namespace tervex
