#pragma once

#include <Tervex/Screen/BidiPresentationState.h>
#include <Tervex/Screen/Colors.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tervex {

enum class CursorStyle : std::uint8_t { blinkBlock,
    steadyBlock,
    blinkUnderline,
    steadyUnderline,
    blinkBar,
    steadyBar };

inline constexpr std::array<CursorStyle, 6> allCursorStyles{CursorStyle::blinkBlock, CursorStyle::steadyBlock,
    CursorStyle::blinkUnderline, CursorStyle::steadyUnderline, CursorStyle::blinkBar, CursorStyle::steadyBar};

std::string_view tagName(CursorStyle style);
std::string_view displayName(CursorStyle style);
// Case-sensitive lookup by tag name.
std::optional<CursorStyle> cursorStyleFromTagName(std::string_view name);

enum class RegionalIndicatorWidth : std::uint8_t { wide,
    narrow };

struct TerminalOptions {
    std::int64_t cols = 80;
    std::int64_t rows = 25;
    bool convertEol = false;
    std::string termName = "xterm-256color";
    CursorStyle cursorStyle = CursorStyle::blinkBlock;
    bool screenReaderMode = false;
    std::int64_t scrollback = 500;
    std::int64_t tabStopWidth = 8;
    bool enableSixelReported = true;
    std::int64_t kittyImageCacheLimitBytes = 335544320;
    // Kitty images named by file, temporary file or shared memory make the terminal read (and
    // delete) things of the local user, so only a host that runs a local program switches it on.
    bool allowKittyFileMedia = false;
    Ansi256PaletteStrategy ansi256PaletteStrategy = Ansi256PaletteStrategy::base16Lab;
    RegionalIndicatorWidth regionalIndicatorWidth = RegionalIndicatorWidth::wide;
    BidiPresentationState initialBidiState = BidiPresentationState::defaultState();
    std::int64_t maximumBidiParagraphRows = 500;
    bool initialBidiArrowKeySwap = false;

    static const TerminalOptions& defaultOptions();

    // Stores maximumBidiParagraphRows as at least 1, like every options value.
    void setMaximumBidiParagraphRows(std::int64_t value) { maximumBidiParagraphRows = value < 1 ? 1 : value; }
};

} // namespace tervex
