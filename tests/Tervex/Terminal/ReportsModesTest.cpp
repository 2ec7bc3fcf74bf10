/*
 * Drives a whole terminal with escape sequences and checks what it answers, the state it is left
 * in, the calls its delegate records and the log it prints. Input goes in through feed, and reply
 * hands back the answers gathered since it was last called, so a test must collect or drop earlier
 * answers before it checks the next. Cases in tables get a new terminal each, which keeps modes
 * set by one from reaching another.
 */
#include "CommandsTestSupport.h"

#include <gtest/gtest.h>

using namespace tervex;
using tervex::testing::CommandTerminal;

TEST(ReportsModes, DecrqmReadsTheModes)
{
    // The number before "$y" is 1 for set, 2 for reset, 4 for permanently reset and 0 for not
    // recognized. Several rows show modes that depend on each other: 3 takes hold after 40 allows
    // it, resetting 9 also ends 1003, and 45 reads as reset while 7 is off. The alternate screen
    // entered by 1049 is reported under 47, while 1049 itself answers 0.
    struct Case {
        std::string setup;
        std::string query;
        std::string reply;
    } cases[] = {
        {"\x1b[?2004h", "\x1b[?2004$p", "\x1b[?2004;1$y"},
        {"\x1b[?2004l", "\x1b[?2004$p", "\x1b[?2004;2$y"},
        {"", "\x1b[?25$p", "\x1b[?25;1$y"},
        {"\x1b[?25l", "\x1b[?25$p", "\x1b[?25;2$y"},
        {"\x1b[?1049h", "\x1b[?1049$p", "\x1b[?1049;0$y"},
        {"\x1b[?1049h", "\x1b[?47$p", "\x1b[?47;1$y"},
        {"\x1b[?40h", "\x1b[?3$p", "\x1b[?3;2$y"},
        {"\x1b[?40h\x1b[?3h", "\x1b[?3$p", "\x1b[?3;1$y"},
        // The full reset of the switch keeps the switch allowed, so the way back works.
        {"\x1b[?40h\x1b[?3h\x1b[?3l", "\x1b[?3$p", "\x1b[?3;2$y"},
        {"\x1b[?40h\x1b[?3h", "\x1b[?40$p", "\x1b[?40;1$y"},
        {"", "\x1b[?$p", "\x1b[?0;0$y"},
        {"", "\x1b[$p", "\x1b[0;0$y"},
        {"\x1b[8h", "\x1b[8$p", "\x1b[8;1$y"},
        {"\x1b[8l", "\x1b[8$p", "\x1b[8;2$y"},
        {"\x1b[4h", "\x1b[4$p", "\x1b[4;1$y"},
        {"", "\x1b[12$p", "\x1b[12;1$y"},
        {"", "\x1b[15$p", "\x1b[15;4$y"},
        {"", "\x1b[6$p", "\x1b[6;0$y"},
        {"\x1b[?1003h", "\x1b[?1003$p", "\x1b[?1003;1$y"},
        {"\x1b[?1003h\x1b[?9l", "\x1b[?1003$p", "\x1b[?1003;2$y"},
        {"\x1b[?1015h\x1b[?1006l", "\x1b[?1015$p", "\x1b[?1015;2$y"},
        {"\x1b[?45h", "\x1b[?45$p", "\x1b[?45;1$y"},
        {"\x1b[?7l\x1b[?45h", "\x1b[?45$p", "\x1b[?45;2$y"},
        {"\x1b[?2500h", "\x1b[?2500$p", "\x1b[?2500;1$y"},
        {"\x1b[?66h", "\x1b[?66$p", "\x1b[?66;1$y"},
        {"", "\x1b[?1034$p", "\x1b[?1034;4$y"},
    };
    for (const auto& c : cases) {
        CommandTerminal t;
        t.feed(c.setup);
        // Drops whatever the setup answered, so that only the query's answer is compared.
        t.reply();
        t.feed(c.query);
        EXPECT_EQ(t.reply(), c.reply) << ::testing::PrintToString(c.setup + c.query);
    }
}

