/*
 * Loads TerminalStateImport values into a terminal and checks what it shows, reports and keeps.
 * The helpers build a valid import of blank screens, and each test changes just the parts it is
 * about. A refused import must throw and leave the screen, size, delegate calls and hyperlink
 * tables as they were; an accepted one replaces the state, reusing the atoms of links that are
 * still present and releasing the others. The last tests go to the limits of the shared tables,
 * where links and clusters run short.
 */
#include "TerminalTestSupport.h"

#include <Tervex/Search/TextExtraction.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace tervex {
namespace {

using testing::cellAt;
using testing::RecordingDelegate;
using testing::screenDump;
using testing::sized;
using Import = TerminalStateImport;

// The history rows come first and the viewport starts right after them: one row with a history of
// 600 makes 601 rows and a viewport starting at 600. The bottom and right margins are one past the
// last row and column, so the full screen is 0 to rows and 0 to cols.
Import::Screen screenOf(std::int64_t rows, std::int64_t cols, std::int64_t history = 0)
{
    return Import::Screen(std::vector<Import::Row>(static_cast<std::size_t>(rows + history)), history, std::nullopt, {}, std::nullopt, 0,
        rows, 0, cols, {0, 8});
}

// Valid as it stands, so a test that expects a refusal can put it down to the one thing it
// changed.
Import state(std::int64_t cols = 10, std::int64_t rows = 3)
{
    Import value;
    value.columns = cols;
    value.rows = rows;
    value.primary = screenOf(rows, cols);
    value.alternate = screenOf(rows, cols);
    value.title = "imported";
    value.defaultStyle = Import::Style{0xFFFFFF, 0x000000, 0};
    return value;
}

// The column is given outright and not taken from the position in the list, so cells may leave
// gaps but must ascend and not overlap.
Import::Cell cell(std::int64_t column, std::string grapheme, std::int64_t width = 1, std::optional<std::string> link = std::nullopt)
{
    return Import::Cell{column, std::move(grapheme), width, Import::Style{0x112233, 0x445566, 0}, std::move(link)};
}

TEST(StateImport, FailuresLeaveTheTerminalUnchanged)
{
    struct Case {
        const char* message;
        std::function<void(Import&)> change;
    };
    // Each change breaks one rule. A wide cell at column 0 also covers column 1, so the next may
    // start at 2 at the earliest; one at column 9 of 10 would run past the edge. A cell holds
    // exactly one valid cluster, which rules out an empty text, "ab" and a stray byte. Coordinates
    // run from 0, so x = 10 is already outside.
    const Case cases[] = {
        {"invalid terminal dimensions", [](Import& s) { s.columns = 0; }},
        {"unknown kitty keyboard flags", [](Import& s) { s.modes.keyboardEncoding = {Import::Modes::KeyboardEncoding::Kind::kitty, 32}; }},
        {"screen does not contain its viewport", [](Import& s) { s.primary.viewportStart = 1; }},
        {"screen does not contain its viewport", [](Import& s) { s.primary.displayViewportStart = -1; }},
        {"screen does not contain its viewport", [](Import& s) { s.alternate.rows.pop_back(); }},
        {"invalid imported cell", [](Import& s) { s.primary.rows[0].cells = {cell(2, "a"), cell(1, "b")}; }},
        {"invalid imported cell", [](Import& s) { s.primary.rows[0].cells = {cell(0, "\xe4\xb8\xad", 2), cell(1, "b")}; }},
        {"invalid imported cell", [](Import& s) { s.primary.rows[0].cells = {cell(0, "a", 3)}; }},
        {"invalid imported cell", [](Import& s) { s.primary.rows[0].cells = {cell(0, "a", 0)}; }},
        {"invalid imported cell", [](Import& s) { s.primary.rows[0].cells = {cell(9, "\xe4\xb8\xad", 2)}; }},
        {"invalid imported cell", [](Import& s) { s.primary.rows[0].cells = {cell(0, "")}; }},
        {"invalid imported cell", [](Import& s) { s.primary.rows[0].cells = {cell(0, "ab")}; }},
        {"invalid imported cell", [](Import& s) { s.primary.rows[0].cells = {cell(0, "\xff")}; }},
        {"cursor outside the screen", [](Import& s) { s.primary.cursor.x = 10; }},
        {"cursor outside the screen", [](Import& s) { s.alternate.cursor.y = -1; }},
        {"cursor outside the screen", [](Import& s) { s.primary.savedCursor = Import::Cursor{0, 3}; }},
        {"invalid margins", [](Import& s) { s.primary.marginBottom = 0; }},
        {"invalid margins", [](Import& s) { s.primary.marginLeft = 5, s.primary.marginRight = 5; }},
        {"invalid margins", [](Import& s) { s.alternate.marginRight = 11; }},
        {"alternate screen must not hold history", [](Import& s) { s.alternate = screenOf(3, 10, 2), s.alternate.viewportStart = 0,
                                                                   s.alternate.displayViewportStart = 0; }},
    };
    for (const auto& c : cases) {
        RecordingDelegate delegate;
        Terminal terminal(&delegate, sized(12, 4));
        // Gives the terminal content and a title of its own, so that a change made by a refused
        // import would show.
        terminal.feed("before\r\n\x1b]2;old\x07");
        auto dump = screenDump(terminal);
        auto calls = delegate.calls;
        Buffer* active = terminal.buffer;
        Import value = state();
        // A link set before the change is applied lets the checks on the two payload tables below
        // notice one that was registered and not taken back.
        value.alternate.rows[1].cells = {cell(0, "x", 1, "https://new.example")};
        c.change(value);
        try {
            terminal.importState(value);
            // Reached only if the import did not throw, which must count as a failure too.
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const TerminalStateImportError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
        EXPECT_EQ(screenDump(terminal), dump) << c.message;
        EXPECT_EQ(delegate.calls, calls) << c.message;
        EXPECT_EQ(terminal.buffer, active);
        EXPECT_EQ(terminal.getDims(), (std::pair<std::int64_t, std::int64_t>{12, 4}));
        EXPECT_TRUE(terminal.importedStatePayloads.empty());
        EXPECT_TRUE(terminal.payloadCodes.empty()) << c.message;
    }
}

TEST(StateImport, LoadsScreensModesAndCursor)
{
    RecordingDelegate delegate;
    Terminal terminal(&delegate, sized(20, 6));
    Import value = state(1, 1);
    value.primary = screenOf(1, 1, 600);
    // The last of the 601 rows is the single viewport row, so this cell ends up at the top left of
    // the screen.
    value.primary.rows[600].cells = {cell(0, "\xe2\x9d\xa4\xef\xb8\x8f")};
    value.primary.rows[599].wrappedToNext = true;
    value.modes.keyboardEncoding = {Import::Modes::KeyboardEncoding::Kind::kitty, 31};
    value.modes.mouseTracking = Import::Modes::MouseTracking::anyEvent;
    value.primary.tabStops = {0, 1, 5};
    // Drops what was recorded before the import, so the list compared below holds the calls of the
    // import alone.
    delegate.calls.clear();
    terminal.importState(value);
    EXPECT_EQ(terminal.getDims(), (std::pair<std::int64_t, std::int64_t>{1, 1}));
    EXPECT_EQ(terminal.options.cols, 1);
    EXPECT_EQ(terminal.normalBuffer->lines().count(), 601);
    EXPECT_TRUE(terminal.normalBuffer->lines()[600].isWrapped());
    EXPECT_FALSE(terminal.normalBuffer->lines()[0].isWrapped());
    EXPECT_EQ(terminal.getCharacter(cellAt(terminal, 0, 0)), U"\u2764\uFE0F");
    EXPECT_EQ(terminal.keyboardEnhancementFlags().rawValue, 31);
    // Of the stops 0, 1 and 5 only the first lies within one column; the others are dropped.
    EXPECT_EQ(terminal.normalBuffer->tabStops, std::vector<bool>{true});
    EXPECT_EQ(terminal.normalBuffer->savedY, 0);
    // The exclusive bottom margin 1 becomes the inclusive last row 0.
    EXPECT_EQ(terminal.normalBuffer->scrollBottom(), 0);
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"mouseModeChanged", "cursorStyleChanged:steadyBlock", "title:imported", "bufferActivated"}));
    EXPECT_EQ(terminal.getUpdateRange(), (std::pair<std::int64_t, std::int64_t>{0, 1}));

    // Imported over the first state in the same terminal, so this also checks that an import grows
    // the screen and switches to the alternate buffer.
    Import wide = state(4, 2);
    wide.activeScreen = Import::ActiveScreen::alternate;
    wide.alternate.cursor = Import::Cursor{1, 1, Import::CursorShape::bar, false};
    wide.alternate.rows[0].cells = {cell(2, "\xe4\xb8\xad", 2)};
    // A colour of 0 is black and not the lack of a colour. Cells the import does not list take the
    // default style, so the blank cell in row 1 must carry this underline colour.
    wide.defaultStyle.underlineRGB = 0;
    wide.modes.keyboardEncoding = {Import::Modes::KeyboardEncoding::Kind::csiU, 0};
    terminal.importState(wide);
    EXPECT_TRUE(terminal.isCurrentBufferAlternate());
    EXPECT_TRUE(terminal.cursorHidden);
    EXPECT_EQ(terminal.options.cursorStyle, CursorStyle::steadyBar);
    // The second half of a wide character is a cell of width 0 with the attribute of the first
    // half.
    EXPECT_EQ(cellAt(terminal, 3, 0).width, 0);
    EXPECT_EQ(cellAt(terminal, 3, 0).attribute, cellAt(terminal, 2, 0).attribute);
    EXPECT_EQ(cellAt(terminal, 0, 1).attribute.underlineColor, Attribute::Color::trueColor(0, 0, 0));
    EXPECT_EQ(terminal.keyboardEnhancementFlags(), KittyKeyboardFlag::disambiguate);
}

