/*
 * Plain value types that together describe a whole terminal at one moment: two screens, the modes,
 * the title and the default style. A TerminalStateImport holds a primary and an alternate Screen,
 * a Screen holds Rows, and a Row holds Cells that each carry a full Style of their own. No type
 * here checks its values, so any combination can be built. TerminalStateImportError is the
 * exception type that goes with them.
 */
#pragma once

#include <Tervex/Screen/CharData.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tervex {

// A complete terminal state, already resolved for display, that Terminal::importState
// loads in one step. Margins here are exclusive at the bottom and right.
struct TerminalStateImport {
    enum class ActiveScreen { primary,
        alternate };
    enum class CursorShape { block,
        underline,
        bar };

    struct Style {
        std::uint32_t foregroundRGB = 0;
        std::uint32_t backgroundRGB = 0;
        std::uint32_t underlineRGB = 0;
        bool bold = false;
        bool faint = false;
        bool italic = false;
        bool reverse = false;
        bool invisible = false;
        bool strikethrough = false;
        bool blink = false;
        UnderlineStyle underline = UnderlineStyle::none;

        // Compares every field, so two styles with different underlineRGB are unequal even when
        // both have no underline.
        bool operator==(const Style&) const = default;
    };

    struct Cell {
        // Stored rather than implied by the index in Row::cells, so the type allows a row with
        // gaps.
        std::int64_t column = 0;
        std::string grapheme; // UTF-8, exactly one extended grapheme cluster
        std::int64_t width = 1;
        Style style;
        std::optional<std::string> hyperlink;
    };

    struct Row {
        std::vector<Cell> cells;
        bool wrappedToNext = false;
    };

    struct Cursor {
        std::int64_t x = 0;
        std::int64_t y = 0;
        CursorShape shape = CursorShape::block;
        bool visible = true;
    };

    struct Screen {
        std::vector<Row> rows;
        std::int64_t viewportStart = 0;
        std::int64_t displayViewportStart = 0;
        Cursor cursor;
        std::optional<Cursor> savedCursor;
        // With the exclusive end, a full screen of 24 rows has marginTop 0 and marginBottom 24.
        // The defaults of 0 and 0 span no row, so a Screen built by default still needs its
        // margins set.
        std::int64_t marginTop = 0;
        std::int64_t marginBottom = 0;
        std::int64_t marginLeft = 0;
        std::int64_t marginRight = 0;
        std::vector<std::int64_t> tabStops;

        Screen() = default;
        // Without a displayViewportStart the value of viewportStart is used for both: 120 and an
        // empty optional give 120 twice. The four margins share one type and come in the order
        // top, bottom, left, right, so a swapped pair still compiles.
        Screen(std::vector<Row> rows, std::int64_t viewportStart, std::optional<std::int64_t> displayViewportStart, Cursor cursor,
            std::optional<Cursor> savedCursor, std::int64_t marginTop, std::int64_t marginBottom, std::int64_t marginLeft,
            std::int64_t marginRight, std::vector<std::int64_t> tabStops)
            : rows(std::move(rows))
            , viewportStart(viewportStart)
            , displayViewportStart(displayViewportStart.value_or(viewportStart))
            , cursor(cursor)
            , savedCursor(savedCursor)
            , marginTop(marginTop)
            , marginBottom(marginBottom)
            , marginLeft(marginLeft)
            , marginRight(marginRight)
            , tabStops(std::move(tabStops))
        {
        }
    };

    struct Modes {
        enum class MouseTracking { none,
            x10,
            vt200,
            buttonEvent,
            anyEvent };
        enum class MouseEncoding { defaultEncoding,
            utf8,
            sgr,
            sgrPixels };
        struct KeyboardEncoding {
            enum class Kind { kitty,
                xterm,
                csiU };
            Kind kind = Kind::xterm;
            std::uint32_t flags = 0; // for kitty only
        };

        bool applicationCursor = false;
        bool applicationKeypad = false;
        bool bracketedPaste = false;
        bool focusTracking = false;
        bool origin = false;
        bool insert = false;
        // Starts on, as alternateScroll does, which matches the values Terminal::setup gives a new
        // terminal.
        bool autoWrap = true;
        bool reverseWraparound = false;
        bool newline = false;
        bool leftRightMargin = false;
        bool reverseVideo = false;
        bool alternateScroll = true;
        MouseTracking mouseTracking = MouseTracking::none;
        MouseEncoding mouseEncoding = MouseEncoding::defaultEncoding;
        KeyboardEncoding keyboardEncoding;
    };

    std::int64_t columns = 0;
    // A height in rows; the row contents are in Screen::rows.
    std::int64_t rows = 0;
    Screen primary;
    Screen alternate;
    ActiveScreen activeScreen = ActiveScreen::primary;
    Modes modes;
    std::string title;
    Style defaultStyle;
};

// Can be caught as std::runtime_error. With a single Case, only the text from what() tells one
// failure from another.
class TerminalStateImportError : public std::runtime_error {
public:
    enum class Case { invalid };
    explicit TerminalStateImportError(const std::string& message)
        : std::runtime_error(message)
    {
    }
    Case errorCase() const { return Case::invalid; }
};

} // namespace tervex