TEST(ReportsModes, ConformanceLevelChoosesTheIntroducers)
{
    CommandTerminal t;
    // Level 62 with 0 as second parameter switches answers to eight-bit introducers, so CSI comes
    // back as the single byte 0x9b. Level 61 goes back to ESC and a bracket.
    t.feed("\x1b[62;0\"p\x1b[5n");
    // The literal is split because a hex escape takes every hex digit after it, and the 0 would
    // become part of the byte.
    EXPECT_EQ(t.reply(), "\x9b"
                         "0n");
    t.feed("\x1b[61;0\"p\x1b[5n");
    EXPECT_EQ(t.reply(), "\x1b[0n");
    // A second parameter of 1 keeps seven-bit answers even though the level rises to vt300.
    t.feed("\x1b[63;1\"p\x1b[5n");
    EXPECT_EQ(t.reply(), "\x1b[0n");
    EXPECT_EQ(t.terminal.conformance, TerminalConformance::vt300);
}

TEST(ReportsModes, SoftResetTurnsInsertModeOffForPrinting)
{
    CommandTerminal t(10, 3);
    // Were insert mode still on, the x would push the row along and give "xabc"; "xbc" shows that
    // it replaced the a.
    t.feed("abc\x1b[4h\x1b[!p\x1b[1;1Hx");
    EXPECT_EQ(t.row(0), "xbc");
    t.feed("\x1b[4$p");
    EXPECT_EQ(t.reply(), "\x1b[4;2$y");
}

TEST(ReportsModes, SoftResetKeepsTheScreen)
{
    CommandTerminal t(10, 5);
    // Origin mode counts rows from the region's top, so 3;3 lands on the screen's fourth row,
    // which is column 2 and row 3 counted from zero.
    t.feed("hello\x1b[2;4r\x1b[?6h\x1b[?7l\x1b[31m\x1b[?25l\x1b[3;3H");
    // Cleared so that the showCursor found below can only come from the soft reset.
    t.recorder.calls.clear();
    t.feed("\x1b[!p");
    auto& b = *t.terminal.buffer;
    EXPECT_EQ(t.row(0), "hello");
    EXPECT_EQ(t.cursor(), std::make_pair(std::int64_t(2), std::int64_t(3)));
    // The region is the whole screen again, rows 0 to 4, though the cursor was not moved.
    EXPECT_EQ(std::make_pair(b.scrollTop(), b.scrollBottom()), std::make_pair(std::int64_t(0), std::int64_t(4)));
    EXPECT_TRUE(t.terminal.wraparound);
    EXPECT_FALSE(t.terminal.originMode);
    EXPECT_EQ(t.terminal.curAttr, CharData::defaultAttr);
    EXPECT_NE(std::find(t.recorder.calls.begin(), t.recorder.calls.end(), "showCursor"), t.recorder.calls.end());
}

TEST(ReportsModes, UnhandledModesAreLogged)
{
    // Setting and resetting are logged apart: 41 is reported only when set, 63 only when reset.
    // The numbers in brackets or after CSI are character codes of the collected prefix, such as 62
    // for ">" and 35 for "#".
    struct Case {
        std::string sequence;
        std::string log;
    } cases[] = {
        {"\x1b[3h", "Info: Unhandled verbatim setMode with 3 and []\n"},
        {"\x1b[3l", ""},
        {"\x1b[>1h", "Info: Unhandled setMode (SM) with 1 and [62]\n"},
        {"\x1b[>1l", ""},
        {"\x1b[?41h", "Info: Unhandled DEC Private Mode Set (DECSET) with 41\n"},
        {"\x1b[?41l", ""},
        {"\x1b[?63h", ""},
        {"\x1b[?63l", "Info: Unhandled DEC Private Mode Reset (DECRST) with 63\n"},
        {"\x1b[?2l", "Info: Unhandled DEC Private Mode Reset (DECRST) with 2\n"},
        {"\x1b[#p", "Info: Unhandled CSI 35 with pars=[0]\n"},
        {"\x1b[p", "Info: Unhandled CSI  with pars=[0]\n"},
    };
    for (const auto& c : cases) {
        CommandTerminal t;
        // Has to be off before the feed, or the log would stay silent and the capture empty.
        t.terminal.silentLog = false;
        ::testing::internal::CaptureStdout();
        t.feed(c.sequence);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.log) << ::testing::PrintToString(c.sequence);
    }
}

