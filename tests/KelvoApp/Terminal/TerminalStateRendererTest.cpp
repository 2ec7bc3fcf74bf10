/*
 * Checks how a terminal state message from the server becomes the import structure of the terminal
 * engine, using the colours of a theme. Each test starts from test::validState(), changes the part
 * under test, calls importedState() with an optional display position and in some cases a palette,
 * and compares the resulting fields. Values that the message format allows but the renderer does
 * not know are included, to fix what they fall back to. The last test passes a rendered state to
 * the real engine.
 */
#include <KelvoApp/Terminal/KelvoTerminalStateRenderer.h>

#include <Tervex/Terminal/Terminal.h>

#include "KelvoProtocol/TerminalStateV2Builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kelvo {
namespace {

namespace v2 = terminal::v2;
using Import = tervex::TerminalStateImport;
using Theme = KelvoTerminalColorTheme;

// A state whose style 1 is the given style, named by the first cell of the viewport's first row.
v2::State stateWithStyle(const v2::Style& style)
{
    // Starting from a complete state means that just the style differs from one case to the next.
    v2::State state = test::validState();
    *state.mutable_styles(0) = style;
    // The assignment above replaced the whole entry, its id included. Without putting 1 back, the
    // first cell would no longer find this style and would read as the default.
    state.mutable_styles(0)->set_id(1);
    return state;
}

Import::Style styleOfStyleOne(const v2::State& state, const KelvoTerminalPalette& palette)
{
    // No display position is given, as it has no bearing on styles. The at() calls throw on a
    // missing row or cell instead of reading past the end.
    const Import imported = KelvoTerminalStateRenderer::importedState(state, std::nullopt, palette);
    // validState's rows begin with "$" in style 1.
    return imported.primary.rows.at(0).cells.at(0).style;
}

TEST(TerminalStateRendererTest, ColoursResolveAgainstTheThemeOrTheServerPalette)
{
    struct Case {
        const char* name;
        std::function<void(v2::Color&)> set;
        // Expected foreground under a theme, given its palette and the server's entry.
        std::function<std::uint32_t(const KelvoTerminalPalette&, std::uint32_t server16)> expected;
    };
    // An unset colour and a default colour, whether flagged true or false, mean the theme's own
    // foreground. Indexes 0 to 15 come from the theme and 16 is taken from the server's palette,
    // so the pair 15 and 16 tests the border. An RGB value passes through unchanged.
    const std::vector<Case> cases{
        {"unset", [](v2::Color&) {}, [](const KelvoTerminalPalette& p, std::uint32_t) { return p.foreground.packedRGB(); }},
        {"default true", [](v2::Color& c) { c.set_default_color(true); },
            [](const KelvoTerminalPalette& p, std::uint32_t) { return p.foreground.packedRGB(); }},
        {"default false", [](v2::Color& c) { c.set_default_color(false); },
            [](const KelvoTerminalPalette& p, std::uint32_t) { return p.foreground.packedRGB(); }},
        {"palette 0", [](v2::Color& c) { c.set_palette_index(0); },
            [](const KelvoTerminalPalette& p, std::uint32_t) { return p.ansi[0].packedRGB(); }},
        {"palette 15", [](v2::Color& c) { c.set_palette_index(15); },
            [](const KelvoTerminalPalette& p, std::uint32_t) { return p.ansi[15].packedRGB(); }},
        {"palette 16", [](v2::Color& c) { c.set_palette_index(16); },
            [](const KelvoTerminalPalette&, std::uint32_t server16) { return server16; }},
        {"rgb", [](v2::Color& c) { c.set_rgb(0x123456); }, [](const KelvoTerminalPalette&, std::uint32_t) { return 0x123456u; }},
    };
    // Three themes are tried so that a colour fixed in the renderer could not match by chance.
    for (const Theme theme : {Theme(Theme::kelvo), Theme(Theme::light), Theme(Theme::dracula)}) {
        const KelvoTerminalPalette palette = theme.palette();
        for (const Case& c : cases) {
            v2::Style style;
            // The mutable accessors create the colour message even when the case sets nothing in
            // it, so "unset" here means a colour that is present but empty.
            c.set(*style.mutable_foreground());
            c.set(*style.mutable_underline_color());
            c.set(*style.mutable_background());
            v2::State state = stateWithStyle(style);
            // A value of its own for entry 16 lets the test tell the server's palette from the
            // theme's colours.
            state.mutable_palette()->set_indexed_rgb(16, 0xABCDEF);
            const Import::Style imported = styleOfStyleOne(state, palette);
            SCOPED_TRACE(std::string(theme.rawValue()) + ": " + c.name);
            EXPECT_EQ(imported.foregroundRGB, c.expected(palette, 0xABCDEF));
            EXPECT_EQ(imported.underlineRGB, c.expected(palette, 0xABCDEF));
            // The expectation functions answer with the foreground for a default colour, which is
            // wrong for a background, so that case is sorted out here. Presence is asked for and
            // not the value, because palette index 0 is a real choice.
            const bool followsDefault = !style.background().has_palette_index() && !style.background().has_rgb();
            EXPECT_EQ(imported.backgroundRGB,
                followsDefault ? palette.background.packedRGB() : c.expected(palette, 0xABCDEF));
        }
    }
}

TEST(TerminalStateRendererTest, DefaultStyleAndUnknownIDsUseTheDisplayColours)
{
    const KelvoTerminalPalette palette = Theme(Theme::solarizedDark).palette();
    v2::State state = test::validState();
    // A cell naming a style and a link that the tables lack reads as the defaults.
    v2::Row& row = *state.mutable_primary()->mutable_included_rows(0);
    // No table entry has the id 77. The cell must then read as default style without a link, and
    // the import must neither fail nor pick another entry.
    row.mutable_cells(0)->set_style_id(77);
    row.mutable_cells(0)->set_hyperlink_id(77);
    const Import imported = KelvoTerminalStateRenderer::importedState(state, std::nullopt, palette);

    // The remaining fields keep the defaults of the import type, so the comparison also requires
    // that bold, blink and the like are off. The default underline takes the foreground colour.
    Import::Style expected;
    expected.foregroundRGB = palette.foreground.packedRGB();
    expected.backgroundRGB = palette.background.packedRGB();
    expected.underlineRGB = palette.foreground.packedRGB();
    EXPECT_EQ(imported.defaultStyle, expected);
    // "中" at column 2 has style 0 and link 1.
    const auto& cells = imported.primary.rows.at(0).cells;
    EXPECT_EQ(cells.at(0).style, expected);
    EXPECT_EQ(cells.at(0).hyperlink, std::nullopt);
    // The cell names style 0 and still equals the default, so 0 works as "no style" and needs no
    // entry in the table.
    EXPECT_EQ(cells.at(1).style, expected);
    // Cells are listed one after another and carry their own column, so the position in the list,
    // 1 here, need not equal the column.
    EXPECT_EQ(cells.at(1).column, 2);
    EXPECT_EQ(cells.at(1).width, 2);
    EXPECT_EQ(cells.at(1).grapheme, "\xE4\xB8\xAD");
}

TEST(TerminalStateRendererTest, OnlyThemeColoursChangeWithTheTheme)
{
    // One colour from each source: a fixed RGB value, an entry of the server's palette and one of
    // the theme's sixteen. Only the last may differ as the loop goes through the themes.
    v2::Style style;
    style.mutable_foreground()->set_rgb(0x010203);
    style.mutable_background()->set_palette_index(200);
    style.mutable_underline_color()->set_palette_index(3);
    const v2::State state = stateWithStyle(style);
    for (const Theme theme : Theme::allCases()) {
        const KelvoTerminalPalette palette = theme.palette();
        const Import::Style imported = styleOfStyleOne(state, palette);
        EXPECT_EQ(imported.foregroundRGB, 0x010203u) << theme.rawValue();
        // Index 200 lies above the theme's range, so it is compared with the server's own entry,
        // whatever that holds.
        EXPECT_EQ(imported.backgroundRGB, state.palette().indexed_rgb(200)) << theme.rawValue();
        EXPECT_EQ(imported.underlineRGB, palette.ansi[3].packedRGB()) << theme.rawValue();
    }
}

TEST(TerminalStateRendererTest, StyleFlagsAndUnderlines)
{
    struct Case {
        v2::Intensity intensity;
        v2::Blink blink;
        int underline;
        bool bold, faint, blinks;
        tervex::UnderlineStyle expected;
    };
    using U = tervex::UnderlineStyle;
    // Slow and rapid blinking become the same flag. The unknown intensity 9 is neither bold nor
    // faint, and the unknown underline 42 draws none.
    const std::vector<Case> cases{
        {v2::INTENSITY_NORMAL, v2::BLINK_NONE, v2::UNDERLINE_NONE, false, false, false, U::none},
        {v2::INTENSITY_BOLD, v2::BLINK_SLOW, v2::UNDERLINE_SINGLE, true, false, true, U::single},
        {v2::INTENSITY_FAINT, v2::BLINK_RAPID, v2::UNDERLINE_DOUBLE, false, true, true, U::double_},
        {v2::Intensity(9), v2::BLINK_NONE, v2::UNDERLINE_CURLY, false, false, false, U::curly},
        {v2::INTENSITY_NORMAL, v2::BLINK_NONE, v2::UNDERLINE_DOTTED, false, false, false, U::dotted},
        {v2::INTENSITY_NORMAL, v2::BLINK_NONE, v2::UNDERLINE_DASHED, false, false, false, U::dashed},
        {v2::INTENSITY_NORMAL, v2::BLINK_NONE, 42, false, false, false, U::none},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        v2::Style style;
        style.set_intensity(c.intensity);
        style.set_blink(c.blink);
        style.set_underline(v2::Underline(c.underline));
        // The remainders give these four flags different patterns over the seven cases: italic is
        // on in 0, 2, 4 and 6, reverse in 0, 3 and 6, invisible in 1, 3 and 5, strikethrough in 1
        // and 4. Two flags swapped by the renderer would therefore fail in at least one case.
        style.set_italic(i % 2 == 0);
        style.set_reverse(i % 3 == 0);
        style.set_invisible(i % 2 == 1);
        style.set_strikethrough(i % 3 == 1);
        style.set_overline(true);
        const Import::Style imported = styleOfStyleOne(stateWithStyle(style), Theme(Theme::kelvo).palette());
        SCOPED_TRACE(i);
        EXPECT_EQ(imported.bold, c.bold);
        EXPECT_EQ(imported.faint, c.faint);
        EXPECT_EQ(imported.blink, c.blinks);
        EXPECT_EQ(imported.underline, c.expected);
        EXPECT_EQ(imported.italic, style.italic());
        EXPECT_EQ(imported.reverse, style.reverse());
        EXPECT_EQ(imported.invisible, style.invisible());
        EXPECT_EQ(imported.strikethrough, style.strikethrough());
    }
}

TEST(TerminalStateRendererTest, ModesMapCaseByCase)
{
    using M = Import::Modes;
    using K = M::KeyboardEncoding::Kind;
    // The message side is held as plain int so that a case can carry numbers that the enums do not
    // name.
    struct Case {
        int tracking;
        M::MouseTracking expectedTracking;
        int encoding;
        M::MouseEncoding expectedEncoding;
        int keyboard;
        std::uint32_t flags;
        K expectedKeyboard;
        std::uint32_t expectedFlags;
    };
    // Keyboard flags survive for kitty alone: 5 stays 5, while xterm with 3 and CSI u with 7 come
    // out as 0. The unknown numbers 17, 9 and 11 fall back to xterm, the default mouse encoding
    // and no tracking.
    const std::vector<Case> cases{
        {v2::MOUSE_TRACKING_NONE, M::MouseTracking::none, v2::MOUSE_ENCODING_DEFAULT, M::MouseEncoding::defaultEncoding,
            v2::KEYBOARD_ENCODING_XTERM, 3, K::xterm, 0},
        {v2::MOUSE_TRACKING_X10, M::MouseTracking::x10, v2::MOUSE_ENCODING_UTF8, M::MouseEncoding::utf8,
            v2::KEYBOARD_ENCODING_KITTY, 5, K::kitty, 5},
        {v2::MOUSE_TRACKING_VT200, M::MouseTracking::vt200, v2::MOUSE_ENCODING_SGR, M::MouseEncoding::sgr,
            v2::KEYBOARD_ENCODING_CSI_U, 7, K::csiU, 0},
        {v2::MOUSE_TRACKING_BUTTON_EVENT, M::MouseTracking::buttonEvent, v2::MOUSE_ENCODING_SGR_PIXELS,
            M::MouseEncoding::sgrPixels, 17, 1, K::xterm, 0},
        {v2::MOUSE_TRACKING_ANY_EVENT, M::MouseTracking::anyEvent, 9, M::MouseEncoding::defaultEncoding,
            v2::KEYBOARD_ENCODING_KITTY, 0, K::kitty, 0},
        {11, M::MouseTracking::none, v2::MOUSE_ENCODING_DEFAULT, M::MouseEncoding::defaultEncoding,
            v2::KEYBOARD_ENCODING_XTERM, 0, K::xterm, 0},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        v2::State state = test::validState();
        v2::Modes& modes = *state.mutable_modes();
        modes.set_mouse_tracking(v2::MouseTracking(c.tracking));
        modes.set_mouse_encoding(v2::MouseEncoding(c.encoding));
        modes.set_keyboard_encoding(v2::KeyboardEncoding(c.keyboard));
        modes.set_keyboard_flags(c.flags);
        const M imported = KelvoTerminalStateRenderer::importedState(state, std::nullopt).modes;
        SCOPED_TRACE(i);
        EXPECT_EQ(imported.mouseTracking, c.expectedTracking);
        EXPECT_EQ(imported.mouseEncoding, c.expectedEncoding);
        EXPECT_EQ(imported.keyboardEncoding.kind, c.expectedKeyboard);
        EXPECT_EQ(imported.keyboardEncoding.flags, c.expectedFlags);
    }

    // Each flag is carried on its own, including the two whose import default is on.
    const std::vector<std::pair<void (v2::Modes::*)(bool), bool M::*>> flags{
        {&v2::Modes::set_application_cursor_keys, &M::applicationCursor},
        {&v2::Modes::set_application_keypad, &M::applicationKeypad}, {&v2::Modes::set_bracketed_paste, &M::bracketedPaste},
        {&v2::Modes::set_focus_tracking, &M::focusTracking}, {&v2::Modes::set_origin, &M::origin},
        {&v2::Modes::set_insert, &M::insert}, {&v2::Modes::set_auto_wrap, &M::autoWrap},
        {&v2::Modes::set_reverse_wraparound, &M::reverseWraparound}, {&v2::Modes::set_newline, &M::newline},
        {&v2::Modes::set_left_right_margin, &M::leftRightMargin}, {&v2::Modes::set_reverse_video, &M::reverseVideo},
        {&v2::Modes::set_alternate_scroll, &M::alternateScroll}};
    for (std::size_t i = 0; i < flags.size(); ++i) {
        v2::State state = test::validState();
        // Clearing turns all the flags off first, so exactly one is on afterwards, whatever
        // validState() had set.
        state.mutable_modes()->Clear();
        (state.mutable_modes()->*flags[i].first)(true);
        const M imported = KelvoTerminalStateRenderer::importedState(state, std::nullopt).modes;
        // Each of the twelve flags is checked against each one set, 144 comparisons in all. A
        // setter wired to the wrong field then fails twice: its own field is off and another is
        // on.
        for (std::size_t j = 0; j < flags.size(); ++j)
            EXPECT_EQ(imported.*flags[j].second, i == j) << i << " " << j;
    }
}

TEST(TerminalStateRendererTest, ScreensCursorsAndActiveScreen)
{
    // Four rows of history and three on screen make seven primary rows, with the live viewport
    // starting at row 4. The checks below rest on these numbers.
    v2::State state = test::validState({.rows = 3, .cols = 20, .historyRows = 4});
    v2::Screen& primary = *state.mutable_primary();
    primary.set_scroll_margin_top(1);
    primary.set_scroll_margin_bottom(3);
    primary.set_scroll_margin_left(2);
    primary.set_scroll_margin_right(20);
    // The list is emptied first because adding appends, and the check expects exactly 3 and 11.
    primary.clear_tab_stops();
    primary.add_tab_stops(3);
    primary.add_tab_stops(11);
    primary.mutable_cursor()->set_shape(v2::CURSOR_SHAPE_UNSPECIFIED);
    // A saved cursor at 0, 0 is still a saved cursor. The renderer has to go by presence and not
    // by non-zero coordinates, or it would be lost.
    primary.mutable_saved_cursor()->set_x(0);
    primary.mutable_saved_cursor()->set_y(0);
    primary.mutable_saved_cursor()->set_shape(v2::CURSOR_SHAPE_BAR);
    // The opposite case: an absent saved cursor must stay absent and not become one at the origin.
    state.mutable_alternate()->clear_saved_cursor();
    state.mutable_alternate()->mutable_cursor()->set_shape(v2::CURSOR_SHAPE_UNDERLINE);
    state.mutable_alternate()->mutable_cursor()->set_visible(false);
    state.mutable_primary()->mutable_included_rows(0)->set_wrapped_to_next(true);

    struct Case {
        v2::ScreenKind kind;
        Import::ActiveScreen expected;
    };
    // The unspecified kind and the unknown number 7 both select the primary screen; just the
    // explicit alternate kind selects the other.
    for (const Case c : {Case{v2::SCREEN_KIND_UNSPECIFIED, Import::ActiveScreen::primary},
             Case{v2::SCREEN_KIND_PRIMARY, Import::ActiveScreen::primary},
             Case{v2::SCREEN_KIND_ALTERNATE, Import::ActiveScreen::alternate},
             Case{v2::ScreenKind(7), Import::ActiveScreen::primary}}) {
        state.set_active_screen(c.kind);
        EXPECT_EQ(KelvoTerminalStateRenderer::importedState(state, 2).activeScreen, c.expected) << c.kind;
    }

    // The display position 2 lies two rows above the live viewport at 4, as if the user had
    // scrolled back. It must change displayViewportStart and leave viewportStart alone.
    const Import imported = KelvoTerminalStateRenderer::importedState(state, 2);
    EXPECT_EQ(imported.columns, 20);
    EXPECT_EQ(imported.rows, 3);
    EXPECT_EQ(imported.title, "shell");
    EXPECT_EQ(imported.primary.rows.size(), 7u);
    EXPECT_TRUE(imported.primary.rows[0].wrappedToNext);
    EXPECT_EQ(imported.primary.viewportStart, 4);
    EXPECT_EQ(imported.primary.displayViewportStart, 2);
    EXPECT_EQ(imported.primary.marginTop, 1);
    EXPECT_EQ(imported.primary.marginBottom, 3);
    EXPECT_EQ(imported.primary.marginLeft, 2);
    EXPECT_EQ(imported.primary.marginRight, 20);
    EXPECT_EQ(imported.primary.tabStops, (std::vector<std::int64_t>{3, 11}));
    // The shape was left unspecified above, and a block is what it falls back to.
    EXPECT_EQ(imported.primary.cursor.shape, Import::CursorShape::block);
    EXPECT_EQ(imported.primary.cursor.x, 3);
    EXPECT_EQ(imported.primary.cursor.y, 2);
    EXPECT_TRUE(imported.primary.cursor.visible);
    // An ASSERT, because the lines after it dereference the saved cursor.
    ASSERT_TRUE(imported.primary.savedCursor);
    EXPECT_EQ(imported.primary.savedCursor->x, 0);
    EXPECT_EQ(imported.primary.savedCursor->y, 0);
    EXPECT_EQ(imported.primary.savedCursor->shape, Import::CursorShape::bar);
    // The alternate screen never takes a display position of its own.
    EXPECT_EQ(imported.alternate.rows.size(), 3u);
    EXPECT_EQ(imported.alternate.displayViewportStart, imported.alternate.viewportStart);
    EXPECT_FALSE(imported.alternate.savedCursor);
    EXPECT_EQ(imported.alternate.cursor.shape, Import::CursorShape::underline);
    EXPECT_FALSE(imported.alternate.cursor.visible);
    // Without a display position the primary screen shows its live viewport.
    EXPECT_EQ(KelvoTerminalStateRenderer::importedState(state, std::nullopt).primary.displayViewportStart, 4);
}

TEST(TerminalStateRendererTest, HyperlinkTexts)
{
    struct Case {
        std::string explicitID;
        std::string uri;
        std::string expected;
    };
    // The text is a parameter part, a semicolon and the address. An empty id leaves the first part
    // empty but keeps the semicolon, so the first semicolon is the separator and the one inside
    // "a;b" belongs to the address.
    for (const Case& c : {Case{"link", "https://example.com/", "id=link;https://example.com/"},
             Case{"", "https://example.com/a;b", ";https://example.com/a;b"}}) {
        v2::State state = test::validState();
        state.mutable_hyperlinks(0)->set_explicit_id(c.explicitID);
        state.mutable_hyperlinks(0)->set_uri(c.uri);
        const Import imported = KelvoTerminalStateRenderer::importedState(state, std::nullopt);
        // The wide cell and the combining cell both name link 1; "$" names none.
        const auto& cells = imported.primary.rows.at(0).cells;
        EXPECT_EQ(cells.at(0).hyperlink, std::nullopt);
        EXPECT_EQ(cells.at(1).hyperlink, c.expected);
        EXPECT_EQ(cells.at(2).hyperlink, c.expected);
        // Both screens look links up in the same table, so the change made to entry 0 must show on
        // the alternate screen too.
        EXPECT_EQ(imported.alternate.rows.at(0).cells.at(1).hyperlink, c.expected);
    }
}

// The engine takes the rendered state whole, links and all.
TEST(TerminalStateRendererTest, TheEngineImportsTheRenderedState)
{
    const v2::State state = test::validState({.rows = 3, .cols = 20, .historyRows = 5});
    tervex::Terminal terminal(nullptr);
    // Field comparisons cannot show whether the engine accepts the parts together. Here a state
    // with history, both screens and a display position within the history goes through its
    // import, and a refusal by exception would fail the test.
    EXPECT_NO_THROW(terminal.importState(KelvoTerminalStateRenderer::importedState(state, 1)));
    EXPECT_EQ(terminal.cols, 20);
    EXPECT_EQ(terminal.rows, 3);
}

} // namespace
} // namespace kelvo
