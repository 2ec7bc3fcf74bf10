#include <Tervex/Terminal/Terminal.h>

#include <Tervex/Screen/UnicodeUtil.h>
#include <Tervex/Terminal/TerminalCommandSupport.h>

#include <algorithm>
#include <cstdio>

namespace tervex {

using commands::count;
using commands::first;

// Rectangular areas.

std::optional<Terminal::Rectangle> Terminal::getRectangleFromRequest(Params pars) const
{
    auto& b = *buffer;
    std::int64_t top = std::max<std::int64_t>(1, pars.size() > 0 ? pars[0] : 1);
    std::int64_t left = std::max<std::int64_t>(1, pars.size() > 1 ? pars[1] : 1);
    std::int64_t bottom = std::min<std::int64_t>(pars.size() > 2 ? pars[2] : rows, rows);
    std::int64_t right = std::min<std::int64_t>(pars.size() > 3 ? pars[3] : cols, cols);
    if (originMode) {
        top += b.scrollTop();
        bottom += b.scrollTop();
        left += b.marginLeft();
        right += b.marginLeft();
    }
    if (bottom < top || right < left)
        return std::nullopt;
    return Rectangle{std::min(rows - 1, top - 1), std::min(cols - 1, left - 1), std::min(rows - 1, bottom - 1),
        std::min(cols - 1, right - 1)};
}

void Terminal::csiCopyRectangularArea(Params pars, Bytes collect)
{
    if (!commands::collected(collect, "$"))
        return;
    auto parameter = [&](std::size_t i, std::int64_t fallback) -> std::int32_t {
        return std::int32_t(i < pars.size() && pars[i] != 0 ? pars[i] : fallback);
    };
    std::int32_t source[] = {parameter(0, 1), parameter(1, 1), parameter(2, rows), parameter(3, cols)};
    if (parameter(4, 1) != 1 || parameter(7, 1) != 1)
        return;
    auto rect = getRectangleFromRequest(source);
    if (!rect)
        return;
    auto& b = *buffer;
    std::int64_t dstTop = std::min<std::int64_t>(rows - 1, parameter(5, 1) - 1);
    std::int64_t dstLeft = std::min<std::int64_t>(cols - 1, parameter(6, 1) - 1);
    std::int64_t width = std::min(rect->right - rect->left + 1, cols - dstLeft);
    // Only the rows that land on the screen are read. Rows go in the order that reads each row
    // before the copy writes it, and a row copied onto itself moves its cells within it, so
    // overlapping areas copy in any direction without a copy of the area. A copy that would
    // change nothing (done before between rows unchanged since, or onto cells that read as the
    // copy already, such as a row shifted onto itself that reads as one cell) is not done.
    const std::int64_t height = std::min(rect->bottom - rect->top + 1, rows - dstTop);
    const bool downwards = dstTop > rect->top;
    const RepeatedRowCopies::Copy copy{rect->left, dstLeft, width};
    BufferLine** screen = b.knownRows(rows);
    for (std::int64_t k = 0; k < height; ++k) {
        const std::int64_t i = downwards ? height - 1 - k : k;
        BufferLine& from = b.knownRow(screen, rect->top + i);
        BufferLine& to = b.knownRow(screen, dstTop + i);
        b.repeatedCopies().run(std::size_t(i), from, to, copy, [&] {
            if (to.holdsCopyOf(from, rect->left, dstLeft, width))
                return false;
            to.copyCells(from, rect->left, dstLeft, width);
            return true;
        });
    }
    updateRange(dstTop, dstTop + height - 1, false);
}

void Terminal::csiX(Params pars, Bytes collect)
{
    if (!commands::collected(collect, "$")) {
        log("Not implemented CSI x with collect: collect=" + commands::decimalList(collect) + " and pars=" + commands::decimalList(pars));
        return;
    }
    auto rect = getRectangleFromRequest(pars.empty() ? pars : pars.subspan(1));
    if (!rect)
        return;
    std::int64_t code = first(pars);
    // Only a printable one-column character (or the empty cell) may fill: a control character in
    // a cell would come back out through copy and paste.
    if (code != 0 && isValidScalar(code) && UnicodeUtil::columnWidth(char32_t(code)) != 1)
        return;
    CharData fill = code == 0 ? CharData(curAttr) : makeCharDataScalar(curAttr, isValidScalar(code) ? char32_t(code) : U' ', 1);
    auto& b = *buffer;
    for (std::int64_t row = rect->top; row <= rect->bottom; ++row)
        b.lines()[b.yBase() + row].fill(fill, rect->left, rect->right - rect->left + 1);
    updateRange(rect->top, rect->bottom, false);
}

void Terminal::csiZ(Params pars, Bytes collect)
{
    if (commands::collected(collect, "$"))
        cmdDECERA(pars);
    else if (commands::collected(collect, "'"))
        log("TODO: Enable Locator Reporting (DECELR)");
}

void Terminal::cmdDECERA(Params pars)
{
    auto rect = getRectangleFromRequest(pars);
    if (!rect)
        return;
    CharData blank = makeCharDataScalar(curAttr, U' ', 1);
    auto& b = *buffer;
    for (std::int64_t row = rect->top; row <= rect->bottom; ++row)
        b.lines()[b.yBase() + row].fill(blank, rect->left, rect->right - rect->left + 1);
    updateRange(rect->top, rect->bottom, false);
}

void Terminal::csiOpenBrace(Params pars, Bytes collect)
{
    if (commands::collected(collect, "$"))
        cmdSelectiveEraseRectangularArea(pars);
    else
        log("CSI # { not implemented - XTPUSHSGR with " + commands::decimalList(pars));
}

void Terminal::cmdSelectiveEraseRectangularArea(Params pars)
{
    auto rect = getRectangleFromRequest(pars);
    if (!rect)
        return;
    auto& b = *buffer;
    for (std::int64_t row = rect->top; row <= rect->bottom; ++row) {
        auto& line = b.lines()[b.yBase() + row];
        const std::int64_t tail = std::clamp(line.blankTailStart(), rect->left, rect->right + 1);
        for (std::int64_t col = rect->left; col < tail; ++col) {
            CharData cell = line[col];
            updateCharData(cell, std::int32_t(' '), 1);
            line.set(col, cell);
        }
        if (tail <= rect->right) {
            CharData cell = line[tail];
            updateCharData(cell, std::int32_t(' '), 1);
            line.fill(cell, tail, rect->right + 1 - tail);
        }
    }
    updateRange(rect->top, rect->bottom, false);
}

void Terminal::cmdDECRQCRA(Params pars, Bytes)
{
    std::int64_t pid = first(pars, 1);
    std::uint32_t sum = 0;
    auto* d = delegate();
    if (d && d->isProcessTrusted(*this) && pars.size() > 2) {
        if (auto rect = getRectangleFromRequest(pars.subspan(2))) {
            auto& b = *buffer;
            // A row unchanged since it was last summed over these columns is not read again: a
            // peer asking for a large filled screen again and again costs the rows it changed.
            sum = rowChecksums_.over(b.lines(), b.yBase() + rect->top, rect->top, rect->bottom - rect->top + 1, rect->left,
                rect->right, clusters_.epoch(), [&](const BufferLine& line) {
                    std::uint32_t rowSum = 0;
                    const std::int64_t tail = std::clamp(line.blankTailStart(), rect->left, rect->right + 1);
                    for (std::int64_t col = rect->left; col < tail; ++col)
                        rowSum += scalarSum(line[col].code);
                    if (tail <= rect->right)
                        rowSum += scalarSum(line[tail].code) * std::uint32_t(rect->right + 1 - tail);
                    return rowSum;
                });
        }
    }
    char checksum[5];
    std::snprintf(checksum, sizeof checksum, "%04x", unsigned(sum & 0xffff));
    sendResponse(cc.DCS(), std::to_string(pid) + "!~" + checksum, cc.ST());
}

std::uint32_t Terminal::scalarSum(std::int32_t code) const
{
    // Most cells hold one scalar: no cluster text is built for them.
    if (code == 0)
        return ' ';
    if (code <= CharData::maxRune)
        return isValidScalar(code) ? std::uint32_t(code) : ' ';
    std::uint32_t sum = 0;
    for (char32_t scalar : character(code))
        sum += scalar;
    return sum;
}

void Terminal::cmdRepeatPrecedingCharacter(Params pars, Bytes)
{
    std::int64_t times = std::min(cols * rows * 2, count(pars));
    auto& b = *buffer;
    CharData cell(CharData::defaultAttr);
    if (b.x() > 0) {
        auto& line = b.lines()[b.yBase() + b.y()];
        std::int64_t col = std::min(b.x(), line.count()) - 1;
        // After a wide character the cell left of the cursor is its right half; repeat the character.
        if (line[col].width == 0 && col >= 1)
            --col;
        cell = line[col];
    }
    b.repeatCharacter(cell, times, payloadResolver_);
}

// Erase in display and line.

void Terminal::eraseInBufferLine(std::int64_t y, std::int64_t start, std::int64_t end, bool clearWrap, bool clearRenderMode,
    bool clearImages)
{
    auto& b = *buffer;
    std::int64_t position = b.yBase() + y;
    auto& line = b.lines()[position];
    if (clearImages)
        b.clearImagesFromLine(position);
    line.replaceCells(start, end, CharData(eraseAttr()));
    if (clearWrap)
        line.setIsWrapped(false);
    if (clearRenderMode)
        line.setRenderMode(BufferLine::RenderLineMode::single);
}

void Terminal::resetBufferLine(std::int64_t y, bool clearImages, std::optional<BidiPresentationState> bidiState)
{
    eraseInBufferLine(y, 0, cols, true, true, clearImages);
    if (bidiState)
        buffer->lines()[buffer->yBase() + y].setBidiState(*bidiState);
    updateRange(y);
}

void Terminal::cmdEraseInDisplay(Params pars, Bytes)
{
    auto& b = *buffer;
    std::int64_t x = b.x();
    std::int64_t y = b.y();
    switch (first(pars)) {
    case 0: {
        updateRange(y);
        eraseInBufferLine(y, x, cols, x == 0);
        for (std::int64_t r = y + 1; r < rows; ++r)
            resetBufferLine(r, false, currentBidiState);
        updateRange(std::max(y, rows - 1));
        break;
    }
    case 1:
        updateRange(y);
        eraseInBufferLine(y, 0, x + 1, true);
        if (x + 1 >= cols && y + 1 < rows)
            b.lines()[b.yBase() + y + 1].setIsWrapped(false);
        for (std::int64_t r = y - 1; r >= 0; --r)
            resetBufferLine(r, false, currentBidiState);
        updateRange(0);
        break;
    case 2: {
        updateRange(rows - 1);
        // Rows reset in the same state and unchanged since are left as they are.
        const SettledRows::State reset{SettledRows::resetRows, CharData(eraseAttr()), currentBidiState};
        erasedScreen_.run(
            b.lines(), b.yBase(), 0, rows, reset,
            [&](BufferLine&, std::int64_t index) { resetBufferLine(index - b.yBase(), true, currentBidiState); });
        clearAllKittyImages();
        updateRange(0);
        break;
    }
    case 3: {
        std::int64_t dropped = b.lines().count() - rows;
        if (dropped <= 0)
            break;
        std::int64_t before = b.lines().count();
        b.lines().trimStart(dropped);
        selectionsAdjustForInPlaceScroll(0, before - 1, dropped);
        b.recalculateLinesWithImagesCount();
        b.linesTop = 0;
        b.setYBase(std::max<std::int64_t>(b.yBase() - dropped, 0));
        std::int64_t oldDisp = b.yDisp();
        b.setYDisp(std::max<std::int64_t>(oldDisp - dropped, 0));
        // The view's scroller follows the viewport, which just moved.
        if (b.yDisp() != oldDisp)
            if (auto* d = delegate())
                d->scrolled(*this, b.yDisp());
        break;
    }
    default:
        break;
    }
}

void Terminal::cmdEraseInLine(Params pars, Bytes)
{
    auto& b = *buffer;
    switch (first(pars)) {
    case 0: eraseInBufferLine(b.y(), b.x(), cols); break;
    case 1: eraseInBufferLine(b.y(), 0, b.x() + 1); break;
    case 2: eraseInBufferLine(b.y(), 0, cols); break;
    default: break;
    }
    updateRange(b.y());
}

void Terminal::cmdEraseChars(Params pars, Bytes)
{
    auto& b = *buffer;
    b.lines()[b.yBase() + b.y()].replaceCells(b.x(), b.x() + count(pars), CharData(eraseAttr()));
    // The view redraws only marked rows.
    updateRange(b.y());
}

} // namespace tervex
