/*
 * Drives the search engine against a real terminal buffer and checks each result's term, column,
 * row and size. The fixtures build a terminal, a line cache reading it and an engine using both,
 * so a test puts text on screen and then asks for a match. Single finds start at a given row and
 * column, while next and previous work out their start from the earlier term and selection. The
 * last test counts the rows walked, which bounds the cost of scanning one very long wrapped line.
 */
#include "SelectionTestSupport.h"

#include <Tervex/Search/SearchEngine.h>

#include <gtest/gtest.h>

#include <functional>

using namespace tervex;
using namespace tervex::testing;

namespace {

class SearchEngineTest : public ::testing::Test {
protected:
    SelectionTerminal screen{80, 10, 0};
    SearchLineCache cache{screen.terminal};
    SearchEngine engine{screen.terminal, cache};

    // New content: the cache's owner drops what it remembered.
    void write(std::int64_t col, std::int64_t row, const std::string& text)
    {
        screen.write(col, row, text);
        // Without this, a row translated by an earlier find in the same test could be answered
        // from the cache with its old text.
        cache.invalidate();
    }

    std::optional<SearchResult> find(const std::string& term, SearchOptions options = {}, std::int64_t row = 0, std::int64_t col = 0)
    {
        return engine.find(term, row, col, options);
    }
    // `cached` is the term of the search before and `from` the range of its match. Equal terms
    // step past that range, a differing one tests it again.
    std::optional<SearchResult> next(const std::string& term, std::optional<std::string> cached, std::optional<SearchSelection> from,
        SearchOptions options = {})
    {
        return engine.findNextWithSelection(term, options, cached, from);
    }
    std::optional<SearchResult> previous(const std::string& term, std::optional<std::string> cached,
        std::optional<SearchSelection> from, SearchOptions options = {})
    {
        return engine.findPreviousWithSelection(term, options, cached, from);
    }
    // The end column is exclusive: "foo" at column 0 is at(0, row, 3).
    static SearchSelection at(std::int64_t col, std::int64_t row, std::int64_t endCol)
    {
        return {Position(col, row), Position(endCol, row)};
    }
};

TEST_F(SearchEngineTest, AnEmptyTermOrAStartPastTheRowFindsNothing)
{
    write(0, 0, "hello");
    EXPECT_FALSE(find(""));
    EXPECT_FALSE(next("", std::nullopt, std::nullopt));
    EXPECT_FALSE(previous("", std::nullopt, std::nullopt));
    EXPECT_FALSE(find("hello", {}, 0, 81));
    write(0, 1, "hello");
    EXPECT_EQ(find("hello", {}, 0, 80), (SearchResult{"hello", 0, 1, 5})) << "a start at the width is accepted";
}

TEST_F(SearchEngineTest, PlainSearchIgnoresCaseUnlessAsked)
{
    write(4, 2, "hello");
    EXPECT_EQ(find("HELLO"), (SearchResult{"HELLO", 4, 2, 5}));
    EXPECT_FALSE(find("HELLO", {.caseSensitive = true}));
}

TEST_F(SearchEngineTest, CaseFoldingAndCanonicalEquivalence)
{
    write(0, 0, "Stra\u00dfe");
    // The sharp s folds to ss, so seven typed characters match six cells. The plain result takes
    // size 7 from the term, the regex result has size 6 and the screen's own text.
    EXPECT_EQ(find("STRASSE"), (SearchResult{"STRASSE", 0, 0, 7})) << "a plain match counts the term's characters";
    EXPECT_EQ(find("STRASSE", {.regex = true}), (SearchResult{"Stra\u00dfe", 0, 0, 6}));
    EXPECT_FALSE(find("STRASSE", {.caseSensitive = true}));

    write(0, 1, "caf\u00e9 cafe\u0301");
    EXPECT_EQ(find("cafe\u0301"), (SearchResult{"cafe\u0301", 0, 1, 4}));
    // Starting at column 1 skips the precomposed word at column 0, so the hit at column 5 is the
    // decomposed one: the two spellings compare equal in either direction.
    EXPECT_EQ(find("caf\u00e9", {}, 1, 1), (SearchResult{"caf\u00e9", 5, 1, 4}));
    EXPECT_FALSE(find("cafe", {}, 1, 1)) << "the e with its accent is one character";
}

struct WholeWordCase {
    const char* line;
    bool found;
};

class WholeWordTable : public SearchEngineTest, public ::testing::WithParamInterface<WholeWordCase> { };

TEST_P(WholeWordTable, MatchesOnlyBetweenWordBoundaries)
{
    write(0, 3, GetParam().line);
    EXPECT_EQ(find("foo", {.wholeWord = true}).has_value(), GetParam().found) << GetParam().line;
}

// A hyphen, a bracket and the line's ends are boundaries, while an underscore, a letter and a CJK
// character are not. In "foobar foo" the first candidate fails and the later one on the same row
// is not tried, hence false.
INSTANTIATE_TEST_SUITE_P(SearchEngine, WholeWordTable,
    ::testing::Values(WholeWordCase{"a foo-bar", true}, WholeWordCase{"(foo)", true}, WholeWordCase{"foo", true},
        WholeWordCase{"foo_bar", false}, WholeWordCase{"foobar foo", false}, WholeWordCase{"\u65e5foo", false}));

TEST_F(SearchEngineTest, RegularExpressions)
{
    write(0, 0, "xfoo");
    EXPECT_EQ(find("f.o", {.regex = true}), (SearchResult{"foo", 1, 0, 3}));
    EXPECT_FALSE(find("(", {.regex = true})) << "a pattern that does not compile finds nothing";
    EXPECT_FALSE(find("x*", {.regex = true}, 0, 1)) << "an empty first match ends the line";
    EXPECT_EQ(find("^f", {.regex = true}, 0, 1), (SearchResult{"f", 1, 0, 1})) << "the search start anchors";
    EXPECT_EQ(find("F\\w+", {.regex = true}), (SearchResult{"foo", 1, 0, 3}));
    EXPECT_FALSE(find("F\\w+", {.caseSensitive = true, .regex = true}));
}

TEST_F(SearchEngineTest, MatchesRunOverSoftWrapsInCells)
{
    write(77, 4, "hello");
    EXPECT_EQ(find("hello"), (SearchResult{"hello", 77, 4, 5}));
    EXPECT_EQ(find("lo", {}, 5, 0), (SearchResult{"lo", 0, 5, 2})) << "a continuation row is searched from where it begins";

    write(77, 7, "abcd");
    EXPECT_EQ(find("abc"), (SearchResult{"abc", 77, 7, 3})) << "ending at the row's last column";
}

TEST_F(SearchEngineTest, WideCharactersCountTwoCells)
{
    write(0, 2, "\u65e5ab");
    EXPECT_EQ(find("ab"), (SearchResult{"ab", 2, 2, 2}));
    EXPECT_EQ(find("\u65e5a"), (SearchResult{"\u65e5a", 0, 2, 3}));
}

TEST_F(SearchEngineTest, RegexMatchesInsideACharacterCoverIt)
{
    write(0, 0, "xe\u0301y");
    // The accented e is two code points in one cell, so a regex hit on the bare e widens to the
    // cell at column 1.
    EXPECT_EQ(find("e", {.regex = true}), (SearchResult{"e", 1, 0, 1}));
    EXPECT_FALSE(find("e")) << "plain search compares whole characters";
}

TEST_F(SearchEngineTest, NextStepsOnForTheSameTermAndRetestsForAnEditedOne)
{
    write(0, 1, "foo foo");
    auto first = next("foo", std::nullopt, std::nullopt);
    ASSERT_EQ(first, (SearchResult{"foo", 0, 1, 3}));
    EXPECT_EQ(next("foo", "foo", at(0, 1, 3)), (SearchResult{"foo", 4, 1, 3}));
    EXPECT_EQ(next("foo", "fo", at(0, 1, 3)), first) << "an edited term tries the match's own place first";
    EXPECT_EQ(next("foo", "foo", at(4, 1, 7)), first) << "wraps to the top";

    write(0, 1, "   bar ");
    EXPECT_EQ(next("bar", "bar", at(3, 1, 6)), (SearchResult{"bar", 3, 1, 3})) << "a single match is found again";
}

TEST_F(SearchEngineTest, PreviousFindsOnlyMatchesEndingBeforeTheStart)
{
    write(0, 3, "  abcd  abcd");
    // The second abcd covers columns 8 to 11 and so overlaps the start at column 10; the one
    // ending before column 6 is the nearest that counts.
    EXPECT_EQ(previous("abcd", "abcd", at(10, 3, 12)), (SearchResult{"abcd", 2, 3, 4}));
    EXPECT_EQ(previous("abcd", std::nullopt, std::nullopt), (SearchResult{"abcd", 8, 3, 4})) << "from the bottom";
}

TEST_F(SearchEngineTest, PreviousWithAnEditedTermFirstTriesForwardAtTheSelection)
{
    write(0, 3, "ab abc");
    // The term grew from ab to abc, so the search first runs forward from column 0 and lands on a
    // match after the selection, even though previous was asked.
    EXPECT_EQ(previous("abc", "ab", at(0, 3, 2)), (SearchResult{"abc", 3, 3, 3}));
    EXPECT_EQ(previous("ab", "ab", at(3, 3, 5)), (SearchResult{"ab", 0, 3, 2}));
    EXPECT_EQ(previous("ab", "ab", at(0, 3, 2)), (SearchResult{"ab", 3, 3, 2})) << "wraps to the bottom";
}

TEST_F(SearchEngineTest, PreviousFromTheOnlyMatchOnTheLastRowFindsNothing)
{
    write(2, 9, "zed");
    EXPECT_FALSE(previous("zed", "zed", at(2, 9, 5)));
}

TEST_F(SearchEngineTest, ASelectionPastTheLastRowStillSearchesEveryRow)
{
    write(5, 4, "needle");
    // Rows 0 to 9 exist, so each start is out of range; the one at 2 to the power 40 would also
    // hang the test if the engine stepped through the rows one at a time.
    for (std::int64_t row : {std::int64_t(10), std::int64_t(5000), std::int64_t(1) << 40}) {
        EXPECT_EQ(next("needle", "needle", at(0, row, 3)), (SearchResult{"needle", 5, 4, 6})) << row;
        EXPECT_EQ(previous("needle", "needle", at(0, row, 3)), (SearchResult{"needle", 5, 4, 6})) << row;
    }
    EXPECT_EQ(next("needle", "needle", at(0, -7, 3)), (SearchResult{"needle", 5, 4, 6}));
}

TEST_F(SearchEngineTest, OverlongTermsFindNothing)
{
    std::string term(SearchEngine::maximumTermLength + 1, 'a');
    write(0, 0, "aaaa");
    EXPECT_FALSE(find(term));
    EXPECT_FALSE(find(term, {.regex = true}));
}

TEST_F(SearchEngineTest, ACatastrophicPatternGivesUpAndFindsNothing)
{
    // The closing ! keeps $ from matching after the run of 40 a's, so a backtracking matcher would
    // try about 2 to the power 39 ways to split the run. The engine has to return empty-handed
    // instead of hanging.
    for (std::int64_t row = 0; row < 10; ++row)
        write(0, row, std::string(40, 'a') + "!");
    EXPECT_FALSE(find("(a+)+$", {.regex = true}));
    EXPECT_FALSE(previous("(a|aa)+$", std::nullopt, std::nullopt, {.regex = true}));
    EXPECT_EQ(find("a+!", {.regex = true}), (SearchResult{std::string(40, 'a') + "!", 0, 0, 41})) << "an ordinary pattern still works";
}

} // namespace