// A peer's cell that holds a control, or only a character that draws as nothing, shows as
// U+FFFD: the screen and copied text agree, and a paste cannot type keys the user never saw.
TEST(StateImport, ControlsAndInvisibleCharactersShowAsReplacementCharacters)
{
    // The NUL is built by count, since a plain literal would end at it and give an empty string,
    // which the import refuses. The pair "\r\n" is one cluster and so passes as the text of one
    // cell.
    const std::vector<std::string> hidden{"\r", "\n", "\r\n", "\x1b", "\x15", "\x03", "\x7f", std::string(1, '\0'), "\xc2\x9b", "\xc2\x85",
        "\xe2\x80\xae", "\xe2\x80\x8b", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x81\xa6", "\xef\xbb\xbf"};
    for (const std::string& grapheme : hidden) {
        RecordingDelegate delegate;
        Terminal terminal(&delegate, sized(10, 3));
        Import value = state();
        value.primary.rows[0].cells = {cell(0, "a"), cell(1, grapheme), cell(2, "b")};
        // The same text in a cell of width 2 must give one replacement character and not two.
        value.primary.rows[1].cells = {cell(0, grapheme, 2)};
        terminal.importState(value);
        EXPECT_EQ(terminal.getCharacter(cellAt(terminal, 1, 0)), U"\uFFFD") << ::testing::PrintToString(grapheme);
        EXPECT_EQ(terminal.getCharacter(cellAt(terminal, 0, 1)), U"\uFFFD") << ::testing::PrintToString(grapheme);
        EXPECT_EQ(getDisplayText(terminal, Position(0, 0), Position(9, 1)), "a\xef\xbf\xbd"
                                                                            "b\n\xef\xbf\xbd")
            << ::testing::PrintToString(grapheme);
    }
    // Clusters that draw something keep their joiners and marks.
    RecordingDelegate delegate;
    Terminal terminal(&delegate, sized(10, 3));
    Import value = state();
    // Joiners and marks draw nothing alone, but inside these clusters they belong to something
    // visible and must come through as they are.
    value.primary.rows[0].cells = {cell(0, "e\xcc\x81"), cell(1, "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb", 2)};
    terminal.importState(value);
    EXPECT_EQ(terminal.getCharacter(cellAt(terminal, 0, 0)), U"e\u0301");
    EXPECT_EQ(terminal.getCharacter(cellAt(terminal, 1, 0)), U"\U0001F469\u200D\U0001F4BB");
}

TEST(StateImport, HyperlinkAtomsAreReusedAndReleased)
{
    RecordingDelegate delegate;
    Terminal terminal(&delegate, sized(10, 3));
    Import first = state();
    first.primary.rows[0].cells = {cell(0, "a", 1, "https://kept.example"), cell(1, "b", 1, "https://dropped.example")};
    // The same link on both screens shares one entry, keyed by its address.
    first.alternate.rows[0].cells = {cell(0, "c", 1, "https://kept.example")};
    terminal.importState(first);
    TinyAtom kept = terminal.importedStatePayloads.at("https://kept.example");
    TinyAtom dropped = terminal.importedStatePayloads.at("https://dropped.example");
    EXPECT_EQ(cellAt(terminal, 0, 0).payload, kept);

    Import second = state();
    second.primary.rows[2].cells = {cell(0, "a", 1, "https://kept.example")};
    terminal.importState(second);
    EXPECT_EQ(terminal.importedStatePayloads.at("https://kept.example"), kept);
    // No cell of the second import uses this link any more, so its atom must have been released
    // and no longer lead to a target.
    EXPECT_FALSE(dropped.target());
    EXPECT_EQ(terminal.payloadCodes.size(), 1u);

    Import failing = state();
    // The new link sits on the primary screen and the bad cell on the alternate one. The tables
    // must still hold just the one link from before, whichever of the two is looked at first.
    failing.primary.rows[0].cells = {cell(0, "a", 1, "https://new.example")};
    failing.alternate.rows[0].cells = {cell(0, "ab")};
    EXPECT_THROW(terminal.importState(failing), TerminalStateImportError);
    EXPECT_EQ(terminal.importedStatePayloads.size(), 1u);
    EXPECT_EQ(terminal.payloadCodes.size(), 1u);
}

// An import with more links, or more clusters, than a sweep lets pass unseen: what it is
// still building must survive the sweeps it sets off.
TEST(StateImport, SweepsDuringAnImportKeepWhatItBuilds)
{
    constexpr std::int64_t cols = 10;
    // Puts the cells into rows of ten from the top, which fills the history and leaves the three
    // viewport rows blank. With 300 cells there are 30 history rows, and cell 25 lands in row 2,
    // column 5.
    auto imported = [&](std::int64_t cells, const std::function<Import::Cell(std::int64_t)>& make) {
        Import value = state(cols, 3);
        value.primary = screenOf(3, cols, cells / cols);
        for (std::int64_t i = 0; i < cells; ++i)
            value.primary.rows[static_cast<std::size_t>(i / cols)].cells.push_back(make(i));
        return value;
    };
    auto at = [&](Terminal& terminal, std::int64_t i) -> const CharData& {
        return terminal.normalBuffer->lines()[i / cols][i % cols];
    };

    RecordingDelegate delegate;
    Terminal links(&delegate, sized(cols, 3));
    links.importState(imported(300, [](std::int64_t i) { return cell(i % cols, "a", 1, "https://kelvo.example/" + std::to_string(i)); }));
    // Counted and checked once, so that a broken sweep gives one message and not hundreds.
    int lost = 0;
    for (std::int64_t i = 0; i < 300; ++i)
        lost += at(links, i).getPayload() != "https://kelvo.example/" + std::to_string(i);
    EXPECT_EQ(lost, 0) << "links read back wrong";

    // More distinct clusters than the table holds: the last ones show as the replacement.
    constexpr std::int64_t clusterCount = 70000;
    // A letter and two combining marks, chosen by the digits of i in the bases 26 and 112, so no
    // two numbers below 326144 give the same cluster. 69999 gives h with the marks 0x304 and
    // 0x318.
    auto cluster = [](std::int64_t i) {
        return std::u32string{char32_t('a' + i % 26), char32_t(0x300 + i / 26 % 112), char32_t(0x300 + i / 26 / 112)};
    };
    auto utf8 = [](const std::u32string& text) {
        std::string out;
        for (char32_t c : text) {
            if (c < 0x80) {
                out += char(c);
            } else {
                // Two bytes reach up to 0x7FF, which is enough for the marks used here: 0x304
                // becomes CC 84.
                out += char(0xC0 | (c >> 6));
                out += char(0x80 | (c & 0x3F));
            }
        }
        return out;
    };
    Terminal clusters(&delegate, sized(cols, 3));
    clusters.importState(imported(clusterCount, [&](std::int64_t i) { return cell(i % cols, utf8(cluster(i))); }));
    int wrong = 0;
    for (std::int64_t i = 0; i < clusterCount; ++i) {
        auto shown = clusters.getCharacter(at(clusters, i));
        // A cluster may be shown as the replacement once the table is full, but never as a
        // different cluster.
        wrong += shown != cluster(i) && shown != U"\uFFFD";
    }
    EXPECT_EQ(wrong, 0) << "clusters read back wrong";
    // Without this check a terminal that replaced all of them would pass as well.
    EXPECT_EQ(clusters.getCharacter(at(clusters, 0)), cluster(0));
}

// Codes are never handed out twice in a process, so the exhaustion runs in a child of its own.
TEST(StateImportDeathTest, ExhaustedAtomsDropLinksInsteadOfFailing)
{
    // The child asks for atoms until none is left, then imports a cell with a link. The text and
    // the title must arrive and the cell must have the empty payload. The outcome travels in the
    // exit code, 0 if all three held, because the parent sees nothing else of the child's state.
    EXPECT_EXIT(
        {
            while (TinyAtom::lookup("https://filler.example")) {
            }
            RecordingDelegate delegate;
            Terminal terminal(&delegate, sized(10, 3));
            Import value = state();
            value.primary.rows[0].cells = {cell(0, "a", 1, "https://one.example")};
            terminal.importState(value);
            bool kept = testing::rowText(terminal, 0) == "a" && cellAt(terminal, 0, 0).payload == TinyAtom::empty()
                && terminal.terminalTitle == "imported";
            std::exit(kept ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace tervex
