// Cursor movement, origin mode, margins and tab stops, checked with cursor position reports.
#include "CaseName.h"
#include "ProbeSession.h"

#include <gtest/gtest.h>

using conformance::ProbeSession;

namespace {

struct CursorCase {
    const char* name;
    std::string bytes;
    std::string position; // the cursor position report after the bytes, "row;col"
};

void PrintTo(const CursorCase& c, std::ostream* out) { *out << c.name; }

class CursorMovement : public testing::TestWithParam<CursorCase> { };

TEST_P(CursorMovement, EndsWhereReported)
{
    auto result = ProbeSession().send(GetParam().bytes).cpr().run();
    EXPECT_EQ(result, std::vector<std::string>{GetParam().position}) << GetParam().name;
}

// "\033[5;10r" is a scroll region of rows 5 to 10; leaving origin mode ("\033[?6l") does not move
// the cursor, so the report after it is absolute.
const CursorCase cursorCases[] = {
    {"CUP without parameters", "\033[5;5H\033[H", "1;1"},
    {"CUP 0;0", "\033[5;5H\033[0;0H", "1;1"},
    {"CUP with empty parameters", "\033[5;5H\033[;H", "1;1"},
    {"CUP row only", "\033[5H", "5;1"},
    {"CUP beyond the screen", "\033[99;999H", "24;80"},
    {"CUU 0 moves one row", "\033[5;5H\033[0A", "4;5"},
    {"CUU inside the region stops at its top", "\033[5;10r\033[7;1H\033[20A", "5;1"},
    {"CUU above the region goes to row 1", "\033[5;10r\033[3;1H\033[20A", "1;1"},
    {"CUD inside the region stops at its bottom", "\033[5;10r\033[7;1H\033[20B", "10;1"},
    {"CUD below the region goes to the last row", "\033[5;10r\033[12;1H\033[50B", "24;1"},
    {"CUF stops at the last column", "\033[1;70H\033[50C", "1;80"},
    {"CUB stops at the first column", "\033[1;10H\033[50D", "1;1"},
    {"CNL", "\033[5;5H\033[2E", "7;1"},
    {"CPL", "\033[5;5H\033[2F", "3;1"},
    {"VPA keeps the column", "\033[3;7H\033[9d", "9;7"},
    {"VPR", "\033[3;7H\033[4e", "7;7"},
    {"HPA", "\033[3;7H\033[20`", "3;20"},
    {"HPR stops at the last column", "\033[3;7H\033[200a", "3;80"},
    {"CHA", "\033[3;7H\033[33G", "3;33"},
    {"CUP in origin mode starts at the region", "\033[5;10r\033[?6h\033[1;1H\033[?6l", "5;1"},
    {"CUP in origin mode stays in the region", "\033[5;10r\033[?6h\033[99;1H\033[?6l", "10;1"},
    // HVP is not held to the scroll region in origin mode, only to the screen.
    {"HVP in origin mode reaches below the region", "\033[5;10r\033[?6h\033[99;1f\033[?6l", "24;1"},
    {"DECSTBM homes the cursor", "\033[9;9H\033[5;10r", "1;1"},
    // Setting the left and right margins leaves the cursor where it is.
    {"DECSLRM does not move the cursor", "\033[?69h\033[5;9H\033[3;10s", "5;9"},
    {"DECSTBM in origin mode homes to the region", "\033[?6h\033[5;10r\033[?6l", "5;1"},
    {"CUP in origin mode with margins starts at the left margin",
        "\033[?69h\033[11;20s\033[?6h\033[1;1H\033[?6l", "1;11"},
    {"CHA in origin mode with margins counts from the left margin",
        "\033[?69h\033[11;20s\033[?6h\033[1;1H\033[5G\033[?6l", "1;15"},
    // The column from CHA never passes the last column, margins or not.
    {"CHA in origin mode with margins stops at the last column",
        "\033[?69h\033[11;20s\033[?6h\033[1;1H\033[999G\033[?6l", "1;80"},
    {"HPA ignores origin mode and margins", "\033[?69h\033[11;20s\033[?6h\033[1;1H\033[1`\033[?6l", "1;1"},
    {"CUF stops at the right margin", "\033[?69h\033[11;20s\033[1;15H\033[50C", "1;20"},
    {"CUF right of the right margin goes to the last column", "\033[?69h\033[11;20s\033[1;30H\033[80C", "1;80"},
    {"CUB stops at the left margin", "\033[?69h\033[11;20s\033[1;15H\033[50D", "1;11"},
    // The margins keep their columns when margin mode goes off, and CNL/CPL still use the left one.
    {"CNL uses the kept left margin", "\033[?69h\033[5;20s\033[?69l\033[5;9H\033[E", "6;5"},
    {"NEL goes to column 1", "\033[5;9H\033E", "6;1"},
    {"NEL with origin mode and margins goes to the left margin",
        "\033[?69h\033[5;20s\033[?6h\033[3;9H\033E\033[?6l", "4;5"},
    // The cursor stands one past the last column after the last column was printed.
    {"pending wrap", "\033[1;80Hx", "1;81"},
    {"CUD from pending wrap lands on the last column", "\033[1;80Hx\033[B", "2;80"},
    {"CUU from pending wrap keeps the pending-wrap column", "\033[2;80Hx\033[A", "1;81"},
    {"CUF from pending wrap lands on the last column", "\033[1;80Hx\033[C", "1;80"},
    // From the pending-wrap column one step back is the last column itself.
    {"CUB from pending wrap lands on the last column", "\033[1;80Hx\033[D", "1;80"},
    {"CHT from pending wrap lands on the last column", "\033[1;80Hx\033[I", "1;80"},
    {"HT", "\033[1;1H\t", "1;9"},
    {"CHT 3", "\033[1;1H\033[3I", "1;25"},
    {"CBT", "\033[1;25H\033[Z", "1;17"},
    {"CBT 2 from between stops", "\033[1;20H\033[2Z", "1;9"},
    {"TBC 3 clears every stop", "\033[3g\033[1;1H\t", "1;80"},
    {"TBC 3 with margin mode stops at the right margin", "\033[?69h\033[1;30s\033[3g\033[1;1H\033[I", "1;30"},
    {"TBC 0 clears the stop at the cursor", "\033[1;9H\033[0g\033[1;1H\t", "1;17"},
    {"TBC 2 changes nothing", "\033[2g\033[1;1H\t", "1;9"},
    {"HTS sets a stop", "\033[3g\033[1;5H\033H\033[1;1H\t", "1;5"},
    {"HTS at pending wrap sets nothing", "\033[3g\033[1;80Hx\033H\033[1;1H\033[?69h\033[1;79s\t", "1;79"},
    {"backspace at the first column stays", "\033[3;1H\b", "3;1"},
    {"line feed at the bottom keeps the row", "\033[24;5H\n", "24;5"},
    {"IND at the region bottom keeps the row", "\033[5;10r\033[10;3H\033D", "10;3"},
    {"RI at the region top keeps the row", "\033[5;10r\033[5;3H\033M", "5;3"},
    {"RI above the region moves up", "\033[5;10r\033[3;3H\033M", "2;3"},
    {"RI at row 1 above the region stays", "\033[5;10r\033[1;3H\033M", "1;3"},
};

INSTANTIATE_TEST_SUITE_P(Cases, CursorMovement, testing::ValuesIn(cursorCases), conformance::caseName<CursorCase>);

TEST(CursorReports, OriginModeAndMargins)
{
    // The plain report subtracts the left margin in origin mode even without margin mode; the
    // extended report does so only with margin mode on.
    auto result = ProbeSession()
                      .send("\033[?69h\033[11;20s\033[?69l\033[5;10r\033[?6h\033[2;15H")
                      .cpr()
                      .query("\033[?6n")
                      .send("\033[?69h")
                      .query("\033[?6n")
                      .run();
    EXPECT_EQ(result, (std::vector<std::string>{"2;5", "\\e[?2;15;1R", "\\e[?2;5;1R"}));
}

TEST(CursorReports, AboveTheRegionInOriginMode)
{
    // Restoring a cursor saved above the region leaves it there; the extended report then counts
    // rows from the region's top without a lower bound.
    auto result = ProbeSession()
                      .send("\033[2;1H\0337\033[5;10r\033[?6h\0338\033[?6h")
                      .cpr()
                      .query("\033[?6n")
                      .run();
    EXPECT_EQ(result, (std::vector<std::string>{"1;1", "\\e[?-2;1;1R"}));
}

} // namespace
