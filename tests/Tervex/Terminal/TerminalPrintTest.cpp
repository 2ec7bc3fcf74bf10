#include "TerminalTestSupport.h"

#include <Tervex/Support/UTF8.h>

#include <gtest/gtest.h>

namespace tervex {
namespace {

using testing::cellAt;
using testing::RecordingDelegate;
using testing::sized;

struct PrintCase {
    const char* name;
    std::vector<std::string> feeds;
    std::vector<std::pair<std::int32_t, int>> cells; // code (or -1 for any cluster key) and width from column 0
    std::int64_t cursorX;
};

class PrintPathTest : public ::testing::TestWithParam<PrintCase> { };

TEST_P(PrintPathTest, WritesCells)
{
    const auto& c = GetParam();
    RecordingDelegate delegate;
    Terminal terminal(&delegate, sized(10, 3));
    terminal.silentLog = true;
    for (const auto& feed : c.feeds)
        terminal.feed(feed);
    for (std::size_t col = 0; col < c.cells.size(); ++col) {
        const CharData& cell = cellAt(terminal, static_cast<std::int64_t>(col), 0);
        auto [code, width] = c.cells[col];
        if (code == -1)
            EXPECT_GT(cell.code, CharData::maxRune) << c.name << " column " << col;
        else
            EXPECT_EQ(cell.code, code) << c.name << " column " << col;
        EXPECT_EQ(cell.width, width) << c.name << " column " << col;
    }
    EXPECT_EQ(terminal.buffer->x(), c.cursorX) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, PrintPathTest,
    ::testing::Values(PrintCase{"utf8", {"\xc3\xa9"}, {{0xE9, 1}}, 1}, PrintCase{"utf8 split", {"\xc3", "\xa9"}, {{0xE9, 1}}, 1},
        PrintCase{"bad continuation eats A", {"\xc3"
                                              "A"},
            {{0xC3, 1}, {0, 1}}, 1},
        PrintCase{"lone C1 vanishes, Latin-1 shows", {"\x9b\xa0\xbf"}, {{0xA0, 1}, {0xBF, 1}}, 2},
        PrintCase{"C0 80", {"\xc0\x80"}, {{0xC0, 1}, {0, 1}}, 1}, PrintCase{"overlong", {"\xe0\x80\x80"}, {{0xE0, 1}}, 1},
        PrintCase{"surrogate", {"\xed\xa0\x80"}, {{0xED, 1}}, 1},
        PrintCase{"cut sequence then SGR", {"\xe2\x82", "\x1b[mZ"}, {{'Z', 1}}, 1},
        PrintCase{"combining acute", {"e\xcc\x81"}, {{-1, 1}, {0, 1}}, 1},
        PrintCase{"mark in a later feed joins the run's last letter", {"\xc3\xa9"
                                                                       "b",
                                                                          "\xcc\x81"},
            {{0xE9, 1}, {-1, 1}}, 2},
        PrintCase{"mark in a later feed joins the run's last space", {"\xf0\x9f\x98\x80 ", "\xcc\x81"}, {{0x1F600, 2}, {0, 0}, {-1, 1}}, 3},
        PrintCase{"combining at column 0", {"\xcc\x81"}, {{0, 1}}, 0},
        PrintCase{"VS16 widens", {"\xe2\x9d\xa4\xef\xb8\x8f"}, {{-1, 2}, {0, 0}}, 2},
        PrintCase{"VS16 after A is dropped", {"A\xef\xb8\x8f"}, {{'A', 1}}, 1},
        PrintCase{"VS15 narrows", {"\xe2\x8c\x9a\xef\xb8\x8e"}, {{-1, 1}}, 1},
        PrintCase{"skin tone", {"\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd"}, {{-1, 2}, {0, 0}}, 2},
        PrintCase{"family", {"\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7"}, {{-1, 2}, {0, 0}}, 2},
        PrintCase{"flag pair and a third", {"\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa\xf0\x9f\x87\xa9"}, {{-1, 2}, {0, 0}, {0x1F1E9, 2}}, 4},
        // A lone scalar above U+FFFF is its own code; what joins it later still makes a cluster.
        PrintCase{"lone emoji", {"\xf0\x9f\x98\x80\xf0\x9f\x9a\x80"}, {{0x1F600, 2}, {0, 0}, {0x1F680, 2}, {0, 0}}, 4},
        PrintCase{"skin tone in a later feed", {"\xf0\x9f\x91\x8d", "\xf0\x9f\x8f\xbd"}, {{-1, 2}, {0, 0}}, 2},
        PrintCase{"flag completed in a later feed", {"\xf0\x9f\x87\xa9", "\xf0\x9f\x87\xaa"}, {{-1, 2}, {0, 0}}, 2},
        PrintCase{"DEC graphics", {"\x1b(0q\x1b(Bq"}, {{0x2500, 1}, {'q', 1}}, 2},
        PrintCase{"DEL dropped on both paths", {"a\x7f"
                                                "b",
                                                   "c\x7f\xc3\xa9"},
            {{'a', 1}, {'b', 1}, {'c', 1}, {0xE9, 1}}, 4},
        PrintCase{"CJK", {"\xe4\xb8\xad\xe6\x96\x87"}, {{0x4E2D, 2}, {0, 0}, {0x6587, 2}, {0, 0}}, 4}),
    [](const auto& testCase) {
        std::string name = testCase.param.name;
        for (auto& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST(PrintPath, NarrowRegionalIndicatorsWiden)
{
    RecordingDelegate delegate;
    auto options = sized(10, 3);
    options.regionalIndicatorWidth = RegionalIndicatorWidth::narrow;
    Terminal terminal(&delegate, options);
    terminal.feed("\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa");
    EXPECT_EQ(cellAt(terminal, 0, 0).width, 2);
    EXPECT_EQ(terminal.buffer->x(), 2);
}

TEST(PrintPath, SameClusterSameKeyAndReadBack)
{
    RecordingDelegate delegate;
    Terminal terminal(&delegate, sized(10, 3));
    terminal.feed("e\xcc\x81"
                  "e\xcc\x81");
    EXPECT_EQ(cellAt(terminal, 0, 0).code, cellAt(terminal, 1, 0).code);
    EXPECT_EQ(terminal.getCharacter(cellAt(terminal, 0, 0)), U"e\u0301");
    EXPECT_EQ(terminal.getCharacter(CharData(CharData::defaultAttr, 0, 1)), std::u32string(1, U'\0'));
    EXPECT_EQ(terminal.getCharacter(CharData(CharData::defaultAttr, 0x200000, 1)), U" ");
    EXPECT_EQ(terminal.getCharacter(CharData(CharData::defaultAttr, 0xD800, 1)), U" ");
    EXPECT_EQ(terminal.makeCharData(CharData::defaultAttr, std::u32string(U"\r\n")).code, 10);
}

TEST(PrintPath, AutowrapOffOverwritesTheLastColumn)
{
    RecordingDelegate delegate;
    Terminal terminal(&delegate, sized(10, 3));
    terminal.setWraparound(false);
    terminal.buffer->setX(8);
    terminal.feed("abcd");
    EXPECT_EQ(cellAt(terminal, 8, 0).code, 'a');
    EXPECT_EQ(cellAt(terminal, 9, 0).code, 'd');
    EXPECT_EQ(terminal.buffer->x(), 10);
}

TEST(PrintPath, HelloRedScreen)
{
    RecordingDelegate delegate;
    Terminal terminal(&delegate, sized(20, 3));
    terminal.silentLog = true;
    terminal.feed("hello\x1b[31mred\x1b[0m\r\n");
    EXPECT_EQ(testing::rowText(terminal, 0), "hellored");
    for (int col = 0; col < 8; ++col)
        EXPECT_EQ(cellAt(terminal, col, 0).width, 1);
    // SGR belongs to the control-sequence handlers; until they are in, every cell keeps the
    // default attribute that the core gives new output.
    for (int col = 0; col < 5; ++col)
        EXPECT_EQ(cellAt(terminal, col, 0).attribute, CharData::defaultAttr);
    EXPECT_EQ(terminal.getCursorLocation(), (std::pair<std::int64_t, std::int64_t>{0, 1}));
}

// Cells as text, with clusters spelled out: keys depend on the order clusters were first seen.
std::string clusterDump(Terminal& terminal)
{
    std::string dump = "cursor " + std::to_string(terminal.buffer->x()) + "," + std::to_string(terminal.buffer->y()) + "\n";
    Buffer& buffer = *terminal.buffer;
    for (std::int64_t row = 0; row < buffer.lines().count(); ++row) {
        const BufferLine& line = buffer.lines()[row];
        for (std::int64_t col = 0; col < line.count(); ++col) {
            const CharData& cell = line[col];
            for (char32_t c : terminal.getCharacter(cell))
                dump += std::to_string(std::uint32_t(c)) + ".";
            dump += ":" + std::to_string(cell.width) + ":" + cell.attribute.toSgr() + ":" + std::to_string(cell.payload.code) + ":"
                + std::to_string(cell.semanticContentCode) + " ";
        }
        dump += "\n";
    }
    return dump;
}

struct ClusterRunCase {
    const char* name;
    std::string text;
    std::int64_t cols = 8;
    bool wraparound = true;
    bool insert = false;
    bool narrowRegionalIndicators = false;
};

std::string repeated(const std::string& text, int times)
{
    std::string all;
    for (int i = 0; i < times; ++i)
        all += text;
    return all;
}

// Emoji clusters the print path tests share.
namespace emoji_clusters {
const std::string family = "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7";
const std::string heart = "\xe2\x9d\xa4\xef\xb8\x8f";
const std::string thumbTone = "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd";
const std::string flag = "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa";
const std::string rainbowFlag = "\xf0\x9f\x8f\xb3\xef\xb8\x8f\xe2\x80\x8d\xf0\x9f\x8c\x88";
const std::string grin = "\xf0\x9f\x98\x80";
} // namespace emoji_clusters

// A run prints whole clusters at once; fed a byte at a time the same text is joined one scalar
// at a time. Both must leave the same screen.
TEST(PrintPath, WholeClustersMatchScalarByScalarJoining)
{
    using namespace emoji_clusters;
    const std::string flags = flag + "\xf0\x9f\x87\xa9";
    const std::string watchText = "\xe2\x8c\x9a\xef\xb8\x8e";
    const std::string marks = "a\xcc\x88\xcc\xa3\xc3\xa9\xcc\x81\xe2\x80\x8d\xe2\x80\x8d";
    const std::string manWoman = "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9";
    const std::string boy = "\xe2\x80\x8d\xf0\x9f\x91\xa6";
    const std::string fire = "\xe2\x80\x8d\xf0\x9f\x94\xa5";
    const std::string acute = "e\xcc\x81";
    const std::string acuteHat = "e\xcc\x81\xcc\x82";
    const std::string lone = "ab\xf0\x9f\x98\x80"
                             "cde\xe4\xb8\xad"
                             "fg\xc3\xa9hi\xf0\x9f\x87\xa9jk"
        + heart + "lm\xf0\x9f\x8f\xbdn";
    const std::string mixed = "x " + family + " y" + heart + thumbTone + flags + rainbowFlag + watchText + marks
        + "\xef\xb8\x8f\xf0\x9f\x98\x80\xe2\x80\x8d\xe4\xb8\xad\xf0\x9f\x8f\xbd\xe2\x9d\xa4\xef\xb8\x8e\xef\xb8\x8f";
    // Lines of emoji as programs print them: runs of clusters seen lately and of emoji alone.
    const std::string rocket = "\xf0\x9f\x9a\x80";
    const std::string emojiRun = grin + thumbTone + family + heart + flag + rocket + heart + heart + family + thumbTone + grin;
    // Accented letters among emoji, as a run of clusters takes them.
    const std::string accentedRun = grin + acute + family + marks.substr(0, 5) + heart + acute + rainbowFlag + thumbTone + acute + acute
        + flag + "e" + grin + acuteHat + heart;
    // Chat lines: clusters seen lately and emoji standing alone, each between words, some ending
    // with a joiner, some that later scalars extend after a word.
    const std::string chat = "hi " + family + " ok " + heart + " no " + thumbTone + " " + flag + " so " + acute + " e" + acuteHat + " " + grin
        + " x" + rainbowFlag + " " + manWoman + "\xe2\x80\x8d" + "y " + rocket + "z " + manWoman + " a " + manWoman + boy + " b " + heart + fire
        + " c " + thumbTone + "\xf0\x9f\x8f\xbd" + " d " + acute + "\xcc\x82" + " " + grin + "\xef\xb8\x8f" + "e";
    const std::vector<ClusterRunCase> cases = {
        {"mixed", mixed},
        {"clusters between words", repeated(chat, 6), 80},
        {"clusters between words at every edge", repeated(chat, 6)},
        {"clusters between words without wraparound", repeated(chat + "\r\n", 4), 8, false},
        {"clusters between words in insert mode", "abcdefgh\r" + repeated(chat, 2) + "\x1b[3G" + chat, 8, true, true},
        {"clusters between words between margins", "\x1b[?69h\x1b[2;7s\x1b[2G" + repeated(chat, 3)},
        {"clusters between words with narrow flags", repeated(chat + flags + " a", 4), 11, true, false, true},
        {"coloured clusters between words at every edge", "\x1b[31;44m" + repeated(chat, 4)},
        {"clusters between words at every column", [&] {
             std::string lines;
             for (int indent = 0; indent < 8; ++indent)
                 lines += std::string(std::size_t(indent), 'a') + " " + heart + " " + grin + " " + rainbowFlag + " " + acute + " b\r\n";
             return repeated(lines, 2);
         }()},
        {"linked clusters between words", "\x1b]8;;http://a/\x1b\\" + repeated(chat, 3) + "\x1b]8;;\x1b\\" + chat, 80},
        {"runs of emoji", repeated(emojiRun, 8), 80},
        {"runs of emoji at every edge", repeated(emojiRun + "\r\n" + "a" + emojiRun, 4)},
        {"runs of emoji without wraparound", repeated(emojiRun + "\r\n", 3), 8, false},
        {"runs of emoji in insert mode", "abcdefgh\r" + emojiRun + "\x1b[3G" + emojiRun, 8, true, true},
        {"runs of emoji between margins", "\x1b[?69h\x1b[2;7s\x1b[2G" + repeated(emojiRun, 3)},
        {"runs of narrow flags", repeated(grin + flag + flag + rocket + flags + heart, 5), 11, true, false, true},
        {"runs of emoji that later scalars extend", repeated(grin + manWoman + boy + family + thumbTone + "\xf0\x9f\x8f\xbd" + heart + fire + flag + "\xef\xb8\x8f" + rocket, 6), 80},
        {"runs of emoji with accented letters", repeated(accentedRun, 6), 80},
        {"runs of emoji with accented letters at every edge", repeated(accentedRun + "\r\n" + "a" + accentedRun, 4)},
        {"runs of emoji with accented letters without wraparound", repeated(accentedRun + "\r\n", 3), 8, false},
        {"runs of emoji with accented letters in insert mode", "abcdefgh\r" + accentedRun + "\x1b[3G" + accentedRun, 8, true, true},
        {"runs of emoji with accented letters between margins", "\x1b[?69h\x1b[2;7s\x1b[2G" + repeated(accentedRun, 3)},
        {"runs of emoji with accented letters and narrow flags", repeated(accentedRun + flags, 4), 11, true, false, true},
        {"runs of emoji with letters a character set translates", "\x1b(0" + repeated(accentedRun + "q" + grin + "x\xcc\x81", 3) + "\x1b(B" + accentedRun, 80},
        {"letters after clusters that end with a joiner", repeated(grin + manWoman + "\xe2\x80\x8d" + acute + grin + family + "\xe2\x80\x8d" + "x" + flag + "\xe2\x80\x8d" + acuteHat + heart + "\xe2\x80\x8d" + "e" + grin, 5), 80},
        {"mixed wide", mixed, 80},
        {"at every edge", "abcdefg" + heart + "abcdef" + family + "abcdefg" + rainbowFlag + "abcdefg" + thumbTone + "\r\n" + mixed},
        {"no wraparound", "abcdefg" + heart + heart + family + "\r\nabcdef" + thumbTone + rainbowFlag, 8, false},
        {"insert mode", "abcdef\r" + heart + family + thumbTone + "\x1b[5G" + rainbowFlag, 8, true, true},
        {"narrow flags", flags + flags + "abcde" + flags + "\r\n" + mixed, 8, true, false, true},
        {"linked", "\x1b]8;;http://a/\x1b\\" + family + heart + "\x1b]8;;\x1b\\" + thumbTone},
        {"selector after a wide base", "\xf0\x9f\x98\x80\xef\xb8\x8f\xef\xb8\x8e" + watchText + heart + "\xef\xb8\x8e"},
        {"words between clusters", heart + "ab cd efg" + family + "hi\xc3\xa9jk lmnop" + thumbTone + "qr"},
        {"words at the edge without wraparound", heart + "abcdefghij" + family + "kl", 8, false},
        {"words in insert mode", "abcdefgh\r" + heart + "xy" + family + "zw", 8, true, true},
        {"linked words", "\x1b]8;;http://a/\x1b\\" + heart + "ab cdefgh" + family + "\x1b]8;;\x1b\\" + "ij" + heart},
        {"translated words", "\x1b(0" + heart + "lqqk" + family + "xx\x1b(B" + heart + "qq"},
        {"marks beyond what a cell keeps", "ab" + repeated("\xcc\x81", 40) + "c" + repeated("\xe2\x80\x8d" + heart, 30) + "d"},
        // Clusters seen again, clusters that begin the same way and clusters that a later scalar extends.
        {"repeated clusters", repeated(family + heart + thumbTone + flags + manWoman + family + boy + heart + fire + acute + acuteHat, 6), 80},
        {"repeated clusters at the edge", repeated(family + heart + manWoman + "x" + thumbTone + heart + fire + acuteHat, 9)},
        {"repeated hearts at every column", repeated("a" + repeated(heart, 9) + "\r\nab" + repeated(heart, 9) + "\r\n", 3)},
        {"repeated hearts without wraparound", repeated("a" + repeated(heart, 6) + "\r\n", 3), 8, false},
        {"repeated hearts in insert mode", "abcdefgh\r" + repeated(heart, 5) + "\x1b[3G" + repeated(heart + thumbTone, 3), 8, true, true},
        {"repeated hearts between margins", "\x1b[?69h\x1b[2;7s\x1b[2G" + repeated(heart + "x" + heart + heart, 6) + "\x1b[?69l" + heart},
        {"repeated coloured and linked hearts", "\x1b[31;44m" + repeated(heart, 3) + "\x1b]8;;http://a/\x1b\\" + repeated(heart + family, 3) + "\x1b[m" + repeated(heart, 2) + "\x1b]8;;\x1b\\" + heart},
        {"repeated narrow flags", repeated(flags + "a" + flags, 6), 8, true, false, true},
        // Words that end where a scalar standing alone begins: the last letter goes with the word.
        {"words before lone scalars", repeated(lone, 4)},
        {"words before lone scalars without wraparound", repeated(lone, 2) + "\r\n" + repeated(lone, 2), 8, false},
        {"words before lone scalars in insert mode", "abcdefgh\r" + repeated(lone, 2) + "\x1b[3G" + lone, 8, true, true},
        {"words before lone scalars between margins", "\x1b[?69h\x1b[2;7s\x1b[2G" + repeated(lone, 3)},
        // Stretches of ASCII as long as a scan reads at once, and around it, some cut by DEL.
        {"long words", heart + "abcdefghijklmnop" + family + "abcdefghijklmnopq\xf0\x9f\x98\x80" + "abcdefghijklmno" + thumbTone + "abcdefghij\x7fklmnopqrstuvwxyz0123\xe4\xb8\xad" + repeated("0123456789", 5) + "\x7f" + heart, 80},
    };
    for (const auto& c : cases) {
        auto run = [&](bool byteAtATime) {
            RecordingDelegate delegate;
            auto options = sized(c.cols, 4);
            if (c.narrowRegionalIndicators)
                options.regionalIndicatorWidth = RegionalIndicatorWidth::narrow;
            Terminal terminal(&delegate, options);
            terminal.silentLog = true;
            terminal.setWraparound(c.wraparound);
            terminal.setInsertMode(c.insert);
            if (byteAtATime)
                for (char byte : c.text)
                    terminal.feed(std::string(1, byte));
            else
                terminal.feed(c.text);
            return clusterDump(terminal);
        };
        EXPECT_EQ(run(false), run(true)) << c.name;
    }
}

struct CutLinesCase {
    const char* name;
    std::string text;
    std::int64_t cols = 80;
};

// Lines that begin with an emoji, as the loop of clusters seen lately takes them from the first
// cluster on: fed whole, or cut in two at any byte, they leave the screen that joining one scalar
// at a time leaves.
TEST(PrintPath, LinesOfClustersCutAnywhereMatchScalarByScalarJoining)
{
    using namespace emoji_clusters;
    const std::string joiner = "\xe2\x80\x8d";
    const std::string line = grin + family + heart + "e\xcc\x81" + thumbTone + flag + rainbowFlag + "a\xcc\x88\xcc\xa3" + grin + heart;
    const std::vector<CutLinesCase> cases = {
        {"lines of clusters", line + "\r\n" + line + "\r\n" + line},
        {"lines of clusters at the right edge", line + "\r\n" + heart + line + "\r\n" + "a" + line, 9},
        {"lines of clusters between margins", "\x1b[?69h\x1b[3;8s\x1b[3G" + line + "\r\x1b[3G" + line, 12},
        {"ill-formed bytes inside clusters", line + "\r\n" + grin + "\xe2\x80\xff" + family + "\xf0\x9f\x8f" + "A" + heart.substr(0, 4) + grin + "\xc0" + flag.substr(0, 4) + "\x80" + line},
        {"a joiner at the start of a line", line + "\r\n" + joiner + line + "\r\n" + joiner + joiner + grin + line},
        {"clusters the next line's first scalars would join", line + joiner + "\r\n" + thumbTone.substr(4) + line + flag.substr(0, 4) + "\r\n" + flag.substr(4) + line},
    };
    for (const auto& c : cases) {
        auto run = [&](const std::vector<std::string>& feeds) {
            RecordingDelegate delegate;
            Terminal terminal(&delegate, sized(c.cols, 6));
            terminal.silentLog = true;
            for (const auto& feed : feeds)
                terminal.feed(feed);
            return clusterDump(terminal);
        };
        std::vector<std::string> bytes;
        for (char byte : c.text)
            bytes.emplace_back(1, byte);
        const std::string joined = run(bytes);
        EXPECT_EQ(run({c.text}), joined) << c.name;
        for (std::size_t cut = 1; cut < c.text.size(); ++cut)
            EXPECT_EQ(run({c.text.substr(0, cut), c.text.substr(cut)}), joined) << c.name << ", cut at " << cut;
    }
}

// Scalars of the blocks a print run takes a row at a time or joins, with the scalars that
// join them, break them up or are no scalars at all; picked at random into a run of text.
struct ScalarPool {
    const char* name;
    std::vector<std::pair<char32_t, char32_t>> ranges;
    // Whole texts picked instead of scalars, when there are any: clusters that text repeats.
    std::vector<std::string> texts = {};
};

std::string randomText(const std::vector<ScalarPool>& pools, unsigned seed, int scalars)
{
    // Bytes that are no well-formed scalar, and sequences that change where and how cells land.
    const std::vector<std::string> breaks = {"\x80", "\xc3"
                                                     "A",
        "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe4\xb8", "\r\n", " ", "ab", "\x1b[4h", "\x1b[4l", "\x1b[?7l", "\x1b[?7h", "\x1b[3G",
        "\x1b]8;;http://a/\x1b\\", "\x1b]8;;\x1b\\", "\x1b[?69h\x1b[2;7s", "\x1b[?69l", "\x1b(0", "\x1b(B", "\x1b[31m", "\x1b[m"};
    std::uint32_t state = seed;
    auto next = [&](std::uint32_t below) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % below;
    };
    std::string text;
    for (int i = 0; i < scalars; ++i) {
        if (next(12) == 0) {
            text += breaks[next(std::uint32_t(breaks.size()))];
            continue;
        }
        const ScalarPool& pool = pools[next(std::uint32_t(pools.size()))];
        if (!pool.texts.empty()) {
            text += pool.texts[next(std::uint32_t(pool.texts.size()))];
            continue;
        }
        const auto& ranges = pool.ranges;
        const auto [first, last] = ranges[next(std::uint32_t(ranges.size()))];
        utf8::append(text, first + next(last - first + 1));
    }
    return text;
}

// Runs of CJK, emoji and marks are written a cluster or a row of cells at a time; fed a byte at
// a time, or in reads that cut sequences, the same text goes scalar by scalar through the merges.
// Every way must leave the same screen, over random text in every mode that moves cells.
TEST(PrintPath, RandomScalarsMatchScalarByScalarJoining)
{
    const ScalarPool cjk{"CJK", {{0x4E00, 0x9FFF}, {0xAC00, 0xD7A3}, {0x3041, 0x30FF}, {0xFF01, 0xFF60}, {0x20000, 0x2A6DF}}};
    const ScalarPool emoji{"emoji", {{0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F900, 0x1F9FF}, {0x2600, 0x27BF}, {0x1F1E6, 0x1F1FF}}};
    const ScalarPool emojiJoiners{"emoji joiners", {{0x1F3FB, 0x1F3FF}, {0x200D, 0x200D}, {0xFE0E, 0xFE0F}, {0x1F1E6, 0x1F1FF}}};
    const ScalarPool marks{"marks", {{0x300, 0x36F}, {0x483, 0x489}, {0x93C, 0x94D}, {0x915, 0x939}, {0x1160, 0x11FF}, {0x1100, 0x115F}, {0x200B, 0x200B}, {0xAD, 0xAD}, {0x20D0, 0x20F0}}};
    const ScalarPool narrow{"narrow", {{0xA0, 0xFF}, {0x400, 0x4FF}, {0x2500, 0x257F}, {0x80, 0x9F}, {'a', 'z'}, {0xE000, 0xE0FF}}};
    const ScalarPool clusters{"clusters", {},
        {"\xe2\x9d\xa4\xef\xb8\x8f", "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7",
            "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9", "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa", "\xf0\x9f\x87\xaf\xf0\x9f\x87\xb5",
            "\xe2\x98\xba\xef\xb8\x8f", "e\xcc\x81", "a\xcc\x88\xcc\xa3", "\xf0\x9f\x8f\xb3\xef\xb8\x8f\xe2\x80\x8d\xf0\x9f\x8c\x88",
            "\xe2\x9d\xa4\xef\xb8\x8f\xe2\x80\x8d\xf0\x9f\x94\xa5", "\xe2\x8c\x9a\xef\xb8\x8e", "\xe4\xb8\xad\xcc\x81", "\xf0\x9f\x98\x80"}};
    struct Mode {
        const char* name;
        std::int64_t cols;
        bool narrowRegionalIndicators;
    };
    const ScalarPool ascii{"ASCII", {{0x20, 0x7E}}};
    // Words of every length up to and past a scan's sixteen bytes, some ending where a mark joins.
    const ScalarPool words{"words", {}, {"a", " ", "ab ", " abc", "word ", "e", "lorem ipsum ", "abcdefghijklmnop", "abcdefghijklmnopq "}};
    const std::vector<std::vector<ScalarPool>> mixes = {{cjk}, {emoji, emojiJoiners}, {cjk, narrow, marks}, {emoji, emojiJoiners, marks, narrow},
        {cjk, emoji, emojiJoiners, marks, narrow}, {ascii}, {ascii, marks}, {clusters, narrow}, {clusters, cjk, emojiJoiners, marks},
        {words, clusters}, {words, emoji, marks}, {words, cjk, clusters, emojiJoiners, marks, narrow},
        // Emoji text with nothing else: long runs of clusters seen lately and emoji standing alone.
        {clusters}, {clusters, emoji}, {clusters, emoji, emojiJoiners}};
    const std::vector<Mode> modes = {{"8 columns", 8, false}, {"11 columns, narrow flags", 11, true}, {"80 columns", 80, false}};
    for (const auto& mix : mixes) {
        for (const auto& mode : modes) {
            for (unsigned seed : {1u, 2u, 3u}) {
                const std::string text = randomText(mix, seed, 1500);
                auto run = [&](std::size_t readSize) {
                    RecordingDelegate delegate;
                    auto options = sized(mode.cols, 5);
                    if (mode.narrowRegionalIndicators)
                        options.regionalIndicatorWidth = RegionalIndicatorWidth::narrow;
                    Terminal terminal(&delegate, options);
                    terminal.silentLog = true;
                    for (std::size_t at = 0; at < text.size(); at += readSize)
                        terminal.feed(text.substr(at, readSize));
                    return clusterDump(terminal);
                };
                const std::string whole = run(text.size());
                const std::string what = std::string(mix.back().name) + " mix of " + std::to_string(mix.size()) + ", " + mode.name
                    + ", seed " + std::to_string(seed);
                EXPECT_EQ(whole, run(1)) << what;
                EXPECT_EQ(whole, run(5)) << what;
            }
        }
    }
}

// A run is written as plain ASCII only when no byte of it is above 0x7E; one such byte at any
// place of a run of any length sends it the general way, as a byte at a time would.
TEST(PrintPath, OneByteAboveTildeAnywhereInARunMatchesByteByByte)
{
    for (std::uint8_t odd : {std::uint8_t(0x7F), std::uint8_t(0x80), std::uint8_t(0xC3), std::uint8_t(0xFF)}) {
        for (std::size_t length = 1; length <= 40; ++length) {
            for (std::size_t at = 0; at < length; ++at) {
                std::string text;
                for (std::size_t i = 0; i < length; ++i)
                    text += char('a' + i % 26);
                text[at] = char(odd);
                auto run = [&](bool byteAtATime) {
                    RecordingDelegate delegate;
                    Terminal terminal(&delegate, sized(50, 3));
                    terminal.silentLog = true;
                    if (byteAtATime)
                        for (char byte : text)
                            terminal.feed(std::string(1, byte));
                    else
                        terminal.feed(text);
                    return clusterDump(terminal) + " at " + std::to_string(terminal.buffer->x());
                };
                EXPECT_EQ(run(false), run(true)) << "byte " << int(odd) << " at " << at << " of " << length;
            }
        }
    }
}

struct LongClusterCase {
    const char* name;
    std::string base;
    std::string joiner; // repeated after the base
    int repeats;
    std::size_t feedSize; // bytes per feed, as reads of a pty hand them over
};

// A cell keeps a bounded number of scalars: whatever joins beyond that is dropped, so a line of
// joining marks costs the table one short cluster, not one longer cluster per mark.
TEST(PrintPath, LongClustersKeepBoundedScalars)
{
    const std::string acute = "\xcc\x81";
    const std::string zwjFace = "\xe2\x80\x8d\xf0\x9f\x98\x80";
    const std::vector<LongClusterCase> cases = {
        {"marks in one feed", "e", acute, 20000, 1u << 20},
        {"marks in reads of 4 KiB", "e", acute, 20000, 4096},
        {"marks a byte at a time", "e", acute, 3000, 1},
        {"joiner chain in reads of 4 KiB", "\xf0\x9f\x98\x80", zwjFace, 15000, 4096},
        {"joiner chain a byte at a time", "\xf0\x9f\x98\x80", zwjFace, 2000, 1},
    };
    for (const auto& c : cases) {
        RecordingDelegate delegate;
        Terminal terminal(&delegate, sized(10, 3));
        terminal.silentLog = true;
        std::string text = c.base;
        for (int i = 0; i < c.repeats; ++i)
            text += c.joiner;
        text += "x";
        for (std::size_t at = 0; at < text.size(); at += c.feedSize)
            terminal.feed(text.substr(at, c.feedSize));

        const GraphemeClusterTable& table = terminal.clusterTable();
        // One entry per length the cell passed through, at most.
        constexpr std::size_t most = GraphemeClusterTable::maxScalars;
        EXPECT_LE(table.size(), most) << c.name;
        EXPECT_LE(table.bytes(), most * most * 2 * sizeof(char32_t)) << c.name;
        const std::u32string kept = terminal.getCharacter(cellAt(terminal, 0, 0));
        EXPECT_EQ(kept.size(), GraphemeClusterTable::maxScalars) << c.name;
        const std::int64_t after = cellAt(terminal, 0, 0).width;
        EXPECT_EQ(cellAt(terminal, after, 0).code, 'x') << c.name;
        EXPECT_EQ(terminal.buffer->x(), after + 1) << c.name;
    }
}

// `count` distinct clusters of a letter and one mark: the merges give them no other keys, so
// both ways of feeding them fill the table alike.
std::string distinctClusters(std::size_t count)
{
    std::string text;
    std::size_t made = 0;
    for (char32_t base = 0x100; made < count; ++base) {
        if (base == 0x250)
            base = 0x400;
        if (base == 0x483)
            base = 0x48A;
        for (char32_t mark = 0x300; mark < 0x370 && made < count; ++mark, ++made) {
            utf8::append(text, base);
            utf8::append(text, mark);
        }
    }
    return text;
}

// A terminal of `cols` columns and 256 rows fed `feeds` in turn, each whole or a byte at a time.
template <typename Check>
std::string feedClusters(const std::vector<std::string>& feeds, std::int64_t cols, bool byteAtATime, Check check)
{
    RecordingDelegate delegate;
    Terminal terminal(&delegate, sized(cols, 256, 0));
    terminal.silentLog = true;
    for (const auto& feed : feeds) {
        if (byteAtATime)
            for (char byte : feed)
                terminal.feed(std::string(1, byte));
        else
            terminal.feed(feed);
    }
    check(terminal);
    return clusterDump(terminal);
}

// A row of clusters is written at once after all of them have their keys. While they wait, a
// full table that frees the keys no cell holds must not free theirs and give them to the
// clusters after them in the same row.
TEST(PrintPath, ClustersWaitingForTheirRowKeepTheirKeys)
{
    const std::string alphaAcute = "\xce\xb1\xcc\x81";
    const std::string betaAcute = "\xce\xb2\xcc\x81";
    const std::vector<std::string> feeds = {
        alphaAcute + "\rab", // the first cluster's key, then its cell overwritten
        distinctClusters(GraphemeClusterTable::defaultCapacity - 1), // every other key, live on the screen
        "\x1b[1;1H" + alphaAcute + betaAcute, // a known key, then a new cluster in a full table
    };
    auto run = [&](bool byteAtATime) {
        return feedClusters(feeds, 257, byteAtATime, [&](Terminal& terminal) {
            EXPECT_EQ(terminal.getCharacter(cellAt(terminal, 0, 0)), U"\u03B1\u0301") << byteAtATime;
        });
    };
    EXPECT_EQ(run(false), run(true));
}

// Clusters gathered once are known again by their bytes; once the table has freed a cluster's key
// and given it to another cluster, the first must not come back under that key.
TEST(PrintPath, ClustersSeenAgainAfterTheTableGaveTheirKeyAway)
{
    const std::string acute = "e\xcc\x81";
    const std::vector<std::string> feeds = {
        acute + "\ra", // the acute's key, then its cell overwritten
        distinctClusters(GraphemeClusterTable::defaultCapacity - 1), // every other key, live on the screen
        "\x1b[1;1H" + acute + "\x1b[1;1Ha", // known again, by its bytes; its cell overwritten once more
        "\x1b[1;1Hf\xcc\x81", // a new cluster over no other: the table frees the acute's key and gives it this one
        "\x1b[2;1H" + acute,
    };
    auto run = [&](bool byteAtATime) {
        return feedClusters(feeds, 256, byteAtATime, [&](Terminal& terminal) {
            EXPECT_EQ(terminal.getCharacter(cellAt(terminal, 0, 0)), U"f\u0301") << byteAtATime;
            EXPECT_NE(terminal.getCharacter(cellAt(terminal, 0, 1)), U"f\u0301") << byteAtATime;
        });
    };
    EXPECT_EQ(run(false), run(true));
}

TEST(GraphemeClusterTable, KeepsTheFirstScalarsOfALongCluster)
{
    GraphemeClusterTable table;
    auto none = [](const std::function<void(std::int32_t)>&) {};
    const std::u32string longCluster = U"e" + std::u32string(1000, 0x301);
    auto key = table.intern(longCluster, none);
    ASSERT_TRUE(key);
    EXPECT_EQ(*table.lookup(*key), longCluster.substr(0, GraphemeClusterTable::maxScalars));
    EXPECT_EQ(table.intern(longCluster.substr(0, 500), none), key);
    const std::u32string family = U"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
    EXPECT_EQ(*table.lookup(*table.intern(family, none)), family);
}

TEST(GraphemeClusterTable, IsBoundedAndReusesDeadKeys)
{
    GraphemeClusterTable table(4);
    std::vector<std::int32_t> live;
    auto marker = [&](const std::function<void(std::int32_t)>& mark) {
        for (auto key : live)
            mark(key);
    };
    std::vector<std::int32_t> keys;
    for (char32_t c = 'a'; c < 'a' + 4; ++c)
        keys.push_back(*table.intern(std::u32string{c, 0x301}, marker));
    live = {keys[0], keys[1], keys[2], keys[3]};
    EXPECT_FALSE(table.intern(U"z\u0301", marker));
    live = {keys[0]};
    auto reused = table.intern(U"y\u0301", marker);
    ASSERT_TRUE(reused);
    EXPECT_NE(*reused, keys[0]);
    EXPECT_LE(table.size(), 4u);
    EXPECT_EQ(*table.lookup(keys[0]), U"a\u0301");
}

// Cursor moves and colours with text after them, as full-screen programs draw: every parameter
// shape the whole-sequence path reads (none, empty, zero, huge, colon forms, past its limit) and
// text that ends in every way (controls, DEL, C1 bytes, UTF-8 cut by the end of a feed), now and
// then a mode or state that the fast paths must leave to the general one (insert mode, margins,
// origin mode, a translating character set, a hyperlink, prompt marks). One record per move and
// one per colour, each with its text.
std::vector<std::string> positionedTextRecords(unsigned seed, int sequences)
{
    const std::vector<std::string> moves = {"\x1b[H", "\x1b[;H", "\x1b[0;0H", "\x1b[3H", "\x1b[;7H", "\x1b[4;9H", "\x1b[99999;99999H",
        "\x1b[2;3;4H", "\x1b[12;1H", "\x1b[1:2H", "\x1b[5;H", "\x1b[14;20H", "\x1b[007;0030H", "\x1b[?5H",
        "\x1b[3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24;25;26H", "\x1b[3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24;25;26;27H",
        "\x1b[999;999H", "\x1b[1000;2H", "\x1b[2;1000H", "\x1b[0012;0004H", "\x1b[1;2;3;4;5H", "\x1b[1;2;3;4;5;6H"};
    const std::vector<std::string> styles = {"\x1b[m", "\x1b[0m", "\x1b[1;4;7m", "\x1b[38;5;196m", "\x1b[48;2;10;200;30m",
        "\x1b[38:2::1:2:3m", "\x1b[4:3m", "\x1b[58;5;9m", "\x1b[22;24;27;39;49m", "\x1b[38;5m",
        "\x1b[1;2;3;4;5;7;8;9;21;22;23;24;25;27;28;29;30;31m", "\x1b[;1m", "\x1b[97;104m", "\x1b[1m", "\x1b[22m",
        "\x1b[37m", "\x1b[39m", "\x1b[49m", "\x1b[90m", "\x1b[48;5;231m", "\x1b[38;2;255;128;0m", "\x1b[38;5;300;48;2;1;2;999m",
        "\x1b[58;2;1;2;3m", "\x1b[59m", "\x1b[1;m", "\x1b[;;m", "\x1b[38;5;m", "\x1b[38;7;1m", "\x1b[38;2;10;20m", "\x1b[1;6m",
        "\x1b[38;5;1:7m", "\x1b[>4;2m", "\x1b[" + std::string(48, '1').replace(1, 47, std::string(47, ';')) + "m",
        "\x1b[1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;7m", "\x1b[1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;7m",
        "\x1b[38;5;999m", "\x1b[38;5;0255m", "\x1b[48;5;1000m", "\x1b[48;2;999;0;1000m", "\x1b[38;2;1;2;3;4m", "\x1b[038;5;12m",
        "\x1b[38;05;12m", "\x1b[18;5;1m", "\x1b[38;6;1m", "\x1b[48;2;1;2m", "\x1b[38;2;;;m", "\x1b[000m", "\x1b[0001m", "\x1b[6000m",
        "\x1b[1;2;3;4;7m", "\x1b[1;2;3;4;5;7m", "\x1b[38m", "\x1b[48;5;7;1m", "\x1b[08;5;1m", "\x1b[38;0;1m", "\x1b[78;5;3m",
        "\x1b[48;3;1;2;3m", "\x1b[37;5;9m", "\x1b[1;1m"};
    const std::vector<std::string> texts = {"", "a", "word", "ab\r\ncd", "x\x7fy", "\xc3\xa9t\xc3\xa9", "\xe4\xb8\xad\xe6\x96\x87",
        "\xf0\x9f\x98\x80!", "e\xcc\x81", "\xc2\x9bq", "tab\there", "0123456789abcdefghij", "\xe4\xb8", "\x7f", "\xc3", "z", "~",
        "abcdefgh", "lorem ipsum", "ab\x7f", std::string(31, 'w'), std::string(32, 'v'), "abcdefghijklmnop\x7fq",
        std::string(30, 'k') + "\xc3\xa9", std::string(31, 'u') + "\x7f", "0123456789abcdef\xe2\x94\x80"};
    const std::vector<std::string> modes = {"\x1b[?6h\x1b[3;10r", "\x1b[?6l\x1b[r", "\x1b[4h", "\x1b[4l", "\x1b[?7l", "\x1b[?7h",
        "\x1b[?69h\x1b[3;12s", "\x1b[?69l", "\x1b[?1049h", "\x1b[?1049l", "\x1b(0", "\x1b(B", "\x1b]8;;http://a\x07",
        "\x1b]8;;\x07", "\x1b]133;A\x07", "\x1b]133;C\x07", "\x1b]133;D\x07", "\x1b[?6h", "\x1b[?6l"};
    std::uint32_t state = seed;
    auto pick = [&](const std::vector<std::string>& from) -> const std::string& {
        state = state * 1664525u + 1013904223u;
        return from[(state >> 8) % from.size()];
    };
    std::vector<std::string> records;
    for (int i = 0; i < sequences; ++i) {
        records.push_back(pick(moves) + pick(texts));
        records.push_back(pick(styles) + pick(texts));
        if (i % 17 == 16)
            records.back() += pick(modes);
    }
    return records;
}

std::string positionedTextCorpus(unsigned seed, int sequences)
{
    std::string corpus;
    for (const auto& record : positionedTextRecords(seed, sequences))
        corpus += record;
    return corpus;
}

// Every field of an attribute: the SGR form leaves some out (italic, dim, underline colours).
std::string describe(const Attribute& a)
{
    auto colour = [](const Attribute::Color& c) {
        return std::to_string(int(c.kind)) + "/" + std::to_string(c.significantPayload());
    };
    return colour(a.fg) + " " + colour(a.bg) + " " + std::to_string(a.style.rawValue) + " " + std::to_string(int(a.underlineStyle)) + " "
        + (a.underlineColor ? colour(*a.underlineColor) : "-");
}

std::string cellAttributes(Terminal& terminal)
{
    std::string dump;
    for (Buffer* buffer : {terminal.normalBuffer.get(), terminal.altBuffer.get()})
        for (std::int64_t row = 0; row < buffer->lines().count(); ++row) {
            const BufferLine& line = buffer->lines()[row];
            for (std::int64_t col = 0; col < line.count(); ++col)
                dump += describe(line[col].attribute) + " " + std::to_string(line[col].payload.code) + " "
                    + std::to_string(line[col].semanticContentCode) + ",";
            dump += "\n";
        }
    return dump;
}

// A move or a colour that arrives whole is applied with the text after it in one call; cut up
// by reads, the same bytes take the table a byte at a time. Both must leave the same screen and
// the same current style.
TEST(PrintPath, PositionedTextMatchesTheSameBytesCutUp)
{
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        const std::string corpus = positionedTextCorpus(seed, 600);
        auto run = [&](std::size_t readSize) {
            RecordingDelegate delegate;
            Terminal terminal(&delegate, sized(20, 14, 30));
            terminal.silentLog = true;
            // Unknown codes are reported whatever the log settings: the same lines either way.
            ::testing::internal::CaptureStdout();
            for (std::size_t at = 0; at < corpus.size(); at += readSize)
                terminal.feed(corpus.substr(at, readSize));
            const std::string reports = ::testing::internal::GetCapturedStdout();
            return testing::screenDump(terminal) + cellAttributes(terminal) + "style " + describe(terminal.currentAttribute()) + "\n" + reports;
        };
        const std::string whole = run(corpus.size());
        // Reads of a few dozen bytes end feeds at every place in and just past a sequence.
        for (std::size_t readSize : {1, 5, 19, 22, 23, 27})
            EXPECT_EQ(whole, run(readSize)) << "seed " << seed << ", reads of " << readSize;
    }
}

// The rows a move or a colour with its text marks for redrawing: whole, it is read in one call;
// a byte at a time, by the table and the general print path. Both must mark the same rows, for
// one record at a time and for several in one feed, where text that wraps or ends a line at the
// bottom scrolls the view between the moves.
TEST(PrintPath, PositionedTextMarksTheRowsOfTheSameBytesCutUp)
{
    for (unsigned seed : {5u, 6u, 7u, 8u, 9u, 10u}) {
        RecordingDelegate delegate;
        Terminal whole(&delegate, sized(20, 14, 30));
        Terminal bytewise(&delegate, sized(20, 14, 30));
        whole.silentLog = bytewise.silentLog = true;
        ::testing::internal::CaptureStdout();
        const std::vector<std::string> single = positionedTextRecords(seed, 500);
        std::vector<std::string> records = single;
        if (seed > 7) {
            records.clear();
            for (std::size_t i = 0; i < single.size(); i += 5) {
                std::string group = "\x1b[14;18H" + single[i];
                for (std::size_t j = i + 1; j < std::min(single.size(), i + 5); ++j)
                    group += single[j];
                records.push_back(group);
            }
        }
        for (const auto& record : records) {
            whole.clearUpdateRange();
            bytewise.clearUpdateRange();
            whole.feed(record);
            for (char byte : record)
                bytewise.feed(std::string_view(&byte, 1));
            EXPECT_EQ(whole.getUpdateRange(), bytewise.getUpdateRange()) << "seed " << seed << ": " << record;
            EXPECT_EQ(whole.getScrollInvariantUpdateRange(), bytewise.getScrollInvariantUpdateRange()) << "seed " << seed << ": " << record;
        }
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::screenDump(whole), testing::screenDump(bytewise)) << "seed " << seed;
    }
}

// Positioned runs near the right edge after every change of what a run may reach without
// wrapping (insert mode, margins, wraparound, resets, the other screen, a new width): the fast
// paths keep that limit from change to change, while a translating set (DEC graphics, which
// leaves capitals and digits as they are) sends every run through the general path, which asks
// the modes each time. Both must leave the same cells.
TEST(PrintPath, PositionedRunsMeetTheEdgeAsTheGeneralPathDoes)
{
    const std::vector<std::string> changes = {"\x1b[4h", "\x1b[4l", "\x1b[?69h\x1b[2;9s", "\x1b[?69h\x1b[1;30s", "\x1b[?69l",
        "\x1b[?7l", "\x1b[?7h", "\x1b[!p", "\x1b"
                                           "c",
        "\x1b[?1049h", "\x1b[?1049l", "\x1b[?6h", "\x1b[?6l", "resize"};
    const std::vector<std::int64_t> widths = {20, 13, 31, 9};
    for (unsigned seed : {1u, 2u, 3u}) {
        std::uint32_t state = seed;
        auto next = [&](std::uint32_t below) {
            state = state * 1664525u + 1013904223u;
            return (state >> 8) % below;
        };
        std::vector<std::string> records;
        for (int i = 0; i < 1500; ++i) {
            std::string record = "\x1b[" + std::to_string(1 + next(12)) + ";" + std::to_string(1 + next(32)) + "H";
            for (std::uint32_t n = next(9); n > 0; --n)
                record += char(next(2) ? 'A' + next(26) : '0' + next(10));
            if (next(6) == 0)
                record += changes[next(std::uint32_t(changes.size()))];
            records.push_back(record);
        }
        auto run = [&](bool translating) {
            RecordingDelegate delegate;
            Terminal terminal(&delegate, sized(20, 10, 30));
            terminal.silentLog = true;
            std::size_t resizes = 0;
            for (const auto& record : records) {
                const bool resize = record.ends_with("resize");
                const std::string bytes = resize ? record.substr(0, record.size() - 6) : record;
                terminal.feed((translating ? "\x1b(0" : "") + bytes);
                if (resize)
                    terminal.resize(widths[++resizes % widths.size()], 10);
            }
            const auto [x, y] = terminal.getCursorLocation();
            return testing::screenDump(terminal) + cellAttributes(terminal) + "cursor " + std::to_string(x) + " " + std::to_string(y);
        };
        EXPECT_EQ(run(false), run(true)) << "seed " << seed;
    }
}

// Positioned text among everything that moves rows: line feeds and reverse index at the edges,
// scroll regions, scrolls, inserted and deleted lines, erased scrollback, the other screen,
// resets and resizes, with runs that wrap and scroll on the bottom row between moves of one
// feed. The whole-sequence path keeps the rows it finds from sequence to sequence; a translating
// set (DEC graphics, which leaves capitals and digits as they are) sends every run through the
// general path, and bytes fed one or five at a time take the table. All must leave the same
// screens.
TEST(PrintPath, PositionedTextFollowsRowsThatMoved)
{
    const std::vector<std::string> changes = {"\n", "\r\n", "\x1bM", "\x1b"
                                                                     "D",
        "\x1b[2S", "\x1b[3T", "\x1b[2L", "\x1b[3M",
        "\x1b[3;8r", "\x1b[r", "\x1b[?1049h", "\x1b[?1049l", "\x1b[?47h", "\x1b[?47l", "\x1b"
                                                                                       "c",
        "\x1b[2J", "\x1b[3J",
        "\x1b[?6h", "\x1b[?6l", "\x1b[?7l", "\x1b[?7h", "\x1b[1;38;5;3m", "\x1b[m", "resize"};
    const std::vector<std::pair<std::int64_t, std::int64_t>> sizes = {{20, 10}, {20, 13}, {13, 7}, {13, 11}, {31, 12}, {9, 4}, {20, 6}};
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        std::uint32_t state = seed;
        auto next = [&](std::uint32_t below) {
            state = state * 1664525u + 1013904223u;
            return (state >> 8) % below;
        };
        // Rows and columns up to a little past the largest screen; now and then the last row, and
        // numbers of four and five digits, which the short form reads or leaves to the general one.
        auto number = [&] {
            const std::uint32_t kind = next(10);
            return kind == 0 ? std::to_string(1000 + next(9000)) : kind == 1 ? std::to_string(10000 + next(90000))
                                                                             : std::to_string(next(34));
        };
        std::string corpus;
        for (int i = 0; i < 3000; ++i) {
            corpus += "\x1b[" + (next(5) ? number() : std::string()) + ";" + number() + "H";
            for (std::uint32_t n = next(4) == 0 ? next(40) : next(3); n > 0; --n)
                corpus += char(next(2) ? 'A' + next(26) : '0' + next(10));
            if (next(4) == 0)
                corpus += changes[next(std::uint32_t(changes.size()))];
        }
        auto run = [&](bool translating, std::size_t readSize) {
            RecordingDelegate delegate;
            Terminal terminal(&delegate, sized(20, 10, 30));
            terminal.silentLog = true;
            std::size_t resizes = 0;
            std::size_t from = 0;
            while (from <= corpus.size()) {
                const std::size_t mark = std::min(corpus.find("resize", from), corpus.size());
                std::string segment = corpus.substr(from, mark - from);
                if (translating) {
                    segment = "\x1b(0" + segment;
                    for (std::size_t at = 0; (at = segment.find("\x1b"
                                                                "c",
                                                  at))
                         != std::string::npos;
                         at += 2)
                        segment.insert(at + 2, "\x1b(0");
                }
                for (std::size_t at = 0; at < segment.size(); at += readSize)
                    terminal.feed(std::string_view(segment).substr(at, readSize));
                if (mark == corpus.size())
                    break;
                const auto [cols, rows] = sizes[++resizes % sizes.size()];
                terminal.resize(cols, rows);
                from = mark + 6;
            }
            const auto [x, y] = terminal.getCursorLocation();
            return testing::screenDump(terminal) + cellAttributes(terminal) + "cursor " + std::to_string(x) + " " + std::to_string(y);
        };
        const std::string whole = run(false, corpus.size() + 1);
        EXPECT_EQ(whole, run(true, corpus.size() + 1)) << "seed " << seed;
        EXPECT_EQ(whole, run(false, 1)) << "seed " << seed;
        EXPECT_EQ(whole, run(false, 5)) << "seed " << seed;
    }
}

} // namespace
} // namespace tervex
