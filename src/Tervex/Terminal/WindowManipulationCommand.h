#pragma once

#include <cstdint>

namespace tervex {

// A window operation (CSI Ps ; ... t) handed to the terminal's delegate.
struct WindowManipulationCommand {
    enum class Case : std::uint8_t {
        moveWindowTo, // x, y
        resizeWindowTo, // width, height in pixels
        resizeTo, // cols, rows
        resizeTerminal, // cols, rows
        resizeToLines, // lines in `first`
        deiconifyWindow,
        iconifyWindow,
        bringToFront,
        sendToBack,
        refreshWindow,
        restoreMaximizedWindow,
        maximizeWindow,
        maximizeWindowVertically,
        maximizeWindowHorizontally,
        undoFullScreen,
        switchToFullScreen,
        toggleFullScreen,
        reportTerminalState,
        reportTerminalPosition,
        reportTextAreaPosition,
        reportTextAreaPixelDimension,
        reportTerminalWindowPixelDimension,
        reportSizeOfScreenInPixels,
        reportCellSizeInPixels,
        reportTextAreaCharacters,
        reportScreenSizeCharacters,
        reportIconLabel,
        reportWindowTitle,
    };

    Case kind = Case::refreshWindow;
    std::int64_t first = 0;
    std::int64_t second = 0;

    friend constexpr bool operator==(const WindowManipulationCommand&, const WindowManipulationCommand&) = default;
};

} // namespace tervex
