/*
 * Tests the service that remembers the last term, options and match between searches. Repeated
 * finds step on from the remembered match, findAll collects without touching that state, and
 * invalidate, reset or an empty term forget part or all of it. Tests that write to the screen
 * after the service exists call invalidate before searching. A closing test compares findAll with
 * a hand-driven engine loop on a long wrapped line.
 */
#include "SelectionTestSupport.h"

#include <Tervex/Search/SearchService.h>

#include <gtest/gtest.h>

using namespace tervex;
using namespace tervex::testing;

namespace {

using Place = std::pair<std::int64_t, std::int64_t>;

class SearchServiceTest : public ::testing::Test {
protected:
    SelectionTerminal screen{80, 10, 0};
    SearchService search{screen.terminal};

    void writeFiveMatches()
    {
        screen.write(0, 1, "cat dog cat");
        screen.write(3, 4, "cat");
        screen.write(70, 6, "cat cat");
        search.invalidate();
    }
    static Place place(const SearchResult& result) { return {result.col, result.row}; }
};

TEST_F(SearchServiceTest, AnEmptyTermClearsEverythingRemembered)
{
    writeFiveMatches();
    ASSERT_TRUE(search.findNext("cat", {.wholeWord = true}));
    EXPECT_FALSE(search.findPrevious(""));
    EXPECT_FALSE(search.lastResult());
    EXPECT_FALSE(search.state().cachedSearchTerm);
    EXPECT_FALSE(search.state().lastSearchOptions);
    EXPECT_EQ(place(*search.findNext("cat")), Place(0, 1)) << "and starts again from the top";
}

TEST_F(SearchServiceTest, RepeatedFindsStepThroughTheMatchesAndWrap)
{
    writeFiveMatches();
    std::vector<Place> found;
    for (int i = 0; i < 6; ++i)
        found.push_back(place(*search.findNext("cat")));
    EXPECT_EQ(found, (std::vector<Place>{{0, 1}, {8, 1}, {3, 4}, {70, 6}, {74, 6}, {0, 1}}));

    EXPECT_EQ(place(*search.findPrevious("cat")), Place(74, 6)) << "previous wraps to the bottom";
    EXPECT_EQ(place(*search.findPrevious("cat")), Place(70, 6));
}

TEST_F(SearchServiceTest, AGrowingTermKeepsTheMatchThatStillFits)
{
    screen.write(0, 2, "foo food");
    search.invalidate();
    EXPECT_EQ(place(*search.findNext("fo")), Place(0, 2));
    // "foo" still fits at column 0, so the match stays; "food" does not, so the search moves on to
    // column 4.
    EXPECT_EQ(place(*search.findNext("foo")), Place(0, 2));
    EXPECT_EQ(place(*search.findNext("food")), Place(4, 2));
}

TEST_F(SearchServiceTest, TheViewsSelectionBecomesTheStartingPoint)
{
    writeFiveMatches();
    search.findNext("cat");
    // The remembered match is at (0, 1); the new selection on row 5 makes the search pass over (8,
    // 1) and (3, 4).
    search.updateLastSelection(SearchSelection{Position(0, 5), Position(1, 5)});
    EXPECT_EQ(place(*search.findNext("cat")), Place(70, 6));
}

TEST_F(SearchServiceTest, FindAllCollectsInBufferOrderUpToTheLimit)
{
    writeFiveMatches();
    auto all = search.findAll("cat");
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(place(all[0]), Place(0, 1));
    EXPECT_EQ(place(all[4]), Place(74, 6));
    EXPECT_EQ(search.findAll("cat", {}, 3).size(), 3u);
    EXPECT_TRUE(search.findAll("cat", {}, 0).empty());
    EXPECT_FALSE(search.lastResult()) << "collecting leaves the stepping state alone";
    EXPECT_FALSE(search.state().cachedSearchTerm);
}

TEST_F(SearchServiceTest, FindAllOfNonOverlappingAndEmptyMatches)
{
    screen.write(0, 0, "aaaa");
    search.invalidate();
    // The scan resumes behind each match: columns 0 and 2, not also 1.
    EXPECT_EQ(search.findAll("aa").size(), 2u);
    // A pattern that matches the empty text ends each row's examination at once.
    EXPECT_TRUE(search.findAll("b*", {.regex = true}).empty());
}

TEST_F(SearchServiceTest, FindAllOfAnEmptyTermPreparesNothing)
{
    EXPECT_TRUE(search.findAll("").empty());
    // An empty term returns before the line cache is set up.
    EXPECT_FALSE(search.lineCache().hasCache());
}

TEST_F(SearchServiceTest, MatchRangesRunOnPastTheRowEnd)
{
    auto range = search.selectionRange(SearchResult{"hello", 78, 4, 5});
    // 78 + 5 = 83, which is 3 past the width of 80, so the exclusive end is column 3 of row 5.
    EXPECT_EQ(range, std::pair(Position(78, 4), Position(3, 5)));
    auto empty = search.selectionRange(SearchResult{"", 7, 2, 0});
    EXPECT_EQ(empty.first, empty.second);
}

TEST_F(SearchServiceTest, InvalidateKeepsTheTermButResetForgetsIt)
{
    writeFiveMatches();
    search.findNext("cat");
    search.invalidate();
    EXPECT_FALSE(search.lastResult());
    EXPECT_EQ(search.state().cachedSearchTerm, "cat");
    EXPECT_FALSE(search.lineCache().hasCache());
    search.reset();
    EXPECT_FALSE(search.state().cachedSearchTerm);
}

TEST(SearchStateTest, OptionsChangeAgainstTheRecordedOnes)
{
    SearchState state;
    // With nothing recorded, even default or absent options count as a change; once some are
    // recorded, absent ones mean no change.
    EXPECT_TRUE(state.didOptionsChange(SearchOptions()));
    EXPECT_TRUE(state.didOptionsChange(std::nullopt));
    state.lastSearchOptions = SearchOptions();
    EXPECT_FALSE(state.didOptionsChange(std::nullopt));
    EXPECT_FALSE(state.didOptionsChange(SearchOptions()));
    EXPECT_TRUE(state.didOptionsChange(SearchOptions{.wholeWord = true}));
    EXPECT_FALSE(SearchState::isValidSearchTerm(""));
}

} // namespace

