// Erase, insert and delete, scrolling, scroll regions and margins, rectangular areas and REP,
// checked by reading a 10 x 5 screen back one cell checksum at a time.
#include "CaseName.h"
#include "ProbeSession.h"

#include <gtest/gtest.h>

using conformance::ProbeSession;
using Screen = std::vector<std::string>;

namespace {

// Every cell of the starting screen differs, so any move shows.
const std::string fill = "\033[1;1Habcdefghij\033[2;1Hklmnopqrst\033[3;1HuvwxyzABCD\033[4;1HEFGHIJKLMN"
                         "\033[5;1HOPQRSTUVWX";
const Screen filled{"abcdefghij", "klmnopqrst", "uvwxyzABCD", "EFGHIJKLMN", "OPQRSTUVWX"};
const std::string blank = "          ";

struct EditCase {
    const char* name;
    std::string bytes; // sent after the screen was filled
    Screen screen;
};

void PrintTo(const EditCase& c, std::ostream* out) { *out << c.name; }

class ScreenEditing : public testing::TestWithParam<EditCase> { };

TEST_P(ScreenEditing, LeavesTheScreen)
{
    auto screen = conformance::screenText(ProbeSession().send(fill + GetParam().bytes), 10, 5);
    EXPECT_EQ(screen, GetParam().screen) << GetParam().name;
}

const EditCase editCases[] = {
    {"ED 0", "\033[2;4H\033[J", {"abcdefghij", "klm       ", blank, blank, blank}},
    {"ED 1", "\033[2;4H\033[1J", {blank, "    opqrst", "uvwxyzABCD", "EFGHIJKLMN", "OPQRSTUVWX"}},
    {"ED 2", "\033[2;4H\033[2J", {blank, blank, blank, blank, blank}},
    // Nothing is protected, so the selective forms erase like the plain ones.
    {"DECSED 2", "\033[2;4H\033[?2J", {blank, blank, blank, blank, blank}},
    {"ED 4 does nothing", "\033[2;4H\033[4J", filled},
    {"EL 0", "\033[3;5H\033[K", {"abcdefghij", "klmnopqrst", "uvwx      ", "EFGHIJKLMN", "OPQRSTUVWX"}},
    {"EL 1", "\033[3;5H\033[1K", {"abcdefghij", "klmnopqrst", "     zABCD", "EFGHIJKLMN", "OPQRSTUVWX"}},
    {"EL 2", "\033[3;5H\033[2K", {"abcdefghij", "klmnopqrst", blank, "EFGHIJKLMN", "OPQRSTUVWX"}},
    {"DECSEL", "\033[3;5H\033[?K", {"abcdefghij", "klmnopqrst", "uvwx      ", "EFGHIJKLMN", "OPQRSTUVWX"}},
    {"ECH 3", "\033[3;5H\033[3X", {"abcdefghij", "klmnopqrst", "uvwx   BCD", "EFGHIJKLMN", "OPQRSTUVWX"}},
    {"ECH 0 erases one", "\033[3;5H\033[0X", {"abcdefghij", "klmnopqrst", "uvwx zABCD", "EFGHIJKLMN", "OPQRSTUVWX"}},
    {"ECH stops at the row end", "\033[3;5H\033[500X",
        {"abcdefghij", "klmnopqrst", "uvwx      ", "EFGHIJKLMN", "OPQRSTUVWX"}},
    // At the pending-wrap column the cursor stands past every cell of its row, so EL, ECH and
    // the cursor row's part of ED have nothing to erase.
    {"EL at pending wrap", "\033[3;10Hx\033[K", {"abcdefghij", "klmnopqrst", "uvwxyzABCx", "EFGHIJKLMN", "OPQRSTUVWX"}},
    {"ECH at pending wrap", "\033[3;10Hx\033[X",
        {"abcdefghij", "klmnopqrst", "uvwxyzABCx", "EFGHIJKLMN", "OPQRSTUVWX"}},
    {"ED 0 at pending wrap", "\033[3;10Hx\033[J", {"abcdefghij", "klmnopqrst", "uvwxyzABCx", blank, blank}},
    {"ICH 3", "\033[2;5H\033[3@", {"abcdefghij", "klmn   opq", "uvwxyzABCD", "EFGHIJKLMN", "OPQRSTUVWX"}},
    {"ICH 0 inserts one", "\033[2;5H\033[0@", {"abcdefghij", "klmn opqrs", "uvwxyzABCD", "EFGHIJKLMN", "OPQRSTUVWX"}},
    {"DCH 3", "\033[2;5H\033[3P", {"abcdefghij", "klmnrst   ", "uvwxyzABCD", "EFGHIJKLMN", "OPQRSTUVWX"}},
    {"ICH within margins", "\033[?69h\033[3;8s\033[2;5H\033[2@",
        {"abcdefghij", "klmn  opst", "uvwxyzABCD", "EFGHIJKLMN", "OPQRSTUVWX"}},
    {"DCH within margins is cut at the right margin", "\033[?69h\033[3;8s\033[2;5H\033[9P",
        {"abcdefghij", "klmn    st", "uvwxyzABCD", "EFGHIJKLMN", "OPQRSTUVWX"}},
    {"ICH left of the margins does nothing", "\033[?69h\033[3;8s\033[2;2H\033[2@", filled},
    {"DCH left of the margins does nothing", "\033[?69h\033[3;8s\033[2;2H\033[2P", filled},
    // Like EL, ICH and DCH find no cell at the pending-wrap column.
    {"ICH at pending wrap", "\033[2;10Hx\033[@", {"abcdefghij", "klmnopqrsx", "uvwxyzABCD", "EFGHIJKLMN", "OPQRSTUVWX"}},
    {"DCH at pending wrap", "\033[2;10Hx\033[P", {"abcdefghij", "klmnopqrsx", "uvwxyzABCD", "EFGHIJKLMN", "OPQRSTUVWX"}},
    {"IL in a region", "\033[2;4r\033[2;5H\033[L", {"abcdefghij", blank, "klmnopqrst", "uvwxyzABCD", "OPQRSTUVWX"}},
    {"IL 100 in a region", "\033[2;4r\033[3;5H\033[100L", {"abcdefghij", "klmnopqrst", blank, blank, "OPQRSTUVWX"}},
    {"DL in a region", "\033[2;4r\033[2;5H\033[M", {"abcdefghij", "uvwxyzABCD", "EFGHIJKLMN", blank, "OPQRSTUVWX"}},
    {"IL below the region does nothing", "\033[2;4r\033[5;1H\033[L", filled},
    {"DL below the region does nothing", "\033[2;4r\033[5;1H\033[M", filled},
    {"IL within margins", "\033[?69h\033[3;8s\033[2;5H\033[L",
        {"abcdefghij", "kl      st", "uvmnopqrCD", "EFwxyzABMN", "OPGHIJKLWX"}},
    {"DL within margins", "\033[?69h\033[3;8s\033[2;5H\033[M",
        {"abcdefghij", "klwxyzABst", "uvGHIJKLCD", "EFQRSTUVMN", "OP      WX"}},
    {"IL outside the margins does nothing", "\033[?69h\033[3;8s\033[2;1H\033[L", filled},
    {"DECIC", "\033[1;3H\033[2'}", {"ab  cdefgh", "kl  mnopqr", "uv  wxyzAB", "EF  GHIJKL", "OP  QRSTUV"}},
    {"DECDC", "\033[1;3H\033[2'~", {"abefghij  ", "klopqrst  ", "uvyzABCD  ", "EFIJKLMN  ", "OPSTUVWX  "}},
    // Column insertion acts on the region wherever the cursor row is; deletion only from inside.
    {"DECIC from below the region", "\033[2;4r\033[5;3H\033[2'}",
        {"abcdefghij", "kl  mnopqr", "uv  wxyzAB", "EF  GHIJKL", "OPQRSTUVWX"}},
    {"DECDC from below the region does nothing", "\033[2;4r\033[5;3H\033[2'~", filled},
    // Every CSI with the final byte "~" deletes columns; no function-key form reaches the screen.
    {"CSI ~ without intermediate deletes columns", "\033[1;3H\033[2~",
        {"abefghij  ", "klopqrst  ", "uvyzABCD  ", "EFIJKLMN  ", "OPSTUVWX  "}},
    {"SU", "\033[S", {"klmnopqrst", "uvwxyzABCD", "EFGHIJKLMN", "OPQRSTUVWX", blank}},
    {"SD", "\033[T", {blank, "abcdefghij", "klmnopqrst", "uvwxyzABCD", "EFGHIJKLMN"}},
    {"SU in a region", "\033[2;4r\033[S", {"abcdefghij", "uvwxyzABCD", "EFGHIJKLMN", blank, "OPQRSTUVWX"}},
    {"SD 2 in a region", "\033[2;4r\033[2T", {"abcdefghij", blank, blank, "klmnopqrst", "OPQRSTUVWX"}},
    {"SU 100 clears the region", "\033[100S", {blank, blank, blank, blank, blank}},
    {"SU within margins", "\033[?69h\033[3;8s\033[S",
        {"abmnopqrij", "klwxyzABst", "uvGHIJKLCD", "EFQRSTUVMN", "OP      WX"}},
    {"SD within margins", "\033[?69h\033[3;8s\033[T",
        {"ab      ij", "klcdefghst", "uvmnopqrCD", "EFwxyzABMN", "OPGHIJKLWX"}},
    {"RI at the top", "\033[1;1H\033M", {blank, "abcdefghij", "klmnopqrst", "uvwxyzABCD", "EFGHIJKLMN"}},
    {"RI at the region top", "\033[2;4r\033[2;1H\033M", {"abcdefghij", blank, "klmnopqrst", "uvwxyzABCD", "OPQRSTUVWX"}},
    {"RI within margins", "\033[?69h\033[3;8s\033[1;5H\033M",
        {"ab      ij", "klcdefghst", "uvmnopqrCD", "EFwxyzABMN", "OPGHIJKLWX"}},
    {"IND at the region bottom", "\033[2;4r\033[4;1H\033D", {"abcdefghij", "uvwxyzABCD", "EFGHIJKLMN", blank, "OPQRSTUVWX"}},
    {"LF at the region bottom", "\033[2;4r\033[4;1H\n", {"abcdefghij", "uvwxyzABCD", "EFGHIJKLMN", blank, "OPQRSTUVWX"}},
    // Next line puts the cursor on the left margin only in origin mode; from column 1 the index
    // then finds the cursor outside the margins and scrolls nothing.
    {"NEL outside the margins at the region bottom", "\033[?69h\033[3;8s\033[5;5H\033E", filled},
    {"NEL in origin mode within margins at the region bottom", "\033[?69h\033[3;8s\033[?6h\033[5;1H\033E\033[?6l",
        {"abmnopqrij", "klwxyzABst", "uvGHIJKLCD", "EFQRSTUVMN", "OP      WX"}},
    {"DECBI at the left margin", "\033[?69h\033[3;8s\033[2;3H\0336",
        {"ab cdefgij", "kl mnopqst", "uv wxyzACD", "EF GHIJKMN", "OP QRSTUWX"}},
    {"DECFI at the right margin", "\033[?69h\033[3;8s\033[2;8H\0339",
        {"abdefgh ij", "klnopqr st", "uvxyzAB CD", "EFHIJKL MN", "OPRSTUV WX"}},
    {"DECFRA", "\033[88;2;3;3;5$x", {"abcdefghij", "klXXXpqrst", "uvXXXzABCD", "EFGHIJKLMN", "OPQRSTUVWX"}},
    {"DECFRA 0 empties cells", "\033[0;1;1;2;3$x", {"   defghij", "   nopqrst", "uvwxyzABCD", "EFGHIJKLMN", "OPQRSTUVWX"}},
    {"DECFRA in origin mode starts at the region", "\033[2;4r\033[?6h\033[88;1;1;2;2$x\033[?6l",
        {"abcdefghij", "XXmnopqrst", "XXwxyzABCD", "EFGHIJKLMN", "OPQRSTUVWX"}},
    // A fill with a control character would put it into the text that copying hands out.
    {"DECFRA with a control character does nothing", "\033[27;1;1;2;2$x", filled},
    {"DECFRA with a C1 control does nothing", "\033[155;1;1;2;2$x", filled},
    {"DECERA", "\033[2;3;3;5$z", {"abcdefghij", "kl   pqrst", "uv   zABCD", "EFGHIJKLMN", "OPQRSTUVWX"}},
    {"DECERA to the last row", "\033[3;1$z", {"abcdefghij", "klmnopqrst", blank, blank, blank}},
    {"DECERA bottom above top does nothing", "\033[3;1;1$z", filled},
    // The top is not held to the screen, so a top below it leaves no rectangle.
    {"DECERA top below the screen does nothing", "\033[30;1$z", filled},
    {"DECERA bottom 0 does nothing", "\033[1;1;0;10$z", filled},
    {"DECSERA", "\033[2;3;3;5${", {"abcdefghij", "kl   pqrst", "uv   zABCD", "EFGHIJKLMN", "OPQRSTUVWX"}},
    {"DECCRA", "\033[1;1;1;5;1;2;1;1$v", {"abcdefghij", "abcdepqrst", "uvwxyzABCD", "EFGHIJKLMN", "OPQRSTUVWX"}},
    {"DECCRA without destination page", "\033[1;1;1;5;1;2;1$v",
        {"abcdefghij", "abcdepqrst", "uvwxyzABCD", "EFGHIJKLMN", "OPQRSTUVWX"}},
    {"DECCRA from page 2 does nothing", "\033[1;1;1;5;2;2;1;1$v", filled},
    {"DECCRA overlapping downwards", "\033[1;1;3;10;1;2;1;1$v",
        {"abcdefghij", "abcdefghij", "klmnopqrst", "uvwxyzABCD", "OPQRSTUVWX"}},
    {"DECCRA overlapping upwards", "\033[2;1;4;10;1;1;1;1$v",
        {"klmnopqrst", "uvwxyzABCD", "EFGHIJKLMN", "EFGHIJKLMN", "OPQRSTUVWX"}},
    {"DECCRA cut at the right edge", "\033[1;6;1;10;1;2;8;1$v",
        {"abcdefghij", "klmnopqfgh", "uvwxyzABCD", "EFGHIJKLMN", "OPQRSTUVWX"}},
    // The destination of a copy is not moved by origin mode.
    {"DECCRA destination ignores origin mode", "\033[3;5r\033[?6h\033[1;1;1;3;1;1;8;1$v\033[?6l",
        {"abcdefguvw", "klmnopqrst", "uvwxyzABCD", "EFGHIJKLMN", "OPQRSTUVWX"}},
    {"REP", "\033[2;1H\033[2Ka\033[3b", {"abcdefghij", "aaaa      ", "uvwxyzABCD", "EFGHIJKLMN", "OPQRSTUVWX"}},
    {"REP repeats the cell left of the cursor", "\033[2;3H\033[D\033[b",
        {"abcdefghij", "kkmnopqrst", "uvwxyzABCD", "EFGHIJKLMN", "OPQRSTUVWX"}},
    {"REP at the first column writes empty cells", "\033[2;1H\033[3b",
        {"abcdefghij", "   nopqrst", "uvwxyzABCD", "EFGHIJKLMN", "OPQRSTUVWX"}},
    {"REP wraps like printing", "\033[2;8Hx\033[4b", {"abcdefghij", "klmnopqxxx", "xxwxyzABCD", "EFGHIJKLMN", "OPQRSTUVWX"}},
    {"REP without autowrap keeps the last column", "\033[?7l\033[2;8Hy\033[4b",
        {"abcdefghij", "klmnopqyyy", "uvwxyzABCD", "EFGHIJKLMN", "OPQRSTUVWX"}},
    {"REP in insert mode", "\033[4h\033[2;3H\033[b",
        {"abcdefghij", "kllmnopqrs", "uvwxyzABCD", "EFGHIJKLMN", "OPQRSTUVWX"}},
    {"DECALN", "\033#8", {"EEEEEEEEEE", "EEEEEEEEEE", "EEEEEEEEEE", "EEEEEEEEEE", "EEEEEEEEEE"}},
    // Soft reset clears insert mode for printing as well.
    {"print after DECSTR overwrites", "\033[4h\033[!p\033[2;1HZ",
        {"abcdefghij", "Zlmnopqrst", "uvwxyzABCD", "EFGHIJKLMN", "OPQRSTUVWX"}},
    {"print in insert mode", "\033[4h\033[2;1HZ", {"abcdefghij", "Zklmnopqrs", "uvwxyzABCD", "EFGHIJKLMN", "OPQRSTUVWX"}},
    {"RIS clears the screen", "\033c", {blank, blank, blank, blank, blank}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ScreenEditing, testing::ValuesIn(editCases), conformance::caseName<EditCase>);

TEST(RectangleChecksum, SumsCharactersWithoutAttributes)
{
    auto result = ProbeSession()
                      .send("\033[1;31;1mA\033[0m")
                      .crc(1, 1, 1, 1)
                      .crc(1, 2, 1, 2)
                      .query("\033[7;1;1;1;1;1*y")
                      .query("\033[7;1*y")
                      .send("\033[65;1;1;24;80$x")
                      .crc(1, 1, 24, 80)
                      .send("\033[1;80H\033[4;1;1;1$x")
                      .query("\033[?63;7n")
                      .run();
    // The checksum is the plain sum of the characters: attributes do not count and it is not
    // negated. An empty cell counts as a space; the sum of 1920 cells of "A" wraps at 65536.
    EXPECT_EQ(result, (std::vector<std::string>{"0041", "0020", "\\eP7!~0041\\e\\\\", "\\eP7!~0000\\e\\\\", "e780", "\\eP7!~0000\\e\\\\"}));
}

TEST(RectangleChecksum, CountsInOriginModeFromTheRegion)
{
    auto result = ProbeSession().send("\033[3;1HQ\033[3;5r\033[?6h").crc(1, 1, 1, 1).run();
    EXPECT_EQ(result, (std::vector<std::string>{"0051"}));
}

TEST(RectangleOperations, LeaveTheCursor)
{
    auto result = ProbeSession()
                      .send("\033[3;4H\033[88;1;1;5;5$x\033[1;1;2;2$z\033[1;1;2;2${\033[1;1;1;1;1;5;5;1$v")
                      .cpr()
                      .run();
    EXPECT_EQ(result, (std::vector<std::string>{"3;4"}));
}

} // namespace