TEST(ReportsModes, AlternateScreenAndMouseModes)
{
    CommandTerminal t(10, 3);
    // One sequence sets both modes, so the list must be worked through to its end.
    t.feed("main\x1b[?1;1049h");
    EXPECT_TRUE(t.terminal.applicationCursor);
    EXPECT_TRUE(t.terminal.isCurrentBufferAlternate());
    t.feed("alt\x1b[?47l");
    EXPECT_FALSE(t.terminal.isCurrentBufferAlternate());
    t.feed("\x1b[?47h");
    // The cursor stood in column 4 after "main" when the screens switched, so "alt" starts there
    // and the first four columns are skipped.
    EXPECT_EQ(t.row(0).substr(4), "alt") << "leaving by 47 keeps the alternate screen";
    t.feed("\x1b[?1049l");
    EXPECT_EQ(t.row(0), "main");

    t.recorder.calls.clear();
    t.feed("\x1b[?1000h\x1b[?1000h\x1b[?9l");
    // The delegate hears of each of the three sequences, even the second one that sets the mode
    // already in use.
    EXPECT_EQ(std::count(t.recorder.calls.begin(), t.recorder.calls.end(), "mouseModeChanged"), 3);
    EXPECT_EQ(t.terminal.mouseMode(), MouseMode::off);
}

TEST(ReportsModes, SavedBidiModesRestore)
{
    CommandTerminal t;
    // Saved while on, turned off, then restored: box mirroring must be back on in the current
    // state and on the cursor's row.
    t.feed("\x1b[?2500h\x1b[?2500s\x1b[?2500l\x1b[?2500r");
    EXPECT_TRUE(t.terminal.currentBidiState.boxMirroring);
    EXPECT_TRUE(t.terminal.buffer->lines()[0].bidiState().boxMirroring);

    CommandTerminal none;
    // Restoring 2501 without a save leaves it as it was, and saving 25, which is no bidi mode,
    // adds nothing to the bidi store.
    none.feed("\x1b[?2501l\x1b[?2501r\x1b[?25s");
    EXPECT_FALSE(none.terminal.currentBidiState.autodetectDirection);
    EXPECT_TRUE(none.terminal.savedBidiPrivateModes.empty());
}

TEST(ReportsModes, FullResetRestoresTheBidiDefaultOfBothScreens)
{
    CommandTerminal t;
    // ESC c is the full reset, split here because c is a hex digit. The switch and the erase
    // afterwards give the alternate screen's rows its default state, where a leftover default
    // would show.
    t.feed("\x1b[?2500h\x1b"
           "c\x1b[?1049h\x1b[2J");
    EXPECT_FALSE(t.terminal.altBuffer->defaultBidiState.boxMirroring);
    EXPECT_FALSE(t.line(0).bidiState().boxMirroring);
}

