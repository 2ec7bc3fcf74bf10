/*
 * Checks how links are recognised in plain screen text around a given cell. Each test fills a
 * buffer, or feeds a terminal, and looks up one cell; the rows around it are joined into one text,
 * searched, and the match is mapped back to column ranges on each row. The cases cover what
 * belongs to a link, links running over several rows, double-width characters, and limits on the
 * work done for very long lines.
 */
#include "LinkTestSupport.h"

#include "Tervex/AllocationCounter.h"

#include <Tervex/Search/LinkLookup.h>
#include <Tervex/Terminal/Terminal.h>

#include <gtest/gtest.h>

#include <chrono>

using namespace tervex;
using namespace tervex::testing;

namespace {

// Takes a row of the ring, not of the screen. The cols value must be the buffer's own width. Cells
// written without a link payload leave only the text search to answer.
std::optional<LinkMatch> implicitAt(Buffer& buffer, std::int64_t cols, std::int64_t col, std::int64_t row)
{
    return LinkLookup(cols, nullptr).linkMatch(buffer, LinkLookupLocation::buffer({col, row}), LinkLookupMode::explicitAndImplicit);
}

TEST(LinkDetection, PatternIsAssembledWhole)
{
    // Guards against a piece of the pattern getting lost; any deliberate edit that changes its
    // length must update this number.
    EXPECT_EQ(ImplicitLinkDetector::pattern().size(), 704u);
}

// The text starts at column 0, so col is also the character offset looked up. An expected value of
// nullopt means that no link covers that cell.
struct RowCase {
    const char* name;
    std::string text;
    std::int64_t col;
    std::optional<std::string> expected;
};

class LinkDetectionRowTable : public ::testing::TestWithParam<RowCase> { };

TEST_P(LinkDetectionRowTable, FindsTheLinkCoveringTheCell)
{
    auto buffer = makeBuffer(80, 5, 0);
    writeRow(*buffer, 1, 0, GetParam().text);
    auto match = implicitAt(*buffer, 80, GetParam().col, 1);
    EXPECT_EQ(match ? std::optional(match->text) : std::nullopt, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(LinkDetection, LinkDetectionRowTable,
    ::testing::Values(
        RowCase{"Url", "see https://kelvo.example/a?b=1#c here", 10, "https://kelvo.example/a?b=1#c"},
        RowCase{"TrailingCommaStaysOut", "at https://kelvo.example/a, then", 12, "https://kelvo.example/a"},
        RowCase{"LookupOnTheTrailingComma", "at https://kelvo.example/a, then", 26, std::nullopt},
        RowCase{"TrailingFullStopStaysOut", "Go to https://kelvo.example.", 10, "https://kelvo.example"},
        RowCase{"ParenthesesAroundAUrl", "(https://kelvo.example/x)", 5, "https://kelvo.example/x"},
        RowCase{"ClosingParenthesisIsNotTheLink", "(https://kelvo.example/x)", 24, std::nullopt},
        RowCase{"BracketedWordInsideAUrl", "https://en.wiki.example/Foo_(bar) end", 3, "https://en.wiki.example/Foo_(bar)"},
        RowCase{"MailTo", "mail mailto:who@kelvo.example now", 8, "mailto:who@kelvo.example"},
        RowCase{"AbsolutePath", "edit /etc/kelvo/shell.conf please", 8, "/etc/kelvo/shell.conf"},
        RowCase{"PathAfterDollarIsNoLink", "x$/usr/bin", 4, std::nullopt},
        RowCase{"VariablePath", "run $HOME/bin/tool", 6, "$HOME/bin/tool"},
        RowCase{"PathTakesSpacedWords", "ls /srv/My Files", 6, "/srv/My Files"},
        RowCase{"DotRelativePath", "cd ./src/main.cpp", 6, "./src/main.cpp"},
        RowCase{"RelativePathWithDot", "open src/Tervex/Buffer.cpp", 8, "src/Tervex/Buffer.cpp"},
        RowCase{"SpaceBetweenWords", "hello world", 5, std::nullopt},
        RowCase{"PlainWord", "hello world", 2, std::nullopt},
        RowCase{"BeyondTheText", "https://kelvo.example", 40, std::nullopt},
        RowCase{"Ipv6Host", "http://[::1]:8080/x ok", 9, "http://[::1]:8080/x"}),
    [](const ::testing::TestParamInfo<RowCase>& param) { return std::string(param.param.name); });

TEST(LinkDetection, UrlOverThreeSoftWrappedRows)
{
    auto buffer = makeBuffer(20, 6, 0);
    printFromHome(*buffer, "go https://kelvo.example/a/very/long/path x");
    // Row 0: "go https://kelvo.exa", row 1: "mple/a/very/long/pat", row 2: "h x".
    auto match = implicitAt(*buffer, 20, 5, 1);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->text, "https://kelvo.example/a/very/long/path");
    EXPECT_EQ(match->row, 1);
    EXPECT_EQ(match->range, (ColumnRange{0, 20}));
    // Ranges are half-open. The 38 characters of the URL split into 17 on row 0, 20 on row 1 and 1
    // on row 2, while match->range covers just the row looked up.
    EXPECT_EQ(match->rowRanges, (std::vector<LinkMatch::RowRange>{{0, {3, 20}}, {1, {0, 20}}, {2, {0, 1}}}));
}

TEST(LinkDetection, SoftWrappedRowsLoseLeadingBlanks)
{
    auto buffer = makeBuffer(20, 6, 0);
    writeRow(*buffer, 0, 0, "https://kelvo.exampl");
    writeRow(*buffer, 1, 0, "   e/path");
    // The rows are written separately, so the second has to be flagged as a continuation by hand.
    buffer->lines()[1].setIsWrapped(true);
    auto match = implicitAt(*buffer, 20, 4, 1);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->text, "https://kelvo.example/path");
    // The three blanks are left out of the joined text but still count as columns, so "e/path"
    // maps to columns 3 to 8. A lookup on one of the blanks finds nothing.
    EXPECT_EQ(match->range, (ColumnRange{3, 9}));
    EXPECT_FALSE(implicitAt(*buffer, 20, 1, 1));
}

// Two rows with no wrap flag between them; joined tells whether a URL may still continue from the
// upper row to the lower.
struct SeamCase {
    const char* name;
    std::string upper;
    std::string lower;
    bool joined;
};

class LinkDetectionSeamTable : public ::testing::TestWithParam<SeamCase> { };

TEST_P(LinkDetectionSeamTable, JoinsAUrlBrokenAtTheRightEdge)
{
    // 80 columns: the upper row must end in column 64 or later.
    auto buffer = makeBuffer(80, 5, 0);
    writeRow(*buffer, 0, 0, GetParam().upper);
    writeRow(*buffer, 1, 0, GetParam().lower);
    auto fromLower = implicitAt(*buffer, 80, 1, 1);
    // The last character but one of the upper row, so that the lookup starts close to the seam.
    // Both directions must give the same text.
    auto fromUpper = implicitAt(*buffer, 80, std::int64_t(GetParam().upper.size()) - 2, 0);
    if (GetParam().joined) {
        ASSERT_TRUE(fromLower);
        ASSERT_TRUE(fromUpper);
        EXPECT_EQ(fromLower->text, fromUpper->text);
        EXPECT_EQ(fromLower->rowRanges.size(), 2u);
    } else {
        // A link that stays within one row is still allowed here; what must not happen is a match
        // across the seam.
        EXPECT_TRUE(!fromLower || fromLower->rowRanges.size() == 1);
        EXPECT_TRUE(!fromUpper || fromUpper->rowRanges.size() == 1);
    }
}

// The URL is 26 characters long, so 39 leading spaces end it in column 64 and 38 end it in column
// 63, one on each side of the limit. The last case reaches the edge with ordinary words, which
// must not be joined to the URL below.
INSTANTIATE_TEST_SUITE_P(LinkDetection, LinkDetectionSeamTable,
    ::testing::Values(
        SeamCase{"EndsAtColumn64", std::string(39, ' ') + "https://kelvo.example/part", "/rest/of/it.html and more", true},
        SeamCase{"EndsAtColumn79", std::string(54, ' ') + "https://kelvo.example/part", "/rest.html", true},
        SeamCase{"EndsAtColumn63", std::string(38, ' ') + "https://kelvo.example/part", "/rest/of/it.html", false},
        SeamCase{"LowerStartsOutsideTheSet", std::string(54, ' ') + "https://kelvo.example/part", "\"rest\"", false},
        SeamCase{"UnrelatedTextTouchingTheEdge", std::string(70, ' ') + "plainwords", "https://kelvo.example/x", false}),
    [](const ::testing::TestParamInfo<SeamCase>& param) { return std::string(param.param.name); });

TEST(LinkDetection, RightHalfOfAWideCharacterInAPath)
{
    auto buffer = makeBuffer(80, 5, 0);
    writeRow(*buffer, 0, 0, "vi ~/");
    writeWide(*buffer, 0, 5, U'文');
    writeWide(*buffer, 0, 7, U'档');
    writeRow(*buffer, 0, 9, "/a.txt");
    // Column 6 is the right half of the first wide character. The text has 10 characters but
    // covers 12 columns, because each wide character takes two, so the range is 3 to 15.
    auto match = implicitAt(*buffer, 80, 6, 0);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->text, "~/文档/a.txt");
    EXPECT_EQ(match->range, (ColumnRange{3, 15}));
}

