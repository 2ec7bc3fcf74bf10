// Rewrapping of soft-wrapped line groups when a buffer with scrollback changes its width.
#include <Tervex/Screen/Buffer.h>

#include <algorithm>

namespace tervex {

// Remembers the line object under the cursor before any rows move, since rewrapping changes row
// numbers but keeps line objects. cols_ and rows_ still hold the old size here, which is why both
// sizes are handed on. The pointer is later only compared for identity and never dereferenced.
void Buffer::reflow(std::int64_t newCols, std::int64_t newRows)
{
    if (newCols == cols_)
        return;
    const std::int64_t cursorRow = yBase_ + y_;
    const BufferLine* cursorLine = cursorRow < lines_->count() ? &(*lines_)[cursorRow] : nullptr;
    if (newCols > cols_)
        reflowWider(cols_, rows_, newCols, newRows);
    else
        reflowNarrower(cols_, rows_, newCols, newRows);
    // Has to follow the rewrap, as it checks the viewport against the final number of lines.
    keepViewportInRing(cursorLine, newRows);
    recalculateLinesWithImagesCount();
}

// The viewport bookkeeping above assumes how many lines fall off the top of a full ring; when a
// small ring overflows by more, the screen would reach past the last line. Put the screen back
// inside the ring with the cursor on its own line, which rewrapping never moves between groups.
void Buffer::keepViewportInRing(const BufferLine* cursorLine, std::int64_t newRows)
{
    const std::int64_t count = lines_->count();
    // The cursor counts as moved when its row lies past the last line or now holds a different
    // line object.
    const bool cursorMoved = cursorLine && (yBase_ + y_ >= count || &(*lines_)[yBase_ + y_] != cursorLine);
    if (count == 0 || (yBase_ + newRows <= count && !cursorMoved))
        return;
    // The clamped row is both the fallback, if the line has left the ring, and the place where the
    // search for it starts.
    std::int64_t cursor = std::min(yBase_ + y_, count - 1);
    if (cursorLine) {
        if (auto found = findRow(cursor, [cursorLine](const BufferLine& line) { return &line == cursorLine; }))
            cursor = *found;
    }
    // Keeps the cursor at the same screen height where possible, and otherwise gives way to the
    // ring's bounds. With 100 lines, 24 rows, the cursor line at 90 and y_ at 10, the wish for 80
    // is capped to 76 and y_ becomes 14.
    yBase_ = std::clamp<std::int64_t>(cursor - y_, 0, std::max<std::int64_t>(count - newRows, 0));
    y_ = std::clamp<std::int64_t>(cursor - yBase_, 0, newRows - 1);
    // The scroll position is only ever lowered here, so a user looking at older lines stays where
    // they were.
    yDisp_ = std::min(yDisp_, yBase_);
}

// Every line of a group but the last counts as full, less the blank a wrapped wide character left.
std::int64_t Buffer::getWrappedLineTrimmedLength(const BufferLine& line, const BufferLine* next, std::int64_t cols)
{
    if (!next)
        return line.getTrimmedLength();
    // With 80 columns, an empty last cell followed by a line that starts with a wide character
    // gives 79. That blank is padding, and copying it would put a gap in the rejoined text.
    const bool endsInNull = !line.hasContent(cols - 1) && line.getWidth(cols - 1) == 1;
    const bool followedByWide = next->count() > 0 && next->getWidth(0) == 2;
    return endsInNull && followedByWide ? cols - 1 : cols;
}

std::int64_t Buffer::getWrappedLineTrimmedLength(CircularBufferLineList& lines, std::int64_t index, std::int64_t cols)
{
    const BufferLine* next = index + 1 < lines.count() ? &lines[index + 1] : nullptr;
    return getWrappedLineTrimmedLength(lines[index], next, cols);
}

// The vector holds exactly one group, so its last element has no next line and is measured by its
// trimmed length instead of the full width.
std::int64_t Buffer::getWrappedLineTrimmedLength(const std::vector<BufferLinePtr>& lines, std::int64_t index,
    std::int64_t cols)
{
    const BufferLine* next = index + 1 < std::int64_t(lines.size()) ? lines[std::size_t(index + 1)].get() : nullptr;
    return getWrappedLineTrimmedLength(*lines[std::size_t(index)], next, cols);
}

// getLinesToRemove moves the cells and reports which rows ended up vacant; this method then closes
// the gaps in the ring and pulls the viewport up by the same number of rows. When no row was
// vacated, the viewport needs no change.
void Buffer::reflowWider(std::int64_t oldCols, std::int64_t, std::int64_t newCols, std::int64_t newRows)
{
    const auto toRemove = getLinesToRemove(oldCols, newCols, yBase_ + y_, CharData::Null);
    if (toRemove.empty())
        return;

    // toRemove is a flat list of start and count pairs in ascending order, so one forward pass
    // with a single index is enough. The list 4, 2, 10, 1 drops rows 4, 5 and 10 and leaves
    // removed at 3.
    std::vector<BufferLinePtr> kept;
    kept.reserve(std::size_t(lines_->count()));
    std::size_t pair = 0;
    std::int64_t removed = 0;
    for (std::int64_t i = 0; i < lines_->count(); ++i) {
        if (pair < toRemove.size() && toRemove[pair] == i) {
            const std::int64_t count = toRemove[pair + 1];
            // One less than count, because the loop's own increment steps over the last removed
            // row.
            i += count - 1;
            removed += count;
            pair += 2;
            continue;
        }
        kept.push_back(lines_->lineAt(i));
    }
    for (std::size_t i = 0; i < kept.size(); ++i)
        lines_->set(std::int64_t(i), std::move(kept[i]));
    lines_->setCount(std::int64_t(kept.size()));

    // Each removed row is taken from the scrollback first. Once yBase_ is 0 the cursor moves up
    // instead, and a blank line refills the screen if the ring has become shorter than it. With
    // yBase_ at 2 and three rows removed, two steps lower yBase_ and the third moves y_.
    for (std::int64_t i = 0; i < removed; ++i) {
        if (yBase_ == 0) {
            if (y_ > 0)
                --y_;
            if (lines_->count() < newRows)
                lines_->push(std::make_shared<BufferLine>(newCols, CharData::Null, false, defaultBidiState));
        } else {
            // The display follows only when it was showing the bottom; a view scrolled back keeps
            // its position.
            if (yDisp_ == yBase_)
                --yDisp_;
            --yBase_;
        }
    }
    savedY = std::max<std::int64_t>(savedY - removed, 0);
}

// Besides building the list, this rewraps each group in place, so it must run exactly once per
// resize. At widths 4 to 6, the rows abcd, efgh, ij become abcdef and ghij, and the third row is
// reported as the pair j + 2, 1.
std::vector<std::int64_t> Buffer::getLinesToRemove(std::int64_t oldCols, std::int64_t newCols,
    std::int64_t bufferAbsoluteY, const CharData& nullChar)
{
    std::vector<std::int64_t> toRemove;
    for (std::int64_t j = 0; j < lines_->count() - 1;) {
        // A line with no wrapped line after it is a group of its own and has nothing to pull up.
        if (!(*lines_)[j + 1].isWrapped()) {
            ++j;
            continue;
        }
        std::vector<BufferLinePtr> group{lines_->lineAt(j)};
        for (std::int64_t i = j + 1; i < lines_->count() && (*lines_)[i].isWrapped(); ++i)
            group.push_back(lines_->lineAt(i));
        const std::int64_t size = std::int64_t(group.size());
        const std::int64_t end = j + size;
        // The cursor's group keeps its old wrapping, so neither its cells nor its row count change
        // under the cursor.
        if (bufferAbsoluteY >= j && bufferAbsoluteY < end) {
            j = end;
            continue;
        }

        // The first row's text stays where it is, and copying starts right behind it with the
        // second row as source.
        std::int64_t destLine = 0;
        std::int64_t destCol = getWrappedLineTrimmedLength(group, 0, oldCols);
        std::int64_t srcLine = 1;
        std::int64_t srcCol = 0;
        while (srcLine < size) {
            const std::int64_t srcLength = getWrappedLineTrimmedLength(group, srcLine, oldCols);
            const std::int64_t count = std::min(srcLength - srcCol, newCols - destCol);
            group[std::size_t(destLine)]->copyFrom(*group[std::size_t(srcLine)], srcCol, destCol, count);
            destCol += count;
            bool wrapped = false;
            if (destCol == newCols) {
                ++destLine;
                destCol = 0;
                wrapped = true;
            }
            srcCol += count;
            if (srcCol == srcLength) {
                ++srcLine;
                srcCol = 0;
            }
            // A wide character cannot begin in the last column. Its first cell is moved to the
            // start of the next row and the column it left is blanked; destCol then stands at 1,
            // where the following copy continues with the rest of the source.
            if (wrapped && destLine != 0 && group[std::size_t(destLine - 1)]->getWidth(newCols - 1) == 2) {
                auto& previous = *group[std::size_t(destLine - 1)];
                group[std::size_t(destLine)]->copyFrom(previous, newCols - 1, destCol++, 1);
                previous.set(newCols - 1, nullChar);
            }
        }
        // Cells behind the final write position are leftovers from before the move. If the text
        // filled its last row exactly, destCol is 0 and this clears a whole row, which the count
        // below can then treat as surplus.
        group[std::size_t(destLine)]->replaceCells(destCol, newCols, nullChar);

        std::int64_t surplus = 0;
        // Counts upward from the bottom and stops before row 0, so a group keeps at least its
        // first line even when it is blank.
        for (std::int64_t k = size - 1; k > 0; --k) {
            if (k > destLine || group[std::size_t(k)]->getTrimmedLength() == 0)
                ++surplus;
            else
                break;
        }
        if (surplus > 0) {
            toRemove.push_back(j + size - surplus);
            toRemove.push_back(surplus);
        }
        j = end;
    }
    return toRemove;
}

// Plans the row lengths for the narrower width without touching a cell. Rows of 10 and 5 cells
// rewrapped to 6 give 6, 6, 3; if a wide character starts at column 5 of the first row, that row
// ends early and the plan is 5, 6, 4. A group with no used cells gives an empty list.
std::vector<std::int64_t> Buffer::getNewLineLengths(const std::vector<BufferLinePtr>& wrappedLines, std::int64_t oldCols,
    std::int64_t newCols)
{
    std::vector<std::int64_t> lengths;
    std::int64_t needed = 0;
    for (std::int64_t i = 0; i < std::int64_t(wrappedLines.size()); ++i)
        needed += getWrappedLineTrimmedLength(wrappedLines, i, oldCols);

    std::int64_t srcCol = 0;
    std::int64_t srcLine = 0;
    std::int64_t placed = 0;
    while (placed < needed) {
        if (needed - placed < newCols) {
            lengths.push_back(needed - placed);
            break;
        }
        srcCol += newCols;
        const std::int64_t srcLength = getWrappedLineTrimmedLength(wrappedLines, srcLine, oldCols);
        // Strictly greater, so that a new row ending exactly at the end of a source line still has
        // its last cell looked up in that line.
        if (srcCol > srcLength) {
            srcCol -= srcLength;
            ++srcLine;
        }
        // A line of one column cannot end early: its length would be 0 and the walk would never end.
        const bool endsWithWide = newCols > 1 && srcLine < std::int64_t(wrappedLines.size()) && srcCol - 1 >= 0
            && srcCol - 1 < wrappedLines[std::size_t(srcLine)]->count()
            && wrappedLines[std::size_t(srcLine)]->getWidth(srcCol - 1) == 2;
        // Stepping back lets the wide character open the next row instead of being split.
        if (endsWithWide)
            --srcCol;
        const std::int64_t length = endsWithWide ? newCols - 1 : newCols;
        lengths.push_back(length);
        placed += length;
    }
    return lengths;
}

// Works from the bottom up and only queues the extra rows, so the indexes of the groups still to
// come stay valid. rearrange then places all queued rows in one pass.
void Buffer::reflowNarrower(std::int64_t oldCols, std::int64_t, std::int64_t newCols, std::int64_t newRows)
{
    std::vector<InsertionSet> toInsert;
    std::int64_t countToInsert = 0;
    const std::int64_t capacity = lines_->maxLength();

    for (std::int64_t j = lines_->count() - 1; j >= 0; --j) {
        {
            auto& line = (*lines_)[j];
            if (!line.isWrapped() && line.getTrimmedLength() <= newCols)
                continue;
        }
        // Gathered from the last row up, then put in order: inserting at the front is quadratic.
        std::vector<BufferLinePtr> group{lines_->lineAt(j)};
        while (group.back()->isWrapped() && j > 0)
            group.push_back(lines_->lineAt(--j));
        std::reverse(group.begin(), group.end());
        const std::int64_t size = std::int64_t(group.size());

        const std::int64_t cursorRow = yBase_ + y_;
        if (cursorRow >= j && cursorRow < j + size)
            continue;

        // Has to be read before blank rows are appended to the group, as group.back() would then
        // be one of those.
        const std::int64_t lastLineLength = group.back()->getTrimmedLength();
        const auto lengths = getNewLineLengths(group, oldCols, newCols);
        if (lengths.empty())
            continue;
        // Zero when the existing rows suffice: rows of 80 and 30 cells narrowed to 60 need 60 and
        // 50, which is still two rows.
        const std::int64_t linesToAdd = std::int64_t(lengths.size()) - size;

        // Rows pushed off the top of a full ring do not shift the viewport, so they are subtracted
        // later. With 995 lines, a capacity of 1000 and 8 rows to add, 3 fall off and the viewport
        // moves by 5.
        std::int64_t trimmed = 0;
        if (yBase_ == 0 && y_ != lines_->count() - 1)
            trimmed = std::max<std::int64_t>(0, y_ - capacity + linesToAdd);
        else
            trimmed = std::max<std::int64_t>(0, lines_->count() - capacity + linesToAdd);

        // Used lengths at the old width, taken before the backward copy overwrites any cell.
        std::vector<std::int64_t> sourceLengths(static_cast<std::size_t>(size));
        for (std::int64_t i = 0; i < size; ++i)
            sourceLengths[std::size_t(i)] = getWrappedLineTrimmedLength(group, i, oldCols);

        const BidiPresentationState bidi = group.front()->bidiState();
        if (linesToAdd > 0) {
            std::vector<BufferLinePtr> added;
            for (std::int64_t i = 0; i < linesToAdd; ++i) {
                auto line = getBlankLine(CharData::defaultAttr, true);
                line->setBidiState(bidi);
                added.push_back(line);
            }
            // The start is the old row behind the group plus everything queued below it. rearrange
            // adds the same amount to its own row before comparing, so the two offsets cancel out.
            toInsert.push_back({added, j + size + countToInsert, false});
            countToInsert += linesToAdd;
            group.insert(group.end(), added.begin(), added.end());
        }
        for (auto& line : group)
            line->setBidiState(bidi);

        // Copies from the last cell to the first, because the text moves towards later rows and a
        // forward copy would overwrite cells not yet read. For abcdef and gh narrowed to 4, gh
        // goes to the end of row 1, ef in front of it, and abcd stays in row 0.
        std::int64_t destLine = std::int64_t(lengths.size()) - 1;
        std::int64_t destCol = lengths[std::size_t(destLine)];
        if (destCol == 0 && destLine > 0) {
            --destLine;
            destCol = lengths[std::size_t(destLine)];
        }
        std::int64_t srcLine = size - 1;
        std::int64_t srcCol = lastLineLength;
        while (srcLine >= 0) {
            const std::int64_t count = std::min(srcCol, destCol);
            group[std::size_t(destLine)]->copyFrom(*group[std::size_t(srcLine)], srcCol - count, destCol - count, count);
            destCol -= count;
            if (destCol == 0 && destLine > 0) {
                --destLine;
                destCol = lengths[std::size_t(destLine)];
            }
            srcCol -= count;
            // A blank last row starts with srcCol at 0, so nothing is copied and the walk goes
            // straight on to the row above.
            if (srcCol == 0) {
                --srcLine;
                srcCol = srcLine >= 0 ? sourceLengths[std::size_t(srcLine)] : 0;
            }
            if (count == 0 && srcCol != 0 && destCol == 0)
                break; // nowhere left to copy to; cannot happen with consistent lengths
        }

        // A row cut short for a wide character gets an empty last cell, which
        // getWrappedLineTrimmedLength can recognise as padding at the next resize.
        for (std::size_t i = 0; i < group.size() && i < lengths.size(); ++i) {
            if (lengths[i] < newCols)
                group[i]->set(lengths[i], CharData::Null);
        }

        // Without scrollback the cursor moves down while the screen has room, giving up a line at
        // the bottom; after that the viewport scrolls. With scrollback, yBase_ rises only as far
        // as the last full screen of the ring's coming size.
        for (std::int64_t i = 0; i < linesToAdd - trimmed; ++i) {
            if (yBase_ == 0) {
                if (y_ < newRows - 1) {
                    ++y_;
                    if (lines_->count() >= 2)
                        popLine();
                } else {
                    ++yBase_;
                    ++yDisp_;
                }
            } else if (yBase_ < std::min(capacity, lines_->count() + countToInsert) - newRows) {
                if (yDisp_ == yBase_)
                    ++yDisp_;
                ++yBase_;
            }
        }
        savedY = std::min(savedY + linesToAdd, yBase_ + newRows - 1);
    }
    rearrange(toInsert, countToInsert);
}

// Fills the ring from the bottom up, so when capacity runs out it is the oldest lines that are
// dropped. Of five lines with one row queued at start 3 and a capacity of 5, the slots receive old
// rows 1 and 2, the new row, then old rows 3 and 4.
void Buffer::rearrange(std::vector<InsertionSet>& toInsert, std::int64_t countToInsert)
{
    if (toInsert.empty())
        return;
    const std::int64_t capacity = lines_->maxLength();
    const std::int64_t original = lines_->count();
    std::vector<BufferLinePtr> saved;
    saved.reserve(std::size_t(original));
    // Holding every line here keeps those not yet placed alive while their slots are overwritten.
    for (std::int64_t i = 0; i < original; ++i)
        saved.push_back(lines_->lineAt(i));

    lines_->setCount(std::min(capacity, original + countToInsert));
    std::int64_t savedIndex = original - 1;
    std::size_t next = 0;
    std::int64_t insertedSoFar = 0;
    for (std::int64_t i = std::min(capacity - 1, original + countToInsert - 1); i >= 0; --i) {
        if (next < toInsert.size() && toInsert[next].start > savedIndex + insertedSoFar) {
            const auto& set = toInsert[next];
            for (std::int64_t k = std::int64_t(set.lines.size()) - 1; k >= 0 && i >= 0; --k)
                lines_->set(i--, set.lines[std::size_t(k)]);
            // Undoes the last decrement of the inner loop, since the outer loop decrements once
            // more.
            ++i;
            insertedSoFar += std::int64_t(set.lines.size());
            ++next;
        } else if (savedIndex >= 0) {
            lines_->set(i, saved[std::size_t(savedIndex--)]);
        }
    }
}

} // namespace tervex
