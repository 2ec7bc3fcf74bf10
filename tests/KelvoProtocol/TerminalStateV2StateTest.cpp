// Whole-state validation: each case is one change to a valid state and the message of the
// first rule it breaks.

#include <gtest/gtest.h>

#include <KelvoProtocol/KelvoTerminalStateV2Limits.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "KelvoProtocol/TerminalStateV2Builder.h"

namespace kelvo::test {
namespace {

// Checks the validation of a whole terminal state: header fields, modes and palette, both screens,
// their rows and their cursors. A case changes a fresh valid state, and the single parameterised
// test compares the validator's answer with the expected message, or with nullopt for acceptance.
// Helpers keep dependent fields in step, so that a case reaches the rule it is about and is not
// stopped by an earlier one. Cases with two faults fix the order of the checks. Two separate tests
// cover decoded unknown fields and concurrent calls.
struct StateCase {
    const char* name;
    std::function<void(v2::State&)> mutate;
    // nullopt means that the state must be accepted. Otherwise the text has to match exactly.
    std::optional<std::string> expected;
};

// Lets googletest print the case name for a failing parameter instead of the bytes of the struct.
void PrintTo(const StateCase& testCase, std::ostream* out)
{
    *out << testCase.name;
}

// The mutable accessor creates the screen when it is absent. Calling this after clear_primary()
// would bring back an empty screen and spoil a case about a missing one.
v2::Screen& primary(v2::State& s)
{
    return *s.mutable_primary();
}
v2::Screen& alternate(v2::State& s)
{
    return *s.mutable_alternate();
}
// The index counts included rows, history first, so it is not a viewport row when the screen has
// history. It must be in range.
v2::Row& row(v2::Screen& screen, int index)
{
    return *screen.mutable_included_rows(index);
}

// After row starts change: the range anchors and cursors follow the rows again.
void followRows(v2::State& state, v2::Screen& screen)
{
    // The screen needs at least one row, since both the first and the last are read below.
    const auto& rows = screen.included_rows();
    *screen.mutable_included_start() = rows[0].start();
    *screen.mutable_included_end() = rows[rows.size() - 1].start();
    *screen.mutable_oldest_available() = rows[0].start();
    *screen.mutable_newest_available() = rows[rows.size() - 1].start();
    // Copied because the field is overwritten on the next line. Only x and y are carried over; the
    // new cursor is built afresh from the changed rows, so a case that wants an odd cursor has to
    // set it after this call.
    const v2::Cursor old = screen.cursor();
    *screen.mutable_cursor() = cursor(screen, old.x(), old.y(), state.generation());
    // Without this test the mutable accessor would give a saved cursor to a screen that had none.
    if (screen.has_saved_cursor()) {
        const v2::Cursor saved = screen.saved_cursor();
        *screen.mutable_saved_cursor() = cursor(screen, saved.x(), saved.y(), state.generation());
    }
}

// Moves one row and then repairs what depends on it. Setting the start alone could trip the
// boundary or range rules before the link between the rows is examined.
void setRowStart(v2::State& state, v2::Screen& screen, int index, v2::Anchor start)
{
    *row(screen, index).mutable_start() = std::move(start);
    // This also narrows the available range to the included rows, so a case that sets oldest or
    // newest itself must do so afterwards.
    followRows(state, screen);
}

// Title200ThreeByteCharacters relies on this: 200 characters of three bytes make 600 bytes, over
// the 512 byte limit, which shows that bytes are counted and not characters.
std::string repeated(const std::string& unit, int count)
{
    std::string result;
    for (int i = 0; i < count; ++i) {
        result += unit;
    }
    return result;
}

// Accepted sizes such as 1 by 1 and 1000 by 1000 rebuild the state, because rows, margins and
// cursors have to agree with the new size. Rejected sizes set the field alone, since that check
// answers before the screens are reached. EncodedSizeBeforeTextLimits uses a 9 MiB working
// directory, which breaks its own limit of 16,384 bytes as well, to show that the total size is
// judged first.
const std::vector<StateCase> stateCases = {
    {"Valid", [](auto&) {}, std::nullopt},
    {"SchemaVersionBeforeEverything",
        [](auto& s) {
            // Clearing breaks nearly every other rule too, and version 1 is still what gets
            // reported. The version comes first because the meaning of the other fields depends on
            // it.
            s.Clear();
            s.set_schema_version(1);
        },
        "unsupported terminal state schema version"},
    {"SchemaVersion3", [](auto& s) { s.set_schema_version(3); }, "unsupported terminal state schema version"},
    {"Epoch15Bytes", [](auto& s) { s.set_epoch(std::string(15, 'e')); }, "terminal state epoch must be 16 bytes"},
    {"Epoch17Bytes", [](auto& s) { s.set_epoch(std::string(17, 'e')); }, "terminal state epoch must be 16 bytes"},
    {"GenerationZero", [](auto& s) { s.set_generation(0); }, "terminal state generation must be nonzero"},
    {"Rows0", [](auto& s) { s.set_rows(0); }, "terminal rows are out of range"},
    {"Rows1001", [](auto& s) { s.set_rows(1001); }, "terminal rows are out of range"},
    {"Cols0", [](auto& s) { s.set_cols(0); }, "terminal cols are out of range"},
    {"Cols1001", [](auto& s) { s.set_cols(1001); }, "terminal cols are out of range"},
    {"RowsBeforeCols",
        [](auto& s) {
            // Both dimensions are out of range; rows are reported before columns.
            s.set_rows(0);
            s.set_cols(0);
        },
        "terminal rows are out of range"},
    {"OneByOne", [](auto& s) { s = validState({.rows = 1, .cols = 1}); }, std::nullopt},
    {"ThousandByThousand", [](auto& s) { s = validState({.rows = 1000, .cols = 1000}); }, std::nullopt},
    {"EncodedSizeAtLimit", [](auto& s) { padToEncodedSize(s, KelvoTerminalStateV2Limits::maxEncodedStateBytes); },
        std::nullopt},
    {"EncodedSizePastLimit", [](auto& s) { padToEncodedSize(s, KelvoTerminalStateV2Limits::maxEncodedStateBytes + 1); },
        "terminal state encoded size is too large"},
    {"EncodedSizeBeforeTextLimits", [](auto& s) { s.set_working_directory(std::string(9 << 20, 'd')); },
        "terminal state encoded size is too large"},
    {"Title512Bytes", [](auto& s) { s.set_title(std::string(512, 't')); }, std::nullopt},
    {"Title513Bytes", [](auto& s) { s.set_title(std::string(513, 't')); }, "terminal title is too large"},
    {"Title200ThreeByteCharacters", [](auto& s) { s.set_title(repeated("\xE6\x96\x87", 200)); },
        "terminal title is too large"},
    {"WorkingDirectory16384Bytes", [](auto& s) { s.set_working_directory(std::string(16'384, 'd')); }, std::nullopt},
    {"WorkingDirectory16385Bytes", [](auto& s) { s.set_working_directory(std::string(16'385, 'd')); },
        "terminal working directory is too large"},
    {"ActiveScreenAlternate", [](auto& s) { s.set_active_screen(v2::SCREEN_KIND_ALTERNATE); }, std::nullopt},
    {"ActiveScreenUnspecified", [](auto& s) { s.set_active_screen(v2::SCREEN_KIND_UNSPECIFIED); },
        "active screen is invalid"},
    {"ActiveScreenUnknownBeforeModes",
        [](auto& s) {
            // 7 is not a declared screen kind. The modes are missing as well, which places the
            // active screen check before them.
            s.set_active_screen(static_cast<v2::ScreenKind>(7));
            s.clear_modes();
        },
        "active screen is invalid"},
    {"ModesMissing", [](auto& s) { s.clear_modes(); }, "terminal modes are missing"},
    {"PaletteMissing", [](auto& s) { s.clear_palette(); }, "terminal palette is missing"},
    {"ModesBeforePalette",
        [](auto& s) {
            // The modes are present but inconsistent and the palette is absent. The modes are
            // checked to the end before the palette is even looked for.
            s.mutable_modes()->set_keyboard_flags(1);
            s.clear_palette();
        },
        "keyboard flags require kitty encoding"},
    {"PaletteBeforeTables",
        [](auto& s) {
            // Leaves 255 indexed colours and also breaks a style, so the palette has to be checked
            // before the tables.
            s.mutable_palette()->mutable_indexed_rgb()->RemoveLast();
            s.mutable_styles(0)->clear_foreground();
        },
        "terminal palette must contain 256 indexed colors"},
    {"TablesBeforeScreens",
        [](auto& s) {
            // The broken style is reported although a whole screen is missing: the shared tables
            // come before the screens that refer to them.
            s.mutable_styles(0)->clear_foreground();
            s.clear_primary();
        },
        "style foreground is missing"},
};

// The palette must have exactly 256 indexed colours. The RGB cases use index 255, the last one, so
// a loop that stopped early would be noticed. Nonzero keyboard flags are legal only with kitty
// encoding, which the fixture does not select.
const std::vector<StateCase> modeAndPaletteCases = {
    {"MouseTrackingAnyEvent", [](auto& s) { s.mutable_modes()->set_mouse_tracking(v2::MOUSE_TRACKING_ANY_EVENT); },
        std::nullopt},
    {"MouseTracking5", [](auto& s) { s.mutable_modes()->set_mouse_tracking(static_cast<v2::MouseTracking>(5)); },
        "unknown mouse tracking enum"},
    {"MouseEncodingSGRPixels", [](auto& s) { s.mutable_modes()->set_mouse_encoding(v2::MOUSE_ENCODING_SGR_PIXELS); },
        std::nullopt},
    {"MouseEncoding4", [](auto& s) { s.mutable_modes()->set_mouse_encoding(static_cast<v2::MouseEncoding>(4)); },
        "unknown mouse encoding enum"},
    {"KeyboardEncoding3",
        [](auto& s) { s.mutable_modes()->set_keyboard_encoding(static_cast<v2::KeyboardEncoding>(3)); },
        "unknown keyboard encoding enum"},
    {"KittyFlags31",
        [](auto& s) {
            // The encoding is set as well, because without it the flags would be refused for
            // another reason.
            s.mutable_modes()->set_keyboard_encoding(v2::KEYBOARD_ENCODING_KITTY);
            // 31 is binary 11111, the five accepted flag bits all set. The next case uses 32, the
            // sixth bit alone.
            s.mutable_modes()->set_keyboard_flags(31);
        },
        std::nullopt},
    {"KittyFlags32",
        [](auto& s) {
            s.mutable_modes()->set_keyboard_encoding(v2::KEYBOARD_ENCODING_KITTY);
            s.mutable_modes()->set_keyboard_flags(32);
        },
        "unknown kitty keyboard flags"},
    {"XtermFlags1", [](auto& s) { s.mutable_modes()->set_keyboard_flags(1); }, "keyboard flags require kitty encoding"},
    {"CSIuFlags1",
        [](auto& s) {
            // CSI u is a known encoding, but the flags belong to kitty encoding only, so it is
            // refused just like the default.
            s.mutable_modes()->set_keyboard_encoding(v2::KEYBOARD_ENCODING_CSI_U);
            s.mutable_modes()->set_keyboard_flags(1);
        },
        "keyboard flags require kitty encoding"},
    {"Palette255Colours", [](auto& s) { s.mutable_palette()->mutable_indexed_rgb()->RemoveLast(); },
        "terminal palette must contain 256 indexed colors"},
    {"Palette257Colours", [](auto& s) { s.mutable_palette()->add_indexed_rgb(0); },
        "terminal palette must contain 256 indexed colors"},
    {"IndexedColourMaximum", [](auto& s) { s.mutable_palette()->set_indexed_rgb(255, 0xFFFFFF); }, std::nullopt},
    {"IndexedColourPastMaximum", [](auto& s) { s.mutable_palette()->set_indexed_rgb(255, 0x1000000); },
        "terminal palette RGB is out of range"},
    {"ForegroundPastMaximum", [](auto& s) { s.mutable_palette()->set_foreground_rgb(0x1000000); },
        "terminal palette RGB is out of range"},
    {"SelectionBackgroundPastMaximum", [](auto& s) { s.mutable_palette()->set_selection_bg_rgb(0x1000000); },
        "terminal palette RGB is out of range"},
    {"CursorForegroundMaximum", [](auto& s) { s.mutable_palette()->set_cursor_fg_rgb(0xFFFFFF); }, std::nullopt},
};

// The limit of 4096 included rows covers both screens together. With 2 rows and 4092 of history
// the primary has 4094 and the alternate 2, which is exactly 4096; with 97 and 3903 they have 4000
// and 97, which is one too many. The fixture's two rows start at (10, 0) and (10, 80), so range
// cases such as (10, 1), (10, 79) and (10, 81) differ by offset alone and show that offsets take
// part in the ordering.
const std::vector<StateCase> screenCases = {
    {"PrimaryMissing", [](auto& s) { s.clear_primary(); }, "primary screen is missing"},
    {"AlternateMissing", [](auto& s) { s.clear_alternate(); }, "alternate screen is missing"},
    {"IncludedRows4096", [](auto& s) { s = validState({.rows = 2, .historyRows = 4092}); }, std::nullopt},
    {"IncludedRows4000And97", [](auto& s) { s = validState({.rows = 97, .historyRows = 3903}); },
        "too many included terminal rows"},
    {"IncludedRowsBeforeScreens",
        [](auto& s) {
            s = validState({.rows = 97, .historyRows = 3903});
            // A missing cursor on the primary is ignored in favour of the row total, which is
            // therefore checked before either screen is examined.
            primary(s).clear_cursor();
        },
        "too many included terminal rows"},
    {"PrimaryWithoutRows", [](auto& s) { primary(s).clear_included_rows(); }, "terminal screen has no included rows"},
    {"AlternateWithoutRows", [](auto& s) { alternate(s).clear_included_rows(); },
        "terminal screen has no included rows"},
    {"PrimaryWithHistory", [](auto& s) { s = validState({.historyRows = 1}); }, std::nullopt},
    {"AlternateWithHistory",
        [](auto& s) {
            // A primary screen with one history row serves as the alternate. It is consistent in
            // itself, so the only objection left is that it has history.
            const v2::State layout = validState({.historyRows = 1});
            *s.mutable_alternate() = layout.primary();
        },
        "alternate screen must contain exactly one viewport and no history"},
    {"AlternateViewportStart1", [](auto& s) { alternate(s).set_viewport_start(1); },
        "alternate screen must contain exactly one viewport and no history"},
    {"ViewportEndsAtLastRow", [](auto& s) { s = validState({.historyRows = 10}); }, std::nullopt},
    {"ViewportPastLastRow",
        [](auto& s) {
            s = validState({.historyRows = 10});
            // Ten history rows and two viewport rows make 12. A viewport starting at 11 would need
            // 11 + 2 = 13 rows.
            primary(s).set_viewport_start(11);
        },
        "terminal viewport is not fully included"},
    {"VerticalMarginsEmpty", [](auto& s) { primary(s).set_scroll_margin_top(2); },
        "vertical scroll margins are invalid"},
    {"VerticalMarginPastRows", [](auto& s) { primary(s).set_scroll_margin_bottom(3); },
        "vertical scroll margins are invalid"},
    {"HorizontalMarginsEmpty", [](auto& s) { alternate(s).set_scroll_margin_right(0); },
        "horizontal scroll margins are invalid"},
    {"HorizontalMarginPastCols", [](auto& s) { primary(s).set_scroll_margin_right(81); },
        "horizontal scroll margins are invalid"},
    {"InnerMargins",
        [](auto& s) {
            // Margins are half open: top 1 with bottom 2 is a region of one row, while top 2 with
            // bottom 2, as in VerticalMarginsEmpty, holds nothing.
            primary(s).set_scroll_margin_top(1);
            primary(s).set_scroll_margin_left(10);
            primary(s).set_scroll_margin_right(20);
        },
        std::nullopt},
    {"NoTabStops", [](auto& s) { primary(s).clear_tab_stops(); }, std::nullopt},
    {"TabStopEveryColumn",
        [](auto& s) {
            primary(s).clear_tab_stops();
            // Stops 0 to 79 are 80 in number, the most that 80 columns allow.
            for (std::uint32_t stop = 0; stop < 80; ++stop) {
                primary(s).add_tab_stops(stop);
            }
        },
        std::nullopt},
    {"TabStopsRepeated",
        [](auto& s) {
            primary(s).clear_tab_stops();
            // The second 8 breaks strict ordering; equal neighbours are refused as well as
            // descending ones.
            for (std::uint32_t stop : {0, 8, 8}) {
                primary(s).add_tab_stops(stop);
            }
        },
        "tab stops are not strictly ordered"},
    {"TabStopAtCols", [](auto& s) { primary(s).add_tab_stops(80); }, "tab stop is outside terminal cols"},
    {"TabStops81BeforeAnyStop",
        [](auto& s) {
            primary(s).clear_tab_stops();
            // 81 stops for 80 columns. Every stop is also out of range and repeated, so the count
            // must be checked before any single stop.
            for (int i = 0; i < 81; ++i) {
                primary(s).add_tab_stops(500);
            }
        },
        "too many tab stops"},
    {"OldestMissing", [](auto& s) { primary(s).clear_oldest_available(); }, "oldest available anchor is missing"},
    {"NewestMissing", [](auto& s) { primary(s).clear_newest_available(); }, "newest available anchor is missing"},
    {"IncludedStartMissing", [](auto& s) { alternate(s).clear_included_start(); }, "included start anchor is missing"},
    {"IncludedEndMissing", [](auto& s) { alternate(s).clear_included_end(); }, "included end anchor is missing"},
    {"OldestLineZero", [](auto& s) { *primary(s).mutable_oldest_available() = anchor(0); },
        "oldest available anchor has logical line ID zero"},
    {"NewestLineZero", [](auto& s) { *primary(s).mutable_newest_available() = anchor(0, 1); },
        "newest available anchor has logical line ID zero"},
    {"IncludedStartLineZero", [](auto& s) { *primary(s).mutable_included_start() = anchor(0); },
        "included start anchor has logical line ID zero"},
    {"IncludedEndLineZero", [](auto& s) { *primary(s).mutable_included_end() = anchor(0); },
        "included end anchor has logical line ID zero"},
    {"IncludedStartBeforeOldest", [](auto& s) { *primary(s).mutable_oldest_available() = anchor(10, 1); },
        "included rows start before available history"},
    {"IncludedRangeReversed", [](auto& s) { *primary(s).mutable_included_start() = anchor(10, 81); },
        "included row range is reversed"},
    {"IncludedEndAfterNewest", [](auto& s) { *primary(s).mutable_newest_available() = anchor(10, 79); },
        "included rows end after available history"},
    {"SingleRowWithEqualRange", [](auto& s) { s = validState({.rows = 1}); }, std::nullopt},
    {"FirstRowWithoutStart", [](auto& s) { row(primary(s), 0).clear_start(); },
        "included row boundary anchors do not match rows"},
    {"LastRowStartDiffers", [](auto& s) { *primary(s).mutable_included_end() = anchor(10, 1); },
        "included row boundary anchors do not match rows"},
    {"FirstRowStartWithUnknownField",
        [](auto& s) {
            v2::Anchor& start = *row(primary(s), 0).mutable_start();
            // The position is unchanged and only an unknown field is added, yet the row no longer
            // matches the included start. The comparison covers the whole anchor message.
            start.GetReflection()->MutableUnknownFields(&start)->AddVarint(9, 1);
        },
        "included row boundary anchors do not match rows"},
};

// These cases go through setRowStart when they move a row, so the link between rows is the only
// rule broken. The generation is 5, hence version 5 passes and 6 does not.
const std::vector<StateCase> rowCases = {
    {"RowVersionZero", [](auto& s) { row(primary(s), 1).set_row_version(0); },
        "row version is outside the state generation"},
    {"RowVersionAtGeneration", [](auto& s) { row(primary(s), 1).set_row_version(5); }, std::nullopt},
    {"RowVersionPastGeneration", [](auto& s) { row(alternate(s), 0).set_row_version(6); },
        "row version is outside the state generation"},
    {"LaterRowWithoutStart",
        [](auto& s) {
            // With three rows, row 1 is neither first nor last. In the default two-row screen a
            // missing start there would be caught by the boundary check and give another message.
            s = validState({.rows = 3});
            row(primary(s), 1).clear_start();
        },
        "next row anchor is missing"},
    {"WrapChangesLine", [](auto& s) { setRowStart(s, primary(s), 1, anchor(11, 80)); },
        "wrapped rows changed logical line ID"},
    {"WrapToOffsetColsPlusOne", [](auto& s) { setRowStart(s, primary(s), 1, anchor(10, 81)); },
        "wrapped row offset is invalid"},
    {"WrapOffsetOverflows",
        [](auto& s) {
            // The third row is needed to get past the range check. Row 0 starts at (10,
            // 4,294,967,216), and if row 1 at (10, 0) were the last row, the included range would
            // be reversed. Row 2 lies on a later line and keeps it in order.
            s = validState({.rows = 3});
            *row(primary(s), 0).mutable_start() = anchor(10, 4'294'967'216u);
            setRowStart(s, primary(s), 1, anchor(10, 0)); // where a 32-bit sum would wrap to
        },
        "wrapped row offset is invalid"},
    {"HardBreakOnSameLine",
        [](auto& s) {
            // The wrap flag is cleared first, so the same line ID that is right for a wrapped row
            // becomes the fault.
            row(primary(s), 0).set_wrapped_to_next(false);
            // Both rows now start at (10, 0). Equal ends are a legal range, so the check reaches
            // the hard break rule.
            setRowStart(s, primary(s), 1, anchor(10, 0));
        },
        "hard break did not advance line ID"},
    {"HardBreakJumpsLines",
        [](auto& s) {
            row(primary(s), 0).set_wrapped_to_next(false);
            setRowStart(s, primary(s), 1, anchor(14, 0));
        },
        std::nullopt},
    {"LastRowWrapped", [](auto& s) { row(primary(s), 1).set_wrapped_to_next(true); }, std::nullopt},
    {"RowCellsBeforeCursor",
        [](auto& s) {
            // The bad cell is in the last row and the cursor is missing. The cell is reported, so
            // the rows are finished before the cursor is looked at.
            row(primary(s), 1).mutable_cells(0)->set_width(3);
            primary(s).clear_cursor();
        },
        "terminal grapheme width is invalid"},
};

// A cursor's anchor must be the start of its row plus x. In the fixture that is (10, 80) with x 3,
// so (10, 83): another line ID fails, and so does (10, 3), which leaves out the row's own offset.
const std::vector<StateCase> cursorCases = {
    {"CursorMissing", [](auto& s) { primary(s).clear_cursor(); }, "cursor is missing"},
    {"CursorXAtCols", [](auto& s) { primary(s).mutable_cursor()->set_x(80); }, "cursor is outside viewport"},
    {"CursorYAtRows", [](auto& s) { alternate(s).mutable_cursor()->set_y(2); }, "cursor is outside viewport"},
    {"CursorVersionZero", [](auto& s) { primary(s).mutable_cursor()->set_version(0); },
        "cursor version is outside state generation"},
    {"CursorVersionPastGeneration", [](auto& s) { primary(s).mutable_cursor()->set_version(6); },
        "cursor version is outside state generation"},
    {"CursorShapeUnspecified", [](auto& s) { primary(s).mutable_cursor()->set_shape(v2::CURSOR_SHAPE_UNSPECIFIED); },
        "cursor shape is invalid"},
    {"CursorShapeUnknown", [](auto& s) { primary(s).mutable_cursor()->set_shape(static_cast<v2::CursorShape>(4)); },
        "cursor shape is invalid"},
    {"CursorShapeBar", [](auto& s) { primary(s).mutable_cursor()->set_shape(v2::CURSOR_SHAPE_BAR); }, std::nullopt},
    {"CursorAnchorMissing", [](auto& s) { primary(s).mutable_cursor()->clear_anchor(); }, "cursor anchor is missing"},
    {"CursorOnAnotherLine", [](auto& s) { *primary(s).mutable_cursor()->mutable_anchor() = anchor(11, 83); },
        "cursor line ID is invalid"},
    {"CursorOffsetWithoutRowOffset", [](auto& s) { *primary(s).mutable_cursor()->mutable_anchor() = anchor(10, 3); },
        "cursor cell offset is invalid"},
    {"CursorOffsetOverflows",
        [](auto& s) {
            *row(primary(s), 0).mutable_start() = anchor(10, 4'294'967'215u);
            // Row 0 starts 80 lower, so the wrap between the rows is still valid. The cursor sum
            // 4,294,967,295 + 3 is 2^32 + 2, which 32-bit arithmetic would take for 2. The anchor
            // is set after this call because followRows replaces the cursor.
            setRowStart(s, primary(s), 1, anchor(10, 4'294'967'295u));
            *primary(s).mutable_cursor()->mutable_anchor() = anchor(10, 2); // the 32-bit wrap
        },
        "cursor cell offset is invalid"},
    {"CursorRowFollowsViewportStart",
        [](auto& s) {
            // The row is found by adding y to the viewport start; y alone would point into the
            // history. If the assertion below fails, it leaves only this lambda and the test goes
            // on to validate the state.
            s = validState({.rows = 3, .historyRows = 10});
            // y 2 below viewport start 10 is included row 12, which starts at (16, 0).
            ASSERT_EQ(primary(s).cursor().y(), 2u);
            *primary(s).mutable_cursor()->mutable_anchor() = anchor(16, 3);
        },
        std::nullopt},
    {"CursorOnRowBeforeViewportRow",
        [](auto& s) {
            // The counterpart of the case above: row 11 starts at (15, 80), so (15, 83) is a sound
            // position one row too high and must be refused.
            s = validState({.rows = 3, .historyRows = 10});
            *primary(s).mutable_cursor()->mutable_anchor() = anchor(15, 83);
        },
        "cursor line ID is invalid"},
    {"SavedCursorAbsent", [](auto& s) { primary(s).clear_saved_cursor(); }, std::nullopt},
    {"SavedCursorXAtCols", [](auto& s) { primary(s).mutable_saved_cursor()->set_x(80); }, "cursor is outside viewport"},
    {"SavedCursorVersionZero", [](auto& s) { primary(s).mutable_saved_cursor()->set_version(0); },
        "cursor version is outside state generation"},
    {"SavedCursorAnchorMissing", [](auto& s) { primary(s).mutable_saved_cursor()->clear_anchor(); },
        "cursor anchor is missing"},
    {"CursorBeforeSavedCursor",
        [](auto& s) {
            // Both cursors are broken in different ways; the message belongs to the active one,
            // which is checked first.
            primary(s).mutable_cursor()->set_shape(v2::CURSOR_SHAPE_UNSPECIFIED);
            primary(s).mutable_saved_cursor()->set_x(80);
        },
        "cursor shape is invalid"},
    {"PrimaryFinishedBeforeAlternate",
        [](auto& s) {
            alternate(s).clear_included_rows();
            // This is the last thing checked on the primary screen, and it is still reported
            // before the alternate's missing rows. One screen is completed before the other
            // starts.
            primary(s).mutable_saved_cursor()->set_version(0);
        },
        "cursor version is outside state generation"},
    {"AlternateCursorAfterPrimary",
        [](auto& s) { alternate(s).mutable_cursor()->set_shape(v2::CURSOR_SHAPE_UNSPECIFIED); },
        "cursor shape is invalid"},
};

class StateValidation : public testing::TestWithParam<StateCase> { };

TEST_P(StateValidation, ReportsFirstBrokenRule)
{
    // A new state per case, since mutators change it freely and some replace it outright.
    v2::State state = validState();
    GetParam().mutate(state);
    EXPECT_EQ(rejection(state), GetParam().expected);
}

// Case names must be unique within a list and made of letters, digits and underscores, or
// googletest will not register the suite.
std::string caseName(const testing::TestParamInfo<StateCase>& info)
{
    return info.param.name;
}

// The lists are separate only for readable names; all five run the same body. A new list has to be
// instantiated here or its cases will not run.
INSTANTIATE_TEST_SUITE_P(State, StateValidation, testing::ValuesIn(stateCases), caseName);
INSTANTIATE_TEST_SUITE_P(ModesAndPalette, StateValidation, testing::ValuesIn(modeAndPaletteCases), caseName);
INSTANTIATE_TEST_SUITE_P(Screens, StateValidation, testing::ValuesIn(screenCases), caseName);
INSTANTIATE_TEST_SUITE_P(Rows, StateValidation, testing::ValuesIn(rowCases), caseName);
INSTANTIATE_TEST_SUITE_P(Cursors, StateValidation, testing::ValuesIn(cursorCases), caseName);

TEST(StateValidationOrder, DecodedStateIsCheckedAsReceived)
{
    // Unknown fields a decoder keeps count toward the size but break no rule.
    v2::State state = validState();
    // Bytes F8 07 are the varint 0x3F8 = 127 * 8 + 0, that is field 127 with wire type varint, and
    // 01 is its value. Appending them to a serialised message gives another well-formed message.
    std::string bytes = state.SerializeAsString() + std::string("\xF8\x07\x01", 3); // field 127
    v2::State decoded;
    // An assertion, because the checks below would mean nothing on a message that was only partly
    // parsed.
    ASSERT_TRUE(decoded.ParseFromString(bytes));
    EXPECT_EQ(rejection(decoded), std::nullopt);
    // Shows that the decoder kept the three extra bytes, so the acceptance above really concerns a
    // state with an unknown field.
    EXPECT_EQ(decoded.ByteSizeLong(), bytes.size());
}

// Four threads validate two shared states, and a wrong answer in any round is counted. State
// leaking between calls, for instance from a shared segmenter, could make a valid state fail or a
// broken one pass.
TEST(StateValidationThreads, ConcurrentCallsShareNothing)
{
    // Cells that need the grapheme segmenter, in a valid state and in one that breaks a
    // rule on its last cell: each call must reach its own answer.
    v2::State valid = validState({.rows = 24, .cols = 80, .historyRows = 100});
    for (auto* screen : {valid.mutable_primary(), valid.mutable_alternate()}) {
        for (v2::Row& row : *screen->mutable_included_rows()) {
            row.clear_cells();
            // Columns 0, 2 and so on up to 78 give 40 cells of width 2 that fill the row exactly.
            // The condition keeps a wide cell from crossing column 80.
            for (std::uint32_t column = 0; column + 2 <= 80; column += 2) {
                *row.add_cells() = cell(column, "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5", 2);
            }
        }
    }
    v2::State broken = valid;
    // Cell 39 of row 23 is the last cell of the last screen, so the validator has to segment all
    // the others before it can find the fault.
    row(alternate(broken), 23).mutable_cells(39)->set_grapheme("ab");

    // Indexed by i % 2 below: entry 0 belongs to the valid state, entry 1 to the broken one.
    const std::optional<std::string> expected[] = {std::nullopt, "terminal cell must contain exactly one grapheme"};
    // One counter per thread. A thread writes only its own element and the vector is not resized,
    // so no lock is needed.
    std::vector<int> wrongAnswers(4, 0);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < wrongAnswers.size(); ++i) {
        // The index is captured by copy because the loop changes it while threads run. The rest is
        // captured by reference and stays alive until the joins below.
        threads.emplace_back([&, i] {
            for (int round = 0; round < 20; ++round) {
                // Both states are only read here. The comparison adds 1 for a wrong answer and 0
                // for a right one.
                wrongAnswers[i] += rejection(i % 2 == 0 ? valid : broken) != expected[i % 2];
            }
        });
    }
    // The counters may be read only after the joins, which also make the threads' writes visible
    // to this one.
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrongAnswers, std::vector<int>(4, 0));
}

} // namespace
} // namespace kelvo::test