TEST(ReportsModes, BidiControlsApplyAtTheParagraphStart)
{
    CommandTerminal t(10, 5);
    // 25 characters in 10 columns wrap over rows 0 to 2, which form one paragraph. The control
    // given at its first column reaches all three rows and stops before row 3.
    t.feed(std::string(25, 'x') + "\x1b[1;1H\x1b[2 k");
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(t.line(r).bidiState().fallbackDirection, BidiDirection::rightToLeft) << r;
    EXPECT_EQ(t.line(3).bidiState().fallbackDirection, BidiDirection::leftToRight);

    CommandTerminal mid(10, 5);
    // From the middle of the paragraph the control changes the current and default states only;
    // the rows already written keep their direction.
    mid.feed(std::string(25, 'x') + "\x1b[1;6H\x1b[2 k");
    EXPECT_EQ(mid.terminal.currentBidiState.fallbackDirection, BidiDirection::rightToLeft);
    EXPECT_EQ(mid.terminal.normalBuffer->defaultBidiState.fallbackDirection, BidiDirection::rightToLeft);
    EXPECT_EQ(mid.line(0).bidiState().fallbackDirection, BidiDirection::leftToRight);

    CommandTerminal spd;
    spd.feed("\x1b[3 S");
    EXPECT_EQ(spd.terminal.currentBidiState.fallbackDirection, BidiDirection::rightToLeft);
    spd.feed("\x1b[1 S\x1b[3 k");
    EXPECT_EQ(spd.terminal.currentBidiState.fallbackDirection, BidiDirection::rightToLeft);
    spd.feed("\x1b[0 S");
    EXPECT_EQ(spd.terminal.currentBidiState.fallbackDirection, BidiDirection::leftToRight);
}

TEST(ReportsStatus, DeviceStatusReports)
{
    // With the region's top at row 5, a cursor on row 2 is at 2 - 5 + 1 = -2 in origin mode: the
    // private report says so, while the plain one clamps it to 1. With the left margin at 11,
    // column 21 is told as 11 by the plain report and as 21 by the private one. After a print in
    // column 80 the pending wrap shows as column 81. Unknown requests get no answer.
    struct Case {
        std::string setup;
        std::string query;
        std::string reply;
    } cases[] = {
        {"", "\x1b[6n", "\x1b[1;1R"},
        {"\x1b[5;10r\x1b[?6h", "\x1b[6n", "\x1b[1;1R"},
        {"\x1b[5;10r\x1b[?6h\x1b[?6l\x1b[2;1H\x1b[?6h", "\x1b[6n", "\x1b[1;1R"},
        {"\x1b[5;10r\x1b[?6h\x1b[?6l\x1b[2;1H\x1b[?6h", "\x1b[?6n", "\x1b[?-2;1;1R"},
        {"\x1b[?69h\x1b[11;40s\x1b[?69l\x1b[?6h\x1b[1;21H", "\x1b[6n", "\x1b[1;11R"},
        {"\x1b[?69h\x1b[11;40s\x1b[?69l\x1b[?6h\x1b[1;21H", "\x1b[?6n", "\x1b[?1;21;1R"},
        {"\x1b[80Gx", "\x1b[6n", "\x1b[1;81R"},
        {"", "\x1b[5n", "\x1b[0n"},
        {"", "\x1b[?15n", "\x1b[?10n"},
        {"", "\x1b[?26n", "\x1b[?27;1;0;0n"},
        {"", "\x1b[?63;7n", "\x1bP7!~0000\x1b\\"},
        {"", "\x1b[?63n", "\x1bP0!~0000\x1b\\"},
        {"", "\x1b[?53n\x1b[?99n\x1b[7n\x1b[>5n", ""},
        {"", "\x1b[c", "\x1b[?65;4;1;2;6;21;22;17;28c"},
        {"", "\x1b[0c", "\x1b[?65;4;1;2;6;21;22;17;28c"},
        {"", "\x1b[1c", ""},
        {"", "\x1b[>c", "\x1b[>65;20;1c"},
        {"", "\x1b[>0c", "\x1b[>65;20;1c"},
        {"", "\x1b[>1q", ""},
    };
    for (const auto& c : cases) {
        CommandTerminal t;
        t.feed(c.setup);
        t.reply();
        t.feed(c.query);
        EXPECT_EQ(t.reply(), c.reply) << ::testing::PrintToString(c.setup + c.query);
    }
}

