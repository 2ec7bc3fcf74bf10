#pragma once

// The search folder: selection, search, text extraction and links.

#include <Tervex/Screen/Position.h>
#include <Tervex/Search/SearchEngine.h>
#include <Tervex/Search/SearchLineCache.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tervex {

class Terminal;

// What the last find next or previous searched for.
class SearchState {
public:
    std::optional<std::string> cachedSearchTerm;
    std::optional<SearchOptions> lastSearchOptions;

    static bool isValidSearchTerm(const std::string& term) { return !term.empty(); }
    bool didOptionsChange(const std::optional<SearchOptions>& options) const;
    void reset();
};

// The search entry point of one terminal: find next, previous and all, continuing from the
// last match or from the selection the view hands in. Used from the terminal's thread only.
class SearchService {
public:
    explicit SearchService(Terminal& terminal, SearchLineCache::Clock clock = SearchLineCache::referenceDateNow);

    // Forgets the cached text, the last match and the starting point; the term stays.
    void invalidate();
    // Forgets the term as well.
    void reset();
    void updateLastSelection(std::optional<SearchSelection> selection) { lastSelection_ = std::move(selection); }

    std::optional<SearchResult> findNext(const std::string& term, SearchOptions options = SearchOptions());
    std::optional<SearchResult> findPrevious(const std::string& term, SearchOptions options = SearchOptions());
    std::vector<SearchResult> findAll(const std::string& term, SearchOptions options = SearchOptions(),
        std::int64_t limit = defaultHighlightLimit);
    std::pair<Position, Position> selectionRange(const SearchResult& result) const;

    const std::optional<SearchResult>& lastResult() const { return lastResult_; }
    const SearchState& state() const { return state_; }
    const SearchLineCache& lineCache() const { return lineCache_; }

private:
    static constexpr std::int64_t defaultHighlightLimit = 1000;

    template <typename Scan>
    std::optional<SearchResult> findStepping(const std::string& term, SearchOptions options, Scan scan);
    SearchSelection selection(const SearchResult& result) const;
    Position advancePosition(Position from, std::int64_t by) const;

    Terminal& terminal_;
    SearchState state_;
    SearchLineCache lineCache_;
    SearchEngine engine_;
    std::optional<SearchSelection> lastSelection_;
    std::optional<SearchResult> lastResult_;
};

} // namespace tervex
