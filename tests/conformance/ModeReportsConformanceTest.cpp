// Modes read back with DECRQM after they were set and reset, soft and full reset, and the
// private-mode save and restore.
#include "CaseName.h"
#include "ProbeSession.h"

#include <gtest/gtest.h>

using conformance::ProbeSession;

namespace {

// One row of the mode table: `bytes` are sent first, then `mode` is queried. Empty `bytes` check
// the state a session starts in.
struct ModeCase {
    const char* name;
    std::string bytes;
    std::string mode; // "4" for an ANSI mode, "?25" for a DEC private mode
    // The status digit of the reply: 1 is set, 2 is reset, 4 is permanently reset and 0 is a mode
    // the terminal does not know.
    std::string status;
};

// GoogleTest calls this when it prints a parameter, so a failure shows the case name rather than a
// dump of the struct.
void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }

class ModeReports : public testing::TestWithParam<ModeCase> { };

// Each case builds its own ProbeSession. The comparison is with a list of one entry, so a missing
// or additional reply fails as well as a wrong status.
TEST_P(ModeReports, ReportTheStatus)
{
    auto result = ProbeSession().send(GetParam().bytes).rqm(GetParam().mode).run();
    EXPECT_EQ(result, std::vector<std::string>{GetParam().status}) << GetParam().name;
}

