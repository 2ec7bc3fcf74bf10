/*
 * Tracks what is selected in the display buffer as two ring positions and moves them when the user
 * clicks, drags, extends or the screen scrolls. Overloads taking a screen row add the buffer's
 * yDisp and pass on to the ones taking ring positions. selectionMode decides how a new position is
 * used: as it stands, walked out to a word edge, or widened to whole rows. The end may lie before
 * the start after a backward drag, so code that needs an order calls ordered(). setStart() and
 * setEnd() do not notify; the operations store both ends first and then notify.
 */
#include <Tervex/Search/SelectionService.h>

#include <Tervex/Search/TextExtraction.h>
#include <Tervex/Terminal/Terminal.h>

#include <unicode/uchar.h>

#include <algorithm>

namespace tervex {

namespace {

bool before(const Position& a, const Position& b) { return Position::compare(a, b) == Position::compareResult::before; }
bool after(const Position& a, const Position& b) { return Position::compare(a, b) == Position::compareResult::after; }

const char* flag(bool value) { return value ? "true" : "false"; }

} // namespace

SelectionService::SelectionService(Terminal& terminal)
    : terminal_(&terminal)
    , slot_(std::make_shared<SelectionService*>(this))
{
    // Comes last, when slot_ already exists, so that handle() is usable during the call.
    terminal.registerSelection(*this);
}

// Holders of handle() may outlive this object; clearing the shared slot makes them read null
// instead of a dangling pointer.
SelectionService::~SelectionService()
{
    *slot_ = nullptr;
}

void SelectionService::notify()
{
    if (auto* delegate = terminal_->delegate())
        delegate->selectionChanged(*terminal_);
}

Buffer& SelectionService::displayBuffer() const
{
    return terminal_->displayBuffer();
}

std::pair<Position, Position> SelectionService::ordered() const
{
    if (before(start_, end_))
        return {start_, end_};
    return {end_, start_};
}

std::u32string SelectionService::character(Position at, Buffer& buffer) const
{
    return terminal_->getCharacter(buffer.getChar(at));
}

// Notifies only on a real change, but drops the pivot on every call with false, even when the
// selection was already inactive.
void SelectionService::setActive(bool value)
{
    if (value != active_) {
        active_ = value;
        notify();
    }
    if (!active_)
        pivot.reset();
}

// Unlike setActive(true), notifies even when already active, because the ends may have moved.
void SelectionService::setActiveAndNotify()
{
    active_ = true;
    notify();
}

// The range flag is worked out against the other end as it is at that moment, so while both ends
// are being replaced it is final only after the second setter.
void SelectionService::setStart(Position value)
{
    start_ = value;
    hasSelectionRange_ = start_ != end_;
}

void SelectionService::setEnd(Position value)
{
    end_ = value;
    hasSelectionRange_ = start_ != end_;
}

void SelectionService::startSelection(std::int64_t row, std::int64_t col)
{
    setSoftStart(row, col);
    selectingRows = false;
    selectionMode = SelectionMode::character;
    // A leftover anchor would still be translated by adjustForInPlaceScroll() and could drop the
    // new selection.
    wordSelectionAnchor.reset();
    rowSelectionAnchor.reset();
    setActiveAndNotify();
}

// Keeps the present start and collapses the end onto it, so the range is empty until something
// extends it.
void SelectionService::startSelection()
{
    setEnd(start_);
    selectingRows = false;
    selectionMode = SelectionMode::character;
    wordSelectionAnchor.reset();
    rowSelectionAnchor.reset();
    setActiveAndNotify();
}

Position SelectionService::clamp(const Buffer& buffer, Position position) const
{
    // An empty ring would give -1 here; the lower bound keeps row 0.
    std::int64_t lastRow = std::max<std::int64_t>(0, buffer.lines().count() - 1);
    return {std::min(position.col, buffer.cols() - 1), std::min(position.row, lastRow)};
}

void SelectionService::setSelection(Position start, Position end)
{
    const Buffer& buffer = displayBuffer();
    setStart(clamp(buffer, start));
    setEnd(clamp(buffer, end));
    setActiveAndNotify();
}

// With yDisp 40, screen row 3 is ring row 43.
void SelectionService::setSoftStart(std::int64_t row, std::int64_t col)
{
    setSoftStart(Position(col, row + displayBuffer().yDisp()));
}

void SelectionService::setSoftStart(Position bufferPosition)
{
    setStart(bufferPosition);
    setEnd(bufferPosition);
    setActiveAndNotify();
}

void SelectionService::shiftExtend(std::int64_t row, std::int64_t col)
{
    shiftExtend(Position(col, row + displayBuffer().yDisp()));
}

// The start is the fixed point and the end follows the click. With start column 5 and end 10 on
// one row, a click at 2 lies beyond the start, so the start becomes 10 and the end 2; a later
// click at 12 flips again and gives 2 to 12. In word mode the walk direction is chosen against the
// start before any flip.
void SelectionService::shiftExtend(Position bufferPosition)
{
    Position p = bufferPosition;
    if (selectionMode == SelectionMode::row) {
        extendRowSelection(p.row);
        setActiveAndNotify();
        return;
    }
    if (selectionMode == SelectionMode::word)
        p = walk(p, before(p, start_) ? -1 : 1);

    bool flip = false;
    if (before(start_, end_))
        flip = before(p, start_);
    else if (after(start_, end_))
        flip = after(p, start_);
    // A click on the far side of the start makes the old end the fixed point.
    if (flip)
        setStart(end_);
    setEnd(p);
    setActiveAndNotify();
}

void SelectionService::pivotExtend(std::int64_t row, std::int64_t col)
{
    pivotExtend(Position(col, row + displayBuffer().yDisp()));
}

// Rebuilds the selection between the pivot and the new position, so here the start never comes
// after the end. Without a pivot nothing changes and nobody is notified. Row mode measures from
// the pivot's row, not from rowSelectionAnchor.
void SelectionService::pivotExtend(Position bufferPosition)
{
    if (!pivot)
        return;
    Position p = bufferPosition;
    const Position fixed = *pivot;
    if (selectionMode == SelectionMode::row) {
        setRowSelection(fixed.row, p.row);
        setActiveAndNotify();
        return;
    }
    if (selectionMode == SelectionMode::word)
        p = walk(p, before(p, fixed) ? -1 : 1);

    if (before(p, fixed)) {
        setStart(p);
        setEnd(fixed);
    } else if (after(p, fixed)) {
        setStart(fixed);
        setEnd(p);
    } else {
        setStart(fixed);
        setEnd(fixed);
    }
    setActiveAndNotify();
}

void SelectionService::dragExtend(std::int64_t row, std::int64_t col)
{
    dragExtend(Position(col, row + displayBuffer().yDisp()));
}

void SelectionService::dragExtend(Position bufferPosition)
{
    Position p = bufferPosition;
    if (selectionMode == SelectionMode::row) {
        extendRowSelection(p.row);
        setActiveAndNotify();
        return;
    }
    // With a word at columns 4 to 9 (end exclusive), dragging to column 1 inside a word that
    // begins at 0 selects 0 to 9, and dragging to 12 inside a word ending at 15 selects 4 to 15.
    // Back inside the anchor, just the word remains.
    if (selectionMode == SelectionMode::word && wordSelectionAnchor) {
        // The double-clicked word stays selected; the selection grows by whole words away from it.
        auto [anchorStart, anchorEnd] = *wordSelectionAnchor;
        if (before(p, anchorStart)) {
            setStart(walk(p, -1));
            setEnd(anchorEnd);
        } else if (after(p, anchorEnd)) {
            setStart(anchorStart);
            setEnd(walk(p, 1));
        } else {
            setStart(anchorStart);
            setEnd(anchorEnd);
        }
        setActiveAndNotify();
        return;
    }
    if (selectionMode == SelectionMode::word)
        p = walk(p, before(p, start_) ? -1 : 1);
    setEnd(p);
    setActiveAndNotify();
}

void SelectionService::selectAll()
{
    // The ring's capacity, not its count: extraction stops at the last existing line.
    setStart(Position(0, 0));
    setEnd(Position(terminal_->cols - 1, displayBuffer().lines().maxLength() - 1));
    setActiveAndNotify();
}

void SelectionService::select(std::int64_t row)
{
    setStart(Position(0, row));
    setEnd(Position(terminal_->cols - 1, row));
    selectingRows = true;
    selectionMode = SelectionMode::row;
    wordSelectionAnchor.reset();
    rowSelectionAnchor = row;
    setActiveAndNotify();
}

// The anchor is needed because start_ moves on an upward drag. From anchor row 5, dragging to row
// 2 selects 2 to 5, and then dragging to row 8 selects 5 to 8; measured from start_ it would be 2
// to 8.
void SelectionService::extendRowSelection(std::int64_t through)
{
    setRowSelection(rowSelectionAnchor.value_or(start_.row), through);
}

void SelectionService::setRowSelection(std::int64_t from, std::int64_t through)
{
    setStart(Position(0, std::min(from, through)));
    setEnd(Position(terminal_->cols - 1, std::max(from, through)));
}

// The pivot goes with setActive(false). The two ends keep their values, so an inactive selection
// can still be read.
void SelectionService::selectNone()
{
    if (!active_)
        return;
    setActive(false);
    selectionMode = SelectionMode::character;
    wordSelectionAnchor.reset();
    rowSelectionAnchor.reset();
    selectingRows = false;
}

std::string SelectionService::getSelectedText() const
{
    auto [lo, hi] = ordered();
    return getDisplayText(*terminal_, lo, hi);
}

std::string SelectionService::debugDescription() const
{
    return std::string("[Selection (active=") + flag(active_) + ", start=" + start_.debugDescription() + " end="
        + end_.debugDescription() + " hasSR=" + flag(hasSelectionRange_) + " pivot="
        + (pivot ? pivot->debugDescription() : std::string("nil")) + "]";
}

void SelectionService::adjustForInPlaceScroll(std::int64_t top, std::int64_t bottom, std::int64_t lines)
{
    if (!active_ || lines == 0)
        return;
    auto [lo, hi] = ordered();
    if (hi.row < top || lo.row > bottom)
        return;
    // A selection only partly inside the region would be torn apart by the scroll.
    if (lo.row < top || hi.row > bottom) {
        selectNone();
        return;
    }
    // For rows 2 to 10 moved up by 3, row 6 becomes 3, while row 4 would become 1 and has left the
    // region, so the result is none. Rows outside pass through unchanged; this matters for
    // anchors, since both ends are known to be inside by now.
    auto translate = [&](Position p) -> std::optional<Position> {
        if (p.row < top || p.row > bottom)
            return p;
        std::int64_t row = p.row - lines;
        if (row < top || row > bottom)
            return std::nullopt;
        return Position(p.col, row);
    };

    // Everything is checked before anything is stored: the selection moves whole or goes.
    auto newStart = translate(start_);
    auto newEnd = translate(end_);
    if (!newStart || !newEnd) {
        selectNone();
        return;
    }
    // A pivot that is neither end is not tied to the selected text and stays where it is.
    std::optional<Position> newPivot = pivot;
    if (pivot && (*pivot == start_ || *pivot == end_)) {
        newPivot = translate(*pivot);
        if (!newPivot) {
            selectNone();
            return;
        }
    }
    std::optional<Anchor> newWordAnchor;
    if (wordSelectionAnchor) {
        auto first = translate(wordSelectionAnchor->first);
        auto second = translate(wordSelectionAnchor->second);
        if (!first || !second) {
            selectNone();
            return;
        }
        newWordAnchor = Anchor(*first, *second);
    }
    std::optional<std::int64_t> newRowAnchor;
    if (rowSelectionAnchor) {
        auto moved = translate(Position(0, *rowSelectionAnchor));
        if (!moved) {
            selectNone();
            return;
        }
        newRowAnchor = moved->row;
    }

    setStart(*newStart);
    setEnd(*newEnd);
    pivot = newPivot;
    wordSelectionAnchor = newWordAnchor;
    rowSelectionAnchor = newRowAnchor;
    notify();
}

void SelectionService::invalidateForColumnRestrictedScroll(std::int64_t top, std::int64_t bottom, std::int64_t left,
    std::int64_t right)
{
    if (!active_)
        return;
    auto [lo, hi] = ordered();
    if (hi.row < top || lo.row > bottom)
        return;
    // Columns can rule out contact only for a selection on a single row; one spanning several rows
    // is dropped once its rows meet the region.
    if (lo.row == hi.row && (hi.col < left || lo.col > right))
        return;
    selectNone();
}

// The kind of run comes from the cell at the position: empty cells and spaces form separate runs,
// and other punctuation gives the position back unchanged. In "ab cd", column 4 walks to 3
// backward and to 5 forward. The forward loop tests its own cell first, which is why it ends one
// past the run.
Position SelectionService::extendToWordBoundary(Position position, Buffer& buffer, std::int64_t direction)
{
    const std::u32string c = character(position, buffer);
    CharacterTest belongs;
    if (c == std::u32string(1, nullChar) || c == U" ")
        belongs = [c](const std::u32string& other) { return other == c; };
    else if (isLetterOrNumber(c))
        belongs = isWordCharacter;
    else
        return position;

    std::int64_t col = position.col;
    auto at = [&](std::int64_t column) { return character(Position(column, position.row), buffer); };
    if (direction < 0) {
        while (col - 1 >= 0 && belongs(at(col - 1)))
            --col;
    } else {
        while (col < terminal_->cols && belongs(at(col)))
            ++col;
    }
    return {col, position.row};
}

bool SelectionService::isLetterOrNumber(const std::u32string& character)
{
    if (character.empty())
        return false;
    // Only the first scalar is tested, so a letter followed by combining marks still counts as a
    // letter.
    auto scalar = UChar32(character.front());
    return u_hasBinaryProperty(scalar, UCHAR_ALPHABETIC) || u_getIntPropertyValue(scalar, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool SelectionService::isWordCharacter(const std::u32string& character)
{
    return isLetterOrNumber(character) || character == U"." || character == U"_" || character == U"-";
}

} // namespace tervex
