// Colouring a line in steps gives the colours of the whole line, and looks only a little
// past what is asked.
#include <KelvoApp/Text/KelvoSyntaxLineScanner.h>
#include <KelvoApp/Text/KelvoSyntaxStyle.h>

#include <gtest/gtest.h>

#include <QString>

#include <string>
#include <vector>

namespace kelvo {
namespace {

using Kind = KelvoSyntaxTokenKind;
using Language = KelvoSyntaxLanguage;

std::string repeated(std::string_view text, std::size_t times)
{
    std::string line;
    for (std::size_t i = 0; i < times; ++i)
        line += text;
    return line;
}

// Lines are held as UTF-8 bytes, but runs and requested lengths count UTF-16 units as QString
// does, so the two sizes differ outside ASCII: "é" is two bytes and one unit, "😀" four bytes and
// two units.
int utf16Units(std::string_view text)
{
    return static_cast<int>(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).size());
}

// The kind of every UTF-16 unit, -1 where the line keeps its own colour.
std::vector<int> kindsOf(const std::vector<KelvoSyntaxLineScanner::Run>& runs, int units)
{
    // Units that no run covers stay at -1, so a missing run and a run of the wrong kind both show
    // up as a difference.
    std::vector<int> kinds(static_cast<std::size_t>(units), -1);
    for (const auto& run : runs) {
        // The second bound clips a run that reaches past the units compared, which would otherwise
        // write beyond the vector. With 5 units, a run of length 4 at 3 fills only 3 and 4.
        for (int unit = run.start; unit < run.start + run.length && unit < units; ++unit)
            kinds[static_cast<std::size_t>(unit)] = static_cast<int>(run.kind);
    }
    return kinds;
}

// Builds the reference result from the highlighter's tokens for the complete line, laid end to
// end. It relies on the token texts joining up to the line without gaps, because positions come
// only from adding up their lengths.
std::vector<int> wholeLineKinds(std::string_view line, Language language)
{
    std::vector<KelvoSyntaxLineScanner::Run> runs;
    int start = 0;
    for (const auto& token : KelvoSyntaxHighlighter::tokens(line, language)) {
        const int length = utf16Units(token.text);
        // A token whose style has no foreground gets no run, so its units keep -1.
        if (KelvoSyntaxStyle::of(token.kind).foreground())
            runs.push_back({start, length, token.kind});
        // The position moves on for uncoloured tokens too, or every later run would sit too far
        // left.
        start += length;
    }
    return kindsOf(runs, utf16Units(line));
}

struct Case {
    const char* name;
    Language::Value language;
    std::string line;
};

// Both parameterised tests below share this fixture, so each case added to the table runs through
// fixed-length steps and through byte-bounded steps.
class SyntaxLineScannerTable : public testing::TestWithParam<Case> { };

TEST_P(SyntaxLineScannerTable, StepsGiveTheColoursOfTheWholeLine)
{
    const Case& c = GetParam();
    const int units = utf16Units(c.line);
    const std::vector<int> expected = wholeLineKinds(c.line, c.language);
    for (const int step : {333, 5000}) {
        KelvoSyntaxLineScanner scanner(c.line, c.language);
        // The limit of units + step makes the last request reach or pass the end. For 1000 units
        // in steps of 333 the requests are 333, 666, 999 and 1332.
        for (int asked = step; asked < units + step; asked += step) {
            scanner.colourTo(asked);
            // The last request may lie past the end of the line, hence the smaller of the two.
            ASSERT_GE(scanner.colouredLength(), std::min(asked, units)) << step;
            const std::vector<int> got = kindsOf(scanner.runs(), scanner.colouredLength());
            // Comparing the coloured prefix after every request, and not just at the end, demands
            // that colours already given are final: a token cut by a step must have its right kind
            // at once.
            ASSERT_TRUE(std::equal(got.begin(), got.end(), expected.begin())) << "step " << step << " asked " << asked;
        }
        EXPECT_EQ(scanner.colouredLength(), units);
        EXPECT_EQ(kindsOf(scanner.runs(), units), expected) << step;
    }
}

// Many cases hold a token or stretch longer than the larger step of 5000, such as 9000 digits
// followed by 9000 letters, so that one token spans several requests. The lambda at the end names
// each test after its case, so names must be unique and made of letters, digits or underscores, as
// gtest requires.
INSTANTIATE_TEST_SUITE_P(SyntaxLineScanner, SyntaxLineScannerTable,
    testing::Values(
        Case{"json", Language::json, "[" + repeated("{\"key\":12345,\"name\":\"value\",\"ok\":true},", 400) + "0]"},
        Case{"longString", Language::json, "{\"a\":1,\"blob\":\"" + repeated("QUJD\\\"", 3000) + "\",\"b\":null}"},
        Case{"unclosedString", Language::javascript, "let x = 1; const s = '" + repeated("abc ", 3000)},
        Case{"commentAfterCode", Language::cpp, repeated("int x = 0x1F; return sizeof(x); ", 300) + "// " + repeated("note ", 2000)},
        Case{"longNumberAndWord", Language::python, repeated("7", 9000) + " " + repeated("w", 9000) + " None"},
        Case{"nonASCII", Language::python, repeated("名前 = \"値😀\" + 数 # ", 1) + repeated("x = \"é😀\"; y = 'ü' + 1.5e3\t\r\n", 700)},
        Case{"markup", Language::html, repeated("<div class=\"a\">text</div>", 600)},
        Case{"markupLongText", Language::html, "<p>" + repeated("some words ", 3000) + "</p>" + repeated("tail ", 900)},
        Case{"markupLongTag", Language::html, "<div " + repeated("a=\"b\" ", 3000) + ">x"},
        Case{"markupStrayClose", Language::html, repeated("a > b ", 3000) + "<i>x</i>"},
        Case{"markupAccentedBracket", Language::html, repeated("<\xCC\x81" "b>\xC3\xA9\xF0\x9F\x98\x80 ", 2000)},
        Case{"markupComment", Language::html, repeated(" ", 5000) + "<!-- " + repeated("note ", 2000) + "-->"},
        Case{"markupAfterBlanks", Language::html, repeated("\t ", 3000) + "<b>x</b>"},
        Case{"markdown", Language::markdown, "# " + repeated("heading ", 2000)},
        Case{"markdownAfterBlanks", Language::markdown, repeated(" ", 9000) + "> " + repeated("quoted ", 2000)},
        Case{"markdownAccented", Language::markdown, "\xC3\xA9 " + repeated("\xF0\x9F\x98\x80 x ", 3000)},
        Case{"longWordThenKeyword", Language::cpp, repeated(repeated("w", 70) + " return ", 300) + repeated("x", 9000) + " if"},
        Case{"escapesAcrossSteps", Language::json, repeated("\"a\\\\\\\"b\\\\\",", 3000) + "true"},
        Case{"plain", Language::plainText, repeated("words ", 2000)}),
    [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// Colouring towards the end of a line a bounded number of bytes at a time looks at no more than
// allowed in each step, and gives the colours of the whole line.
TEST_P(SyntaxLineScannerTable, BoundedStepsToTheEndGiveTheColoursOfTheWholeLine)
{
    const Case& c = GetParam();
    const int units = utf16Units(c.line);
    // The budget counts bytes, not units. With a budget of 1, a step may have to go past it just
    // to finish one multi-byte character.
    for (const std::size_t budget : {1, 97, 4096}) {
        KelvoSyntaxLineScanner scanner(c.line, c.language);
        std::size_t looked = 0;
        while (!scanner.coloursAll()) {
            // The target is the end of the line each time, so it is the budget that cuts the work
            // into steps.
            const std::size_t step = scanner.colourTowards(units, budget);
            // The end of one character (at most four bytes here) may lie past the lookahead.
            ASSERT_LE(step, budget + KelvoSyntaxLineScanner::lookahead + 4) << budget;
            looked += step;
        }
        // The returned counts add up to the byte size exactly, so text seen as lookahead in one
        // step may not be counted again in the next.
        EXPECT_EQ(looked, c.line.size()) << budget;
        EXPECT_EQ(scanner.colouredLength(), units) << budget;
        EXPECT_EQ(kindsOf(scanner.runs(), units), wholeLineKinds(c.line, c.language)) << budget;
    }
}

// A mebibyte of one line, or one token that long, is looked at only a little past the asked part.
TEST(SyntaxLineScanner, LooksOnlyALittlePastWhatIsAsked)
{
    // The first line repeats 29 characters 40,000 times, which gives 1,160,000, a little over the
    // 1,048,576 of the long tokens below. All are ASCII, so bytes and units agree.
    const std::vector<std::string> lines = {
        "[" + repeated("{\"key\":12345,\"name\":\"value\"},", 40'000) + "0]",
        "\"" + repeated("a", 1 << 20) + "\"",
        "// " + repeated("b", 1 << 20),
    };
    for (const auto& line : lines) {
        KelvoSyntaxLineScanner scanner(line, Language::json);
        scanner.colourTo(1000);
        EXPECT_GE(scanner.colouredLength(), 1000);
        const int bound = 1000 + 2 * static_cast<int>(KelvoSyntaxLineScanner::lookahead);
        EXPECT_LE(scanner.colouredLength(), bound);
        ASSERT_FALSE(scanner.runs().empty());
        // The run itself must stop early as well. A run for the whole string token would end more
        // than a million units further on.
        EXPECT_LE(scanner.runs().back().start + scanner.runs().back().length, bound);
    }
}

} // namespace
} // namespace kelvo
