/*
 * Turns a paragraph's gathered rows into one visual layout per row. The constructor joins the
 * rows' probe strings into one text for the typesetter, so that levels are resolved over the whole
 * paragraph, and remembers which range each row covers. `layoutRow` then takes a row's levels,
 * reuses the layout the row kept if it came from the same source, and otherwise gets the visual
 * order and has `build` feed the cells to `RowLayoutBuilder` from left to right. Calls into the
 * typesetter are serialised by a lock.
 */
#include <Tervex/Render/BidiGatheredRow.h>
#include <Tervex/Render/BidiParagraphCaches.h>
#include <Tervex/Render/BidiParagraphLayouter.h>
#include <Tervex/Render/BidiTypesetter.h>

#include <algorithm>

namespace tervex {

RowLayoutBuilder::RowLayoutBuilder(std::int64_t cols, std::size_t reserve)
    : cols_(cols)
{
    layout_.visualCells.reserve(reserve);
    // Columns that no cell covers keep 0 in both maps.
    layout_.logicalToVisualCol.assign(std::size_t(cols), 0);
    layout_.visualToLogicalCol.assign(std::size_t(cols), 0);
}

// Cells must arrive in visual order, since `counter_` is the next free visual column. A cell at
// logical column 3 with width 2, appended when `counter_` is 6, maps logical 3 and 4 to visual 6
// and 7, while visual 6 and 7 both map back to 3, the cell's first column.
void RowLayoutBuilder::append(std::int64_t logicalCol, std::int64_t width, std::optional<std::u32string> display)
{
    layout_.visualCells.push_back({logicalCol, width, std::move(display)});
    for (std::int64_t k = 0; k < width; ++k) {
        const std::int64_t logical = logicalCol + k;
        const std::int64_t visual = counter_ + k;
        // Both bounds are checked for every column, so a wide cell reaching past the edge writes
        // only the part that fits.
        if (logical >= 0 && logical < cols_)
            layout_.logicalToVisualCol[std::size_t(logical)] = visual;
        if (visual >= 0 && visual < cols_)
            layout_.visualToLogicalCol[std::size_t(visual)] = logicalCol;
    }
    counter_ += width;
}

// With 10 columns and content ending at 7, logical columns 9, 8 and 7 take the next three visual
// columns, which puts the unused end of a right-to-left row on the left.
void RowLayoutBuilder::appendBlanksDescending(std::int64_t contentEnd)
{
    for (std::int64_t col = cols_ - 1; col >= contentEnd; --col)
        append(col, 1, std::nullopt);
}

void RowLayoutBuilder::appendBlanksAscending(std::int64_t contentEnd)
{
    for (std::int64_t col = contentEnd; col < cols_; ++col)
        append(col, 1, std::nullopt);
}

// Moves the layout out, so a builder can be finished only once.
std::shared_ptr<const BidiRowLayout> RowLayoutBuilder::finish(BidiDirection base, std::int64_t revision)
{
    layout_.baseDirection = base;
    layout_.paragraphRevision = revision;
    return std::make_shared<const BidiRowLayout>(std::move(layout_));
}

namespace {

// The paragraph's probe string, row after row, and where each row lies in it.
std::u16string joinedProbe(const BidiParagraphLayouter::Rows& rows, std::vector<BidiParagraphRow>& ranges)
{
    std::size_t length = 0;
    for (const auto& row : rows)
        length += row->probe.size();
    std::u16string probe;
    probe.reserve(length);
    ranges.reserve(rows.size());
    for (const auto& row : rows) {
        // Ranges are half open, with one probe unit per cell. Rows of 3, 0 and 2 cells give 0 to
        // 3, 3 to 3 and 3 to 5.
        ranges.push_back({probe.size(), probe.size() + row->probe.size()});
        probe += row->probe;
    }
    return probe;
}

} // namespace

BidiParagraphLayouter::BidiParagraphLayouter(const Rows& rows, ShapedRows shaped, std::int64_t cols,
    BidiDirection base, bool boxMirroring)
    : shaped_(std::move(shaped))
    , cols_(cols)
    , base_(base)
    , boxMirroring_(boxMirroring)
{
    // `joinedProbe` also fills `rows_`, which `countHeldBytes` reads, so the size has to be
    // counted afterwards.
    typesetter_ = BidiTypesetter::make(joinedProbe(rows, rows_), base);
    heldBytes_ = countHeldBytes();
}

BidiParagraphLayouter::~BidiParagraphLayouter() = default;

std::optional<TerminalBidi::VisualOrder> BidiParagraphLayouter::visualOrder(const BidiParagraphRow& row) const
{
    // An empty row has a valid, empty order and becomes a row of blanks. No value means there is
    // no typesetter, and then `layoutRow` gives null.
    if (row.start == row.end)
        return TerminalBidi::VisualOrder{};
    if (!typesetter_)
        return std::nullopt;
    std::lock_guard lock(typesetterLock_);
    return TerminalBidi::computeVisualOrder(std::int64_t(row.start), std::int64_t(row.end), *typesetter_, base_);
}

std::vector<std::uint8_t> BidiParagraphLayouter::levels(const BidiParagraphRow& row) const
{
    if (row.start == row.end || !typesetter_)
        return {};
    std::lock_guard lock(typesetterLock_);
    return typesetter_->levels(std::int64_t(row.start), std::int64_t(row.end));
}

std::shared_ptr<const BidiRowLayout> BidiParagraphLayouter::layoutRow(const Rows& rows, std::size_t offset,
    std::int64_t revision) const
{
    // The rows passed in must be those the layouter was built from, or equal ones; only their
    // number is checked here.
    if (offset >= rows_.size() || rows.size() != rows_.size())
        return nullptr;
    const BidiGatheredRow& row = *rows[offset];
    const BidiParagraphRow& range = rows_[offset];
    BidiRowLayoutSource source{levels(range), base_, boxMirroring_, cols_,
        offset < shaped_.size() ? shaped_[offset] : nullptr};
    // A row's order follows from its own cells and their levels, so a row whose levels stayed as
    // they were keeps its layout.
    if (const auto made = row.layoutMadeFrom(source)) {
        // The kept layout is shared and must not change, so the new revision goes into a copy. The
        // revision is not part of the source, which lets a row keep its layout across revisions.
        auto layout = std::make_shared<BidiRowLayout>(*made);
        layout->paragraphRevision = revision;
        return layout;
    }
    const auto order = visualOrder(range);
    if (!order)
        return nullptr;
    // `source.shaped` is read here, before `source` is moved into the row on the next line.
    auto layout = build(row, source.shaped.get(), *order, revision);
    row.keepLayout(std::move(source), layout);
    return layout;
}

std::shared_ptr<const BidiRowLayout> BidiParagraphLayouter::build(const BidiGatheredRow& row,
    const BidiShapedRow* shaped, const TerminalBidi::VisualOrder& order, std::int64_t revision) const
{
    // `usedColumns` may exceed the width; the clamp then leaves no blanks to append.
    const std::int64_t contentEnd = std::min(cols_, row.usedColumns);
    const std::size_t blanks = std::size_t(std::max<std::int64_t>(0, cols_ - contentEnd));
    RowLayoutBuilder builder(cols_, row.cells.size() + blanks);
    if (base_ == BidiDirection::rightToLeft)
        builder.appendBlanksDescending(contentEnd);
    // `order` lists cell indices within the row from left to right, while `rtl` and `forms` are
    // indexed by the cell's logical position, not by its place in that list.
    for (const std::int64_t p : order.order) {
        const TerminalBidi::Cell& cell = row.cells[std::size_t(p)];
        // Left-to-right cells and shaped Arabic letters keep their own glyphs.
        std::optional<std::u32string> display = shaped ? shaped->forms[std::size_t(p)] : std::nullopt;
        if (!display && order.rtl[std::size_t(p)])
            display = TerminalBidi::mirroredGlyph(cell.text, boxMirroring_);
        builder.append(cell.logicalCol, cell.width, std::move(display));
    }
    if (base_ == BidiDirection::leftToRight)
        builder.appendBlanksAscending(contentEnd);
    // Only real builds are counted; a layout reused by `layoutRow` does not pass through here.
    BidiParagraphCaches::shared().noteRowLayoutBuilt();
    return builder.finish(base_, revision);
}

// Runs once, in the constructor, before any row is laid out, so it reserves room for one
// full-width layout per row instead of measuring them. The end of the last range is the
// paragraph's cell count: 1000 cells add 8000 bytes for the typesetter.
std::size_t BidiParagraphLayouter::countHeldBytes() const
{
    std::size_t bytes = sizeof(BidiParagraphLayouter) + rows_.capacity() * sizeof(BidiParagraphRow)
        + shaped_.capacity() * sizeof(shaped_.front());
    // Forms shared with other paragraphs count in each of them.
    for (const auto& shaped : shaped_)
        bytes += shaped ? shaped->heldBytes : 0;
    // The typesetter's text and ICU's levels, properties and runs: a few bytes per cell.
    bytes += (rows_.empty() ? 0 : rows_.back().end) * 8;
    const std::size_t rowLayoutBytes = sizeof(BidiRowLayout) + 2 * sizeof(std::shared_ptr<const BidiRowLayout>)
        + std::size_t(cols_) * (sizeof(BidiCell) + 2 * sizeof(std::int64_t));
    return bytes + rows_.size() * rowLayoutBytes;
}

} // namespace tervex
