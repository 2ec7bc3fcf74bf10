#include <Tervex/Render/BidiParagraphCaches.h>
#include <Tervex/Render/BidiParagraphLayouter.h>
#include <Tervex/Render/BidiTypesetter.h>

#include <algorithm>

namespace tervex {

RowLayoutBuilder::RowLayoutBuilder(std::int64_t cols, std::size_t reserve)
    : cols_(cols)
{
    layout_.visualCells.reserve(reserve);
    layout_.logicalToVisualCol.assign(std::size_t(cols), 0);
    layout_.visualToLogicalCol.assign(std::size_t(cols), 0);
}

void RowLayoutBuilder::append(std::int64_t logicalCol, std::int64_t width, std::optional<std::u32string> display)
{
    layout_.visualCells.push_back({logicalCol, width, std::move(display)});
    for (std::int64_t k = 0; k < width; ++k) {
        const std::int64_t logical = logicalCol + k;
        const std::int64_t visual = counter_ + k;
        if (logical >= 0 && logical < cols_)
            layout_.logicalToVisualCol[std::size_t(logical)] = visual;
        if (visual >= 0 && visual < cols_)
            layout_.visualToLogicalCol[std::size_t(visual)] = logicalCol;
    }
    counter_ += width;
}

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

std::shared_ptr<const BidiRowLayout> RowLayoutBuilder::finish(BidiDirection base, std::int64_t revision)
{
    layout_.baseDirection = base;
    layout_.paragraphRevision = revision;
    return std::make_shared<const BidiRowLayout>(std::move(layout_));
}

BidiParagraphLayouter::BidiParagraphLayouter(const std::vector<TerminalBidi::Cell>& cells,
    std::vector<BidiParagraphRow> rows, std::int64_t cols, BidiDirection base, bool boxMirroring)
    : rows_(std::move(rows))
    , shaped_(TerminalBidi::shapeArabic(cells))
    , typesetter_(TerminalBidi::makeTypesetter(cells, base))
    , cols_(cols)
    , base_(base)
    , boxMirroring_(boxMirroring)
    , heldBytes_(countHeldBytes())
{
}

BidiParagraphLayouter::~BidiParagraphLayouter() = default;

std::optional<TerminalBidi::VisualOrder> BidiParagraphLayouter::visualOrder(const BidiParagraphRow& row) const
{
    if (row.start == row.end)
        return TerminalBidi::VisualOrder{};
    if (!typesetter_)
        return std::nullopt;
    std::lock_guard lock(typesetterLock_);
    return TerminalBidi::computeVisualOrder(std::int64_t(row.start), std::int64_t(row.end), *typesetter_, base_);
}

std::shared_ptr<const BidiRowLayout> BidiParagraphLayouter::layoutRow(const std::vector<TerminalBidi::Cell>& cells,
    std::size_t offset, std::int64_t revision) const
{
    if (offset >= rows_.size() || shaped_.size() != cells.size())
        return nullptr;
    const BidiParagraphRow& row = rows_[offset];
    const auto order = visualOrder(row);
    if (!order)
        return nullptr;
    const std::int64_t contentEnd = std::min(cols_, row.usedColumns);
    const std::size_t blanks = std::size_t(std::max<std::int64_t>(0, cols_ - contentEnd));
    RowLayoutBuilder builder(cols_, row.end - row.start + blanks);
    if (base_ == BidiDirection::rightToLeft)
        builder.appendBlanksDescending(contentEnd);
    for (const std::int64_t p : order->order) {
        const std::size_t index = row.start + std::size_t(p);
        const TerminalBidi::Cell& cell = cells[index];
        // Left-to-right cells and shaped Arabic letters keep their own glyphs.
        std::optional<std::u32string> display = shaped_[index];
        if (!display && order->rtl[std::size_t(p)])
            display = TerminalBidi::mirroredGlyph(cell.text, boxMirroring_);
        builder.append(cell.logicalCol, cell.width, std::move(display));
    }
    if (base_ == BidiDirection::leftToRight)
        builder.appendBlanksAscending(contentEnd);
    BidiParagraphCaches::shared().noteRowLayoutBuilt();
    return builder.finish(base_, revision);
}

std::size_t BidiParagraphLayouter::countHeldBytes() const
{
    std::size_t bytes = sizeof(BidiParagraphLayouter) + rows_.capacity() * sizeof(BidiParagraphRow)
        + shaped_.capacity() * sizeof(shaped_.front());
    // Short texts live inside the string object itself.
    for (const auto& display : shaped_) {
        if (display && display->capacity() > std::u32string().capacity())
            bytes += (display->capacity() + 1) * sizeof(char32_t);
    }
    // The typesetter's text and ICU's levels, properties and runs: a few bytes per cell.
    bytes += shaped_.size() * 8;
    const std::size_t rowLayoutBytes = sizeof(BidiRowLayout) + 2 * sizeof(std::shared_ptr<const BidiRowLayout>)
        + std::size_t(cols_) * (sizeof(BidiCell) + 2 * sizeof(std::int64_t));
    return bytes + rows_.size() * rowLayoutBytes;
}

} // namespace tervex