// Rows for DECSTR and RIS first move the mode away from its starting state, so the status tells a
// reset from no effect. DECCKM starts at 2, for example, is set to 1, and must be back at 2 after
// the reset, while bracketed paste set the same way must still be 1 after DECSTR. In the save
// rows, ?2500 is saved while set, then reset, so a final 1 can only come from the restore; with
// DECSTR in between, the save is gone and the answer stays 2.
const ModeCase modeCases[] = {
    {"DECCKM off", "", "?1", "2"},
    {"DECCKM on", "\033[?1h", "?1", "1"},
    {"DECANM is always set", "", "?2", "1"},
    {"DECCOLM at 80 columns", "", "?3", "2"},
    {"DECCOLM stays without 40", "\033[?3h", "?3", "2"},
    {"DECCOLM after 40", "\033[?40h\033[?3h", "?3", "1"},
    // The switch to 132 columns is a full reset, which disallows the next switch again.
    {"DECCOLM switch keeps the switch allowed", "\033[?40h\033[?3h", "?40", "1"},
    {"DECSCLM", "\033[?4h", "?4", "1"},
    {"DECSCNM", "\033[?5h", "?5", "1"},
    {"DECOM", "\033[?6h", "?6", "1"},
    {"DECAWM on", "", "?7", "1"},
    {"DECAWM off", "\033[?7l", "?7", "2"},
    {"DECARM", "", "?8", "1"},
    {"X10 mouse", "\033[?9h", "?9", "1"},
    {"cursor blink off", "", "?12", "2"},
    {"cursor blink on", "\033[?12h", "?12", "1"},
    {"DECTCEM visible", "", "?25", "1"},
    {"DECTCEM hidden", "\033[?25l", "?25", "2"},
    {"allow 80 to 132", "\033[?40h", "?40", "1"},
    {"reverse wraparound", "\033[?45h", "?45", "1"},
    {"reverse wraparound needs autowrap", "\033[?7l\033[?45h", "?45", "2"},
    {"alternate screen 47", "\033[?47h", "?47", "1"},
    {"alternate screen 47 left", "\033[?47h\033[?47l", "?47", "2"},
    {"1049 enters the alternate screen", "\033[?1049h", "?47", "1"},
    // 1047, 1048 and 1049 are actions rather than states and are reported as unknown.
    {"1049 reports unknown", "\033[?1049h", "?1049", "0"},
    {"1047 reports unknown", "\033[?1047h", "?1047", "0"},
    {"1048 reports unknown", "", "?1048", "0"},
    {"DECNKM", "\033[?66h", "?66", "1"},
    {"DECLRMM", "\033[?69h", "?69", "1"},
    {"VT200 mouse", "\033[?1000h", "?1000", "1"},
    {"button-event mouse replaces VT200", "\033[?1000h\033[?1002h", "?1000", "2"},
    {"any-event mouse", "\033[?1003h", "?1003", "1"},
    {"resetting X10 ends any mouse mode", "\033[?1003h\033[?9l", "?1003", "2"},
    {"UTF-8 mouse", "\033[?1005h", "?1005", "1"},
    {"SGR mouse", "\033[?1006h", "?1006", "1"},
    {"resetting SGR ends urxvt encoding", "\033[?1015h\033[?1006l", "?1015", "2"},
    {"SGR pixel mouse", "\033[?1016h", "?1016", "1"},
    {"alternate scroll is on", "", "?1007", "1"},
    {"bracketed paste off", "", "?2004", "2"},
    {"bracketed paste on", "\033[?2004h", "?2004", "1"},
    {"synchronized output", "\033[?2026h", "?2026", "1"},
    {"synchronized output ended", "\033[?2026h\033[?2026l", "?2026", "2"},
    {"box mirroring", "\033[?2500h", "?2500", "1"},
    {"direction autodetection", "\033[?2501h", "?2501", "1"},
    {"bidi arrow swap", "\033[?1243h", "?1243", "1"},
    {"permanently reset 10", "", "?10", "4"},
    {"permanently reset 42", "", "?42", "4"},
    {"permanently reset 1034", "", "?1034", "4"},
    {"reset 1001", "", "?1001", "2"},
    {"set 95", "", "?95", "1"},
    {"unknown DEC mode", "", "?9999", "0"},
    {"KAM", "", "2", "2"},
    {"IRM off", "", "4", "2"},
    {"IRM on", "\033[4h", "4", "1"},
    {"BDSM implicit", "\033[8h", "8", "1"},
    {"BDSM explicit", "\033[8l", "8", "2"},
    {"SRM", "", "12", "1"},
    {"LNM off", "", "20", "2"},
    {"LNM on", "\033[20h", "20", "1"},
    {"permanently reset ANSI 1", "", "1", "4"},
    {"unknown ANSI mode", "", "9", "0"},
    // Only the bidirectional-text modes are kept by the private-mode save.
    {"XTRESTORE of a bidi mode", "\033[?2500h\033[?2500s\033[?2500l\033[?2500r", "?2500", "1"},
    {"XTRESTORE without a save", "\033[?2500h\033[?2500r", "?2500", "1"},
    {"XTSAVE keeps no other mode", "\033[?1h\033[?1s\033[?1l\033[?1r", "?1", "2"},
    {"DECSTR clears DECCKM", "\033[?1h\033[!p", "?1", "2"},
    {"DECSTR clears IRM", "\033[4h\033[!p", "4", "2"},
    {"DECSTR clears DECOM", "\033[?6h\033[!p", "?6", "2"},
    {"DECSTR sets DECAWM", "\033[?7l\033[!p", "?7", "1"},
    {"DECSTR shows the cursor", "\033[?25l\033[!p", "?25", "1"},
    {"DECSTR clears DECNKM", "\033[?66h\033[!p", "?66", "2"},
    {"DECSTR keeps bracketed paste", "\033[?2004h\033[!p", "?2004", "1"},
    {"DECSTR keeps DECLRMM", "\033[?69h\033[!p", "?69", "1"},
    {"DECSTR keeps the mouse mode", "\033[?1000h\033[!p", "?1000", "1"},
    {"DECSTR keeps the alternate screen", "\033[?47h\033[!p", "?47", "1"},
    {"DECSTR empties the private-mode save", "\033[?2500h\033[?2500s\033[?2500l\033[!p\033[?2500r", "?2500", "2"},
    {"RIS clears DECCKM", "\033[?1h\033c", "?1", "2"},
    {"RIS clears bracketed paste", "\033[?2004h\033c", "?2004", "2"},
    {"RIS leaves the alternate screen", "\033[?1049h\033c", "?47", "2"},
    {"RIS ends mouse reporting", "\033[?1000h\033c", "?1000", "2"},
    // A cursor the program hid stays hidden through a full reset.
    {"RIS keeps a hidden cursor hidden", "\033[?25l\033c", "?25", "2"},
};

