/*
 * Works out what a double click selects from the cell under it: a run of like cells on one row, or
 * a bracketed expression that may span rows. The scans only store the two ends;
 * selectWordOrExpression() picks the scan, then records the mode and anchor and notifies. Ends are
 * one past the last selected cell, as text extraction expects.
 */
#include <Tervex/Search/SelectionService.h>

#include <Tervex/Terminal/Terminal.h>

#include <algorithm>
#include <vector>

namespace tervex {

namespace {

// The bracket a cell holds closes or opens, or 0. A cell with a cluster never holds a bracket.
char32_t closerFor(std::int32_t code)
{
    switch (code) {
    case '(': return ')';
    case '[': return ']';
    case '{': return '}';
    default: return 0;
    }
}

char32_t openerFor(std::int32_t code)
{
    switch (code) {
    case ')': return '(';
    case ']': return '[';
    case '}': return '{';
    default: return 0;
    }
}

// Reads the raw cell code rather than the cell's text, which is enough to recognise a bracket.
std::int32_t codeAt(Buffer& buffer, std::int64_t row, std::int64_t col)
{
    return buffer.getChar(Position(col, row)).code;
}

} // namespace

void SelectionService::selectWordOrExpression(Position at, Buffer& buffer)
{
    Position p(std::min(terminal_->cols, std::max<std::int64_t>(at.col, 0)), std::max<std::int64_t>(at.row, 0));
    const std::u32string c = character(p, buffer);
    // A cell whose text is several scalars gets -1, which matches no bracket.
    const std::int32_t code = c.size() == 1 ? std::int32_t(c.front()) : -1;
    if (c == std::u32string(1, nullChar))
        simpleScanSelection(p, buffer, [](const std::u32string& other) { return other == std::u32string(1, nullChar); });
    else if (c == U" ")
        simpleScanSelection(p, buffer, [](const std::u32string& other) { return other == U" "; });
    else if (isLetterOrNumber(c))
        simpleScanSelection(p, buffer, isWordCharacter);
    else if (closerFor(code))
        balancedSearchForward(p, buffer);
    else if (openerFor(code))
        balancedSearchBackward(p, buffer);
    else {
        setStart(p);
        setEnd(p);
    }

    selectionMode = SelectionMode::word;
    // Must follow the scan, since it copies the ends just stored; dragExtend() then keeps this
    // word selected.
    wordSelectionAnchor = Anchor(start_, end_);
    rowSelectionAnchor.reset();
    selectingRows = false;
    setActiveAndNotify();
}

// In "a.b c", starting at column 2 gives 0 to 3. If the starting cell itself is refused, neither
// loop moves and the range is empty.
void SelectionService::simpleScanSelection(Position from, Buffer& buffer, const CharacterTest& includeFunc)
{
    auto accepts = [&](std::int64_t col) { return includeFunc(character(Position(col, from.row), buffer)); };
    std::int64_t left = from.col;
    if (accepts(left)) {
        while (left - 1 >= 0 && accepts(left - 1))
            --left;
    }
    std::int64_t right = from.col;
    while (right < terminal_->cols && accepts(right))
        ++right;
    setStart(Position(left, from.row));
    setEnd(Position(right, from.row));
}

void SelectionService::balancedSearchForward(Position from, Buffer& buffer)
{
    setStart(from);
    // Only as far as the last visible row: what lies below has not been seen.
    const std::int64_t limit = buffer.rows() + buffer.yDisp();
    if (from.row >= limit)
        return;
    // A stack of the closers still awaited, innermost last. In "(a[b]c)" it grows to two, shrinks
    // at "]" and empties at column 6, so the end is 7. A closer that is not the innermost one is
    // passed over.
    std::vector<char32_t> expected;
    for (std::int64_t row = from.row; row < limit; ++row) {
        for (std::int64_t col = row == from.row ? from.col : 0; col < terminal_->cols; ++col) {
            const std::int32_t code = codeAt(buffer, row, col);
            if (char32_t closer = closerFor(code)) {
                expected.push_back(closer);
            } else if (!expected.empty() && std::int32_t(expected.back()) == code) {
                expected.pop_back();
                if (expected.empty()) {
                    setEnd(Position(col + 1, row));
                    return;
                }
            }
        }
    }
    // No partner was found, so the selection collapses to an empty range at the bracket.
    setStart(from);
    setEnd(from);
}

// The mirror of the forward search, stacking openers while moving left and up. In "foo(bar)",
// starting at column 7 finds "(" at 3 and selects 3 to 8, the same range the forward search gives
// from column 3.
void SelectionService::balancedSearchBackward(Position from, Buffer& buffer)
{
    setEnd(from);
    std::vector<char32_t> expected;
    // Rows past the ring hold no brackets.
    const std::int64_t lastRow = buffer.lines().count() - 1;
    for (std::int64_t row = std::min(from.row, lastRow); row >= 0; --row) {
        for (std::int64_t col = row == from.row ? from.col : terminal_->cols - 1; col >= 0; --col) {
            const std::int32_t code = codeAt(buffer, row, col);
            if (char32_t opener = openerFor(code)) {
                expected.push_back(opener);
            } else if (!expected.empty() && std::int32_t(expected.back()) == code) {
                expected.pop_back();
                if (expected.empty()) {
                    setEnd(Position(from.col + 1, from.row));
                    setStart(Position(col, row));
                    return;
                }
            }
        }
    }
    setStart(from);
    setEnd(from);
}

} // namespace tervex