TEST_F(SearchServiceTest, FindAllOnALongWrappedLineMatchesStepwiseFinds)
{
    Terminal terminal(nullptr, [] {
        TerminalOptions options;
        options.cols = 20;
        options.rows = 5;
        options.scrollback = 200;
        return options;
    }());
    std::string line;
    // Each "cat scatter scatter " is exactly 20 columns, so it fills one row and puts the whole
    // word at its start. Over 50 rows that gives 150 occurrences and 50 whole words, and the
    // closing line adds one to each.
    for (int i = 0; i < 150; ++i)
        line += i % 3 == 0 ? "cat " : "scatter ";
    terminal.feed(line + "\r\nend cat\r\n");
    SearchService collect(terminal);
    for (SearchOptions options : {SearchOptions(), SearchOptions{.wholeWord = true}, SearchOptions{.regex = true}}) {
        // As literal text c[a]t occurs nowhere, so matches prove that the regex option took
        // effect.
        const std::string term = options.regex ? "c[a]t" : "cat";
        std::vector<SearchResult> stepwise;
        SearchLineCache cache(terminal);
        SearchEngine engine(terminal, cache);
        for (auto match = engine.find(term, 0, 0, options); match && stepwise.size() < 1000;) {
            stepwise.push_back(*match);
            // Counts cells over 20-column rows: a match at row 2, column 13 of size 3 gives 56, so
            // the next search starts at row 2, column 16. The minimum of 1 steps past an empty
            // match.
            const std::int64_t next = match->row * 20 + match->col + std::max<std::int64_t>(match->size, 1);
            match = engine.find(term, next / 20, next % 20, options);
        }
        const auto all = collect.findAll(term, options);
        EXPECT_EQ(all, stepwise) << "whole word " << options.wholeWord << " regex " << options.regex;
        EXPECT_EQ(all.size(), options.wholeWord ? 51u : 151u);
    }
}
