/*
 * Works out, for a row about to be drawn, which columns are selected and which cells are
 * underlined as links. The selection's two ends become one half-open column range per row. The
 * link tests read the same mode, hovered ranges and modifier state, once for a single cell and
 * once for a whole row. A change of mode drops the hovered ranges and asks for a redraw.
 */
#include <Tervex/Qt/View/TerminalView.h>

namespace tervex {

// Selection and links as drawn.

std::optional<std::pair<std::int64_t, std::int64_t>> TerminalView::selectedColumnsRange(std::int64_t row, std::int64_t cols) const
{
    if (!selection_ || !selection_->active())
        return std::nullopt;
    const Position start = selection_->start();
    const Position end = selection_->end();
    const std::int64_t termCols = getTerminal().cols;
    // An end column is left out of the range unless it is the last one: with 80 columns, a
    // selection from 70 to 79 gets x = 1 and length 10, so column 79 is covered.
    const std::int64_t x = termCols == end.col + 1 ? 1 : 0;
    const std::int64_t y = termCols == start.col + 1 ? 1 : 0;
    std::int64_t location = 0;
    std::int64_t length = 0;
    if (start.row == row && end.row == row) {
        if (start.col < end.col) {
            location = start.col;
            length = end.col - start.col + x;
        } else if (end.col < start.col) {
            location = end.col;
            length = start.col - end.col;
        }
    } else if (start.row < end.row && row >= start.row && row <= end.row) {
        if (row == start.row) {
            location = start.col;
            length = cols - start.col;
        } else if (row == end.row) {
            length = end.col + x;
        } else {
            length = cols;
        }
    } else if (end.row < start.row && row >= end.row && row <= start.row) {
        if (row == end.row) {
            location = end.col;
            length = cols - end.col;
        } else if (row == start.row) {
            length = start.col + y;
        } else {
            length = cols;
        }
    }
    // Length is still 0 for a row outside the selection, and for a selection that starts and ends
    // at one cell.
    if (length <= 0)
        return std::nullopt;
    // The range is cut to the caller's cols, which may differ from the terminal's: location 70
    // with cols 60 gives 60 for both bounds, hence no range.
    const std::int64_t lower = std::max<std::int64_t>(0, std::min(location, cols));
    const std::int64_t upper = std::max(lower, std::min(cols, location + length));
    if (lower == upper)
        return std::nullopt;
    return std::pair{lower, upper};
}

void TerminalView::setLinkHighlightMode(LinkHighlightMode mode)
{
    linkHighlightMode_ = mode;
    // Copied before the reset, since the rows that lose their underline are known only from the
    // old ranges.
    const auto old = linkHighlightRange_;
    linkHighlightRange_.reset();
    invalidateLinkHighlight(old, std::nullopt);
    getTerminal().updateFullScreen();
    queuePendingDisplay();
}

bool TerminalView::shouldUnderlineLink(std::int64_t row, std::int64_t column, std::int64_t width, const CharData& cell) const
{
    const auto hovered = [&] {
        if (!linkHighlightRange_)
            return false;
        for (const auto& range : *linkHighlightRange_) {
            // The overlap test lets a wide cell count by either half: a cell at column 9 of width
            // 2 meets a range starting at 10. The first range found for the row decides.
            if (range.row == row)
                return range.range.lowerBound < column + width && column < range.range.upperBound;
        }
        return false;
    };
    switch (linkHighlightMode_) {
    case LinkHighlightMode::hover:
        return hovered();
    case LinkHighlightMode::hoverWithModifier:
        return commandActive_ && hovered();
    case LinkHighlightMode::always:
        return cell.payload.code != 0;
    case LinkHighlightMode::alwaysWithModifier:
        return commandActive_ && cell.payload.code != 0;
    }
    return false;
}

// False means shouldUnderlineLink would be false for every cell of the row, so forEachCellPiece
// can skip the test per cell. True promises nothing about a given cell.
bool TerminalView::rowMayUnderlineLinks(std::int64_t row) const
{
    const auto hoveredRow = [&] {
        return linkHighlightRange_
            && std::any_of(linkHighlightRange_->begin(), linkHighlightRange_->end(),
                [&](const LinkMatch::RowRange& range) { return range.row == row; });
    };
    switch (linkHighlightMode_) {
    case LinkHighlightMode::hover:
        return hoveredRow();
    case LinkHighlightMode::hoverWithModifier:
        return commandActive_ && hoveredRow();
    case LinkHighlightMode::always:
        return true;
    case LinkHighlightMode::alwaysWithModifier:
        return commandActive_;
    }
    return false;
}

void TerminalView::invalidateLinkHighlight(const std::optional<std::vector<LinkMatch::RowRange>>& oldRange,
    const std::optional<std::vector<LinkMatch::RowRange>>& newRange)
{
    // Either side may be empty; a row in both is invalidated twice.
    for (const auto* ranges : {&oldRange, &newRange}) {
        if (*ranges) {
            for (const auto& range : **ranges)
                invalidateRow(range.row);
        }
    }
}

} // namespace tervex
