/*
 * Runs searches over the terminal's text and links them to the find bar and a find string shared
 * by the process. Typing, stepping and changing an option lead to findNext or findPrevious, which
 * pass the current selection to the search service, select the match, scroll to it and refresh the
 * bar's count. Edits and option changes use the term and options remembered in the view, while
 * performFind reads the bar itself, or the shared string when the bar is hidden. The bar is
 * created on first use and afterwards only shown or hidden.
 */
#include <Tervex/Qt/Find/TerminalFindBar.h>
#include <Tervex/Qt/View/TerminalView.h>

#include <Tervex/Search/SearchService.h>
#include <Tervex/Search/SelectionService.h>

#include <QPointer>

namespace tervex {

namespace {

// Linux has no find pasteboard shared between applications; this one is the application's.
std::optional<std::string>& findPasteboard()
{
    static std::optional<std::string> text;
    return text;
}

// Tags accepted by performFindAction and validateFindAction. The values are fixed explicitly
// because callers pass them as plain integers.
enum FindAction : int {
    showFindInterface = 1,
    nextMatch = 2,
    previousMatch = 3,
    setSearchString = 7,
    hideFindInterface = 11,
    showReplaceInterface = 12,
    hideReplaceInterface = 13,
};

// The selection in order, where the next find starts from; none while nothing is selected.
std::optional<SearchSelection> currentSearchSelection(const SelectionService& selection)
{
    if (!selection.active())
        return std::nullopt;
    Position start = selection.start();
    Position end = selection.end();
    // A selection dragged backwards has its start after its end, so the two are swapped.
    if (Position::compare(start, end) == Position::compareResult::after)
        std::swap(start, end);
    return SearchSelection{start, end};
}

} // namespace

std::optional<std::string> TerminalView::findPasteboardString()
{
    return findPasteboard();
}

void TerminalView::updateFindPasteboard(const std::string& text)
{
    findPasteboard() = text;
}

bool TerminalView::findNext(const std::string& term, SearchOptions options, bool scrollToResult)
{
    // The service is told the selection before each search, so a selection the user has changed
    // since the last match moves the starting point.
    search_->updateLastSelection(currentSearchSelection(*selection_));
    const auto result = search_->findNext(term, options);
    const bool found = result ? applySearchResult(*result, scrollToResult) : false;
    // A failed search drops the selection, so the previous match does not stay highlighted as if
    // it belonged to this term.
    if (!found)
        selection_->selectNone();
    // This must follow the search, because the index in the summary comes from the service's last
    // result.
    updateFindBarSummary(term, options);
    return found;
}

bool TerminalView::findPrevious(const std::string& term, SearchOptions options, bool scrollToResult)
{
    search_->updateLastSelection(currentSearchSelection(*selection_));
    const auto result = search_->findPrevious(term, options);
    const bool found = result ? applySearchResult(*result, scrollToResult) : false;
    if (!found)
        selection_->selectNone();
    updateFindBarSummary(term, options);
    return found;
}

// The shown bar counts the matches of what was searched for last.
void TerminalView::updateFindBarSummary(const std::string& term, SearchOptions options)
{
    if (!findBar_ || findBar_->isHidden())
        return;
    findBar_->setMatchSummary(term.empty() ? std::nullopt : std::optional(searchMatchSummary(term, options)));
}

bool TerminalView::applySearchResult(const SearchResult& result, bool scrollToResult)
{
    auto [start, end] = search_->selectionRange(result);
    selection_->setSelection(start, end);
    if (scrollToResult)
        scrollToReveal(result.row);
    return true;
}

void TerminalView::scrollToReveal(std::int64_t row)
{
    const Buffer& buffer = terminal_->displayBuffer();
    const std::int64_t rows = buffer.rows();
    // Nothing is scrolled while the alternate buffer is displayed or when there are no rows.
    if (rows < 1 || terminal_->isDisplayBufferAlternate())
        return;
    // A match already on screen leaves the view where it is.
    if (row >= buffer.yDisp() && row <= buffer.yDisp() + rows - 1)
        return;
    const std::int64_t bottom = std::max<std::int64_t>(buffer.lines().count() - rows, 0);
    // Puts the match about halfway down, within the valid scroll range. With 24 rows and 200
    // lines, bottom is 176: row 100 scrolls to 88, row 5 to 0 and row 195 to 176.
    scrollTo(std::clamp<std::int64_t>(row - rows / 2, 0, bottom));
}

std::pair<std::int64_t, std::int64_t> TerminalView::searchMatchSummary(const std::string& term, SearchOptions options,
    std::int64_t limit)
{
    // The total counts what findAll returned under `limit`. The index is found by comparing row
    // and column with the last result and starts at 1, so the third of 12 matches gives {3, 12}.
    // An index of 0 means that there is no last result or that it is not among those returned.
    const auto matches = search_->findAll(term, options, limit);
    const auto total = std::int64_t(matches.size());
    if (const auto& last = search_->lastResult()) {
        for (std::int64_t i = 0; i < total; ++i)
            if (matches[i].row == last->row && matches[i].col == last->col)
                return {i + 1, total};
    }
    return {0, total};
}

void TerminalView::clearSearch()
{
    search_->reset();
    selection_->selectNone();
    if (findBar_)
        findBar_->setMatchSummary(std::nullopt);
}

TerminalFindBar& TerminalView::ensureFindBar()
{
    if (findBar_)
        return *findBar_;
    findBar_ = new TerminalFindBar(this);
    findBar_->hide();
    // The callbacks hold a guarded pointer that becomes null once the view is destroyed, so a late
    // call does nothing.
    QPointer<TerminalView> self(this);
    findBar_->onSearchChanged = [self](const QString& text) {
        if (self)
            self->handleFindBarSearchChanged(text);
    };
    findBar_->onFindNext = [self] {
        if (self)
            self->performFind(true);
    };
    findBar_->onFindPrevious = [self] {
        if (self)
            self->performFind(false);
    };
    findBar_->onClose = [self] {
        if (self)
            self->hideFindBar();
    };
    findBar_->onOptionsChanged = [self](SearchOptions options) {
        if (self)
            self->handleFindBarOptionsChanged(options);
    };
    return *findBar_;
}

void TerminalView::showFindBar(bool prefillSelection)
{
    TerminalFindBar& bar = ensureFindBar();
    bar.show();
    bar.raise();
    std::optional<std::string> candidate;
    if (prefillSelection)
        candidate = selection_->getSelectedText();
    // Without selected text, the bar starts from the last shared find string.
    if (!candidate || candidate->empty())
        candidate = findPasteboardString();
    if (candidate) {
        bar.setSearchText(QString::fromStdString(*candidate));
        // Setting the text reports no edit, so the search is started by hand. Focus comes last, so
        // that the new text is the text that gets selected.
        handleFindBarSearchChanged(bar.searchText());
    }
    bar.focus();
}

void TerminalView::hideFindBar()
{
    if (findBar_)
        findBar_->hide();
    // Returns the keyboard to the terminal, even if no bar was ever created.
    setFocus(Qt::OtherFocusReason);
}

void TerminalView::performFind(bool next)
{
    std::optional<std::string> term;
    // A hidden bar may hold an old term, so its text counts only while it is shown. Its options
    // are used even when hidden.
    if (findBar_ && !findBar_->isHidden())
        term = findBar_->searchText().toStdString();
    else
        term = findPasteboardString();
    if (!term || term->empty())
        return;
    updateFindPasteboard(*term);
    const SearchOptions options = findBar_ ? findBar_->options() : SearchOptions();
    next ? findNext(*term, options, true) : findPrevious(*term, options, true);
}

void TerminalView::handleFindBarSearchChanged(const QString& text)
{
    // The term is remembered so that a later option change can repeat the search without reading
    // the field. Emptying the field clears the matches but leaves the shared find string as it
    // was.
    findBarTerm_ = text.toStdString();
    if (findBarTerm_.empty()) {
        clearSearch();
        return;
    }
    updateFindPasteboard(findBarTerm_);
    findNext(findBarTerm_, findBarOptions_, true);
}

void TerminalView::handleFindBarOptionsChanged(SearchOptions options)
{
    findBarOptions_ = options;
    if (!findBarTerm_.empty())
        findNext(findBarTerm_, options, true);
}

void TerminalView::performFindAction(int tag)
{
    switch (tag) {
    case showFindInterface: showFindBar(true); break;
    case nextMatch: performFind(true); break;
    case previousMatch: performFind(false); break;
    case setSearchString:
        // An empty selection must not overwrite the shared string; the bar then opens with the
        // earlier one.
        if (auto text = selection_->getSelectedText(); !text.empty())
            updateFindPasteboard(text);
        showFindBar(true);
        break;
    case hideFindInterface: hideFindBar(); break;
    default: break;
    }
}

bool TerminalView::validateFindAction(int tag) const
{
    switch (tag) {
    case showFindInterface:
    case nextMatch:
    case previousMatch:
    case hideFindInterface:
    case showReplaceInterface:
    case hideReplaceInterface: return true;
    case setSearchString: return selection_->active();
    default: return false;
    }
}

} // namespace tervex
