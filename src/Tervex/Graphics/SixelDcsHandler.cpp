#include <Tervex/Graphics/SixelDcsHandler.h>

#include <Tervex/Terminal/Terminal.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace tervex {

namespace {

constexpr std::uint8_t firstSixel = 0x3F;
constexpr std::uint8_t lastSixel = 0x7E;
// Small images may overdraw, or leave empty, freely; the ratios of writes to pixels only matter
// for large counts.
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
struct SixelDcsHandler::Sizer {
    SixelDcsHandler& handler;
    std::int64_t& writes;

    void carriageReturn()
    {
        handler.maxX = std::max(handler.maxX, handler.x);
        handler.x = 0;
    }
    void newLine()
    {
        handler.y += 6;
        carriageReturn();
    }
    bool sixel(std::uint8_t bits, std::int64_t count)
    {
        if (count <= 0)
            return true;
        if (count > maximumDimension - handler.x)
            return false;
        if (bits != 0) {
            handler.maxY = std::max(handler.maxY, handler.y + std::bit_width(bits));
            if (handler.maxY > maximumDimension)
                return false;
            writes += count * setBitCounts[bits];
        }
        handler.x += count;
        return true;
    }
};

// The drawing pass, in one colour per picture run.
struct SixelDcsHandler::Painter {
    SixelDcsHandler& handler;
    std::array<std::uint8_t, 4> color;