// caseName appends the row's index, as in "DECCKM_off_0", which keeps names unique even if two
// rows reduce to the same words. Inserting a row renumbers the tests after it.
INSTANTIATE_TEST_SUITE_P(Cases, ModeReports, testing::ValuesIn(modeCases), conformance::caseName<ModeCase>);

// A missing mode number is answered as mode 0 with status 0. The other queries ask for ?7, which
// is on throughout, so only the start of the reply varies: "\x9b" with 8-bit controls, "\e[" with
// 7-bit ones. Level 62 with 0 or 2 selects 8-bit, level 61 selects 7-bit even with 0, and 63 with
// 1 selects 7-bit.
TEST(ModeReportsForm, EmptyParameterAndEightBitControls)
{
    auto result = ProbeSession()
                      .query("\033[?$p")
                      .query("\033[$p")
                      .send("\033[62;0\"p")
                      .query("\033[?7$p")
                      .send("\033[61;0\"p")
                      .query("\033[?7$p")
                      .send("\033[63;1\"p")
                      .query("\033[?7$p")
                      .send("\033[62;2\"p\033[!p")
                      .query("\033[?7$p")
                      .run();
    // A soft reset keeps the 8-bit controls chosen by the conformance level.
    EXPECT_EQ(result, (std::vector<std::string>{"\\e[?0;0$y", "\\e[0;0$y", "\\x9b?7;1$y", "\\e[?7;1$y", "\\e[?7;1$y", "\\x9b?7;1$y"}));
}

// In origin mode the position 2;3 counts from the region's top row 3 and the left margin 5, so Q
// lands on row 4, column 7 and the cursor moves to column 8. The soft reset ends origin mode, so
// the report is the absolute 4;8, and Q is still there to be read.
TEST(SoftReset, KeepsScreenAndCursorAndResetsRegionAndMargins)
{
    auto result = ProbeSession()
                      .send("\033[?69h\033[3;10r\033[5;20s\033[?6h\033[2;3HQ\033[!p")
                      .cpr()
                      .rqss("r")
                      .rqss("s")
                      .text(4, 7, 1)
                      .run();
    // The leading "1$r" marks a setting request that was accepted; what follows is the setting
    // itself, here the full 24 rows and 80 columns.
    EXPECT_EQ(result, (std::vector<std::string>{"4;8", "1$r1;24r", "1$r1;80s", "Q"}));
}

// The X stands at 5;5 before the reset. Its cell must read 0020, a space, afterwards, so this also
// checks that the screen is cleared.
TEST(FullReset, HomesTheCursorAndResetsRegionAndAttributes)
{
    auto result = ProbeSession()
                      .send("\033[3;10r\033[1;31m\033[5;5HX\033c")
                      .cpr()
                      .rqss("r")
                      .rqss("m")
                      .crc(5, 5, 5, 5)
                      .run();
    EXPECT_EQ(result, (std::vector<std::string>{"1;1", "1$r1;24r", "1$r0m", "0020"}));
}

// After the save, the attributes, autowrap and position are all changed, so bold green, status 2
// for ?7 and 4;6 can only come from the restore. The second restore starts from 2;2 to show a real
// move.
TEST(CursorSaveRestore, BringsBackPositionAttributesAndModes)
{
    auto result = ProbeSession()
                      .send("\033[1;32m\033[?7l\033[4;6H\0337\033[0m\033[?7h\033[9;9H\0338")
                      .cpr()
                      .rqss("m")
                      .rqm("?7")
                      .send("\033[2;2H\0338")
                      .cpr()
                      .run();
    // Restoring does not consume the save.
    EXPECT_EQ(result, (std::vector<std::string>{"4;6", "1$r0;1;32m", "2", "4;6"}));
}