TEST(ReportsStatus, PrimaryAttributesByTerminalName)
{
    // The terminal's name picks the answer, and the sixel flag matters only for the xterm name
    // here, where turning it off removes the 4. The name vt100 gets no answer at all.
    struct Case {
        std::string name;
        bool sixel;
        std::string reply;
    } cases[] = {
        {"xterm-256color", false, "\x1b[?65;1;2;6;21;22;17;28c"},
        {"screen-256color", true, "\x1b[?1;2c"},
        {"rxvt-unicode", true, "\x1b[?1;2c"},
        {"linux", true, "\x1b[?6c"},
        {"vt100", true, ""},
    };
    for (const auto& c : cases) {
        CommandTerminal t;
        t.terminal.options.termName = c.name;
        t.terminal.options.enableSixelReported = c.sixel;
        t.feed("\x1b[c");
        EXPECT_EQ(t.reply(), c.reply) << c.name;
    }
    CommandTerminal eight;
    // ESC space G asks for eight-bit answers, so CSI, DCS and the string terminator become 0x9b,
    // 0x90 and 0x9c.
    eight.feed("\x1b G\x1b[>c\x1b[?63n");
    EXPECT_EQ(eight.reply(), "\x9b>65;20;1c\x90"
                             "0!~0000\x9c");
}

TEST(ReportsStatus, VersionIdentity)
{
    // One leading v is dropped from the version, a commit of "unknown" is left out, and with no
    // version the branch follows the name directly.
    EXPECT_EQ(Terminal::xtVersionIdentity("v2.1", "main", "abc1234"), "Tervex 2.1-main+abc1234:");
    EXPECT_EQ(Terminal::xtVersionIdentity("2.1", "main", "abc1234"), "Tervex 2.1-main+abc1234:");
    EXPECT_EQ(Terminal::xtVersionIdentity(std::nullopt, "main", "unknown"), "Tervex-main:");
    EXPECT_EQ(Terminal::xtVersionIdentity("v", std::nullopt, std::nullopt), "Tervex:");
    EXPECT_EQ(Terminal::xtVersionIdentity("v\x01\x02 ", std::nullopt, std::nullopt), "Tervex  :");
    // An overlong identity is cut to 256 bytes in a way that keeps the closing colon.
    auto longest = Terminal::xtVersionIdentity(std::string(300, 'a'), std::nullopt, std::nullopt);
    EXPECT_EQ(longest.size(), 256u);
    EXPECT_EQ(longest.back(), ':');

    CommandTerminal t;
    // This answer keeps its seven-bit ESC P and ESC backslash even after eight-bit answers were
    // asked for.
    t.feed("\x1b G\x1b[>q");
    auto reply = t.reply();
    EXPECT_TRUE(reply.starts_with("\x1bP>|Tervex")) << reply;
    EXPECT_TRUE(reply.ends_with(":\x1b\\")) << reply;
}

TEST(ReportsStatus, WindowOperations)
{
    CommandTerminal t(80, 24);
    // The pixel size follows from the default cell of 10 by 16: 24 rows give 384 and 80 columns
    // give 800, height first.
    t.feed("\x1b[18t\x1b[19t\x1b[14t\x1b[16t\x1b[21t\x1b[20t");
    EXPECT_EQ(t.reply(), "\x1b[8;24;80t\x1b[9;24;80t\x1b[4;384;800t\x1b[6;16;10t\x1b]l\x1b\\\x1b]L\x1b\\");
    // The pair is width then height, whereas the report puts the height first.
    t.recorder.cellSize = std::pair<std::int64_t, std::int64_t>(8, 17);
    t.feed("\x1b[16t");
    EXPECT_EQ(t.reply(), "\x1b[6;17;8t");
    // An answer from the delegate is sent as it is, in place of the terminal's own.
    t.recorder.windowAnswer = std::vector<std::uint8_t>{'o', 'k'};
    t.feed("\x1b[14t");
    EXPECT_EQ(t.reply(), "ok");

    t.recorder.windowCommands.clear();
    t.feed("\x1b[4;600;800t\x1b[8;40;100t\x1b[9;1t");
    using W = WindowManipulationCommand;
    // A resize in pixels arrives height first but is stored width first, while a resize in cells
    // keeps rows before columns.
    EXPECT_EQ(t.recorder.windowCommands, (std::vector<W>{{W::Case::resizeWindowTo, 800, 600}, {W::Case::resizeTerminal, 40, 100}, {W::Case::maximizeWindow, 0, 0}}));

    t.terminal.silentLog = false;
    ::testing::internal::CaptureStdout();
    t.feed("\x1b[22t\x1b[?1t");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Info: Unhandled Window command: [22]\nInfo: Unhandled csiT [63]\n");
}

