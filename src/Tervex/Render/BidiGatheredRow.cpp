/*
 * Turns a buffer line into an immutable record of its cells plus what paragraph layout needs of
 * them: a hash, the probe string, the strong direction, the joining types at both ends and a size
 * estimate. `gather` reads the line and hands its cells to `make`, which derives the rest. Once a
 * paragraph's rows are known, `joiningContexts` works out what each row meets across its edges,
 * and `BidiShapedRow::shape` uses that to pick Arabic forms. Only the layout slot of a gathered
 * row changes after it is made, and a mutex guards it.
 */
#include <Tervex/Render/BidiGatheredRow.h>
#include <Tervex/Render/BidiParagraphCaches.h>

#include <Tervex/Screen/BufferLine.h>

#include <algorithm>

namespace tervex {

namespace {

constexpr char32_t lam = 0x0644;

// An empty cell counts as a space. Scalars after the first, such as combining marks, have no say
// in joining.
std::uint32_t baseScalar(const TerminalBidi::Cell& cell)
{
    return cell.text.empty() ? 0x20 : std::uint32_t(cell.text.front());
}

std::uint64_t hashCells(const std::vector<TerminalBidi::Cell>& cells)
{
    // Text lengths are not hashed, so different cells can give the same value. A match is
    // therefore only a hint until `sameCells` confirms it.
    std::uint64_t h = hashStep(0, cells.size());
    for (const TerminalBidi::Cell& cell : cells) {
        h = hashStep(h, std::uint64_t(cell.logicalCol));
        h = hashStep(h, std::uint64_t(cell.width));
        for (const char32_t scalar : cell.text)
            h = hashStep(h, scalar);
    }
    return hashFinish(h);
}

std::size_t textBytes(const std::u32string& text)
{
    // Short texts live inside the string object itself.
    return text.capacity() > std::u32string().capacity() ? (text.capacity() + 1) * sizeof(char32_t) : 0;
}

// The joining type of the first cell in [first, last) that is not transparent.
template <typename Iterator>
std::optional<TerminalBidi::Joining> outermostJoining(Iterator first, Iterator last)
{
    // Given reverse iterators, the same loop finds the last deciding cell instead of the first.
    for (; first != last; ++first) {
        if (const auto type = TerminalBidi::joining(baseScalar(*first)); type != TerminalBidi::Joining::transparent)
            return type;
    }
    return std::nullopt;
}

} // namespace

std::shared_ptr<const BidiGatheredRow> BidiGatheredRow::gather(const BufferLine& line, std::int64_t cols,
    const Terminal& terminal)
{
    std::vector<TerminalBidi::Cell> cells;
    // The clamp to zero matters because a negative count cast to `std::size_t` would ask for an
    // enormous reservation.
    cells.reserve(std::size_t(std::max<std::int64_t>(0, std::min({cols, line.count(), line.getTrimmedLength()}))));
    const std::int64_t used = TerminalBidi::appendCells(line, 0, cols, terminal, cells);
    BidiParagraphCaches::shared().noteRowGathered(cells.size());
    return make(std::move(cells), used, TerminalBidi::mayNeedBidi(line, cols, terminal), cols);
}

std::shared_ptr<const BidiGatheredRow> BidiGatheredRow::make(std::vector<TerminalBidi::Cell> cells,
    std::int64_t usedColumns, bool mayNeedBidi, std::int64_t cols)
{
    auto row = std::make_shared<BidiGatheredRow>();
    row->usedColumns = usedColumns;
    row->mayNeedBidi = mayNeedBidi;
    // Everything derived from `cells` has to be computed before the vector is moved into the row
    // at the end.
    row->contentHash = hashCells(cells);
    row->strongDirection = TerminalBidi::firstStrongDirection(cells);
    row->firstJoining = outermostJoining(cells.begin(), cells.end());
    row->lastJoining = outermostJoining(cells.rbegin(), cells.rend());
    row->probe.reserve(cells.size());
    std::size_t bytes = sizeof(BidiGatheredRow) + cells.capacity() * sizeof(TerminalBidi::Cell);
    for (const TerminalBidi::Cell& cell : cells) {
        row->probe.push_back(TerminalBidi::probeScalar(cell.text));
        row->mayTakeContextualForms = row->mayTakeContextualForms
            || TerminalBidi::mayTakeContextualForm(baseScalar(cell));
        bytes += textBytes(cell.text);
    }
    // Room for a layout that does not exist yet: one level byte per cell, and for each column one
    // `BidiCell` and an entry in both column maps.
    const std::size_t layoutBytes = sizeof(BidiRowLayout) + cells.size()
        + std::size_t(std::max<std::int64_t>(0, cols)) * (sizeof(BidiCell) + 2 * sizeof(std::int64_t));
    // Fixed here for the row's lifetime. `keepLayout` adds a layout later without telling the
    // cache, and the cache must subtract the same number it once added.
    row->heldBytes = bytes + (row->probe.capacity() + 1) * sizeof(char16_t) + layoutBytes;
    row->cells = std::move(cells);
    return row;
}

// One pass forwards fills what lies before each row, one backwards what lies after it. Take three
// rows: the first ends in lam, the second has no cells, the third starts with alef. `previous`
// stays on the lam across the empty row, so the third gets `afterLam`; going back, `next` stays on
// the alef, so the first gets its text as `next`.
std::vector<TerminalBidi::JoiningContext> BidiGatheredRow::joiningContexts(
    const std::vector<std::shared_ptr<const BidiGatheredRow>>& rows)
{
    std::vector<TerminalBidi::JoiningContext> contexts(rows.size());
    // Rows without cells and rows of transparent cells let what lies beyond them through.
    TerminalBidi::Joining joining = TerminalBidi::Joining::none;
    const TerminalBidi::Cell* previous = nullptr;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The context is written before `joining` and `previous` take in row i, so a row never
        // sees its own cells as its neighbour.
        contexts[i].before = joining;
        contexts[i].afterLam = previous && baseScalar(*previous) == lam;
        joining = rows[i]->lastJoining.value_or(joining);
        if (!rows[i]->cells.empty())
            previous = &rows[i]->cells.back();
    }
    joining = TerminalBidi::Joining::none;
    const TerminalBidi::Cell* next = nullptr;
    // The decrement sits in the condition because an unsigned index could never fall below zero to
    // end the loop.
    for (std::size_t i = rows.size(); i-- > 0;) {
        const auto& cells = rows[i]->cells;
        contexts[i].after = joining;
        // Only a lam at the row's end reads the cell after it.
        if (next && !cells.empty() && baseScalar(cells.back()) == lam)
            contexts[i].next = next->text;
        joining = rows[i]->firstJoining.value_or(joining);
        if (!cells.empty())
            next = &cells.front();
    }
    return contexts;
}

