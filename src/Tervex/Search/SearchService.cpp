/*
 * Steps through matches by remembering the last term, options, result and selection between calls.
 * findNext and findPrevious share findStepping, which hands the remembered term and selection to
 * the engine and then stores the new ones. findAll leaves that memory alone.
 */
#include <Tervex/Search/SearchService.h>

#include <Tervex/Terminal/Terminal.h>

#include <algorithm>

namespace tervex {

// With no options remembered the answer is yes, even for null; otherwise null counts as unchanged.
bool SearchState::didOptionsChange(const std::optional<SearchOptions>& options) const
{
    if (!lastSearchOptions)
        return true;
    if (!options)
        return false;
    return *options != *lastSearchOptions;
}

void SearchState::reset()
{
    cachedSearchTerm.reset();
    lastSearchOptions.reset();
}

// The engine works on this service's own line cache, so invalidating it here also makes the engine
// read rows afresh.
SearchService::SearchService(Terminal& terminal, SearchLineCache::Clock clock)
    : terminal_(terminal)
    , lineCache_(terminal, std::move(clock))
    , engine_(terminal, lineCache_)
{
}

// The last match is forgotten with the texts, since its position refers to the old content; the
// term and options stay, unlike in reset.
void SearchService::invalidate()
{
    lineCache_.invalidate();
    lastResult_.reset();
    lastSelection_.reset();
}

void SearchService::reset()
{
    lineCache_.invalidate();
    state_.reset();
    lastResult_.reset();
    lastSelection_.reset();
}

template <typename Scan>
std::optional<SearchResult> SearchService::findStepping(const std::string& term, SearchOptions options, Scan scan)
{
    if (!SearchState::isValidSearchTerm(term)) {
        lastResult_.reset();
        lastSelection_.reset();
        state_.reset();
        return std::nullopt;
    }
    state_.lastSearchOptions = options;
    // The cached term is compared before it is replaced: the same term steps on, an edited one
    // tests the current match again first.
    auto result = scan(term, options, state_.cachedSearchTerm, lastSelection_);
    // The term is kept even when nothing matched, while the selection is cleared below, so the
    // next step has no match to start from.
    state_.cachedSearchTerm = term;
    lastResult_ = result;
    if (result)
        lastSelection_ = selection(*result);
    else
        lastSelection_.reset();
    return result;
}

std::optional<SearchResult> SearchService::findNext(const std::string& term, SearchOptions options)
{
    return findStepping(term, options, [this](const auto&... arguments) { return engine_.findNextWithSelection(arguments...); });
}

std::optional<SearchResult> SearchService::findPrevious(const std::string& term, SearchOptions options)
{
    return findStepping(term, options, [this](const auto&... arguments) { return engine_.findPreviousWithSelection(arguments...); });
}

std::vector<SearchResult> SearchService::findAll(const std::string& term, SearchOptions options, std::int64_t limit)
{
    if (!SearchState::isValidSearchTerm(term))
        return {};
    return engine_.findAll(term, options, limit);
}

std::pair<Position, Position> SearchService::selectionRange(const SearchResult& result) const
{
    Position start(result.col, result.row);
    return {start, advancePosition(start, std::max<std::int64_t>(result.size, 0))};
}

SearchSelection SearchService::selection(const SearchResult& result) const
{
    auto [start, end] = selectionRange(result);
    return {start, end};
}

Position SearchService::advancePosition(Position from, std::int64_t by) const
{
    if (by <= 0)
        return from;
    const std::int64_t cols = std::max<std::int64_t>(terminal_.cols, 1);
    // Treats the rows as one run of cells: with 80 columns, 5 cells on from column 78 of row 2 is
    // cell 243, column 3 of row 3. A match ending at the row's edge ends at column 0 of the next
    // row.
    const std::int64_t linear = from.row * cols + from.col + by;
    return {linear % cols, linear / cols};
}

} // namespace tervex
