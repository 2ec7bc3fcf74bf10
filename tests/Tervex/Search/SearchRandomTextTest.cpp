/*
 * Feeds generated screens to the search and selection services, seeded so that a failing parameter
 * replays the same run. One test fills a narrow terminal with plain letters and checks that each
 * match reads back as its term and that findAll and findNext agree on whether there is one. The
 * other adds wide and combining characters and screen-editing sequences and checks only that
 * results stay within bounds.
 */
#include "SelectionTestSupport.h"

#include <Tervex/Search/SearchService.h>
#include <Tervex/Search/SelectionService.h>
#include <Tervex/Search/TextExtraction.h>

#include <gtest/gtest.h>

#include <random>

using namespace tervex;
using namespace tervex::testing;

namespace {

// Screens of random text, wrapped and scrolled, searched for random terms: every match found
// must read back as the term, in buffer order, and nothing may fail on odd content.
class SearchRandomTextTest : public ::testing::TestWithParam<unsigned> {
protected:
    std::mt19937 random{GetParam()};

    std::string pick(std::initializer_list<const char*> choices)
    {
        // Indexing by modulo keeps runs alike across standard libraries, where a standard
        // distribution may differ.
        auto it = choices.begin();
        std::advance(it, random() % choices.size());
        return *it;
    }

    // The text of a match's range; one that ends a row ends at column 0 of the next, whose line
    // break the extraction keeps.
    static std::string readBack(Terminal& terminal, Position start, Position end)
    {
        std::string text = getDisplayText(terminal, start, end);
        if (end.col == 0 && end.row > start.row && !text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }

    void fill(Terminal& terminal, int pieces, bool asciiOnly)
    {
        std::string text;
        for (int i = 0; i < pieces; ++i) {
            // The second set holds sequences that insert, delete and scroll rows, set margins and
            // erase the scrollback, so rows move and the row count can shrink between searches.
            if (asciiOnly)
                text += pick({"a", "b", "ab", "ba", " ", "\r\n", "aab"});
            else
                text += pick({"a", "B", "\u00df", "\u65e5", "e\u0301", "\U0001F600", "(", ")", " ", "\r\n", "\x1b[L", "\x1b[2M",
                    "\x1bM", "\x1b[S", "\x1b[T", "\x1b[2;4r", "\x1b[r", "\x1b[3J", "\x1b[5G"});
        }
        terminal.feed(text);
    }
};

TEST_P(SearchRandomTextTest, MatchesReadBackAsTheTerm)
{
    SelectionTerminal screen(12, 5, 20);
    fill(screen.terminal, 400, true);
    SearchService search(screen.terminal);
    std::size_t matches = 0;
    for (int round = 0; round < 20; ++round) {
        std::string term = pick({"a", "b", "ab", "ba", "aab", "bb"});
        auto all = search.findAll(term, {.caseSensitive = true});
        matches += all.size();
        for (std::size_t i = 0; i < all.size(); ++i) {
            auto [start, end] = search.selectionRange(all[i]);
            EXPECT_EQ(readBack(screen.terminal, start, end), term) << all[i].col << "," << all[i].row;
            // Matches may touch but not overlap, so the end of the one before may equal this
            // start.
            if (i > 0) {
                EXPECT_NE(Position::compare(search.selectionRange(all[i - 1]).second, start), Position::compareResult::after);
            }
        }
        // findNext carries its place over from earlier rounds, so it has to wrap to meet this
        // check: it finds something exactly when findAll does.
        if (auto found = search.findNext(term, {.caseSensitive = true})) {
            auto [start, end] = search.selectionRange(*found);
            EXPECT_EQ(readBack(screen.terminal, start, end), term);
        } else {
            EXPECT_TRUE(all.empty());
        }
    }
    // Guards against passing on screens where hardly anything matched.
    EXPECT_GT(matches, 100u);
}

TEST_P(SearchRandomTextTest, OddContentNeverBreaksSearchOrSelection)
{
    SelectionTerminal screen(10, 4, 15);
    SearchService search(screen.terminal);
    SelectionService selection(screen.terminal);
    for (int round = 0; round < 30; ++round) {
        fill(screen.terminal, 40, false);
        // The feed changed the buffer, so lines cached in the last round are stale.
        search.invalidate();
        Buffer& buffer = screen.terminal.displayBuffer();
        const std::int64_t rows = buffer.lines().count();
        // Columns run from -2 to 11 and rows from -1 to `rows`, so the point can lie outside the
        // ten-column buffer on each side.
        Position at(std::int64_t(random() % 14) - 2, std::int64_t(random() % std::uint64_t(rows + 2)) - 1);
        selection.selectWordOrExpression(at, buffer);
        selection.dragExtend(Position(std::int64_t(random() % 12), std::int64_t(random() % std::uint64_t(rows))));
        EXPECT_LE(selection.getSelectedText().size(), std::size_t(rows * 10 * 8));

        SearchOptions options{.caseSensitive = bool(random() % 2), .regex = bool(random() % 2), .wholeWord = bool(random() % 2)};
        std::string term = pick({"a", "ss", "\u00df", "e", "\u65e5a", "(", "a|B", ".", "^a", "\\b"});
        // Both calls finish before the loop starts, in this order, so findPrevious sets out from
        // the state findNext left.
        for (const auto& result : {search.findNext(term, options), search.findPrevious(term, options)}) {
            if (!result)
                continue;
            EXPECT_GE(result->row, 0);
            EXPECT_LT(result->row, rows);
            EXPECT_GE(result->col, 0);
            EXPECT_LT(result->col, 10);
            EXPECT_GE(result->size, 0);
        }
        // Allows at most one match per cell; a longer list would mean the scan fails to advance.
        EXPECT_LE(search.findAll(term, options).size(), std::size_t(rows * 10));
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, SearchRandomTextTest, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u));

} // namespace
