#pragma once

#include <Tervex/Screen/Position.h>
#include <Tervex/Search/SearchLineCache.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tervex {

class Terminal;

struct SearchOptions {
    bool caseSensitive = false;
    bool regex = false;
    bool wholeWord = false;

    friend bool operator==(const SearchOptions&, const SearchOptions&) = default;
};

// One match: where it starts in the display buffer's ring and how many cells it covers,
// counting a full row of cells for every row end it crosses.
struct SearchResult {
    // The term for a plain search, the matched text for a regular expression.
    std::string term;
    std::int64_t col = 0;
    std::int64_t row = 0;
    std::int64_t size = 0;

    friend bool operator==(const SearchResult&, const SearchResult&) = default;
};

// The two ends of a match or selection to search from; end is the cell after the last one.
struct SearchSelection {
    Position start;
    Position end;
};

// Finds plain text or regular expressions (ICU's dialect) in the logical lines of a terminal's
// display buffer, forward to the end or next and previous with wrap-around. Failures give no
// result; the buffer is only read.
class SearchEngine {
public:
    // Longer terms give no result: nothing on a screen is that long, and the work stays bounded.
    static constexpr std::size_t maximumTermLength = 4096;
    // Bounds on regular expressions that backtrack without end, in ICU's time units of ten
    // thousand matching steps: one match attempt, and all attempts of one scan together. A scan
    // that needs more gives no result. Ordinary patterns spend none of this on a screen's rows.
    static constexpr std::int32_t regexTimeLimit = 1000;
    static constexpr std::int32_t regexWorkLimit = 10000;

    SearchEngine(Terminal& terminal, SearchLineCache& lineCache);
    ~SearchEngine();

    std::optional<SearchResult> find(const std::string& term, std::int64_t startRow, std::int64_t startCol,
        std::optional<SearchOptions> searchOptions = std::nullopt);
    // Every match from the top, at most `limit`, in one scan.
    std::vector<SearchResult> findAll(const std::string& term, SearchOptions searchOptions, std::int64_t limit);
    std::optional<SearchResult> findNextWithSelection(const std::string& term, std::optional<SearchOptions> searchOptions,
        const std::optional<std::string>& cachedSearchTerm, const std::optional<SearchSelection>& previousSelection);
    std::optional<SearchResult> findPreviousWithSelection(const std::string& term, std::optional<SearchOptions> searchOptions,
        const std::optional<std::string>& cachedSearchTerm, const std::optional<SearchSelection>& previousSelection);

    // Rows walked to find where rows sit in their logical lines, since the engine was made: one
    // long wrapped line costs a walk over its rows, not one per row.
    std::uint64_t rowsWalked() const { return rowsWalked_; }

    // Characters between words for the whole-word test.
    static bool isNonWordCharacter(std::u16string_view character);

private:
    struct SearchPosition {
        std::int64_t startCol;
        std::int64_t startRow;
    };
    class PreparedTerm;
    struct LineMatch {
        std::int64_t offset;
        std::int64_t length;
        std::string text;
    };

    std::optional<SearchResult> scanForward(PreparedTerm& prepared, std::int64_t startRow, std::int64_t startCol);
    std::optional<SearchResult> findInLine(PreparedTerm& term, SearchPosition& searchPosition, bool isReverseSearch);
    std::optional<LineMatch> matchPlain(PreparedTerm& term, std::int64_t row, const SearchLineCache::Entry& line, std::int64_t s,
        bool isReverseSearch);
    std::optional<LineMatch> matchRegex(PreparedTerm& term, const SearchLineCache::Entry& line, std::int64_t s, bool isReverseSearch,
        bool anchoredOnly);
    const SearchLineCache::Entry& lineAt(std::int64_t row);
    std::int64_t bufferColsToStringOffset(std::int64_t startRow, std::int64_t cols);
    std::int64_t stringLengthToBufferSize(std::int64_t row, std::int64_t offset) const;
    std::int64_t logicalLineStart(std::int64_t row) const;
    bool isWholeWord(std::int64_t searchIndex, const SearchLineCache::Entry& line, std::int64_t termLength) const;
    static std::optional<std::u16string_view> character(std::int64_t at, const SearchLineCache::Entry& line);
    std::int64_t rowCount() const;

    Terminal& terminal_;
    SearchLineCache& lineCache_;
    std::unique_ptr<SearchLineCache::Entry> uncached_;
    // Characters before each row of the logical line beginning at firstRow, for this scan.
    struct RowCounts {
        std::int64_t firstRow = -1;
        std::vector<std::int64_t> before;
    } rowCounts_;
    mutable std::uint64_t rowsWalked_ = 0;
};

} // namespace tervex
