#include "CommandsTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tervex;
using tervex::testing::CommandTerminal;
using tervex::testing::screenDump;

namespace {

// screenDump with the row state that a command over whole rows also settles: the line
// attribute, the bidi state, the images and the prompt marks.
std::string settledRowsDump(Terminal& terminal)
{
    std::string dump = screenDump(terminal);
    for (Buffer* buffer : {terminal.normalBuffer.get(), terminal.altBuffer.get()}) {
        for (std::int64_t row = 0; row < buffer->lines().count(); ++row) {
            const BufferLine& line = buffer->lines()[row];
            const BidiPresentationState bidi = line.bidiState();
            dump += std::to_string(int(line.renderMode())) + "/" + std::to_string(int(bidi.presentationMode())) + "/"
                + std::to_string(bidi.boxMirroring) + "/" + std::to_string(line.images() ? line.images()->size() : 0) + "/"
                + std::to_string(line.semanticMarks().size()) + "/" + std::to_string(line.semanticHardContinuationGroup().has_value()) + " ";
        }
        dump += "\n";
    }
    return dump;
}

std::string filledRows(int cols, int rows)
{
    std::string text;
    for (int y = 0; y < rows; ++y) {
        text += y > 0 ? "\r\n" : "";
        for (int x = 0; x < cols; ++x)
            text += char('!' + (x * 7 + y * 3) % 94);
    }
    return text;
}

} // namespace

// A command over whole rows done again skips the rows it left so and unchanged since: whatever
// changed in between, the screen it leaves is the one the same command leaves when it is done
// the first time, on rows another command brought to the same cells.
TEST(CommandsSettledRows, ACommandDoneAgainLeavesTheScreenItLeavesTheFirstTime)
{
    constexpr int cols = 12, rows = 6;
    const std::string wide = "\xe4\xb8\xad";
    const struct {
        const char* name;
        std::string setup;
    } screens[] = {
        {"blank", ""},
        {"filled, with history", filledRows(cols, rows * 3)},
        {"wide characters and colours", "\x1b[41mab" + wide + "\x1b[0mcd\r\n" + wide + wide + wide + wide + wide + wide + "\r\n\x1b[7mxyz\x1b[27m"},
        {"protected cells and a background", "\x1b[1\"qPROT\x1b[0\"q\x1b[44m\r\nbg"},
    };
    // Each command, then the same cells and row state brought about by other commands.
    const struct {
        const char* name;
        std::string command;
        std::string equivalent;
    } commands[] = {
        {"ED 2", "\x1b[2J", "\x1b[H\x1b[J\x1b[3;4H"},
        {"ED 2 in a background colour", "\x1b[45m\x1b[2J", "\x1b[45m\x1b[H\x1b[J\x1b[3;4H"},
        {"DECALN", "\x1b#8", "\x1b[2J\x1b[69;1;1;6;12$x\x1b[H"},
        {"SU of more than the screen", "\x1b[65535S", "\x1b[0m\x1b[2J"},
        {"SD of more than the screen", "\x1b[65535T", "\x1b[0m\x1b[2J"},
        {"IL of more than the rows below", "\x1b[3H\x1b[65535L", "\x1b[3H\x1b[J"},
        {"DL of more than the rows below", "\x1b[3H\x1b[65535M", "\x1b[3H\x1b[J"},
        {"RIS", "\x1b"
                "c",
            ""},
        {"IL in a scroll region", "\x1b[2;4r\x1b[2H\x1b[65535L", "\x1b[2;4r\x1b[2H\x1b[2K\x1b[3H\x1b[2K\x1b[4H\x1b[2K\x1b[2H"},
    };
    const struct {
        const char* name;
        std::string change;
    } changes[] = {
        {"nothing", ""},
        {"a letter", "\x1b[2;3Hx"},
        {"a wide character", "\x1b[4;5H" + wide},
        {"a coloured letter", "\x1b[46m\x1b[5;1Hq\x1b[0m"},
        {"another background", "\x1b[42m"},
        {"a wrapped row", "\x1b[1;11Habcd"},
        {"a double-width row", "\x1b[2H\x1b#6"},
        {"a protected cell", "\x1b[1\"q\x1b[3;1HP\x1b[0\"q"},
        {"a scroll into the history", "\x1b[6;1H\nz"},
        {"box mirroring", "\x1b[?2500h\x1b[3;1Hr"},
        {"the alternate screen and back", "\x1b[?1049hA\x1b[?1049l"},
        {"a prompt's marks", "\x1b[4;1H\x1b]133;A\x07$ \x1b]133;B\x07ls\x1b]133;C\x07"},
    };
    for (const auto& screen : screens) {
        for (const auto& command : commands) {
            for (const auto& change : changes) {
                const auto after = [&](const std::string& first) {
                    CommandTerminal t(cols, rows, 50);
                    // The cursor left where the equivalent commands leave it.
                    t.feed(screen.setup + "\x1b[3;4H" + first + change.change + command.command);
                    return settledRowsDump(t.terminal);
                };
                EXPECT_EQ(after(command.command), after(command.equivalent))
                    << screen.name << ", " << command.name << ", then " << change.name;
            }
        }
    }
}