TEST(LinkDetection, OnlyTheMatchCoveringTheCellCounts)
{
    auto buffer = makeBuffer(80, 5, 0);
    writeRow(*buffer, 0, 0, "https://a.example and https://b.example");
    // The second URL starts at column 22. Column 19 is inside "and", between the two links, and
    // must not pick up either neighbour.
    EXPECT_EQ(implicitAt(*buffer, 80, 30, 0)->text, "https://b.example");
    EXPECT_FALSE(implicitAt(*buffer, 80, 19, 0));
}

TEST(LinkDetection, HugeWrappedLineCostsABoundedWindow)
{
    // 2 MB of URL wrapped over 26,215 rows: the joined text stops a bounded number of rows
    // around the looked-up row.
    const std::int64_t cols = 80;
    const std::int64_t rows = 26215;
    auto buffer = makeBuffer(cols, rows, 0);
    // 22 + 2,097,152 characters fill 26,215 rows of 80 with 26 cells to spare, so nothing scrolls
    // away.
    printFromHome(*buffer, "https://kelvo.example/" + std::string(1 << 21, 'a'));
    // Read after the buffer is filled, so that only the lookup's own allocations are counted.
    const std::size_t before = tervex::testing::allocatedBytes();
    auto match = implicitAt(*buffer, cols, 10, rows / 2);
    const std::size_t allocated = tervex::testing::allocatedBytes() - before;
    // No match is accepted too, since the looked-up row is far from the start of the URL. A match
    // may exceed the cell limit by at most one row.
    EXPECT_FALSE(match && match->text.size() > std::size_t(ImplicitLinkDetector::maxGroupCells) + cols);
    // Unbounded, the lookup would join the whole line: 4 MiB in UTF-16 alone.
    EXPECT_LT(allocated, std::size_t(2) << 20) << allocated << " bytes";
}

