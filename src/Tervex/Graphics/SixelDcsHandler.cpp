/*
 * Gathers the bytes of one sixel sequence and passes the image on in packed form. The calls come
 * in the order hook, put as often as needed, then unhook; hook resets the buffer and the overflow
 * flag that the other two share. unhook measures the payload, packs it with the colours it may
 * need and gives it to the delegate.
 */
#include <Tervex/Graphics/SixelDcsHandler.h>

#include <Tervex/Graphics/PackedBitmap.h>
#include <Tervex/Terminal/Terminal.h>

#include <algorithm>
#include <span>

namespace tervex {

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
    // Subtracting cannot wrap, as the buffer stays within the limit, whereas adding the two sizes
    // might.
    if (bytes.size() > maximumPayloadLength - data.size()) {
        payloadOverflow_ = true;
        // Swapping with an empty vector releases the memory, which clear would keep.
        std::vector<std::uint8_t>().swap(data);
        return;
    }
    data.insert(data.end(), bytes.begin(), bytes.end());
}

// Only the sizing pass runs here: the pixels, as many as a few bytes may declare, are drawn where
// the image is shown, and only if it is.
void SixelDcsHandler::unhook()
{
    TerminalDelegate* delegate = terminal.delegate();
    if (payloadOverflow_ || !delegate)
        return;
    // Sixels before the first colour selection are skipped; without a "#" the payload is empty.
    const auto start = std::find(data.begin(), data.end(), std::uint8_t('#'));
    const std::span<const std::uint8_t> payload(start, data.end());
    std::vector<std::uint32_t> colors = defaultColors();
    SixelDecoder decoder(payload, colors);
    const auto size = decoder.measure();
    if (!size) {
        terminal.log("sixel image dropped: past the bounds on its size or its drawing work");
        return;
    }
    // Registers the payload never selects need no colour.
    if (decoder.highestSelectedRegister() < std::int64_t(colors.size()))
        colors.resize(std::size_t(decoder.highestSelectedRegister() + 1));
    // A highest register of 3 leaves colours 0 to 3 in the table, and -1 leaves it empty.
    delegate->createImageFromPackedBitmap(terminal, packSixelBitmap(payload, colors, size->first, size->second), size->first,
        size->second);
}

std::vector<std::uint32_t> SixelDcsHandler::defaultColors() const
{
    std::vector<std::uint32_t> colors;
    // The high byte of each channel is kept, so 0xFF80 becomes 0xFF, and alpha is set to opaque.
    for (const Color& color : terminal.defaultAnsiColors())
        colors.push_back(std::uint32_t(color.red >> 8) << 24 | std::uint32_t(color.green >> 8) << 16
            | std::uint32_t(color.blue >> 8) << 8 | 255u);
    return colors;
}

} // namespace tervex