namespace {

// Rows of ten columns, so that short texts wrap.
class WrappedLineSearchTest : public ::testing::Test {
protected:
    SelectionTerminal screen{10, 6, 0};
    SearchLineCache cache{screen.terminal};
    SearchEngine engine{screen.terminal, cache};
};

TEST_F(WrappedLineSearchTest, EachContinuationRowAnchorsItsOwnSearch)
{
    // Row 0 holds "abcdefghij" and row 1 "bcd". ^ holds at the start of row 1, but $ only at the
    // end of the whole wrapped line, so the cd at column 2 of row 0 is passed over.
    screen.terminal.feed("abcdefghijbcd");
    EXPECT_EQ(engine.find("^b", 0, 0, SearchOptions{.regex = true}), (SearchResult{"b", 0, 1, 1}));
    EXPECT_EQ(engine.find("cd$", 0, 0, SearchOptions{.regex = true}), (SearchResult{"cd", 1, 1, 2}));
}

TEST_F(WrappedLineSearchTest, WholeWordTriesTheNextCandidateFromALaterRow)
{
    // Row 0 is rejected because of foobar, but row 1 is searched afresh from its own start and has
    // foo as a word. No later row holds bar.
    screen.terminal.feed("foobar xx foo");
    EXPECT_EQ(engine.find("foo", 0, 0, SearchOptions{.wholeWord = true}), (SearchResult{"foo", 0, 1, 3}));
    EXPECT_EQ(engine.find("bar", 0, 0, SearchOptions{.wholeWord = true}), std::nullopt);
}

TEST_F(WrappedLineSearchTest, OffsetsOfLaterRowsCountTheirCharacters)
{
    // Row 0 has ten cells but six characters, so row 1 begins at character offset 6, not 10.
    screen.terminal.feed("\u65e5\u672c\u8a9e\u306eabcdefgh xyz");
    // Row 0 holds four wide characters and "ab"; row 1 "cdefgh xyz".
    EXPECT_EQ(engine.find("xyz", 1, 0), (SearchResult{"xyz", 7, 1, 3}));
    EXPECT_EQ(engine.find("b", 1, 0), std::nullopt) << "row 1 starts after the b";
    EXPECT_EQ(engine.find("cd", 1, 0), (SearchResult{"cd", 0, 1, 2}));
}

} // namespace

