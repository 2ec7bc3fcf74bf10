/*
 * Decides whether a terminal state, a history page or a history request keeps its rules, returning
 * silently when it does and throwing at the first broken one. Scalar and size checks come first,
 * then the style and hyperlink tables, then the rows with their cells, which look up IDs in those
 * tables. A state sends both screens through the same path with one cell total, and each screen's
 * cursors follow its rows because they are located through them. Later steps rely on what earlier
 * ones established, so the order matters for more than which error is reported.
 */
#include <KelvoProtocol/KelvoTerminalStateV2Validator.h>

#include <KelvoProtocol/KelvoMessageEquality.h>
#include <KelvoProtocol/KelvoTerminalStateV2Checks.h>
#include <KelvoProtocol/KelvoTerminalStateV2Limits.h>

#include <iterator>

namespace kelvo::KelvoTerminalStateV2Validator {

namespace v2 = terminal::v2;
namespace limits = KelvoTerminalStateV2Limits;
using Checks = KelvoTerminalStateV2Checks;
using Rows = google::protobuf::RepeatedPtrField<v2::Row>;

namespace {

// Equal anchors pass, so a range of a single row, whose start and end coincide, is accepted.
bool notAfter(const v2::Anchor& a, const v2::Anchor& b)
{
    return Checks::compare(a, b) <= 0;
}

// The link from one row to the next: a soft wrap continues the same logical line exactly
// cols cells further on, a hard break moves to a later line at any offset.
void validateRowLink(const v2::Row& row, const v2::Row& next, std::uint32_t cols)
{
    Checks::require(next.has_start(), "next row anchor is missing");
    const v2::Anchor& start = row.start();
    const v2::Anchor& nextStart = next.start();
    if (row.wrapped_to_next()) {
        Checks::require(nextStart.logical_line_id() == start.logical_line_id(), "wrapped rows changed logical line ID");
        const std::uint64_t offset = std::uint64_t{start.cell_offset()} + cols;
        Checks::require(offset <= UINT32_MAX && nextStart.cell_offset() == offset, "wrapped row offset is invalid");
    } else {
        // Line IDs may skip values: 7 can be followed by 9.
        Checks::require(start.logical_line_id() < nextStart.logical_line_id(), "hard break did not advance line ID");
    }
}

bool versionWithin(std::uint64_t version, std::uint64_t generation)
{
    // An unset version reads as 0 and fails; generation 5 admits versions 1 to 5.
    return version >= 1 && version <= generation;
}

// The rows of a history page; the first row's start is already tied to included_start.
void validateRows(Checks& checks, const Rows& rows, std::uint32_t cols, std::uint64_t generation,
    const Checks::Tables& tables, std::int64_t& cellCount)
{
    // Row anchors need no zero test here: the first equals the checked included_start, and each
    // link either keeps the line ID or raises it.
    for (int i = 0; i < rows.size(); ++i) {
        const v2::Row& row = rows[i];
        Checks::require(versionWithin(row.row_version(), generation), "row version is outside the state generation");
        if (i + 1 < rows.size()) {
            validateRowLink(row, rows[i + 1], cols);
        }
        checks.validateCells(row.cells(), cols, tables.styleIDs, tables.hyperlinkIDs, cellCount);
    }
}

void validateModes(const v2::Modes& modes)
{
    Checks::require(v2::MouseTracking_IsValid(modes.mouse_tracking()), "unknown mouse tracking enum");
    Checks::require(v2::MouseEncoding_IsValid(modes.mouse_encoding()), "unknown mouse encoding enum");
    // The keyboard encoding needs no IsValid call, as the default case rejects other values. With
    // kitty the flags may use the lowest five bits, so 31 passes and 32 fails.
    switch (modes.keyboard_encoding()) {
    case v2::KEYBOARD_ENCODING_XTERM:
    case v2::KEYBOARD_ENCODING_CSI_U:
        Checks::require(modes.keyboard_flags() == 0, "keyboard flags require kitty encoding");
        return;
    case v2::KEYBOARD_ENCODING_KITTY:
        Checks::require(modes.keyboard_flags() < 32, "unknown kitty keyboard flags");
        return;
    default:
        Checks::fail("unknown keyboard encoding enum");
    }
}

void validatePalette(const v2::Palette& palette)
{
    // The count must be exact, so a shorter or longer list fails before its colours are looked at;
    // these and the six named colours are all held to 24 bits.
    Checks::require(palette.indexed_rgb_size() == 256, "terminal palette must contain 256 indexed colors");
    constexpr std::uint32_t maxRGB = 0xFFFFFF;
    for (std::uint32_t rgb : palette.indexed_rgb()) {
        Checks::require(rgb <= maxRGB, "terminal palette RGB is out of range");
    }
    for (std::uint32_t rgb : {palette.foreground_rgb(), palette.background_rgb(), palette.cursor_fg_rgb(),
             palette.cursor_bg_rgb(), palette.selection_fg_rgb(), palette.selection_bg_rgb()}) {
        Checks::require(rgb <= maxRGB, "terminal palette RGB is out of range");
    }
}

void validateMarginsAndTabs(const v2::Screen& screen, std::uint32_t rows, std::uint32_t cols)
{
    // On 24 rows, top 0 with bottom 24 passes; top 0 with bottom 0, as unset fields read, fails
    // because the region would be empty.
    Checks::require(screen.scroll_margin_top() < screen.scroll_margin_bottom() && screen.scroll_margin_bottom() <= rows,
        "vertical scroll margins are invalid");
    Checks::require(screen.scroll_margin_left() < screen.scroll_margin_right() && screen.scroll_margin_right() <= cols,
        "horizontal scroll margins are invalid");
    // Distinct stops below cols cannot number more than cols, so a longer list is refused before
    // the walk. On 80 cols the stops 0, 8, 16 pass, while a repeated 8 or a stop at 80 fails.
    Checks::require(std::ssize(screen.tab_stops()) <= cols, "too many tab stops");
    for (int i = 0; i < screen.tab_stops_size(); ++i) {
        const std::uint32_t stop = screen.tab_stops(i);
        Checks::require(stop < cols, "tab stop is outside terminal cols");
        Checks::require(i == 0 || screen.tab_stops(i - 1) < stop, "tab stops are not strictly ordered");
    }
}

// Runs after the row walk, so the cursor's row exists and carries its start.
void validateCursor(const v2::Cursor& cursor, const v2::Screen& screen, const v2::State& state)
{
    Checks::require(cursor.x() < state.cols() && cursor.y() < state.rows(), "cursor is outside viewport");
    Checks::require(versionWithin(cursor.version(), state.generation()), "cursor version is outside state generation");
    Checks::require(cursor.shape() == v2::CURSOR_SHAPE_BLOCK || cursor.shape() == v2::CURSOR_SHAPE_UNDERLINE || cursor.shape() == v2::CURSOR_SHAPE_BAR,
        "cursor shape is invalid");
    Checks::require(cursor.has_anchor(), "cursor anchor is missing");
    const std::uint64_t rowIndex = std::uint64_t{screen.viewport_start()} + cursor.y();
    const v2::Anchor& rowStart = screen.included_rows(static_cast<int>(rowIndex)).start();
    Checks::require(cursor.anchor().logical_line_id() == rowStart.logical_line_id(), "cursor line ID is invalid");
    const std::uint64_t offset = std::uint64_t{rowStart.cell_offset()} + cursor.x();
    Checks::require(offset <= UINT32_MAX && cursor.anchor().cell_offset() == offset, "cursor cell offset is invalid");
}

void validateScreen(Checks& checks, const v2::Screen& screen, bool alternate, const v2::State& state,
    const Checks::Tables& tables, std::int64_t& cellCount)
{
    const Rows& rows = screen.included_rows();
    Checks::require(!rows.empty(), "terminal screen has no included rows");
    if (alternate) {
        Checks::require(screen.viewport_start() == 0 && static_cast<std::uint32_t>(rows.size()) == state.rows(),
            "alternate screen must contain exactly one viewport and no history");
    }
    // Added in 64 bits, so a huge viewport_start cannot wrap. With 24 rows and viewport_start 100,
    // at least 124 rows must be included; rows after the viewport are allowed on the primary
    // screen.
    Checks::require(
        std::int64_t{screen.viewport_start()} + state.rows() <= rows.size(), "terminal viewport is not fully included");
    validateMarginsAndTabs(screen, state.rows(), state.cols());

    Checks::require(screen.has_oldest_available(), "oldest available anchor is missing");
    Checks::require(screen.has_newest_available(), "newest available anchor is missing");
    Checks::require(screen.has_included_start(), "included start anchor is missing");
    Checks::require(screen.has_included_end(), "included end anchor is missing");
    const auto& oldest = Checks::validatedAnchor(screen.oldest_available(), "oldest available anchor");
    const auto& newest = Checks::validatedAnchor(screen.newest_available(), "newest available anchor");
    const auto& start = Checks::validatedAnchor(screen.included_start(), "included start anchor");
    const auto& end = Checks::validatedAnchor(screen.included_end(), "included end anchor");
    Checks::require(notAfter(oldest, start), "included rows start before available history");
    Checks::require(notAfter(start, end), "included row range is reversed");
    Checks::require(notAfter(end, newest), "included rows end after available history");

    const v2::Row& first = rows[0];
    const v2::Row& last = rows[rows.size() - 1];
    // Ties the announced range to the rows themselves. It also gives the walk below its starting
    // condition, that the first row has a start; validateRowLink then establishes the same for
    // each following row.
    Checks::require(first.has_start() && last.has_start() && messagesEqual(first.start(), start) && messagesEqual(last.start(), end),
        "included row boundary anchors do not match rows");

    for (int i = 0; i < rows.size(); ++i) {
        const v2::Row& row = rows[i];
        Checks::validatedAnchor(row.start(), "row anchor");
        Checks::require(
            versionWithin(row.row_version(), state.generation()), "row version is outside the state generation");
        // The last row has no successor to compare with, so its wrapped_to_next flag is not
        // examined.
        if (i + 1 < rows.size()) {
            validateRowLink(row, rows[i + 1], state.cols());
        }
        checks.validateCells(row.cells(), state.cols(), tables.styleIDs, tables.hyperlinkIDs, cellCount);
    }

    // A cursor is required on both screens, active or not. The saved cursor is optional, but when
    // present it must match the rows of this state just as the live one does, anchor and version
    // included.
    Checks::require(screen.has_cursor(), "cursor is missing");
    validateCursor(screen.cursor(), screen, state);
    if (screen.has_saved_cursor()) {
        validateCursor(screen.saved_cursor(), screen, state);
    }
}

} // namespace

void validate(const v2::State& state)
{
    Checks::require(state.schema_version() == limits::schemaVersion, "unsupported terminal state schema version");
    Checks::require(std::ssize(state.epoch()) == limits::epochBytes, "terminal state epoch must be 16 bytes");
    // With generation 0, versionWithin could accept no row or cursor version.
    Checks::require(state.generation() != 0, "terminal state generation must be nonzero");
    Checks::require(state.rows() >= 1 && state.rows() <= limits::maxDimension, "terminal rows are out of range");
    Checks::require(state.cols() >= 1 && state.cols() <= limits::maxDimension, "terminal cols are out of range");
    // The runtime's size of the encoding, unknown fields included, without encoding it.
    Checks::require(
        state.ByteSizeLong() <= std::size_t{limits::maxEncodedStateBytes}, "terminal state encoded size is too large");
    Checks::require(std::ssize(state.title()) <= limits::maxTitleBytes, "terminal title is too large");
    Checks::require(std::ssize(state.working_directory()) <= limits::maxWorkingDirectoryBytes,
        "terminal working directory is too large");
    Checks::require(
        state.active_screen() == v2::SCREEN_KIND_PRIMARY || state.active_screen() == v2::SCREEN_KIND_ALTERNATE,
        "active screen is invalid");
    Checks::require(state.has_modes(), "terminal modes are missing");
    validateModes(state.modes());
    Checks::require(state.has_palette(), "terminal palette is missing");
    validatePalette(state.palette());

    // Built once and used by both screens, so a cell of either may refer to any entry.
    const Checks::Tables tables = Checks::validatedTables(state.styles(), state.hyperlinks());

    Checks::require(state.has_primary(), "primary screen is missing");
    Checks::require(state.has_alternate(), "alternate screen is missing");
    // The two screens share the row limit: an alternate screen of 24 rows leaves at most 4072 for
    // the primary. Checking it here refuses an oversized state before any row is walked.
    Checks::require(std::int64_t{state.primary().included_rows_size()} + state.alternate().included_rows_size() <= limits::maxIncludedRows,
        "too many included terminal rows");
    // Shared by both calls, so that maxCells bounds the two screens together and a segmenter made
    // for the first serves the second.
    Checks checks;
    std::int64_t cellCount = 0;
    validateScreen(checks, state.primary(), false, state, tables, cellCount);
    validateScreen(checks, state.alternate(), true, state, tables, cellCount);
}

// Looks only at the request's own form; whether the epoch is current or the anchor still exists is
// not decided here. An unset row count reads as 0 and fails, while 1 to 512 pass.
void validate(const v2::HistoryPageRequest& request)
{
    Checks::require(std::ssize(request.epoch()) == limits::epochBytes, "history request epoch must be 16 bytes");
    Checks::require(request.has_before(), "history request anchor is missing");
    Checks::validatedAnchor(request.before(), "history request anchor");
    Checks::require(request.maximum_rows() >= 1 && request.maximum_rows() <= limits::maxHistoryPageRows,
        "history request row count is out of range");
}

void validate(const v2::HistoryPage& page)
{
    Checks::require(page.request_id() != 0, "history page request ID is zero");
    Checks::require(std::ssize(page.epoch()) == limits::epochBytes, "history page epoch must be 16 bytes");
    Checks::require(page.generation() != 0, "history page generation is zero");
    Checks::require(page.cols() >= 1 && page.cols() <= limits::maxDimension, "history page columns are out of range");
    Checks::require(page.ByteSizeLong() <= std::size_t{limits::maxEncodedHistoryPageBytes},
        "history page encoded size is too large");
    Checks::require(page.has_oldest_available(), "history oldest available anchor is missing");
    Checks::require(page.has_newest_available(), "history newest available anchor is missing");
    const auto& oldest = Checks::validatedAnchor(page.oldest_available(), "history oldest available anchor");
    const auto& newest = Checks::validatedAnchor(page.newest_available(), "history newest available anchor");
    Checks::require(notAfter(oldest, newest), "history available range is reversed");

    // A reset page and an empty page carry the available range and nothing else.
    const bool carriesOnlyRange = !page.has_included_start() && !page.has_included_end() && page.styles().empty() && page.hyperlinks().empty() && !page.more_before();
    // A reset page is done once its header and available range have passed. Its more_before must
    // be false, even when the available range is not empty.
    if (page.reset_required()) {
        Checks::require(page.included_rows().empty() && carriesOnlyRange, "history reset page contains page data");
        return;
    }
    Checks::require(page.included_rows_size() <= limits::maxHistoryPageRows, "history page contains too many rows");
    // An empty page has no included start to compare with the oldest anchor, so it leaves before
    // the continuation rule below. The return also guarantees that rows[0] exists.
    if (page.included_rows().empty()) {
        Checks::require(carriesOnlyRange, "empty history page contains range data");
        return;
    }

    Checks::require(page.has_included_start(), "history included start anchor is missing");
    Checks::require(page.has_included_end(), "history included end anchor is missing");
    const auto& start = Checks::validatedAnchor(page.included_start(), "history included start anchor");
    const auto& end = Checks::validatedAnchor(page.included_end(), "history included end anchor");
    Checks::require(notAfter(oldest, start) && notAfter(start, end) && notAfter(end, newest),
        "history included range is outside available rows");
    const Rows& rows = page.included_rows();
    // No has_start test is needed: an unset start reads as line ID 0, which cannot equal an anchor
    // that passed validatedAnchor.
    Checks::require(messagesEqual(rows[0].start(), start) && messagesEqual(rows[rows.size() - 1].start(), end),
        "history page boundary anchors do not match rows");
    Checks::require(
        page.more_before() == (Checks::compare(oldest, start) < 0), "history page continuation flag is inconsistent");

    // The tables come ahead of the rows, whose cells look up IDs in them. The cell total starts at
    // 0 here, so maxCells applies to each page separately.
    const Checks::Tables tables = Checks::validatedTables(page.styles(), page.hyperlinks());
    Checks checks;
    std::int64_t cellCount = 0;
    validateRows(checks, rows, page.cols(), page.generation(), tables, cellCount);
}

} // namespace kelvo::KelvoTerminalStateV2Validator
