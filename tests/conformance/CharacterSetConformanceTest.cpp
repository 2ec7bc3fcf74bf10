// Character sets, their shifts, line attributes, the alignment pattern and character widths,
// read back as characters from one checksum per cell.
#include "CaseName.h"
#include "ProbeSession.h"

#include <gtest/gtest.h>

using conformance::ProbeSession;

namespace {

struct CharsetCase {
    const char* name;
    std::string bytes; // printed from the home position
    std::string text; // what the first cells hold afterwards
};

void PrintTo(const CharsetCase& c, std::ostream* out) { *out << c.name; }

class CharacterSets : public testing::TestWithParam<CharsetCase> { };

TEST_P(CharacterSets, PrintThroughTheInvokedSet)
{
    int cells = 0; // one cell per character of `text`, each one, two or three bytes of UTF-8
    for (std::size_t i = 0; i < GetParam().text.size(); ++cells) {
        unsigned char c = GetParam().text[i];
        i += c < 0x80 ? 1 : c < 0xe0 ? 2
                                     : 3;
    }
    auto result = ProbeSession().send(GetParam().bytes).text(1, 1, cells).run();
    EXPECT_EQ(result, std::vector<std::string>{GetParam().text}) << GetParam().name;
}

const CharsetCase charsetCases[] = {
    {"DEC graphics in G0", "\033(0jklmnqtuvwx\033(B", "┘┐┌└┼─├┤┴┬│"},
    {"DEC graphics symbols", "\033(0`afgyz{|}~\033(B", "◆▒°±≤≥π≠£·"},
    {"designation 2 is graphics", "\033(2q", "─"},
    {"G1 waits for shift out", "\033)0q\016q\017q", "q─q"},
    {"United Kingdom by -", "\033-A\016#\017#", "£#"},
    {"United Kingdom by )", "\033)A\016#", "£"},
    {"B removes the translation", "\033(0\033(Bq", "q"},
    {"unknown designation leaves the slot", "\033(0\033(Xq", "─"},
    {"German", "\033(K[\\]{|}~@", "ÄÖÜäöüß§"},
    {"French", "\033(R#@[\\]{|}~", "£à°ç§éùè¨"},
    {"Swiss", "\033(=#@[\\]^_`{|}~", "ùàéçêîèôäöüû"},
    {"Swedish by H", "\033(H@[\\]^`{|}~", "ÉÄÖÅÜéäöåü"},
    {"Spanish", "\033(Z#@[\\]{|}", "£§¡Ñ¿°ñç"},
    {"Dutch", "\033(4#@[\\]{|}~", "£¾ĳ½|¨f¼´"},
    {"locking shift 2", "\033*0\033nq", "─"},
    {"locking shift 3", "\033+A\033o#", "£"},
    {"locking shift 1 right", "\033)0\033~q", "─"},
    {"locking shift 2 right", "\033*0\033}q", "─"},
    {"locking shift 3 right", "\033+0\033|q", "─"},
    {"ESC % G selects the default set", "\033(0\033%Gq", "q"},
    {"DECSET 2 resets the designations", "\033(0\033[?2hq", "q"},
    // Cursor restore brings back the set in use, not the invoked slot; the next shift ends it.
    {"DECRC brings back the set in use", "\033)0\016\0337\017\0338q\017q", "─q"},
    // Soft reset invokes G0 but keeps what each slot designates.
    {"DECSTR invokes G0", "\033)0\016\033[!pq", "q"},
    {"DECSTR keeps the designations", "\033)0\033[!p\016q", "─"},
    {"RIS resets the designations", "\033)0\033c\016q", "q"},
    {"double width keeps the text", "ab\033#6", "ab"},
    {"single width after double width", "ab\033#6\033#5", "ab"},
};

INSTANTIATE_TEST_SUITE_P(Cases, CharacterSets, testing::ValuesIn(charsetCases), conformance::caseName<CharsetCase>);

TEST(AlignmentPattern, HomesTheCursorAndFillsEveryRow)
{
    auto result = ProbeSession().send("\033[5;5H\033#8").cpr().crc(1, 1, 24, 80).run();
    // 1920 cells of "E" (69): 132480 modulo 65536.
    EXPECT_EQ(result, (std::vector<std::string>{"1;1", "0580"}));
}

TEST(AlignmentPattern, InOriginModeHomesToTheRegion)
{
    auto result = ProbeSession().send("\033[5;10r\033[?6h\033#8\033[?6l").cpr().crc(24, 80, 24, 80).run();
    EXPECT_EQ(result, (std::vector<std::string>{"5;1", "0045"}));
}

struct WidthCase {
    const char* name;
    std::string text;
    std::string position;
};

void PrintTo(const WidthCase& c, std::ostream* out) { *out << c.name; }

class CharacterWidths : public testing::TestWithParam<WidthCase> { };

TEST_P(CharacterWidths, AdvanceTheCursor)
{
    auto result = ProbeSession().send(GetParam().text).cpr().run();
    EXPECT_EQ(result, std::vector<std::string>{GetParam().position}) << GetParam().name;
}

const WidthCase widthCases[] = {
    {"ASCII", "ab", "1;3"},
    {"East Asian wide", "中", "1;3"},
    {"combining mark", "e\xcc\x81", "1;2"},
    {"emoji", "\xf0\x9f\x98\x80", "1;3"},
    {"VS16 widens", "\xe2\x9d\xa4\xef\xb8\x8f", "1;3"},
    {"ZWJ sequence is one cluster", "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9", "1;3"},
    // A wide character in the last column does not fit and goes to the next row.
    {"wide character at the last column wraps", "\033[1;80H中", "2;3"},
    // The repeated cell after a wide character is the whole character, not its right half.
    {"REP after a wide character", "中\033[b", "1;5"},
};

INSTANTIATE_TEST_SUITE_P(Cases, CharacterWidths, testing::ValuesIn(widthCases), conformance::caseName<WidthCase>);

TEST(CharacterWidths, WideCharacterReadsBack)
{
    auto result = ProbeSession().send("中文").crc(1, 1, 1, 1).crc(1, 3, 1, 3).text(1, 1, 4).run();
    // The right half of a wide character is an empty cell.
    EXPECT_EQ(result, (std::vector<std::string>{"4e2d", "6587", "中 文 "}));
}

} // namespace