TEST(ReportsStatus, TitleStacksAndModes)
{
    CommandTerminal t;
    t.feed("\x1b]2;old\x07\x1b[22;2t\x1b]2;new\x07\x1b[23;2t");
    EXPECT_EQ(t.terminal.terminalTitle, "old");
    EXPECT_EQ(t.recorder.calls.back(), "title:old");
    // The stack is empty by now, so this pop must leave the title alone.
    t.feed("\x1b[23;2t");
    EXPECT_EQ(t.terminal.terminalTitle, "old");

    t.feed("\x1b[>0;2t");
    EXPECT_TRUE(t.terminal.xtermTitleSetHex);
    EXPECT_TRUE(t.terminal.xtermTitleSetUtf);
    t.feed("\x1b[>2T");
    EXPECT_FALSE(t.terminal.xtermTitleSetUtf);

    // Pushes beyond the limit must not make the stack grow, since a program can send them without
    // end.
    for (int i = 0; i < 1000; ++i)
        t.feed("\x1b[22;0t");
    EXPECT_EQ(t.terminal.terminalTitleStack.size(), Terminal::titleStackLimit);

    // Without a delegate a push stores nothing.
    Terminal lone(nullptr, tervex::testing::sized(80, 24));
    lone.feed("\x1b[22;0t");
    EXPECT_TRUE(lone.terminalTitleStack.empty());
}

TEST(ReportsMouse, TerminalSendsReportsInTheChosenEncoding)
{
    CommandTerminal t;
    t.feed("\x1b[?1000h\x1b[?1006h");
    // Button 2 with the last modifier gives 2 + 16 = 18. The release further down is encoded with
    // low bits 3, and the SGR form tells it by the small m and sends 16.
    int b = t.terminal.encodeButton(2, false, false, false, true);
    t.terminal.sendEvent(b, 9, 4);
    t.terminal.sendEvent(t.terminal.encodeButton(2, true, false, false, true), 9, 4);
    t.terminal.sendMotion(0, 0, 0, 0, 0);
    EXPECT_EQ(t.reply(), "\x1b[<18;10;5M\x1b[<16;10;5m\x1b[<32;1;1M");

    t.feed("\x1b[>1s");
    EXPECT_TRUE(t.terminal.mouseShiftCapture);
    // A parameter of 2 leaves the capture as it is; leaving the parameter out turns it off.
    t.feed("\x1b[>2s");
    EXPECT_TRUE(t.terminal.mouseShiftCapture);
    t.feed("\x1b[>s");
    EXPECT_FALSE(t.terminal.mouseShiftCapture);
}

TEST(ReportsModes, ClearingScrollbackKeepsTheCursorSavedForTheAlternateScreen)
{
    CommandTerminal t(10, 20, 100);
    for (int i = 0; i < 40; ++i)
        t.feed("line\r\n");
    // The switch saves column 3, row 10 on the main screen. Clearing the scrollback meanwhile
    // removes the rows above that screen, and the saved row must still lead back to the same
    // place.
    t.feed("\x1b[11;4H\x1b[?1049h\x1b[2J");
    t.terminal.clearScrollback();
    t.feed("\x1b[?1049l");
    EXPECT_EQ(t.cursor(), std::make_pair(std::int64_t(3), std::int64_t(10)));
}
