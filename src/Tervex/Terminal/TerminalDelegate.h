#pragma once

#include <Tervex/Screen/TerminalImage.h>
#include <Tervex/Terminal/TerminalModes.h>
#include <Tervex/Terminal/TerminalOptions.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tervex {

class Terminal;
struct Color;
struct WindowManipulationCommand;
struct ImageSizeRequest;

// How a terminal talks to its host. Only send() must be implemented. The terminal never
// owns its delegate: a destroyed delegate reads as absent at every call site.
class TerminalDelegate {
public:
    TerminalDelegate();
    virtual ~TerminalDelegate();
    TerminalDelegate(const TerminalDelegate&) = delete;
    TerminalDelegate& operator=(const TerminalDelegate&) = delete;

    virtual void showCursor(Terminal& source);
    virtual void hideCursor(Terminal& source);
    virtual void setTerminalTitle(Terminal& source, const std::string& title);
    virtual void setTerminalIconTitle(Terminal& source, const std::string& title);
    virtual std::optional<std::vector<std::uint8_t>> windowCommand(Terminal& source, const WindowManipulationCommand& command);
    virtual void sizeChanged(Terminal& source);
    virtual void send(Terminal& source, std::span<const std::uint8_t> data) = 0;
    virtual void scrolled(Terminal& source, std::int64_t yDisp);
    virtual void linefeed(Terminal& source);
    virtual void bufferActivated(Terminal& source);
    virtual void synchronizedOutputChanged(Terminal& source, bool active);
    virtual void bell(Terminal& source);
    virtual void selectionChanged(Terminal& source);
    virtual bool isProcessTrusted(Terminal& source);
    virtual std::optional<std::pair<std::int64_t, std::int64_t>> cellSizeInPixels(Terminal& source);
    virtual void mouseModeChanged(Terminal& source);
    virtual void cursorStyleChanged(Terminal& source, CursorStyle newStyle);
    virtual void hostCurrentDirectoryUpdated(Terminal& source);
    virtual void hostCurrentDocumentUpdated(Terminal& source);
    virtual void colorChanged(Terminal& source, std::optional<std::int64_t> idx);
    virtual void setForegroundColor(Terminal& source, const Color& color);
    virtual void setBackgroundColor(Terminal& source, const Color& color);
    virtual void setCursorColor(Terminal& source, const std::optional<Color>& color);
    virtual std::pair<Color, Color> getColors(Terminal& source);
    virtual void iTermContent(Terminal& source, std::span<const std::uint8_t> content);
    virtual void clipboardCopy(Terminal& source, const std::vector<std::uint8_t>& content);
    virtual std::optional<std::vector<std::uint8_t>> clipboardRead(Terminal& source);
    virtual void notify(Terminal& source, const std::string& title, const std::string& body);
    virtual void progressReport(Terminal& source, const ProgressReport& report);
    virtual void createImageFromBitmap(Terminal& source, std::vector<std::uint8_t>& bytes, std::int64_t width, std::int64_t height);
    // Premultiplied pixels of a width x height image another owner keeps too, such as a stored
    // kitty image, of which `shown` is drawn: a delegate that holds them shares them instead of
    // copying. By default that part is copied for the call above.
    virtual void createImageFromSharedBitmap(Terminal& source, std::shared_ptr<const std::vector<std::uint8_t>> bytes,
        std::int64_t width, std::int64_t height, PixelRect shown);
    // A picture in the compact form it arrived in (Graphics/PackedBitmap.h), such as a sixel
    // image: a delegate that shows it draws its pixels when it is drawn. By default it is unpacked
    // for the call above.
    virtual void createImageFromPackedBitmap(Terminal& source, const std::vector<std::uint8_t>& packed, std::int64_t width,
        std::int64_t height);
    // An image file of width x height pixels another owner keeps too, such as a stored kitty PNG
    // or packed bitmap, of which `shown` is drawn: a delegate that holds it shares it and decodes
    // it where it is drawn. By default a file shown whole goes to createImage or the call above,
    // and a part is decoded here and copied for createImageFromBitmap.
    virtual void createImageFromSharedFile(Terminal& source, std::shared_ptr<const std::vector<std::uint8_t>> file,
        std::int64_t width, std::int64_t height, PixelRect shown);
    virtual void createImage(Terminal& source, const std::vector<std::uint8_t>& data, const ImageSizeRequest& width,
        const ImageSizeRequest& height, bool preserveAspectRatio);
    // The stored kitty image `imageId` was sent again: the placements already made of it show the
    // new image from now on, drawn or through placeholder cells.
    virtual void kittyImageReplaced(Terminal& source, std::uint32_t imageId);

    // The slot a terminal reads its delegate through; it holds null once the delegate is
    // gone, and keeps only itself alive.
    std::shared_ptr<TerminalDelegate* const> handle() const { return slot_; }

private:
    std::shared_ptr<TerminalDelegate*> slot_;
};

} // namespace tervex
