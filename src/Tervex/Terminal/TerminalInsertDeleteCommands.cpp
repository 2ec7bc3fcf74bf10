#include <Tervex/Terminal/Terminal.h>

#include <Tervex/Terminal/TerminalCommandSupport.h>

#include <cstdlib>

namespace tervex {

using commands::count;

namespace {

// After a block of rows moved, the rows whose upper neighbour changed no longer continue it.
void hardenBidiLineShiftBoundaries(CircularBufferLineList& lines, std::int64_t firstChangedRow,
    std::optional<std::int64_t> firstMovedRow, std::int64_t lastChangedRow)
{
    if (firstChangedRow >= 0 && firstChangedRow < lines.count())
        lines[firstChangedRow].setIsWrapped(false);
    if (firstMovedRow && *firstMovedRow >= 0 && *firstMovedRow < lines.count())
        lines[*firstMovedRow].setIsWrapped(false);
    if (lastChangedRow + 1 < lines.count())
        lines[lastChangedRow + 1].setIsWrapped(false);
}

// A row's flag is cleared only where it is set: a row left as it was keeps its generation, and
// with it what was kept of its last edit (a region cleared again and again is not cleared again).
void unwrap(BufferLine& line)
{
    if (line.isWrapped())
        line.setIsWrapped(false);
}

void hardenBidiScrollBoundaries(Buffer& b, bool insertedAtTop, std::int64_t count)
{
    auto& lines = b.lines();
    std::int64_t top = b.yBase() + b.scrollTop();
    std::int64_t bottom = b.yBase() + b.scrollBottom();
    if (top < 0 || top >= lines.count())
        return;
    unwrap(lines[top]);
    if (insertedAtTop && count < bottom - top + 1 && top + count < lines.count())
        unwrap(lines[top + count]);
    if (bottom + 1 < lines.count())
        unwrap(lines[bottom + 1]);
}

// A row that leaves the screen, cleared to serve as a new blank row: a block shift makes as many
// blank rows as it drops, so none is allocated.
BufferLinePtr blankAgain(Buffer& b, BufferLinePtr line, const Attribute& blank)
{
    if (line->count() != b.cols())
        return b.getBlankLine(blank);
    line->clear(blank);
    line->destroySemanticState();
    line->setIsWrapped(false);
    line->setRenderMode(BufferLine::RenderLineMode::single);
    line->setBidiState(b.defaultBidiState);
    return line;
}

// Moves the rows `top` to `bottom` (ring indices) by `n` up to their count, up or down, in one
// pass: the `n` rows pushed out of the block come back blank at its other end.
void shiftRows(Buffer& b, std::int64_t top, std::int64_t bottom, std::int64_t n, bool up, const Attribute& blank,
    const std::function<void(std::int64_t)>& mark, SettledRows& settled)
{
    auto& lines = b.lines();
    if (n == bottom - top + 1) {
        // Every row leaves and comes back blank in the same order: each is blanked where it
        // stands, and one blanked so before and unchanged since only takes a new identity.
        const SettledRows::State blanked{SettledRows::blankedRows, CharData(blank), b.defaultBidiState};
        settled.run(
            lines, top, top - b.yBase(), n, blanked,
            [&](BufferLine& line, std::int64_t index) {
                BufferLinePtr again = blankAgain(b, lines.lineAt(index), blank);
                if (again.get() != &line)
                    lines.set(index, std::move(again));
            },
            [](BufferLine& line) { line.takeNewIdentity(); });
        // The rows the two splices would have marked: from the block to the end of the ring.
        mark(top);
        mark(lines.count() - 1);
        return;
    }
    const std::int64_t leaving = up ? top : bottom - n + 1;
    std::vector<BufferLinePtr> blanks;
    blanks.reserve(std::size_t(n));
    for (std::int64_t i = 0; i < n; ++i)
        blanks.push_back(lines.lineAt(leaving + i));
    lines.splice(leaving, n, {}, mark);
    for (auto& line : blanks)
        line = blankAgain(b, std::move(line), blank);
    lines.splice(up ? bottom - n + 1 : top, 0, blanks, mark);
}

} // namespace

void Terminal::cmdInsertChars(Params pars, Bytes)
{
    auto& b = *buffer;
    if (marginMode && (b.x() < b.marginLeft() || b.x() > b.marginRight()))
        return;
    if (b.x() == b.cols())
        return;
    std::int64_t rightEdge = marginMode ? b.marginRight() : cols - 1;
    b.lines()[b.yBase() + b.y()].insertCells(b.x(), count(pars), rightEdge, CharData(eraseAttr()));
    updateRange(b.y());
}

void Terminal::cmdDeleteChars(Params pars, Bytes)
{
    auto& b = *buffer;
    std::int64_t n = count(pars);
    if (marginMode) {
        if (b.x() < b.marginLeft() || b.x() > b.marginRight())
            return;
        if (b.x() + n > b.marginRight())
            n = b.marginRight() - b.x() + 1;
    }
    if (b.x() == b.cols())
        return;
    std::int64_t rightEdge = marginMode ? b.marginRight() : cols - 1;
    b.lines()[b.yBase() + b.y()].deleteCells(b.x(), n, rightEdge, CharData(eraseAttr()));
    updateRange(b.y());
}

void Terminal::cmdInsertLines(Params pars, Bytes)
{
    auto& b = *buffer;
    if (b.y() < b.scrollTop() || b.y() > b.scrollBottom())
        return;
    auto& lines = b.lines();
    // Rows past the bottom margin fall out, so more insertions than the region holds change nothing more.
    std::int64_t n = std::min(count(pars), b.scrollBottom() - b.y() + 1);
    std::int64_t cursorPos = b.yBase() + b.y();
    std::int64_t bottomPos = b.yBase() + b.scrollBottom();
    auto mark = [&](std::int64_t position) { updateRange(position - b.yBase()); };
    if (!marginMode) {
        shiftRows(b, cursorPos, bottomPos, n, false, eraseAttr(), mark, blankedBlock_);
        selectionsAdjustForInPlaceScroll(cursorPos, bottomPos, -n);
        hardenBidiLineShiftBoundaries(lines, cursorPos, cursorPos + n <= bottomPos ? std::optional(cursorPos + n) : std::nullopt,
            bottomPos);
    } else if (b.x() >= b.marginLeft() && b.x() <= b.marginRight()) {
        b.shiftBetweenMargins(cursorPos, bottomPos, n, false, CharData(eraseAttr()), false);
        selectionsInvalidateForColumnRestrictedScroll(cursorPos, bottomPos, b.marginLeft(), b.marginRight());
    }
    updateRange(b.y(), b.scrollBottom(), false);
    refreshScrolledRegion(b.scrollTop(), b.scrollBottom(), true);
}

void Terminal::cmdDeleteLines(Params pars, Bytes)
{
    restrictCursor();
    auto& b = *buffer;
    updateRange(b.y());
    if (b.y() >= b.scrollTop() && b.y() <= b.scrollBottom()) {
        auto& lines = b.lines();
        std::int64_t n = std::min(count(pars), b.scrollBottom() - b.y() + 1);
        std::int64_t cursorPos = b.yBase() + b.y();
        std::int64_t bottomPos = b.yBase() + b.scrollBottom();
        auto mark = [&](std::int64_t position) { updateRange(position - b.yBase()); };
        if (!marginMode) {
            shiftRows(b, cursorPos, bottomPos, n, true, eraseAttr(), mark, blankedBlock_);
            selectionsAdjustForInPlaceScroll(cursorPos, bottomPos, n);
            hardenBidiLineShiftBoundaries(lines, cursorPos, std::nullopt, bottomPos);
        } else if (b.x() >= b.marginLeft() && b.x() <= b.marginRight()) {
            b.shiftBetweenMargins(cursorPos, bottomPos, n, true, CharData(eraseAttr()), false);
            selectionsInvalidateForColumnRestrictedScroll(cursorPos, bottomPos, b.marginLeft(), b.marginRight());
        }
    }
    updateRange(b.y(), b.scrollBottom(), false);
    refreshScrolledRegion(b.scrollTop(), b.scrollBottom(), true);
}

void Terminal::csiCloseBrace(Params pars, Bytes collect)
{
    if (!commands::collected(collect, "'")) {
        log("CSI # } not implemented- XTPOPSGR with " + commands::decimalList(pars));
        return;
    }
    auto& b = *buffer;
    if (b.x() > b.marginRight() || (marginMode && b.x() < b.marginLeft()))
        return;
    std::int64_t rightEdge = marginMode ? b.marginRight() : cols - 1;
    std::int64_t n = count(pars);
    const CharData fill = b.getNullCell();
    editColumns(n, rightEdge, fill, [&](BufferLine& line) { line.insertCells(b.x(), n, rightEdge, fill); });
}

template <typename Apply>
void Terminal::editColumns(std::int64_t shift, std::int64_t rightEdge, const CharData& fill, Apply&& apply)
{
    auto& b = *buffer;
    const auto edit = [&](BufferLine& line) {
        apply(line);
        line.setIsWrapped(false);
    };
    const std::int64_t pos = b.x();
    // Columns shifted by more than the span to the right edge leave it reading as the fill: held
    // back by the buffer, so that a run of them costs one edit of the region.
    if (std::abs(shift) > rightEdge - pos) {
        b.clearColumns({b.yBase() + b.scrollTop(), b.yBase() + b.scrollBottom(), b.scrollTop(), pos, rightEdge, shift, fill,
            rightEdge == cols - 1});
    } else {
        for (std::int64_t r = b.scrollTop(); r <= b.scrollBottom(); ++r)
            edit(b.lines()[b.yBase() + r]);
    }
    updateRange(b.scrollTop(), b.scrollBottom(), false);
}

void Terminal::cmdDeleteColumns(Params pars, Bytes)
{
    auto& b = *buffer;
    if (b.y() < b.scrollTop() || b.y() > b.scrollBottom() || b.x() == b.cols())
        return;
    if (marginMode && (b.x() < b.marginLeft() || b.x() > b.marginRight()))
        return;
    std::int64_t rightEdge = marginMode ? b.marginRight() : cols - 1;
    std::int64_t n = count(pars);
    const CharData fill = b.getNullCell(eraseAttr());
    editColumns(-n, rightEdge, fill, [&](BufferLine& line) { line.deleteCells(b.x(), n, rightEdge, fill); });
}

void Terminal::cmdScrollUp(Params pars, Bytes)
{
    auto& b = *buffer;
    // Scrolling the region by more than its height changes nothing more.
    std::int64_t n = std::min(b.scrollBottom() - b.scrollTop() + 1, count(pars));
    std::int64_t topPos = b.yBase() + b.scrollTop();
    std::int64_t bottomPos = b.yBase() + b.scrollBottom();
    auto mark = [&](std::int64_t position) { updateRange(position - b.yBase()); };
    if (!marginMode) {
        shiftRows(b, topPos, bottomPos, n, true, CharData::defaultAttr, mark, blankedBlock_);
        selectionsAdjustForInPlaceScroll(topPos, bottomPos, n);
    } else {
        b.shiftBetweenMargins(topPos, bottomPos, n, true, CharData(CharData::defaultAttr), false);
        selectionsInvalidateForColumnRestrictedScroll(topPos, bottomPos, b.marginLeft(), b.marginRight());
    }
    hardenBidiScrollBoundaries(b, false, n);
    refreshScrolledRegion(b.scrollTop(), b.scrollBottom(), false);
}

void Terminal::csiT(Params pars, Bytes collect)
{
    if (collect.empty())
        cmdScrollDown(pars);
    else if (commands::collected(collect, ">"))
        cmdXtermTitleModeReset(pars);
}

void Terminal::cmdScrollDown(Params pars)
{
    auto& b = *buffer;
    std::int64_t n = std::min(count(pars), b.scrollBottom() - b.scrollTop() + 1);
    std::int64_t topPos = b.yBase() + b.scrollTop();
    std::int64_t bottomPos = b.yBase() + b.scrollBottom();
    auto mark = [&](std::int64_t position) { updateRange(position - b.yBase()); };
    if (!marginMode) {
        shiftRows(b, topPos, bottomPos, n, false, CharData::defaultAttr, mark, blankedBlock_);
        selectionsAdjustForInPlaceScroll(topPos, bottomPos, -n);
    } else {
        b.shiftBetweenMargins(topPos, bottomPos, n, false, CharData(CharData::defaultAttr), false);
        selectionsInvalidateForColumnRestrictedScroll(topPos, bottomPos, b.marginLeft(), b.marginRight());
    }
    hardenBidiScrollBoundaries(b, true, n);
    refreshScrolledRegion(b.scrollTop(), b.scrollBottom(), false);
}

void Terminal::reverseIndex()
{
    restrictCursor();
    auto& b = *buffer;
    updateRange(b.y());
    if (b.y() != b.scrollTop()) {
        if (b.y() > 0)
            b.setY(b.y() - 1);
        return;
    }
    if (marginMode && (b.x() < b.marginLeft() || b.x() > b.marginRight()))
        return;
    auto& lines = b.lines();
    std::int64_t topPos = b.yBase() + b.scrollTop();
    std::int64_t bottomPos = b.yBase() + b.scrollBottom();
    std::string alternate = isCurrentBufferAlternate() ? "true" : "false";
    if (topPos >= lines.count()) {
        log("reverseIndex: start index " + std::to_string(topPos) + " >= lines.count " + std::to_string(lines.count())
            + ", state: y=" + std::to_string(b.y()) + " yBase=" + std::to_string(b.yBase()) + " scrollTop="
            + std::to_string(b.scrollTop()) + " scrollBottom=" + std::to_string(b.scrollBottom()) + " isAlternate=" + alternate);
        return;
    }
    if (marginMode && (b.marginLeft() > 0 || b.marginRight() < cols - 1)) {
        b.shiftBetweenMargins(topPos, bottomPos, 1, false, CharData(eraseAttr()), true);
        selectionsInvalidateForColumnRestrictedScroll(topPos, bottomPos, b.marginLeft(), b.marginRight());
    } else {
        b.rotateRegion(topPos, bottomPos, false, eraseAttr(), false, b.defaultBidiState);
        selectionsAdjustForInPlaceScroll(topPos, bottomPos, -1);
    }
    refreshScrolledRegion(b.scrollTop(), b.scrollBottom(), false);
}

} // namespace tervex