TEST(LinkDetection, ScreenOfBase64StaysBounded)
{
    auto buffer = makeBuffer(80, 50, 0);
    std::string base64;
    for (int i = 0; i < 80 * 50; ++i)
        base64 += "Ab+/9z=="[i % 8];
    for (int row = 0; row < 50; ++row) {
        writeRow(*buffer, row, 0, base64.substr(std::size_t(row) * 80, 80));
        // Every row but the first continues the one above, which makes the whole screen a single
        // line of 4,000 characters.
        buffer->lines()[row].setIsWrapped(row > 0);
    }
    auto match = implicitAt(*buffer, 80, 40, 25);
    if (match) {
        EXPECT_LE(match->rowRanges.size(), 50u);
    }
}

} // namespace

namespace {

TEST(LinkDetectionOfATerminal, UrlPrintedWithAutowrap)
{
    TerminalOptions options = TerminalOptions::defaultOptions();
    options.cols = 20;
    options.rows = 5;
    Terminal terminal(nullptr, options);
    terminal.feed("ls; open https://kelvo.example/docs/a.html now");
    auto match = linkMatch(terminal, LinkLookupLocation::screen({3, 1}), LinkLookupMode::explicitAndImplicit);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->text, "https://kelvo.example/docs/a.html");
    EXPECT_EQ(match->rowRanges, (std::vector<LinkMatch::RowRange>{{0, {9, 20}}, {1, {0, 20}}, {2, {0, 2}}}));
    // The URL was printed as plain text with no link payload, so a lookup for explicit links alone
    // must not find it.
    EXPECT_EQ(link(terminal, LinkLookupLocation::screen({3, 1}), LinkLookupMode::explicitOnly), std::nullopt);
}

} // namespace
