/*
 * Carries out commands that move the cursor, set tab stops, margins and the scroll region, and
 * save or restore cursor state. Absolute positions arrive counted from 1 and are stored counted
 * from 0. The handlers work on the buffer the terminal currently points to, whose y is a screen
 * row; yBase is added only to reach a stored line. While originMode is set, setCursor takes its
 * position relative to the scroll region.
 */
#include <Tervex/Terminal/Terminal.h>
#include <Tervex/Terminal/TerminalCommandSupport.h>

namespace tervex {

using commands::count;

void Terminal::cmdCursorUp(Params pars, Bytes)
{
    auto& b = *buffer;
    // A cursor at or below the top of the scroll region stops there; one already above it may go
    // on to row 0. With scrollTop 5, moving up 10 from row 7 ends at 5, but from row 3 at 0.
    std::int64_t limit = b.y() >= b.scrollTop() ? b.scrollTop() : 0;
    b.setY(std::max(b.y() - count(pars), limit));
}

void Terminal::cmdCursorDown(Params pars, Bytes)
{
    auto& b = *buffer;
    std::int64_t limit = b.y() <= b.scrollBottom() ? b.scrollBottom() : rows - 1;
    b.setY(std::min(b.y() + count(pars), limit));
    // x can stand one past the last column, so it is brought back onto the row.
    if (b.x() >= cols)
        b.setX(b.x() - 1);
}

void Terminal::cmdCursorForward(Params pars, Bytes)
{
    // An explicit 0 is passed on as 0, where count would make it 1.
    cursorForward(commands::first(pars, 1));
}

void Terminal::cmdCursorBackward(Params pars, Bytes)
{
    cursorBackward(commands::first(pars, 1));
}

void Terminal::cmdCursorNextLine(Params pars, Bytes collect)
{
    cmdCursorDown(pars, collect);
    buffer->setX(buffer->marginLeft());
}

void Terminal::cmdCursorPrecedingLine(Params pars, Bytes collect)
{
    cmdCursorUp(pars, collect);
    buffer->setX(buffer->marginLeft());
}

void Terminal::cmdCursorCharAbsolute(Params pars, Bytes)
{
    // Limited after the margin offset is added, so the cursor never passes the last column.
    std::int64_t offset = usingMargins() ? buffer->marginLeft() : 0;
    buffer->setX(std::min(offset + count(pars) - 1, cols - 1));
}

void Terminal::cmdCursorPosition(Params pars, Bytes)
{
    std::int64_t row = pars.size() >= 1 ? std::max<std::int64_t>(pars[0], 1) - 1 : 0;
    std::int64_t col = pars.size() >= 2 ? std::max<std::int64_t>(pars[1], 1) - 1 : 0;
    setCursor(col, row);
}

void Terminal::cmdHVPosition(Params pars, Bytes)
{
    auto& b = *buffer;
    std::int64_t row = pars.size() >= 1 ? std::max<std::int64_t>(pars[0], 1) : 1;
    std::int64_t col = pars.size() >= 2 ? std::max<std::int64_t>(pars[1], 1) : 1;
    // The offset is added before limiting: with originMode on and scrollTop 4, row 3 becomes 3 - 1
    // + 4 = 6.
    b.setY(std::min(row - 1 + (originMode ? b.scrollTop() : 0), rows - 1));
    b.setX(std::min(col - 1 + (usingMargins() ? b.marginLeft() : 0), cols - 1));
}

void Terminal::cmdLinePosAbsolute(Params pars, Bytes)
{
    buffer->setY(std::min(count(pars) - 1, rows - 1));
}

void Terminal::cmdVPositionRelative(Params pars, Bytes)
{
    auto& b = *buffer;
    // Only the last screen row limits this move; unlike cmdCursorDown, it ignores the scroll
    // region.
    b.setY(std::min(b.y() + count(pars), rows - 1));
    if (b.x() >= cols)
        b.setX(b.x() - 1);
}

void Terminal::cmdCharPosAbsolute(Params pars, Bytes)
{
    buffer->setX(std::min(count(pars) - 1, cols - 1));
}

void Terminal::cmdHPositionRelative(Params pars, Bytes)
{
    buffer->setX(std::min(buffer->x() + count(pars), cols - 1));
}

void Terminal::cmdCursorForwardTab(Params pars, Bytes)
{
    auto& b = *buffer;
    // Capping the count keeps a huge parameter from running the loop far more often than there are
    // columns.
    for (std::int64_t n = std::min(count(pars), cols - 1); n > 0; --n)
        b.setX(b.nextTabStop(marginMode));
}

void Terminal::cmdCursorBackwardTab(Params pars, Bytes)
{
    auto& b = *buffer;
    for (std::int64_t n = std::min(count(pars), b.cols()); n > 0; --n)
        b.setX(b.previousTabStop());
}

void Terminal::cmdTabClear(Params pars, Bytes)
{
    switch (commands::first(pars)) {
    case 0: buffer->tabClear(buffer->x()); break;
    case 3: buffer->clearTabStops(); break;
    default: break;
    }
}

void Terminal::cmdTabSet()
{
    buffer->tabSet(buffer->x());
}

void Terminal::cmdNextLine()
{
    buffer->setX(usingMargins() ? buffer->marginLeft() : 0);
    cmdIndex();
}

void Terminal::setCursor(std::int64_t col, std::int64_t row)
{
    auto& b = *buffer;
    if (!originMode) {
        // What restrictCursor would leave, without its second look at the row.
        const std::int64_t left = b.y();
        b.setX(std::min(cols - 1, std::max<std::int64_t>(0, col)));
        b.setY(std::min(rows - 1, std::max<std::int64_t>(0, row)));
        // Covers both the row the cursor left and the one it reached.
        updateRange(b, left, b.y());
        return;
    }
    // Called before and after the move, so that the old and the new row are both covered.
    updateRange(b, b.y());
    b.setX(col + (usingMargins() ? b.marginLeft() : 0));
    b.setY(row + b.scrollTop());
    // Must follow both setters, since the offsets can carry the position out of bounds.
    restrictCursor(true);
    updateRange(b, b.y());
}

void Terminal::setLineRenderMode(BufferLine::RenderLineMode mode)
{
    auto& b = *buffer;
    b.lines()[b.yBase() + b.y()].setRenderMode(mode);
    updateRange(b.y());
}

void Terminal::cmdScreenAlignmentPattern()
{
    CharData fill = makeCharData(curAttr.justColor(), 'E', 1);
    setCursor(0, 0);
    auto& b = *buffer;
    // Rows filled so before and unchanged since are left as they are.
    alignedScreen_.run(
        b.lines(), b.yBase(), 0, rows, {SettledRows::filledRows, fill}, [&](BufferLine& line, std::int64_t) {
        line.fill(fill);
        line.setIsWrapped(false); });
    updateFullScreen();
    setCursor(0, 0);
}

void Terminal::cmdSaveCursor(Params, Bytes collect)
{
    // Collected bytes mean a different sequence with the same final byte, so nothing is saved.
    if (!collect.empty())
        return;
    auto& b = *buffer;
    // The state is kept in the buffer itself, so a later restore reads what was saved in whichever
    // buffer is then current.
    b.savedX = b.x();
    b.savedY = b.y();
    b.savedAttr = curAttr;
    b.savedCharset = charset_;
    b.savedWraparound = wraparound;
    b.savedOriginMode = originMode;
    b.savedMarginMode = marginMode;
    b.savedReverseWraparound = reverseWraparound;
}

void Terminal::cmdRestoreCursor(Params, Bytes collect)
{
    if (!collect.empty())
        return;
    auto& b = *buffer;
    // The screen may have shrunk since the save: a saved x of 100 on 80 columns becomes 79.
    b.setX(std::min(std::max<std::int64_t>(0, b.savedX), cols - 1));
    b.setY(std::min(std::max<std::int64_t>(0, b.savedY), rows - 1));
    curAttr = b.savedAttr;
    setActiveCharset(b.savedCharset);
    originMode = b.savedOriginMode;
    setMarginMode(b.savedMarginMode);
    setWraparound(b.savedWraparound);
    reverseWraparound = b.savedReverseWraparound;
}

void Terminal::cmdSetScrollRegion(Params pars, Bytes collect)
{
    if (!collect.empty())
        return;
    std::int64_t top = pars.size() >= 1 ? std::max<std::int64_t>(pars[0] - 1, 0) : 0;
    // A missing or 0 bottom means the last row. On 24 rows, 5 and 10 give top 4 and bottom 9, both
    // inclusive.
    std::int64_t bottom = pars.size() < 2 || pars[1] == 0 ? rows : std::min<std::int64_t>(pars[1], rows);
    bottom -= 1;
    // A region needs at least two rows; otherwise the old one stays, though the cursor still goes
    // home.
    if (top < bottom) {
        buffer->setScrollBottom(bottom);
        buffer->setScrollTop(top);
    }
    setCursor(0, 0);
}

void Terminal::cmdSetMargins(Params pars, Bytes collect)
{
    if (!collect.empty())
        return;
    std::int64_t left = std::min(cols - 1, std::max<std::int64_t>(0, (pars.empty() ? 1 : pars[0]) - 1));
    std::int64_t right = std::min(cols - 1, std::max<std::int64_t>(0, (pars.size() < 2 ? cols : pars[1]) - 1));
    // Left never exceeds right: parameters 30 and 10 on 80 columns put both at 9.
    buffer->setMarginLeft(std::min(left, right));
    buffer->setMarginRight(right);
}

void Terminal::cmdSetCursorStyle(Params pars, Bytes collect)
{
    if (!commands::collected(collect, " "))
        return;
    static constexpr CursorStyle styles[] = {CursorStyle::blinkBlock, CursorStyle::steadyBlock, CursorStyle::blinkUnderline,
        CursorStyle::steadyUnderline, CursorStyle::blinkBar, CursorStyle::steadyBar};
    std::int64_t ps = count(pars);
    // count gives at least 1, so the index stays within 0 to 5; 0 and 1 both choose blinkBlock.
    if (ps > 6)
        return;
    setCursorStyle(styles[ps - 1]);
}

} // namespace tervex
