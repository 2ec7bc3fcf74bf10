/*
 * Builds the engine's import value from a protobuf terminal state, resolving colours to packed RGB
 * on the way. Both public overloads end in importedFrom, which first turns the style and hyperlink
 * lists into tables keyed by id. The primary and alternate screens are then converted with those
 * same tables, so the tables must be complete before any row is read. The overloads differ just in
 * where the primary rows, viewport and lists come from. No state is kept between calls.
 */
#include <KelvoApp/Terminal/KelvoTerminalStateRenderer.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace kelvo::KelvoTerminalStateRenderer {
namespace {

namespace v2 = terminal::v2;
using Import = tervex::TerminalStateImport;
using Styles = std::unordered_map<std::uint32_t, Import::Style>;
using Hyperlinks = std::unordered_map<std::uint64_t, std::string>;

// Picks a colour by the kind the message carries. An index inside the theme's ansi table takes the
// theme's colour, and a higher one is looked up in the server's palette by its full number. With
// 16 ansi entries, index 9 comes from the theme and index 200 from serverPalette entry 200, not
// 184.
std::uint32_t rgb(const v2::Color& color, std::uint32_t displayDefaultRGB, const v2::Palette& serverPalette,
    const KelvoTerminalPalette& displayPalette)
{
    switch (color.value_case()) {
    case v2::Color::kPaletteIndex: {
        const std::uint32_t index = color.palette_index();
        if (index < displayPalette.ansi.size())
            return displayPalette.ansi[index].packedRGB();
        // Only a state that broke validation lacks the entry.
        return static_cast<int>(index) < serverPalette.indexed_rgb_size() ? serverPalette.indexed_rgb(static_cast<int>(index))
                                                                          : displayDefaultRGB;
    }
    case v2::Color::kRgb: return color.rgb();
    // The explicit default marker and an absent value mean the same here. The caller chooses what
    // that is by passing the theme's foreground or background as displayDefaultRGB.
    case v2::Color::kDefaultColor:
    case v2::Color::VALUE_NOT_SET: break;
    }
    return displayDefaultRGB;
}

// Values not listed, including numbers this code does not know, come out as no underline.
tervex::UnderlineStyle underline(v2::Underline underline)
{
    switch (underline) {
    case v2::UNDERLINE_SINGLE: return tervex::UnderlineStyle::single;
    case v2::UNDERLINE_DOUBLE: return tervex::UnderlineStyle::double_;
    case v2::UNDERLINE_CURLY: return tervex::UnderlineStyle::curly;
    case v2::UNDERLINE_DOTTED: return tervex::UnderlineStyle::dotted;
    case v2::UNDERLINE_DASHED: return tervex::UnderlineStyle::dashed;
    default: return tervex::UnderlineStyle::none;
    }
}

// Colours are made concrete here, so a change of theme needs a new import to reach cells that use
// theme colours. An underline colour left at its default becomes the theme's foreground, whatever
// the style's own foreground is.
Import::Style importedStyle(const v2::Style& style, const v2::Palette& serverPalette, const KelvoTerminalPalette& displayPalette)
{
    const std::uint32_t foreground = displayPalette.foreground.packedRGB();
    const std::uint32_t background = displayPalette.background.packedRGB();
    Import::Style result;
    result.foregroundRGB = rgb(style.foreground(), foreground, serverPalette, displayPalette);
    result.backgroundRGB = rgb(style.background(), background, serverPalette, displayPalette);
    result.underlineRGB = rgb(style.underline_color(), foreground, serverPalette, displayPalette);
    // Intensity is a single enum value in the message, so bold and faint are never both set.
    result.bold = style.intensity() == v2::INTENSITY_BOLD;
    result.faint = style.intensity() == v2::INTENSITY_FAINT;
    result.italic = style.italic();
    // Reverse is handed over as a flag; the two colours above are not swapped for it.
    result.reverse = style.reverse();
    result.invisible = style.invisible();
    result.strikethrough = style.strikethrough();
    // The engine's flag has no blink speed, so each kind other than BLINK_NONE counts as blinking.
    result.blink = style.blink() != v2::BLINK_NONE;
    result.underline = underline(style.underline());
    return result;
}

// Serves the live cursor and the saved one alike. A shape other than underline or bar becomes a
// block.
Import::Cursor importedCursor(const v2::Cursor& cursor)
{
    Import::Cursor result;
    result.x = cursor.x();
    result.y = cursor.y();
    result.visible = cursor.visible();
    switch (cursor.shape()) {
    case v2::CURSOR_SHAPE_UNDERLINE: result.shape = Import::CursorShape::underline; break;
    case v2::CURSOR_SHAPE_BAR: result.shape = Import::CursorShape::bar; break;
    default: result.shape = Import::CursorShape::block; break;
    }
    return result;
}

// These two overloads let importedScreen run over a protobuf list, which yields rows, and over a
// container of row pointers with the same loop. A pointer must not be null, as it is dereferenced
// unchecked.
const v2::Row& rowOf(const v2::Row& row) { return row; }
const v2::Row& rowOf(const v2::Row* row) { return *row; }

// `rows` stand for the screen's included rows, `viewportStart` for its viewport start.
template <class Rows>
Import::Screen importedScreen(const v2::Screen& screen, const Rows& rows, std::int64_t viewportStart,
    std::optional<std::int64_t> displayViewportStart, const Import::Style& defaultStyle, const Styles& styles,
    const Hyperlinks& hyperlinks)
{
    // Rows and cells are reserved up front from the known counts, which spares regrowth on long
    // scrollback. The reference taken from emplace_back is used just within its own turn of the
    // loop, before the next row is added.
    std::vector<Import::Row> imported;
    imported.reserve(static_cast<std::size_t>(rows.size()));
    for (const auto& entry : rows) {
        const v2::Row& row = rowOf(entry);
        Import::Row& out = imported.emplace_back();
        out.wrappedToNext = row.wrapped_to_next();
        out.cells.reserve(static_cast<std::size_t>(row.cells_size()));
        for (const v2::Cell& cell : row.cells()) {
            // Cells carry ids rather than styles and links. An id absent from the style table
            // falls back to the default style, and one absent from the hyperlink table gives a
            // cell without a link, so a cell with no hyperlink set needs no special case.
            const auto style = styles.find(cell.style_id());
            const auto link = hyperlinks.find(cell.hyperlink_id());
            out.cells.push_back({cell.column(), cell.grapheme(), cell.width(),
                style == styles.end() ? defaultStyle : style->second,
                link == hyperlinks.end() ? std::nullopt : std::optional<std::string>(link->second)});
        }
    }
    // The presence test matters: reading an absent protobuf submessage gives a default instance,
    // which would import as a real saved cursor at 0, 0.
    std::optional<Import::Cursor> savedCursor;
    if (screen.has_saved_cursor())
        savedCursor = importedCursor(screen.saved_cursor());
    // Rows and viewport start come from the parameters, while cursor, margins and tab stops come
    // from the screen message. The margins are passed by position as top, bottom, left, right, so
    // their order must match the constructor.
    return Import::Screen(std::move(imported), viewportStart, displayViewportStart, importedCursor(screen.cursor()),
        savedCursor, screen.scroll_margin_top(), screen.scroll_margin_bottom(), screen.scroll_margin_left(),
        screen.scroll_margin_right(), std::vector<std::int64_t>(screen.tab_stops().begin(), screen.tab_stops().end()));
}

// Unlisted values turn mouse tracking off instead of failing.
Import::Modes::MouseTracking importedMouseTracking(v2::MouseTracking tracking)
{
    using M = Import::Modes::MouseTracking;
    switch (tracking) {
    case v2::MOUSE_TRACKING_X10: return M::x10;
    case v2::MOUSE_TRACKING_VT200: return M::vt200;
    case v2::MOUSE_TRACKING_BUTTON_EVENT: return M::buttonEvent;
    case v2::MOUSE_TRACKING_ANY_EVENT: return M::anyEvent;
    default: return M::none;
    }
}

// Unlisted values select the engine's default encoding; the choice is independent of whether
// tracking is on.
Import::Modes::MouseEncoding importedMouseEncoding(v2::MouseEncoding encoding)
{
    using M = Import::Modes::MouseEncoding;
    switch (encoding) {
    case v2::MOUSE_ENCODING_UTF8: return M::utf8;
    case v2::MOUSE_ENCODING_SGR: return M::sgr;
    case v2::MOUSE_ENCODING_SGR_PIXELS: return M::sgrPixels;
    default: return M::defaultEncoding;
    }
}

// The flags belong to the kitty encoding alone. For the other kinds they are replaced by 0, so a
// leftover value in the message does not reach the engine.
Import::Modes::KeyboardEncoding importedKeyboardEncoding(v2::KeyboardEncoding encoding, std::uint32_t flags)
{
    using K = Import::Modes::KeyboardEncoding::Kind;
    switch (encoding) {
    case v2::KEYBOARD_ENCODING_KITTY: return {K::kitty, flags};
    case v2::KEYBOARD_ENCODING_CSI_U: return {K::csiU, 0};
    default: return {K::xterm, 0};
    }
}

// The switches are copied one to one; the three enum-valued modes go through the helpers above,
// which supply a fallback for unlisted values.
Import::Modes importedModes(const v2::Modes& modes)
{
    Import::Modes result;
    result.applicationCursor = modes.application_cursor_keys();
    result.applicationKeypad = modes.application_keypad();
    result.bracketedPaste = modes.bracketed_paste();
    result.focusTracking = modes.focus_tracking();
    result.origin = modes.origin();
    result.insert = modes.insert();
    result.autoWrap = modes.auto_wrap();
    result.reverseWraparound = modes.reverse_wraparound();
    result.newline = modes.newline();
    result.leftRightMargin = modes.left_right_margin();
    result.reverseVideo = modes.reverse_video();
    result.alternateScroll = modes.alternate_scroll();
    result.mouseTracking = importedMouseTracking(modes.mouse_tracking());
    result.mouseEncoding = importedMouseEncoding(modes.mouse_encoding());
    result.keyboardEncoding = importedKeyboardEncoding(modes.keyboard_encoding(), modes.keyboard_flags());
    return result;
}

// The OSC 8 parameter form the engine keeps: "id=<explicit id>" or nothing, ";", the URI.
std::string hyperlinkText(const v2::Hyperlink& link)
{
    // The semicolon is written even without an id, since it separates the parameters from the URI.
    // Id "7" with URI "x" gives "id=7;x", and no id gives ";x".
    std::string text = link.explicit_id().empty() ? std::string() : "id=" + link.explicit_id();
    return text + ";" + link.uri();
}

// The state, with its primary included rows, viewport start and tables standing in from elsewhere.
template <class PrimaryRows, class StyleList, class HyperlinkList>
Import importedFrom(const v2::State& state, const PrimaryRows& primaryRows, std::int64_t primaryViewportStart,
    std::optional<std::int64_t> primaryDisplayViewportStart, const StyleList& styleList, const HyperlinkList& hyperlinkList,
    const KelvoTerminalPalette& displayPalette)
{
    // Used twice: as the fallback for cells whose style id is unknown, and as the import's own
    // default style.
    Import::Style defaultStyle;
    defaultStyle.foregroundRGB = displayPalette.foreground.packedRGB();
    defaultStyle.backgroundRGB = displayPalette.background.packedRGB();
    defaultStyle.underlineRGB = displayPalette.foreground.packedRGB();

    // Resolving each style once here saves doing it per cell. emplace keeps the first entry if an
    // id occurs twice. The server palette is the state's even when the style list comes from a
    // window.
    Styles styles;
    for (const v2::Style& style : styleList)
        styles.emplace(style.id(), importedStyle(style, state.palette(), displayPalette));
    Hyperlinks hyperlinks;
    for (const v2::Hyperlink& link : hyperlinkList)
        hyperlinks.emplace(link.id(), hyperlinkText(link));

    Import result;
    result.columns = state.cols();
    result.rows = state.rows();
    // The primary screen message still supplies cursor, margins and tab stops, although its rows
    // and viewport start may be replaced by the arguments.
    result.primary = importedScreen(state.primary(), primaryRows, primaryViewportStart, primaryDisplayViewportStart,
        defaultStyle, styles, hyperlinks);
    // The alternate screen is read from the state in both overloads and gets no separate display
    // start.
    const v2::Screen& alternate = state.alternate();
    result.alternate = importedScreen(alternate, alternate.included_rows(), alternate.viewport_start(), std::nullopt,
        defaultStyle, styles, hyperlinks);
    // Any value other than the alternate kind selects the primary screen.
    result.activeScreen = state.active_screen() == v2::SCREEN_KIND_ALTERNATE ? Import::ActiveScreen::alternate
                                                                             : Import::ActiveScreen::primary;
    result.modes = importedModes(state.modes());
    result.title = state.title();
    result.defaultStyle = defaultStyle;
    return result;
}

} // namespace

// Takes everything from one message, so rows, viewport start and tables belong together without
// further checks.
tervex::TerminalStateImport importedState(const terminal::v2::State& state,
    std::optional<std::int64_t> primaryDisplayViewportStart, const KelvoTerminalPalette& displayPalette)
{
    const v2::Screen& primary = state.primary();
    return importedFrom(state, primary.included_rows(), primary.viewport_start(), primaryDisplayViewportStart,
        state.styles(), state.hyperlinks(), displayPalette);
}

// window.state must be set, as it is dereferenced unchecked. It still provides the size, alternate
// screen, modes, title and server palette.
tervex::TerminalStateImport importedState(const KelvoTerminalReplicaWindow& window, const KelvoTerminalPalette& displayPalette)
{
    return importedFrom(*window.state, window.rows, window.viewportStart, window.displayViewportStart, window.styles,
        window.hyperlinks, displayPalette);
}

} // namespace kelvo::KelvoTerminalStateRenderer