namespace {

// One logical line over thousands of rows: every scan walks its rows a bounded number of times
// in all, not back to the line's start from each row.
TEST(LongLineSearch, AScanWalksTheLinesRowsABoundedNumberOfTimes)
{
    // The scrollback equals the row count, so the whole line stays in the ring. Going back to the
    // line's start from each row would cost about 3000 * 3000 / 2 = 4.5 million steps against the
    // allowed 12000.
    constexpr std::int64_t rows = 3000;
    SelectionTerminal screen{20, 5, rows};
    std::string text;
    while (std::int64_t(text.size()) < 20 * rows)
        text += "scatter cat dog ";
    screen.terminal.feed(text.substr(0, std::size_t(20 * rows)));
    struct Scan {
        const char* name;
        std::function<std::size_t(SearchEngine&)> run;
    };
    // The limit of 1000000 is far above the 7500 occurrences of cat, so no scan stops early.
    const std::vector<Scan> scans = {
        {"absent term", [](SearchEngine& e) { return std::size_t(e.find("absent", 0, 0).has_value()); }},
        {"every match", [](SearchEngine& e) { return e.findAll("cat", {}, 1000000).size(); }},
        {"every whole word", [](SearchEngine& e) { return e.findAll("cat", {.wholeWord = true}, 1000000).size(); }},
        {"every regex match", [](SearchEngine& e) { return e.findAll("c.t", {.regex = true}, 1000000).size(); }},
    };
    for (const Scan& scan : scans) {
        SearchLineCache cache{screen.terminal};
        SearchEngine engine{screen.terminal, cache};
        const std::size_t found = scan.run(engine);
        EXPECT_LE(engine.rowsWalked(), std::uint64_t(4 * rows)) << scan.name << " found " << found;
    }
}

} // namespace
