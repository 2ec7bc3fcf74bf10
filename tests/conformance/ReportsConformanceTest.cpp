// Device, status, window and colour reports, status strings and SGR read back through DECRQSS.
#include "CaseName.h"
#include "ProbeSession.h"

#include <gtest/gtest.h>

#include <regex>

using conformance::ProbeSession;

namespace {

// One exchange with the terminal. The bytes may hold setup before the question, as in CPR, where
// the cursor is moved to row 3, column 7 and then asked for. An empty reply means the terminal
// must stay silent.
struct ReplyCase {
    const char* name;
    std::string bytes;
    std::string reply; // as the probe shows it: ESC as \e, other controls as \xHH
};

// GoogleTest finds this overload through the argument's namespace and prints the case name instead
// of the raw members, whose strings hold control bytes.
void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

class Replies : public testing::TestWithParam<ReplyCase> { };

TEST_P(Replies, AnswerTheProgram)
{
    // Each case runs in a session of its own, so colours, modes or 8-bit controls set by one case
    // cannot reach the next. The default size of 80 by 24 is built into the expected replies: the
    // text area is 24 * 16 = 384 pixels high and 80 * 10 = 800 wide, and the full scroll region
    // reads 1;24r.
    auto result = ProbeSession().query(GetParam().bytes).run();
    // One query gives exactly one line, even when nothing was answered, so a silent case expects a
    // list holding one empty string and not an empty list. Several answers to one query share that
    // line: the palette reset case asks before the change and after the reset, and expects the
    // same default colour twice in a row.
    EXPECT_EQ(result, std::vector<std::string>{GetParam().reply}) << GetParam().name;
}

// Changing the default screen size, the default palette or the device attributes means changing
// the replies here. Colours are set with two hex digits per channel and come back with four, each
// pair repeated: 12/34/56 returns as 1212/3434/5656. Cases that begin by sending 62;0"p expect the
// single bytes \x90, \x9b and \x9c in place of the two-character forms with ESC.
const ReplyCase replyCases[] = {
    {"primary DA", "\033[c", "\\e[?65;4;1;2;6;21;22;17;28c"},
    {"primary DA 0", "\033[0c", "\\e[?65;4;1;2;6;21;22;17;28c"},
    {"primary DA with a parameter is not answered", "\033[1c", ""},
    {"secondary DA", "\033[>c", "\\e[>65;20;1c"},
    {"secondary DA 0", "\033[>0c", "\\e[>65;20;1c"},
    {"secondary DA 1 is not answered", "\033[>1c", ""},
    {"XTVERSION 1 is not answered", "\033[>1q", ""},
    {"CPR", "\033[3;7H\033[6n", "\\e[3;7R"},
    {"DECXCPR", "\033[3;7H\033[?6n", "\\e[?3;7;1R"},
    {"DSR 7 is not answered", "\033[7n", ""},
    {"printer status", "\033[?15n", "\\e[?10n"},
    {"UDK status", "\033[?25n", "\\e[?21n"},
    {"keyboard status", "\033[?26n", "\\e[?27;1;0;0n"},
    {"locator status 53 is not answered", "\033[?53n", ""},
    {"locator status", "\033[?55n", "\\e[?53n"},
    {"locator type", "\033[?56n", "\\e[?57;1n"},
    {"macro space", "\033[?62n", "\\e[0*{"},
    {"memory checksum", "\033[?63;7n", "\\eP7!~0000\\e\\\\"},
    {"memory checksum without id", "\033[?63n", "\\eP0!~0000\\e\\\\"},
    {"data integrity", "\033[?75n", "\\e[?70n"},
    {"multiple sessions", "\033[?85n", "\\e[?83n"},
    {"unknown DEC status 99", "\033[?99n", ""},
    {"DSR with > is not answered", "\033[>5n", ""},
    {"text area in characters", "\033[18t", "\\e[8;24;80t"},
    {"screen in characters", "\033[19t", "\\e[9;24;80t"},
    // Without a known cell size the pixel reports assume cells of 10 by 16 pixels.
    {"text area in pixels", "\033[14t", "\\e[4;384;800t"},
    {"window in pixels", "\033[14;2t", "\\e[4;384;800t"},
    {"screen in pixels", "\033[15t", "\\e[5;384;800t"},
    {"cell size", "\033[16t", "\\e[6;16;10t"},
    // A program never reads a title back: what another program set could be replayed as input.
    {"window title report is empty", "\033]2;secret\a\033[21t", "\\e]l\\e\\\\"},
    {"icon title report is empty", "\033]1;secret\a\033[20t", "\\e]L\\e\\\\"},
    {"unmatched window operation", "\033[11t", ""},
    {"title stack push without its second parameter", "\033[22t", ""},
    {"focus reports start with a report", "\033[?1004h", "\\e[I"},
    {"status string of SGR", "\033P$qm\033\\", "\\eP1$r0m\\e\\\\"},
    {"status string unknown", "\033P$qx\033\\", "\\eP0$r\\e\\\\"},
    {"status string 0m is unknown", "\033P$q0m\033\\", "\\eP0$r\\e\\\\"},
    {"status string empty", "\033P$q\033\\", "\\eP0$r\\e\\\\"},
    {"status string of DECSCA", "\033P$q\"q\033\\", "\\eP1$r\"q\\e\\\\"},
    // The cursor style and conformance level report fixed values.
    {"status string of DECSCUSR", "\033[5 q\033P$q q\033\\", "\\eP1$r2 q\\e\\\\"},
    {"status string of DECSCL", "\033[62;1\"p\033P$q\"p\033\\", "\\eP1$r65;1\"p\\e\\\\"},
    {"status string with 8-bit controls", "\033[62;0\"p\033P$qr\033\\", "\\x901$r1;24r\\x9c"},
    {"CPR with 8-bit controls", "\033[62;0\"p\033[6n", "\\x9b1;1R"},
    {"DA with 8-bit controls", "\033[62;0\"p\033[>c", "\\x9b>65;20;1c"},
    {"checksum with 8-bit controls", "\033[62;0\"p\033[?63;2n", "\\x902!~0000\\x9c"},
    {"palette set and query", "\033]4;1;rgb:12/34/56\033\\\033]4;1;?\033\\", "\\e]4;1;rgb:1212/3434/5656\\e\\\\"},
    {"palette reset", "\033]4;1;?\033\\\033]4;1;rgb:12/34/56\033\\\033]104;1\033\\\033]4;1;?\033\\",
        "\\e]4;1;rgb:c2c2/3636/2121\\e\\\\\\e]4;1;rgb:c2c2/3636/2121\\e\\\\"},
    {"foreground set and query", "\033]10;rgb:ff/80/00\033\\\033]10;?\033\\", "\\e]10;rgb:ffff/8080/0000\\e\\\\"},
    {"background set and query", "\033]11;rgb:01/02/03\033\\\033]11;?\033\\", "\\e]11;rgb:0101/0202/0303\\e\\\\"},
    {"cursor colour set and query", "\033]12;rgb:aa/bb/cc\033\\\033]12;?\033\\", "\\e]12;rgb:aaaa/bbbb/cccc\\e\\\\"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Replies, testing::ValuesIn(replyCases), conformance::caseName<ReplyCase>);

// The version is asked for twice, the second time after a switch to 8-bit controls. The switch
// goes through send, which adds no result line, so two lines are expected, and the second must
// equal the first: this reply keeps its ESC forms where the DA and CPR replies change theirs.
TEST(TerminalVersion, NamesTheEngineInSevenBitControls)
{
    auto result = ProbeSession().query("\033[>q").send("\033[62;0\"p").query("\033[>0q").run();
    // This must stop the test on failure, because the lines below index both entries.
    ASSERT_EQ(result.size(), 2u);
    // The pattern is matched against the probe's printable form, so \\e stands for a backslash and
    // the letter e, and the four backslashes at the end match the doubled backslash of the
    // terminator. The bar is escaped to keep it from meaning alternation. Between the name and the
    // closing colon any printable ASCII is accepted.
    std::regex version(R"(\\eP>\|Tervex[ -~]*:\\e\\\\)");
    EXPECT_TRUE(std::regex_match(result[0], version)) << result[0];
    EXPECT_EQ(result[1], result[0]);
    // The length is that of the shown text, in which ESC takes two characters.
    EXPECT_LE(result[0].size(), 256u + 8u);
}

// The report is the resulting state and not an echo of what was sent. It starts with 0, then lists
// the attributes, then the colours, whatever their order in the sequence: 38;5;1:7 sets the colour
// first but reads back as 0;7;31. Palette index 9 likewise returns as 91.
struct SgrCase {
    const char* name;
    std::string sgr;
    std::string report; // the DECRQSS answer text for "m"
};

void PrintTo(const SgrCase& c, std::ostream* out) { *out << c.name; }

class SgrReports : public testing::TestWithParam<SgrCase> { };

TEST_P(SgrReports, ReportTheAttribute)
{
    // The attributes go in with send because they ask nothing; only the rqss step adds a line.
    auto result = ProbeSession().send(GetParam().sgr).rqss("m").run();
    // The rqss line holds the bare answer text without the surrounding control string, so the
    // prefix 1$r, which marks a valid request, is added here and left out of the table.
    EXPECT_EQ(result, std::vector<std::string>{"1$r" + GetParam().report}) << GetParam().name;
}

// The attribute report carries bold, underline, blink, inverse, invisible and the colours;
// dim, italic, crossed-out, the underline style and the underline colour are not in it.
const SgrCase sgrCases[] = {
    {"default", "\033[m", "0m"},
    {"styles", "\033[1;4;5;7;8m", "0;1;4;5;7;8m"},
    {"unreported styles", "\033[2;3;9m", "0m"},
    {"reset in the middle", "\033[1;0;4m", "0;4m"},
    {"22 clears bold", "\033[1;22m", "0m"},
    {"21 is a double underline", "\033[21m", "0;4m"},
    {"24 ends underline", "\033[4;24m", "0m"},
    {"25 27 28 end blink inverse invisible", "\033[5;7;8;25;27;28m", "0m"},
    {"colours", "\033[31;42m", "0;31;42m"},
    {"bright colours", "\033[90;107m", "0;90;107m"},
    {"default colours", "\033[31;42;39;49m", "0m"},
    {"256 colours", "\033[38;5;196;48;5;16m", "0;38;5;196;48;5;16m"},
    {"low palette index written as ANSI", "\033[38;5;9m", "0;91m"},
    {"palette index clamped", "\033[38;5;300m", "0;38;5;255m"},
    {"true colour", "\033[38;2;1;2;3m", "0;38;2;1;2;3m"},
    {"true colour clamped", "\033[48;2;300;0;0m", "0;48;2;255;0;0m"},
    {"colon true colour", "\033[38:2:1:2:3m", "0;38;2;1;2;3m"},
    {"colon true colour with colour space", "\033[38:2:9:1:2:3m", "0;38;2;1;2;3m"},
    {"colon true colour with empty colour space", "\033[38:2::1:2:3m", "0;38;2;1;2;3m"},
    {"colon chain is skipped whole", "\033[38:5:1:7;1m", "0;1;31m"},
    {"semicolon form after a colon", "\033[38;5;1:7m", "0;7;31m"},
    {"incomplete extended colour", "\033[38m", "0m"},
    {"extended colour without index", "\033[38;5m", "0m"},
    {"short true colour takes the rest as codes", "\033[38;2;10;20m", "0m"},
    {"underline off by colon", "\033[4:0m", "0m"},
    {"curly underline", "\033[4:3m", "0;4m"},
    {"underline style then blink", "\033[4:3:5m", "0;4;5m"},
    {"underline colour", "\033[58:5:196m", "0m"},
    {"unknown code is skipped", "\033[1;6;31m", "0;1;31m"},
    {"key modifier form", "\033[1m\033[>4;2m", "0;1m"},
    {"private form", "\033[1m\033[?4m", "0;1m"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SgrReports, testing::ValuesIn(sgrCases), conformance::caseName<SgrCase>);

// All steps share one terminal, so each answer depends on the ones before it. The bottom row 999
// is cut to 24; 5;5 is refused and leaves 3;24 in place. For margins, 20;5 ends as 5;5 and 5;0 as
// 1;1.
TEST(StatusStrings, RegionAndMargins)
{
    // Mode 69 is switched on before the first margins are sent, since without it CSI s
    // conventionally saves the cursor. Seven rqss steps give the seven expected lines; the send
    // steps between them add none.
    auto result = ProbeSession()
                      .rqss("r")
                      .rqss("s")
                      .send("\033[3;999r")
                      .rqss("r")
                      .send("\033[5;5r")
                      .rqss("r")
                      .send("\033[r\033[?69h\033[5;20s")
                      .rqss("s")
                      .send("\033[20;5s")
                      .rqss("s")
                      .send("\033[5;0s")
                      .rqss("s")
                      .run();
    // An empty region is refused; margins in the wrong order collapse to one column.
    EXPECT_EQ(result, (std::vector<std::string>{"1$r1;24r", "1$r1;80s", "1$r3;24r", "1$r3;24r", "1$r5;20s", "1$r5;5s", "1$r1;1s"}));
}

} // namespace