// The alternate screen entered again after it was left renews the rows it kept: its rows read
// as those of a screen entered the first time, whatever either screen held or changed in between.
TEST(CommandsSettledRows, TheAlternateScreenEnteredAgainReadsAsNew)
{
    const std::string wide = "\xe4\xb8\xad";
    const struct {
        const char* name;
        std::string onAlternate;
        std::string between;
    } cases[] = {
        {"nothing written", "", ""},
        {"a letter", "x", ""},
        {"a filled screen", filledRows(10, 4), ""},
        {"wide characters, colours, a double-width row", "\x1b[44m" + wide + "ab\x1b[2H\x1b#6cd\x1b[0m", "q"},
        {"a background colour for the next entry", "abc", "\x1b[43m"},
        {"a wrapped row and a scroll", filledRows(10, 5) + "more text", "\r\n"},
        {"box mirroring", "rtl", "\x1b[?2500h"},
        {"an erase in a background colour", "\x1b[41m\x1b[2J\x1b[0m", ""},
    };
    const auto alternateRows = [](Terminal& terminal) {
        std::string dump;
        Buffer& alternate = *terminal.altBuffer;
        for (std::int64_t row = 0; row < alternate.lines().count(); ++row) {
            const BufferLine& line = alternate.lines()[row];
            for (std::int64_t col = 0; col < line.count(); ++col)
                dump += std::to_string(line[col].code) + ":" + line[col].attribute.toSgr() + " ";
            dump += std::to_string(line.isWrapped()) + "/" + std::to_string(int(line.renderMode())) + "/"
                + std::to_string(line.bidiState().boxMirroring) + "/" + std::to_string(line.images() ? line.images()->size() : 0) + "\n";
        }
        return dump;
    };
    for (const auto& c : cases) {
        for (const std::string mode : {"1049", "1047"}) {
            const std::string enter = "\x1b[?" + mode + "h", leave = "\x1b[?" + mode + "l";
            CommandTerminal again(10, 4);
            again.feed("normal\r\n" + enter + c.onAlternate + leave + c.between + enter);
            CommandTerminal first(10, 4);
            first.feed("normal\r\n" + c.between + enter);
            EXPECT_EQ(alternateRows(again.terminal), alternateRows(first.terminal)) << c.name << ", mode " << mode;
        }
    }
}

// A reset that finds the screen as the last reset left it renews no row, as long as no one read
// a row's identity since: an identity read in between is never the one the next reset leaves,
// on rows unchanged, changed, or left in the other bidi state.
TEST(CommandsSettledRows, AnIdentityReadBetweenTwoResetsIsNotTheOneTheSecondLeaves)
{
    const struct {
        const char* name;
        std::string between;
    } cases[] = {
        {"nothing", ""},
        {"a letter", "x"},
        {"another bidi state for the reset", "\x1b[?2500h"},
        {"an alignment pattern", "\x1b#8"},
    };
    for (const auto& c : cases) {
        CommandTerminal t(10, 4);
        t.feed(filledRows(10, 4) + "\x1b"
                                   "c\x1b"
                                   "c");
        const BufferLine* row = &t.terminal.normalBuffer->lines()[2];
        const std::uint64_t before = row->recycleGeneration();
        t.feed(c.between + "\x1b"
                           "c");
        const BufferLine& after = t.terminal.normalBuffer->lines()[2];
        EXPECT_TRUE(&after != row || after.recycleGeneration() != before) << c.name;
    }
}

// Column switches back and forth over a screen as the last reset left it take the rows a reset
// at each width left before: the screens, cursors and tab stops they leave are those of switches
// that resize every row (a row's identity read before each switch keeps the screen from being
// as the reset left it), whatever comes in between.
TEST(CommandsSettledRows, ColumnSwitchesLeaveTheScreenThatResizingEveryRowLeaves)
{
    const std::string wide = "\xe4\xb8\xad";
    const struct {
        const char* name;
        std::string between;
    } cases[] = {
        {"nothing", ""},
        {"a letter", "x"},
        {"a cursor move", "\x1b[3;70H"},
        {"a tab stop and a saved cursor", "\x1b[1;5H\x1bH\x1b[2;100H\x1b"
                                          "7"},
        {"the alternate screen with text, left", "\x1b[?1049h" + wide + "abc\x1b[?1049l"},
        {"the alternate screen with text, kept", "\x1b[?1049hq\x1b[4;60Hr"},
        {"box mirroring", "\x1b[?2500h"},
        {"a scroll into the history", "\x1b[5H\n\n"},
    };
    const auto state = [](CommandTerminal& t) {
        std::string tabs;
        for (Buffer* b : {t.terminal.normalBuffer.get(), t.terminal.altBuffer.get()})
            for (bool stop : b->tabStops)
                tabs += stop ? '1' : '0';
        return settledRowsDump(t.terminal) + std::to_string(t.terminal.cols) + " " + tabs;
    };
    // One terminal after the other: an identity read anywhere keeps every screen from being as
    // its reset left it.
    const auto switches = [&](const std::string& between, bool readIdentity) {
        CommandTerminal t(100, 5, 20);
        t.feed(filledRows(100, 5) + "\x1b[?40h");
        std::vector<std::string> states;
        for (int round = 0; round < 3; ++round) {
            for (const std::string switchTo : {"\x1b[?3h", "\x1b[?3l"}) {
                if (readIdentity)
                    (void)t.terminal.normalBuffer->lines()[0].recycleGeneration();
                t.feed(switchTo + between);
                states.push_back(state(t));
            }
        }
        return states;
    };
    for (const auto& c : cases) {
        const std::vector<std::string> fast = switches(c.between, false);
        EXPECT_EQ(fast, switches(c.between, true)) << c.name;
    }
}
