/*
 * Supplies the default behaviour behind each host callback except the pure virtual send(), so a
 * host overrides just what it supports. Most defaults ignore the event or answer with an empty
 * optional, while the colour setters and getColors work on the terminal passed in. The image
 * defaults form a chain: the shared, packed and file forms are reduced step by step until
 * createImageFromBitmap or createImage is reached, and both of those do nothing here. A host that
 * overrides just these two therefore still receives every form that can be decoded.
 */
#include <Tervex/Terminal/TerminalDelegate.h>

#include <Tervex/Graphics/KittyPayloadDecoding.h>
#include <Tervex/Graphics/PackedBitmap.h>
#include <Tervex/Terminal/Terminal.h>

namespace tervex {

TerminalDelegate::TerminalDelegate()
    : slot_(std::make_shared<TerminalDelegate*>(this))
{
}

TerminalDelegate::~TerminalDelegate()
{
    *slot_ = nullptr;
}

void TerminalDelegate::showCursor(Terminal&) { }
void TerminalDelegate::hideCursor(Terminal&) { }
void TerminalDelegate::setTerminalTitle(Terminal&, const std::string&) { }
void TerminalDelegate::setTerminalIconTitle(Terminal&, const std::string&) { }
std::optional<std::vector<std::uint8_t>> TerminalDelegate::windowCommand(Terminal&, const WindowManipulationCommand&) { return std::nullopt; }
void TerminalDelegate::sizeChanged(Terminal&) { }
void TerminalDelegate::scrolled(Terminal&, std::int64_t) { }
void TerminalDelegate::linefeed(Terminal&) { }
void TerminalDelegate::bufferActivated(Terminal&) { }
void TerminalDelegate::synchronizedOutputChanged(Terminal&, bool) { }
void TerminalDelegate::bell(Terminal&) { }
void TerminalDelegate::selectionChanged(Terminal&) { }
// Gates the rectangle checksum reply: on false, cmdDECRQCRA reads no cells and reports 0000.
bool TerminalDelegate::isProcessTrusted(Terminal&) { return true; }
std::optional<std::pair<std::int64_t, std::int64_t>> TerminalDelegate::cellSizeInPixels(Terminal&) { return std::nullopt; }
void TerminalDelegate::mouseModeChanged(Terminal&) { }
void TerminalDelegate::cursorStyleChanged(Terminal&, CursorStyle) { }
void TerminalDelegate::hostCurrentDirectoryUpdated(Terminal&) { }
void TerminalDelegate::hostCurrentDocumentUpdated(Terminal&) { }
void TerminalDelegate::colorChanged(Terminal&, std::optional<std::int64_t>) { }
// The terminal's colour changes through this call back into it, so an override that still wants
// the change must make it itself.
void TerminalDelegate::setForegroundColor(Terminal& source, const Color& color) { source.setForegroundColor(color); }
void TerminalDelegate::setBackgroundColor(Terminal& source, const Color& color) { source.setBackgroundColor(color); }
void TerminalDelegate::setCursorColor(Terminal& source, const std::optional<Color>& color) { source.setCursorColor(color); }
std::pair<Color, Color> TerminalDelegate::getColors(Terminal& source) { return {source.foregroundColor(), source.backgroundColor()}; }
void TerminalDelegate::iTermContent(Terminal&, std::span<const std::uint8_t>) { }
void TerminalDelegate::clipboardCopy(Terminal&, const std::vector<std::uint8_t>&) { }
std::optional<std::vector<std::uint8_t>> TerminalDelegate::clipboardRead(Terminal&) { return std::nullopt; }
void TerminalDelegate::notify(Terminal&, const std::string&, const std::string&) { }
void TerminalDelegate::progressReport(Terminal&, const ProgressReport&) { }
void TerminalDelegate::createImageFromBitmap(Terminal&, std::vector<std::uint8_t>&, std::int64_t, std::int64_t) { }
void TerminalDelegate::createImageFromSharedBitmap(Terminal& source, std::shared_ptr<const std::vector<std::uint8_t>> bytes,
    std::int64_t width, std::int64_t height, PixelRect shown)
{
    // The crop is a separate buffer, which createImageFromBitmap may modify through its non-const
    // reference while the shared bytes stay untouched. If the crop yields nothing, no image is
    // made.
    auto copy = cropRgba(*bytes, width, height, shown.x, shown.y, shown.width, shown.height);
    if (copy)
        createImageFromBitmap(source, copy->bytes, copy->width, copy->height);
}
void TerminalDelegate::createImageFromPackedBitmap(Terminal& source, const std::vector<std::uint8_t>& packed, std::int64_t width,
    std::int64_t height)
{
    if (auto pixels = unpackBitmap(packed))
        createImageFromBitmap(source, *pixels, width, height);
}
void TerminalDelegate::createImageFromSharedFile(Terminal& source, std::shared_ptr<const std::vector<std::uint8_t>> file,
    std::int64_t width, std::int64_t height, PixelRect shown)
{
    const bool packed = packedBitmapSize(*file).has_value();
    // For a 40 x 20 file, a shown rectangle of 0, 0, 40, 20 passes the file on undecoded; 0, 0,
    // 40, 10 takes the cropping path below.
    if (shown == PixelRect{0, 0, width, height}) {
        const auto& context = source.kittyPlacementContext;
        if (packed)
            createImageFromPackedBitmap(source, *file, width, height);
        else if (context)
            createImage(source, *file, context->widthRequest, context->heightRequest, context->preserveAspectRatio);
        else
            createImage(source, *file, ImageSizeRequest::automatic(), ImageSizeRequest::automatic(), true);
        return;
    }
    std::optional<std::vector<std::uint8_t>> pixels = packed ? unpackBitmap(*file) : std::nullopt;
    // Just one decoder runs: a packed file keeps the pixels unpacked above, and any other is tried
    // as PNG. If decoding fails, pixels stays empty and nothing is drawn.
    if (auto png = packed ? std::nullopt : decodePngToRgba(*file))
        pixels = std::move(png->bytes);
    auto part = pixels ? cropRgba(*pixels, width, height, shown.x, shown.y, shown.width, shown.height) : std::nullopt;
    if (part)
        createImageFromBitmap(source, part->bytes, part->width, part->height);
}
void TerminalDelegate::createImage(Terminal&, const std::vector<std::uint8_t>&, const ImageSizeRequest&, const ImageSizeRequest&, bool) { }
void TerminalDelegate::kittyImageReplaced(Terminal&, std::uint32_t) { }

} // namespace tervex