bool BidiGatheredRow::sameCells(const BidiGatheredRow& other) const
{
    if (cells.size() != other.cells.size())
        return false;
    return std::equal(cells.begin(), cells.end(), other.cells.begin(), [](const auto& a, const auto& b) {
        return a.logicalCol == b.logicalCol && a.width == b.width && a.text == b.text;
    });
}

std::shared_ptr<const BidiRowLayout> BidiGatheredRow::layoutMadeFrom(const BidiRowLayoutSource& source) const
{
    // One gathered row serves several paragraphs, so lookups and stores may come from different
    // threads. `shaped` compares by pointer: equal forms in another object count as a different
    // source.
    std::lock_guard lock(layoutLock_);
    return layout_ && layoutSource_ == source ? layout_ : nullptr;
}

void BidiGatheredRow::keepLayout(BidiRowLayoutSource source, std::shared_ptr<const BidiRowLayout> layout) const
{
    // There is a single slot, so a new layout replaces the last one; whoever still holds the old
    // layout keeps it alive. Source and layout change under one lock, so they always belong
    // together.
    std::lock_guard lock(layoutLock_);
    layoutSource_ = std::move(source);
    layout_ = std::move(layout);
}

std::shared_ptr<const BidiShapedRow> BidiShapedRow::shape(const BidiGatheredRow& row,
    TerminalBidi::JoiningContext context)
{
    auto shaped = std::make_shared<BidiShapedRow>();
    // Shaping must come before the next line moves `context` away.
    shaped->forms = TerminalBidi::shapeArabic(std::span<const TerminalBidi::Cell>(row.cells), context);
    shaped->context = std::move(context);
    // `sizeof` does not evaluate its operand, so `front()` is fine here even when there are no
    // forms.
    std::size_t bytes = sizeof(BidiShapedRow) + shaped->forms.capacity() * sizeof(shaped->forms.front())
        + (shaped->context.next ? textBytes(*shaped->context.next) : 0);
    for (const auto& form : shaped->forms)
        bytes += form ? textBytes(*form) : 0;
    shaped->heldBytes = bytes;
    BidiParagraphCaches::shared().noteCellsShaped(row.cells.size());
    return shaped;
}

} // namespace tervex