    void carriageReturn() { handler.x = 0; }
    void newLine()
    {
        handler.y += 6;
        handler.x = 0;
    }
    bool sixel(std::uint8_t bits, std::int64_t count)
    {
        if (count <= 0)
            return true;
        // The sizing pass read the same steps, so this holds; it guards the canvas all the same.
        if (handler.x + count > handler.maxX || (bits != 0 && handler.y + std::bit_width(bits) > handler.maxY))
            return false;
        for (int k = 0; k < 6; ++k) {
            if ((bits & (1u << k)) == 0)
                continue;
            const auto offset = static_cast<std::size_t>(((handler.y + k) * handler.maxX + handler.x) * 4);
            std::uint8_t* pixel = handler.pixels.data() + offset;
            for (std::int64_t i = 0; i < count; ++i, pixel += 4)
                std::memcpy(pixel, color.data(), 4);
        }
        handler.x += count;
        return true;
    }
};

SixelDcsHandler::SixelDcsHandler(Terminal& owner)
    : terminal(owner)
{
}

void SixelDcsHandler::hook(std::span<const std::uint8_t>, std::span<const std::int32_t>, std::uint8_t)
{
    data.clear();
    payloadOverflow_ = false;
}

void SixelDcsHandler::put(std::span<const std::uint8_t> bytes)
{
    if (payloadOverflow_)
        return;
    if (bytes.size() > maximumPayloadLength - data.size()) {
        payloadOverflow_ = true;
        std::vector<std::uint8_t>().swap(data);
        return;
    }
    data.insert(data.end(), bytes.begin(), bytes.end());
}

void SixelDcsHandler::unhook()
{
    palette.clear();
    pixels.clear();
    x = y = maxX = maxY = 0;
    if (payloadOverflow_)
        return;

    std::size_t start = 0;
    skipToCharacter(start, poundChar);
    if (!measure(start))
        return;
    pixels.assign(static_cast<std::size_t>(maxX * maxY * 4), 0);
    draw(start);

    if (TerminalDelegate* delegate = terminal.delegate())
        delegate->createImageFromBitmap(terminal, pixels, maxX, maxY);
}

bool SixelDcsHandler::measure(std::size_t start)
{
    std::int64_t writes = 0;
    std::size_t index = start;
    while (index < data.size()) {
        if (data[index] == poundChar) {
            ++index;
            if (nextIntArray(index).empty())
                break;
        } else if (!sizePixels(index, writes)) {
            return false;
        }
    }
    maxX = std::max(maxX, x);
    const std::int64_t pixelCount = maxX * maxY;
    return pixelCount <= maximumPixelCount && writes <= std::max(pixelCount * maximumWritesPerPixel, smallImageAllowance)
        && pixelCount <= std::max(writes * maximumPixelsPerWrite, smallImageAllowance);
}

void SixelDcsHandler::draw(std::size_t start)
{
    x = y = 0;
    std::int64_t colorRegister = 0;
    std::size_t index = start;
    while (index < data.size()) {
        if (data[index] == poundChar) {
            ++index;
            const std::vector<std::int64_t> numbers = nextIntArray(index);
            if (numbers.empty())
                break;
            colorRegister = numbers.front();
            if (numbers.size() > 1)
                updatePaletteEntry(numbers);
        } else if (!readPixels(index, colorRegister)) {
            break;
        }
    }
}

template <typename Visitor>
bool SixelDcsHandler::scanPictureRun(std::size_t& index, Visitor& visitor) const
{
    std::int64_t repeat = 1;
    while (index < data.size() && data[index] != poundChar) {
        const std::uint8_t byte = data[index++];
        if (byte == '!') {
            if (const auto count = nextInt(index))
                repeat = *count;
        } else if (byte == '$') {
            visitor.carriageReturn();
        } else if (byte == '-') {
            visitor.newLine();
        } else if (byte >= firstSixel && byte <= lastSixel) {
            if (!visitor.sixel(static_cast<std::uint8_t>(byte - firstSixel), repeat))
                return false;
            repeat = 1;
        }
    }
    return true;
}

bool SixelDcsHandler::sizePixels(std::size_t& index, std::int64_t& writes)
{
    Sizer sizer{*this, writes};
    return scanPictureRun(index, sizer);
}

bool SixelDcsHandler::readPixels(std::size_t& index, std::int64_t colorRegister)
{
    const std::uint32_t color = resolveColor(colorRegister);
    Painter painter{*this,
        {static_cast<std::uint8_t>(color >> 24), static_cast<std::uint8_t>(color >> 16),
            static_cast<std::uint8_t>(color >> 8), static_cast<std::uint8_t>(color)}};
    return scanPictureRun(index, painter);
}

std::uint32_t SixelDcsHandler::resolveColor(std::int64_t colorRegister) const
{
    if (const auto entry = palette.find(colorRegister); entry != palette.end())
        return entry->second;
    const auto& defaults = terminal.defaultAnsiColors();
    if (colorRegister < static_cast<std::int64_t>(defaults.size())) {
        const Color& color = defaults[static_cast<std::size_t>(colorRegister)];
        return std::uint32_t(color.red >> 8) << 24 | std::uint32_t(color.green >> 8) << 16
            | std::uint32_t(color.blue >> 8) << 8 | 255u;
    }
    return 0;
}

void SixelDcsHandler::updatePaletteEntry(const std::vector<std::int64_t>& values)
{
    if (values.size() < 5 || values[0] > maximumColorRegister)
        return;
    if (values[1] == 1) {
        const std::uint32_t rgb = hls_to_rgb(std::clamp<std::int64_t>(values[2], 0, 360),
            std::clamp<std::int64_t>(values[3], 0, 100), std::clamp<std::int64_t>(values[4], 0, 100));
        palette[values[0]] = rgb << 8 | 255u;
    } else if (values[1] == 2) {
        palette[values[0]] = std::uint32_t(pctToByte(values[2])) << 24 | std::uint32_t(pctToByte(values[3])) << 16
            | std::uint32_t(pctToByte(values[4])) << 8 | 255u;
    }
}

std::optional<std::int64_t> SixelDcsHandler::nextInt(std::size_t& index) const
{
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    std::optional<std::int64_t> value;
    while (index < data.size() && data[index] >= '0' && data[index] <= '9') {
        const int digit = data[index] - '0';
        const std::int64_t sofar = value.value_or(0);
        value = sofar > (largest - digit) / 10 ? largest : sofar * 10 + digit;
        ++index;
    }
    return value;
}

std::vector<std::int64_t> SixelDcsHandler::nextIntArray(std::size_t& index) const
{
    std::vector<std::int64_t> numbers;
    while (index < data.size()) {
        if (data[index] == ';')
            ++index;
        const auto number = nextInt(index);
        if (!number)
            break;
        numbers.push_back(*number);
    }
    return numbers;
}

void SixelDcsHandler::skipToCharacter(std::size_t& index, std::uint8_t character) const
{
    while (index < data.size() && data[index] != character)
        ++index;
}

std::uint8_t SixelDcsHandler::pctToByte(std::int64_t percent)
{
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(percent, 0, 100) * 255 / 100);
}

std::uint32_t SixelDcsHandler::sixelRgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    return std::uint32_t(red) << 16 | std::uint32_t(green) << 8 | blue;
}

std::uint32_t SixelDcsHandler::sixelXrgb(std::int64_t red, std::int64_t green, std::int64_t blue)
{
    return sixelRgb(pctToByte(red), pctToByte(green), pctToByte(blue));
}

std::uint32_t SixelDcsHandler::hls_to_rgb(std::int64_t hue, std::int64_t lum, std::int64_t sat)
{
    if (sat == 0) {
        const std::uint8_t grey = pctToByte(lum);
        return sixelRgb(grey, grey, grey);
    }
    const double lightness = static_cast<double>(lum);
    const double saturation = static_cast<double>(sat);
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
    return sixelXrgb(static_cast<std::int64_t>(red), static_cast<std::int64_t>(green), static_cast<std::int64_t>(blue));
}

} // namespace tervex
