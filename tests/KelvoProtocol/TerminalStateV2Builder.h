#pragma once

// Valid terminal states and history pages to mutate in tests: each rule is shown by one
// change to a fixture that otherwise passes.

#include <KelvoProtocol/KelvoTerminalStateV2ValidationError.h>
#include <KelvoProtocol/KelvoTerminalStateV2Validator.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include <google/protobuf/unknown_field_set.h>

#include "terminal_state_v2.pb.h"

namespace kelvo::test {

namespace v2 = terminal::v2;

inline v2::Anchor anchor(std::uint64_t line, std::uint32_t offset = 0)
{
    v2::Anchor result;
    result.set_logical_line_id(line);
    result.set_cell_offset(offset);
    return result;
}

inline v2::Cell cell(std::uint32_t column, std::string grapheme, std::uint32_t width = 1, std::uint32_t styleID = 0,
    std::uint64_t hyperlinkID = 0)
{
    v2::Cell result;
    result.set_column(column);
    result.set_grapheme(std::move(grapheme));
    result.set_width(width);
    result.set_style_id(styleID);
    result.set_hyperlink_id(hyperlinkID);
    return result;
}

inline v2::Style style(std::uint32_t id)
{
    v2::Style result;
    result.set_id(id);
    result.mutable_foreground()->set_palette_index(2);
    result.mutable_background()->set_rgb(0x102030);
    result.mutable_underline_color()->set_default_color(true);
    result.set_intensity(v2::INTENSITY_BOLD);
    result.set_underline(v2::UNDERLINE_CURLY);
    return result;
}

inline v2::Hyperlink hyperlink(std::uint64_t id, std::string uri = "https://example.com/")
{
    v2::Hyperlink result;
    result.set_id(id);
    result.set_uri(std::move(uri));
    result.set_explicit_id("link");
    return result;
}

inline std::string epoch()
{
    return std::string("0123456789abcdef");
}

// Rows in pairs: a row that wraps into the next, which ends its line with a hard break.
// Row i starts on line firstLine + i / 2 at offset (i % 2) * cols.
inline void addRows(google::protobuf::RepeatedPtrField<v2::Row>& rows, int count, std::uint64_t firstLine,
    std::uint32_t cols, std::uint64_t version)
{
    for (int i = 0; i < count; ++i) {
        v2::Row& row = *rows.Add();
        *row.mutable_start() = anchor(firstLine + i / 2, (i % 2) * cols);
        row.set_row_version(version);
        row.set_wrapped_to_next(i % 2 == 0);
        for (v2::Cell sample : {cell(0, "$", 1, 1), cell(2, "\xE4\xB8\xAD", 2, 0, 1), // wide CJK
                 cell(4, "e\xCC\x81", 1, 1, 1)}) { // e + acute
            if (sample.column() + sample.width() <= cols) {
                *row.add_cells() = std::move(sample);
            }
        }
    }
}

inline v2::Cursor cursor(const v2::Screen& screen, std::uint32_t x, std::uint32_t y, std::uint64_t version)
{
    v2::Cursor result;
    result.set_x(x);
    result.set_y(y);
    result.set_shape(v2::CURSOR_SHAPE_BLOCK);
    result.set_visible(true);
    result.set_version(version);
    const v2::Anchor& rowStart = screen.included_rows(screen.viewport_start() + y).start();
    *result.mutable_anchor() = anchor(rowStart.logical_line_id(), rowStart.cell_offset() + x);
    return result;
}

inline void fillScreen(v2::Screen& screen, int historyRows, std::uint64_t firstLine, std::uint32_t rows,
    std::uint32_t cols, std::uint64_t generation)
{
    addRows(*screen.mutable_included_rows(), historyRows + static_cast<int>(rows), firstLine, cols, generation - 1);
    const auto& included = screen.included_rows();
    screen.set_viewport_start(historyRows);
    *screen.mutable_oldest_available() = anchor(firstLine > 1 ? firstLine - 1 : 1);
    *screen.mutable_newest_available() = included[included.size() - 1].start();
    *screen.mutable_included_start() = included[0].start();
    *screen.mutable_included_end() = included[included.size() - 1].start();
    screen.set_scroll_margin_top(0);
    screen.set_scroll_margin_bottom(rows);
    screen.set_scroll_margin_left(0);
    screen.set_scroll_margin_right(cols);
    for (std::uint32_t stop = 0; stop < cols; stop += 8) {
        screen.add_tab_stops(stop);
    }
    *screen.mutable_cursor() = cursor(screen, std::min<std::uint32_t>(3, cols - 1), rows - 1, generation);
}

struct StateShape {
    std::uint32_t rows = 2;
    std::uint32_t cols = 80;
    int historyRows = 0; // primary rows above the viewport
};

// Primary lines start at 10 and the alternate screen's at 500; generation 5; one style and
// one hyperlink (both ID 1) that the cells use; the primary screen has a saved cursor.
inline v2::State validState(StateShape shape = {})
{
    constexpr std::uint64_t generation = 5;
    v2::State state;
    state.set_schema_version(2);
    state.set_epoch(epoch());
    state.set_generation(generation);
    state.set_rows(shape.rows);
    state.set_cols(shape.cols);
    state.set_active_screen(v2::SCREEN_KIND_PRIMARY);
    *state.add_styles() = style(1);
    *state.add_hyperlinks() = hyperlink(1);
    state.set_title("shell");
    state.set_working_directory("/home/user");

    v2::Modes& modes = *state.mutable_modes();
    modes.set_auto_wrap(true);
    modes.set_mouse_tracking(v2::MOUSE_TRACKING_NONE);
    modes.set_keyboard_encoding(v2::KEYBOARD_ENCODING_XTERM);

    v2::Palette& palette = *state.mutable_palette();
    for (std::uint32_t i = 0; i < 256; ++i) {
        palette.add_indexed_rgb(i * 0x010101);
    }
    palette.set_foreground_rgb(0xFFFFFF);
    palette.set_background_rgb(0x000000);
    palette.set_cursor_fg_rgb(0x000000);
    palette.set_cursor_bg_rgb(0xFFFFFF);
    palette.set_selection_fg_rgb(0x000000);
    palette.set_selection_bg_rgb(0x8080FF);

    v2::Screen& primary = *state.mutable_primary();
    fillScreen(primary, shape.historyRows, 10, shape.rows, shape.cols, generation);
    *primary.mutable_saved_cursor() = cursor(primary, 0, 0, generation - 1);
    fillScreen(*state.mutable_alternate(), 0, 500, shape.rows, shape.cols, generation);
    return state;
}

// Request 7, generation 5: rows (20, 0) wrapping into (20, cols), then (22, 0); available
// history (10, 0) to (50, 0), so more rows exist before the page.
inline v2::HistoryPage validHistoryPage(std::uint32_t cols = 80)
{
    v2::HistoryPage page;
    page.set_request_id(7);
    page.set_epoch(epoch());
    page.set_generation(5);
    page.set_cols(cols);
    addRows(*page.mutable_included_rows(), 2, 20, cols, 5);
    v2::Row& last = *page.add_included_rows();
    *last.mutable_start() = anchor(22);
    last.set_row_version(1);
    *last.add_cells() = cell(cols - 1, "~", 1, 1, 1);
    *page.mutable_oldest_available() = anchor(10);
    *page.mutable_newest_available() = anchor(50);
    *page.mutable_included_start() = anchor(20);
    *page.mutable_included_end() = anchor(22);
    *page.add_styles() = style(1);
    *page.add_hyperlinks() = hyperlink(1);
    page.set_more_before(true);
    return page;
}

// A valid page of `count` rows in the pattern of addRows, ending the available history.
inline v2::HistoryPage historyPageWithRows(int count, std::uint32_t cols = 80)
{
    v2::HistoryPage page = validHistoryPage(cols);
    page.clear_included_rows();
    addRows(*page.mutable_included_rows(), count, 20, cols, 5);
    *page.mutable_included_end() = page.included_rows(count - 1).start();
    *page.mutable_newest_available() = page.included_end();
    return page;
}

// The answer that tells the client to drop its history: the available range alone.
inline v2::HistoryPage resetHistoryPage()
{
    v2::HistoryPage page;
    page.set_request_id(7);
    page.set_epoch(epoch());
    page.set_generation(5);
    page.set_cols(80);
    *page.mutable_oldest_available() = anchor(10);
    *page.mutable_newest_available() = anchor(50);
    page.set_reset_required(true);
    return page;
}

inline v2::HistoryPageRequest validHistoryRequest()
{
    v2::HistoryPageRequest request;
    request.set_epoch(epoch());
    *request.mutable_before() = anchor(20);
    request.set_maximum_rows(100);
    return request;
}

// Grows a message to exactly `size` encoded bytes with an unknown length-delimited field,
// which no rule reads but the encoded size counts.
inline void padToEncodedSize(google::protobuf::Message& message, std::size_t size)
{
    auto* unknown = message.GetReflection()->MutableUnknownFields(&message);
    const int index = unknown->field_count();
    unknown->AddLengthDelimited(999, "");
    const std::size_t base = message.ByteSizeLong();
    std::size_t body = size - base;
    // The length prefix grows with the body; settle on the body that gives the size.
    for (int attempt = 0; attempt < 8 && message.ByteSizeLong() != size; ++attempt) {
        unknown->mutable_field(index)->mutable_length_delimited()->assign(body, 'p');
        body -= message.ByteSizeLong() - size;
    }
}

// The message of the first broken rule, or nothing when the value is valid.
template <typename Message>
std::optional<std::string> rejection(const Message& message)
{
    try {
        KelvoTerminalStateV2Validator::validate(message);
        return std::nullopt;
    } catch (const KelvoTerminalStateV2ValidationError& error) {
        return std::string(error.what());
    }
}

} // namespace kelvo::test