// A restore with nothing saved is not ignored: it homes the cursor and clears bold. Autowrap,
// which is on in a new session, reports 2 afterwards.
TEST(CursorSaveRestore, RestoreWithoutSaveTurnsAutowrapOff)
{
    auto result = ProbeSession().send("\033[1m\033[5;5H\0338").cpr().rqss("m").rqm("?7").run();
    EXPECT_EQ(result, (std::vector<std::string>{"1;1", "1$r0m", "2"}));
}

// Printing x in column 80 leaves the cursor at 81, where it is saved. The restore puts it at 80
// with no wrap pending, so y replaces x instead of going to row 4, and column 79 stays blank.
TEST(CursorSaveRestore, ScoFormsAndPendingWrap)
{
    auto result = ProbeSession()
                      .send("\033[3;80Hx\033[s\033[1;1H\033[u")
                      .cpr()
                      .send("y")
                      .text(3, 79, 2)
                      .cpr()
                      .run();
    // A cursor saved at the pending-wrap column comes back on the last column, and the next
    // character is written there.
    EXPECT_EQ(result, (std::vector<std::string>{"3;80", " y", "3;81"}));
}

// The normal screen saves 3;3 and the alternate one 7;7. A single shared save would bring back 7;7
// here.
TEST(CursorSaveRestore, ScreensKeepTheirOwnSave)
{
    auto result = ProbeSession().send("\033[3;3H\0337\033[?47h\033[7;7H\0337\033[?47l\0338").cpr().run();
    EXPECT_EQ(result, (std::vector<std::string>{"3;3"}));
}

// N (4e) is on the normal screen only and A on the alternate one only. Entering keeps the cursor
// at 5;5 but shows a blank cell at 2;2. Leaving brings back 5;5 and N, and 9;9 is blank because A
// was never written to the normal screen.
TEST(CursorSaveRestore, AlternateScreen1049)
{
    auto result = ProbeSession()
                      .send("\033[2;2HN\033[5;5H\033[?1049h")
                      .cpr()
                      .crc(2, 2, 2, 2)
                      .send("\033[9;9HA\033[?1049l")
                      .cpr()
                      .crc(2, 2, 2, 2)
                      .crc(9, 9, 9, 9)
                      .run();
    EXPECT_EQ(result, (std::vector<std::string>{"5;5", "0020", "5;5", "004e", "0020"}));
}

// Margin mode is switched off between save and restore, so status 1 comes from the save. The
// second half depends on that restored mode: a bare CSI s then sets the margins to the full width,
// 1;80.
TEST(CursorSaveRestore, SavedMarginModeComesBack)
{
    // With margin mode on, CSI s sets the margins instead of saving the cursor.
    auto result = ProbeSession()
                      .send("\033[?69h\033[5;5H\0337\033[?69l\033[1;1H\0338")
                      .rqm("?69")
                      .send("\033[3;4H\033[s\033[1;1H")
                      .rqss("s")
                      .run();
    EXPECT_EQ(result, (std::vector<std::string>{"1", "1$r1;80s"}));
}

// Forty lines and the empty one below them make 41 rows, so 17 have left the 24-row screen when
// the cursor is saved. Clearing those 17 must not shift the saved row 10.
TEST(CursorSaveRestore, SurvivesClearingTheScrollback)
{
    std::string lines;
    for (int i = 0; i < 40; ++i)
        lines += "line " + std::to_string(i) + "\r\n";
    // Clearing the scrollback keeps the screen and the saved cursor's screen row.
    auto result = ProbeSession()
                      .send(lines + "\033[10;5H\0337")
                      .crc(1, 1, 24, 80)
                      .send("\033[3J\033[1;1H\0338")
                      .cpr()
                      .crc(1, 1, 24, 80)
                      .run();
    // Stops the test here if a reply is missing, since the indexing below would run past the end.
    ASSERT_EQ(result.size(), 3u);
    EXPECT_EQ(result[1], "10;5");
    // Equal checksums over the whole screen, before and after, show that the clearing left the
    // visible text as it was.
    EXPECT_EQ(result[2], result[0]);
}

} // namespace
