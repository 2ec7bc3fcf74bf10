#include <Tervex/Terminal/Terminal.h>

#include <Tervex/Search/SelectionService.h>

#include <algorithm>
#include <optional>

namespace tervex {

namespace {

// Only a shown selection follows the rows a scroll moves; the others ignore it. Every line feed
// at the bottom asks, mostly with no selection at all: that answer takes no call.
[[gnu::always_inline]] inline bool anyShown(const auto& selections)
{
    return !selections.empty() && std::any_of(selections.begin(), selections.end(), [](const auto& slot) { return *slot && (*slot)->active(); });
}

} // namespace

// The whole screen scrolls at the bottom of a full ring without images or shown selections to
// follow the rows: the oldest row is cleared in place as the new bottom row, and nothing else
// moves. The same steps as the general path below takes for this case.
[[gnu::always_inline]] inline bool Terminal::fullRingScrolls(const Buffer& b) const
{
    return b.ringLayout().isFull() && ringScrollsAtBottom(b);
}

// Those checks without the one for a full ring: a ring that still grows takes the new row at its end.
[[gnu::always_inline]] inline bool Terminal::ringScrollsAtBottom(const Buffer& b) const
{
    const CircularBufferLineList& lines = b.ringLayout();
    return b.scrollTop() == 0 && b.yBase() + b.scrollBottom() == lines.count() - 1 && !b.hasAnyImages() && !anyShown(selections_)
        && !(marginMode && (b.marginLeft() > 0 || b.marginRight() < cols - 1));
}

[[gnu::always_inline]] inline void Terminal::markFullRingScrolled(Buffer& b)
{
    const std::int64_t scrollBottom = b.scrollBottom();
    updateRange(b, 0, true);
    updateRange(b, scrollBottom, true);
    refreshScrolledRegion(0, scrollBottom, b.hasScrollback);
}

[[gnu::always_inline]] inline void Terminal::scrollRingOnce(Buffer& b, const CharData& blank, bool isWrapped, BidiPresentationState bidi)
{
    BufferLine* recycled = b.lines().recycle(blank);
    recycled->setIsWrapped(isWrapped);
    recycled->setBidiState(bidi);
    followRingScroll(b);
}

[[gnu::always_inline]] inline void Terminal::followRingScroll(Buffer& b)
{
    if (b.hasScrollback)
        b.linesTop += 1;
    b.setYDisp(userScrolling ? std::max<std::int64_t>(b.yDisp() - 1, 0) : b.yBase());
    shiftKittyPlacementRecordsForCurrentBuffer(-1);
    if (auto* d = delegate())
        d->scrolled(*this, b.yDisp());
}

[[gnu::always_inline]] inline bool Terminal::scrollFullRing(Buffer& b, bool isWrapped)
{
    if (!fullRingScrolls(b))
        return false;
    const BidiPresentationState bidi = isWrapped ? b.lines()[b.yBase() + b.scrollBottom()].bidiState() : currentBidiState;
    markFullRingScrolled(b);
    scrollRingOnce(b, CharData(eraseAttr()), isWrapped, bidi);
    return true;
}

std::int64_t Terminal::growRingWithFilledRows(Buffer& b, const BufferLinePtr& filled, std::int64_t count)
{
    CircularBufferLineList& lines = b.lines();
    std::int64_t n = 0;
    for (; n < count && !lines.isFull(); ++n) {
        lines.pushFilled(filled);
        b.setYBase(b.yBase() + 1);
        if (!userScrolling)
            b.setYDisp(b.yBase());
        // The view moved with the new row: its rows are marked at the new place.
        markFullRingScrolled(b);
        if (auto* d = delegate())
            d->scrolled(*this, b.yDisp());
    }
    return n;
}

std::int64_t Terminal::scrollInFilledRows(Buffer& b, std::int64_t count, const CharData& cell)
{
    if (!ringScrollsAtBottom(b))
        return 0;
    // Every new row continues the one above, so all take the bidi state of today's bottom row.
    const BidiPresentationState bidi = b.lines()[b.yBase() + b.scrollBottom()].bidiState();
    // Rows that read as `cell` throughout, wrapped: made when first read, and most never are.
    const BufferLinePtr filled = CircularBufferLineList::filledMark(cols, cell, bidi);
    const std::int64_t grown = growRingWithFilledRows(b, filled, count);
    if (grown == count)
        return count;
    const CharData erased(eraseAttr());
    // The same rows of the screen for every scroll.
    markFullRingScrolled(b);
    for (std::int64_t n = grown; n < count; ++n) {
        // A recycled row comes back reading as `cell` throughout, and one wider than the screen
        // then takes the erased blank past it back; a slot without a row takes the mark.
        BufferLine* recycled = b.lines().recycleFilled(cell, filled);
        if (recycled) {
            recycled->setIsWrapped(true);
            recycled->setBidiState(bidi);
        }
        followRingScroll(b);
        if (recycled && recycled->count() > cols)
            recycled->fill(erased, cols, recycled->count() - cols);
    }
    return count;
}

bool Terminal::scrollBetweenMarginsAtOnce(Buffer& b, std::int64_t count, const Buffer::MarginScrollRows& moveRows)
{
    const bool columnRestricted = marginMode && (b.marginLeft() > 0 || b.marginRight() < cols - 1);
    const std::int64_t topRow = b.yBase() + b.scrollTop();
    const std::int64_t bottomRow = b.yBase() + b.scrollBottom();
    if (!columnRestricted || bottomRow >= b.lines().count() || topRow > bottomRow)
        return false;
    moveRows(CharData(eraseAttr(), ' ', 1), currentBidiState);
    // What scroll does after each such scroll, done once: none of it changes again.
    selectionsInvalidateForColumnRestrictedScroll(topRow, bottomRow, b.marginLeft(), b.marginRight());
    if (!userScrolling)
        b.setYDisp(b.yBase());
    updateRange(b.scrollTop(), true);
    updateRange(b.scrollBottom(), true);
    refreshScrolledRegion(b.scrollTop(), b.scrollBottom(), b.hasScrollback);
    if (b.hasAnyImages())
        updateKittyRelativePlacementsForCurrentBuffer();
    // The view is told of every scroll, as of every line feed.
    for (std::int64_t n = 0; n < count; ++n)
        if (auto* d = delegate())
            d->scrolled(*this, b.yDisp());
    return true;
}

void Terminal::scroll(bool isWrapped)
{
    Buffer& b = *buffer;
    if (scrollFullRing(b, isWrapped))
        return;
    CircularBufferLineList& lines = b.lines();
    const std::int64_t scrollTop = b.scrollTop();
    const std::int64_t scrollBottom = b.scrollBottom();
    const std::int64_t marginLeft = b.marginLeft();
    const std::int64_t marginRight = b.marginRight();
    const std::int64_t topRow = b.yBase() + scrollTop;
    const std::int64_t bottomRow = b.yBase() + scrollBottom;

    BidiPresentationState bidi = isWrapped && bottomRow >= 0 && bottomRow < lines.count() ? lines[bottomRow].bidiState() : currentBidiState;
    const Attribute erase = eraseAttr();
    // A new row is a copy of the blank row; a recycled row needs none.
    const auto newBlankRow = [&] {
        if (!blankLine || blankLine->count() != cols || !((*blankLine)[0].attribute == erase))
            blankLine = b.getBlankLine(erase, isWrapped);
        blankLine->setIsWrapped(isWrapped);
        blankLine->setBidiState(bidi);
        return std::make_shared<BufferLine>(*blankLine);
    };

    bool columnRestricted = marginMode && (marginLeft > 0 || marginRight < cols - 1);
    // How far every ring row moved up, when that is all the scroll did to image rows.
    std::optional<std::int64_t> plainRingShift;
    bool droppedKittyStripe = false;
    if (!columnRestricted && scrollTop == 0) {
        bool wasFull = lines.isFull();
        if (bottomRow == lines.count() - 1) {
            plainRingShift = wasFull ? 1 : 0;
            // Only read below, where relative placements may stand on the dropped row.
            droppedKittyStripe = wasFull && b.hasAnyImages() && hasKittyRelativePlacementForCurrentBuffer() && hasKittyStripeOnLine(b, 0);
        }
        // The new row reads as the ring's own blank row, which a slot never read stands for.
        const auto ringBlank = [&] { return erase == CharData::defaultAttr && !isWrapped && bidi == b.defaultBidiState; };
        if (wasFull) {
            // A stripe's mark is not made into a row only to be cleared.
            if (BufferLine* last = ringBlank() ? lines.recycleUnlessMarked(CharData(erase)) : lines.recycle(erase)) {
                last->setIsWrapped(isWrapped);
                last->setBidiState(bidi);
            }
        } else if (ringBlank()) {
            // The ring's own blank row: made when first read, so rows scrolled past unread cost a slot.
            lines.pushEmpty();
        } else {
            lines.push(newBlankRow());
        }
        // A region above the screen's bottom: the new row, now the ring's last, goes up to the
        // region's bottom past the rows below it, which only those rows' handles cross. The
        // history and the region's rows stay where they are.
        if (const std::int64_t newBottom = wasFull ? bottomRow : bottomRow + 1; newBottom < lines.count() - 1)
            lines.rotate(newBottom, lines.count() - 1, false);
        if (wasFull) {
            if (b.hasScrollback)
                b.linesTop += 1;
            if (hasSelections())
                selectionsAdjustForInPlaceScroll(0, lines.count() - 1, 1);
            if (userScrolling)
                b.setYDisp(std::max<std::int64_t>(b.yDisp() - 1, 0));
        } else {
            b.setYBase(b.yBase() + 1);
            if (!userScrolling)
                b.setYDisp(b.yDisp() + 1);
        }
    } else if (!columnRestricted) {
        if (bottomRow >= lines.count()) {
            log("scroll: bottomRow " + std::to_string(bottomRow) + " >= lines.count " + std::to_string(lines.count())
                + ", state: yBase=" + std::to_string(b.yBase()) + " scrollTop=" + std::to_string(scrollTop) + " scrollBottom="
                + std::to_string(scrollBottom) + " isAlternate=" + (isCurrentBufferAlternate() ? "true" : "false"));
            return;
        }
        // The row leaving the region is not kept anywhere, so it comes back as the new bottom row.
        b.rotateRegion(topRow, bottomRow, true, erase, isWrapped, bidi);
        if (hasSelections())
            selectionsAdjustForInPlaceScroll(topRow, bottomRow, 1);
    } else {
        b.scrollUpBetweenMargins(topRow, bottomRow, CharData(erase, ' ', 1), currentBidiState);
        selectionsInvalidateForColumnRestrictedScroll(topRow, bottomRow, marginLeft, marginRight);
    }

    if (!userScrolling)
        b.setYDisp(b.yBase());
    updateRange(scrollTop, true);
    updateRange(scrollBottom, true);
    refreshScrolledRegion(scrollTop, scrollBottom, b.hasScrollback);
    // When every row moved alike, placements follow the ring by a count; only rows moved otherwise,
    // or a placement losing its top stripe while relative ones may hang on it, need them looked at.
    if (plainRingShift)
        shiftKittyPlacementRecordsForCurrentBuffer(-*plainRingShift);
    if (b.hasAnyImages() && (!plainRingShift || ((droppedKittyStripe || kittyRelativePlacementsMoved_) && hasKittyRelativePlacementForCurrentBuffer())))
        updateKittyRelativePlacementsForCurrentBuffer();
    if (auto* d = delegate())
        d->scrolled(*this, b.yDisp());
}

namespace {

// The row the cursor moved onto while a prompt is edited joins the prompt's group.
[[gnu::noinline]] void joinActivePromptGroup(Buffer& b)
{
    std::int64_t row = b.yBase() + b.y();
    if (row < 0 || row >= b.lines().count())
        return;
    BufferLine& line = b.lines()[row];
    auto group = line.semanticHardContinuationGroup();
    if (group && *group != b.activeSemanticGroupID)
        b.clearStaleSemanticCells(line);
    line.setSemanticHardContinuationGroup(b.activeSemanticGroupID);
}

} // namespace

// Inline in this file, its only user: nearly every line is output outside a prompt.
inline void Terminal::finishSemanticLineAdvance(bool movedToNextLine)
{
    Buffer& b = *buffer;
    if (movedToNextLine && (b.semanticInput == SemanticInputState::prompt || b.semanticInput == SemanticInputState::armed))
        joinActivePromptGroup(b);
}

void Terminal::emitLineFeed()
{
    if (auto* d = delegate())
        d->linefeed(*this);
}

void Terminal::cmdIndex()
{
    restrictCursor();
    Buffer& b = *buffer;
    bool insideMargins = !marginMode || (b.marginLeft() <= b.x() && b.x() <= b.marginRight());
    bool advanced = false;
    // As a line feed: only the region's bottom row scrolls it; below the region the cursor moves
    // down until the screen's last row.
    if (b.y() == b.scrollBottom()) {
        if (insideMargins) {
            scroll(false);
            advanced = true;
        }
    } else if (b.y() < rows - 1) {
        b.setY(b.y() + 1);
        advanced = true;
    }
    if (b.x() > cols)
        b.setX(b.x() - 1);
    finishSemanticLineAdvance(advanced);
}

void Terminal::columnIndex(bool back)
{
    Buffer& b = *buffer;
    if (back) {
        if (b.x() == b.marginLeft())
            columnScroll(true, b.x());
        else
            cursorBackward(1);
    } else {
        if (b.x() == b.marginRight())
            columnScroll(false, b.marginLeft());
        else if (b.x() != cols)
            cursorForward(1);
    }
}

void Terminal::columnScroll(bool back, std::int64_t at)
{
    Buffer& b = *buffer;
    if (!(b.scrollTop() <= b.y() && b.y() <= b.scrollBottom() && b.marginLeft() <= b.x() && b.x() <= b.marginRight()))
        return;
    std::int64_t right = marginMode ? b.marginRight() : cols - 1;
    for (std::int64_t row = b.scrollTop(); row <= b.scrollBottom(); ++row) {
        BufferLine& line = b.lines()[row + b.yBase()];
        if (back)
            line.insertCells(at, 1, right, b.getNullCell(std::nullopt));
        else
            line.deleteCells(at, 1, right, b.getNullCell(eraseAttr()));
    }
    updateRange(b.scrollTop(), false);
    updateRange(b.scrollBottom(), false);
}

// C0 controls.

void Terminal::cmdLineFeedBasic()
{
    Buffer& b = *buffer;
    std::int64_t y = b.y();
    bool insideMargins = !marginMode || (b.marginLeft() <= b.x() && b.x() <= b.marginRight());
    bool moved = false;
    if (y == b.scrollBottom()) {
        if (insideMargins) {
            if (!scrollFullRing(b, false))
                scroll(false);
            moved = true;
        }
    } else if (y != rows - 1) {
        b.setY(y + 1);
        moved = true;
        BufferLine& line = b.lines()[b.yBase() + b.y()];
        if (!line.isWrapped())
            line.setBidiState(currentBidiState);
    }
    if (b.x() >= cols)
        b.setX(b.x() - 1);
    finishSemanticLineAdvance(moved);
    emitLineFeed();
    if (lineFeedMode)
        b.setX(usingMargins() ? b.marginLeft() : 0);
}

void Terminal::cmdBackspace()
{
    restrictCursor(!reverseWraparound);
    Buffer& b = *buffer;
    std::int64_t left = marginMode ? b.marginLeft() : 0;
    std::int64_t right = marginMode ? b.marginRight() : cols - 1;
    if (b.x() > left) {
        b.setX(b.x() - 1);
        return;
    }
    if (reverseWraparound) {
        BufferLine& line = b.lines()[b.yBase() + b.y()];
        if (b.scrollTop() < b.y() && b.y() <= b.scrollBottom() && (line.isWrapped() || marginMode)) {
            if (!marginMode)
                line.setIsWrapped(false);
            b.setY(b.y() - 1);
            b.setX(right);
        } else if (b.y() == b.scrollTop()) {
            b.setX(right);
            b.setY(b.scrollBottom());
        } else if (b.y() > 0) {
            b.setX(right);
            b.setY(b.y() - 1);
        }
        return;
    }
    if (b.x() > 0 && b.x() < left)
        b.setX(b.x() - 1);
}

void Terminal::cmdCarriageReturn()
{
    Buffer& b = *buffer;
    if (marginMode)
        b.setX(b.x() >= b.marginLeft() ? b.marginLeft() : 0);
    else
        b.setX(0);
}

void Terminal::cmdTab()
{
    buffer->setX(buffer->nextTabStop(marginMode));
}

} // namespace tervex
