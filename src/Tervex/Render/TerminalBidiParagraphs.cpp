#include <Tervex/Render/BidiParagraphCaches.h>
#include <Tervex/Render/BidiTypesetter.h>
#include <Tervex/Render/TerminalBidi.h>

#include <Tervex/Screen/Buffer.h>
#include <Tervex/Terminal/Terminal.h>

#include <unicode/uchar.h>

#include <algorithm>
#include <bit>

namespace tervex {

namespace {

// Fills one row's layout left to right, keeping both column maps in step with the cells.
class RowLayoutBuilder {
public:
    RowLayoutBuilder(std::int64_t cols, std::size_t reserve)
        : cols_(cols)
    {
        layout_.visualCells.reserve(reserve);
        layout_.logicalToVisualCol.assign(std::size_t(cols), 0);
        layout_.visualToLogicalCol.assign(std::size_t(cols), 0);
    }

    // A wide cell keeps its columns in left-to-right order; each maps back to its first column.
    void append(std::int64_t logicalCol, std::int64_t width, std::optional<std::u32string> display)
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

    // The columns past a right-to-left row's content lie on the visual left.
    void appendBlanksDescending(std::int64_t contentEnd)
    {
        for (std::int64_t col = cols_ - 1; col >= contentEnd; --col)
            append(col, 1, std::nullopt);
    }

    void appendBlanksAscending(std::int64_t contentEnd)
    {
        for (std::int64_t col = contentEnd; col < cols_; ++col)
            append(col, 1, std::nullopt);
    }

    std::shared_ptr<const BidiRowLayout> finish(BidiDirection base, std::int64_t revision)
    {
        layout_.baseDirection = base;
        layout_.paragraphRevision = revision;
        return std::make_shared<const BidiRowLayout>(std::move(layout_));
    }

private:
    std::int64_t cols_;
    std::int64_t counter_ = 0;
    BidiRowLayout layout_;
};

// The rows of a paragraph as the ring's shared slots, read once per request.
std::vector<const BufferLinePtr*> paragraphLines(TerminalBidi::RowRange bounds, Buffer& buffer)
{
    std::vector<const BufferLinePtr*> lines;
    lines.reserve(std::size_t(bounds.count()));
    for (std::int64_t row = bounds.lowerBound; row <= bounds.upperBound; ++row)
        lines.push_back(&buffer.lines().lineAt(row));
    return lines;
}

std::int64_t revisionOf(const std::vector<const BufferLinePtr*>& lines)
{
    std::uint64_t h = hashStep(0, lines.size());
    for (const BufferLinePtr* line : lines) {
        h = hashStep(h, std::uint64_t(reinterpret_cast<std::uintptr_t>(line->get())));
        h = hashStep(h, (*line)->generation());
        h = hashStep(h, (*line)->isWrapped());
    }
    return std::bit_cast<std::int64_t>(hashFinish(h));
}

void storeIdentity(const ParagraphKey& key, const std::vector<const BufferLinePtr*>& lines,
    std::shared_ptr<const TerminalBidi::ParagraphResult> result)
{
    auto entry = std::make_shared<ParagraphEntry>();
    entry->result = std::move(result);
    entry->rows.reserve(lines.size());
    for (const BufferLinePtr* line : lines)
        entry->rows.emplace_back(*line);
    BidiParagraphCaches::shared().storeParagraph(key, std::move(entry));
}

ParagraphContentKey contentKey(const std::vector<TerminalBidi::Cell>& cells, std::int64_t firstRow,
    std::int64_t rowCount, std::int64_t cols, TerminalBidi::FontIdentity font, BidiPresentationState state)
{
    std::uint64_t h = hashStep(0, cells.size());
    for (const TerminalBidi::Cell& cell : cells) {
        h = hashStep(h, std::uint64_t(cell.row - firstRow));
        h = hashStep(h, std::uint64_t(cell.logicalCol));
        h = hashStep(h, std::uint64_t(cell.width));
        for (const char32_t scalar : cell.text)
            h = hashStep(h, scalar);
    }
    return {hashFinish(h), rowCount, cols, font, state};
}

std::shared_ptr<const TerminalBidi::ParagraphResult> rebase(const CachedParagraph& cached,
    TerminalBidi::RowRange bounds, std::int64_t revision)
{
    auto result = std::make_shared<TerminalBidi::ParagraphResult>();
    result->firstRow = bounds.lowerBound;
    result->baseDirection = cached.baseDirection;
    result->rowsByOffset.reserve(cached.rowsByOffset.size());
    for (const auto& layout : cached.rowsByOffset) {
        if (!layout) {
            result->rowsByOffset.push_back(nullptr);
            continue;
        }
        auto moved = std::make_shared<BidiRowLayout>(*layout);
        moved->paragraphRevision = revision;
        result->rowsByOffset.push_back(std::move(moved));
    }
    return result;
}

// The cells of one row within the paragraph's cell sequence, and the row's used columns.
struct RowCells {
    std::size_t start = 0;
    std::size_t end = 0;
    std::int64_t usedColumns = 0;
};

std::shared_ptr<const TerminalBidi::ParagraphResult> buildParagraph(TerminalBidi::RowRange bounds,
    const std::vector<TerminalBidi::Cell>& cells, const std::vector<RowCells>& rows, std::int64_t cols,
    BidiPresentationState state, bool hasPotentialRTL, std::int64_t revision)
{
    auto result = std::make_shared<TerminalBidi::ParagraphResult>();
    result->firstRow = bounds.lowerBound;
    const BidiDirection base = state.autodetectDirection
        ? TerminalBidi::detectedBaseDirection(cells, state.fallbackDirection)
        : state.fallbackDirection;
    result->baseDirection = base;
    if (!hasPotentialRTL && base == BidiDirection::leftToRight)
        return result;

    const auto typesetter = TerminalBidi::makeTypesetter(cells, base);
    auto shaped = TerminalBidi::shapeArabic(cells);

    std::vector<std::optional<TerminalBidi::VisualOrder>> orders(rows.size());
    for (std::size_t offset = 0; offset < rows.size(); ++offset) {
        const RowCells& row = rows[offset];
        if (row.start == row.end) {
            orders[offset] = TerminalBidi::VisualOrder{};
            continue;
        }
        if (!typesetter)
            continue;
        orders[offset] = TerminalBidi::computeVisualOrder(std::int64_t(row.start), std::int64_t(row.end), *typesetter, base);
        if (!orders[offset])
            continue;
        // Left-to-right cells and shaped Arabic letters keep their own glyphs.
        const std::vector<bool>& rtl = orders[offset]->rtl;
        for (std::size_t i = 0; i < rtl.size(); ++i) {
            auto& display = shaped[row.start + i];
            if (rtl[i] && !display)
                display = TerminalBidi::mirroredGlyph(cells[row.start + i].text, state.boxMirroring);
        }
    }

    result->rowsByOffset.resize(rows.size());
    for (std::size_t offset = 0; offset < rows.size(); ++offset) {
        if (!orders[offset])
            continue;
        const RowCells& row = rows[offset];
        const std::int64_t contentEnd = std::min(cols, row.usedColumns);
        const std::size_t blanks = std::size_t(std::max<std::int64_t>(0, cols - contentEnd));
        RowLayoutBuilder builder(cols, row.end - row.start + blanks);
        if (base == BidiDirection::rightToLeft)
            builder.appendBlanksDescending(contentEnd);
        for (const std::int64_t p : orders[offset]->order) {
            const std::size_t index = row.start + std::size_t(p);
            builder.append(cells[index].logicalCol, cells[index].width, shaped[index]);
        }
        if (base == BidiDirection::leftToRight)
            builder.appendBlanksAscending(contentEnd);
        result->rowsByOffset[offset] = builder.finish(base, revision);
    }
    return result;
}

std::vector<TerminalBidi::Cell> relativeCells(std::vector<TerminalBidi::Cell> cells, std::int64_t firstRow)
{
    for (TerminalBidi::Cell& cell : cells)
        cell.row -= firstRow;
    return cells;
}

} // namespace

std::shared_ptr<const BidiRowLayout> TerminalBidi::ParagraphResult::layout(std::int64_t row) const
{
    const std::int64_t offset = row - firstRow;
    if (offset < 0 || offset >= std::int64_t(rowsByOffset.size()))
        return nullptr;
    return rowsByOffset[std::size_t(offset)];
}

std::optional<TerminalBidi::RowRange> TerminalBidi::paragraphBounds(std::int64_t row, Buffer& buffer,
    std::int64_t maximumRows)
{
    CircularBufferLineList& lines = buffer.lines();
    if (row < 0 || row >= lines.count())
        return std::nullopt;
    const std::int64_t limit = std::max<std::int64_t>(1, maximumRows);
    std::int64_t count = 1;
    std::int64_t first = row;
    // Row 0 continues nothing, whatever its wrap flag says.
    while (first > 0 && lines[first].isWrapped()) {
        if (count >= limit)
            return std::nullopt;
        --first;
        ++count;
    }
    std::int64_t last = row;
    while (last + 1 < lines.count() && lines[last + 1].isWrapped()) {
        if (count >= limit)
            return std::nullopt;
        ++last;
        ++count;
    }
    return RowRange{first, last};
}

std::int64_t TerminalBidi::paragraphRevision(RowRange bounds, Buffer& buffer)
{
    return revisionOf(paragraphLines(bounds, buffer));
}

BidiDirection TerminalBidi::detectedBaseDirection(const std::vector<Cell>& cells, BidiDirection fallback)
{
    for (const Cell& cell : cells) {
        for (const char32_t scalar : cell.text) {
            if (scalar == 0x200F)
                return BidiDirection::rightToLeft;
            if (scalar == 0x200E)
                return BidiDirection::leftToRight;
            if (u_hasBinaryProperty(UChar32(scalar), UCHAR_ALPHABETIC))
                return isRTLTrigger(scalar) ? BidiDirection::rightToLeft : BidiDirection::leftToRight;
        }
    }
    return fallback;
}

std::shared_ptr<const TerminalBidi::ParagraphResult> TerminalBidi::paragraphResult(std::int64_t row, Buffer& buffer,
    std::int64_t cols, const Terminal& terminal, FontIdentity font)
{
    CircularBufferLineList& lines = buffer.lines();
    if (row < 0 || row >= lines.count() || lines[row].bidiState().supportMode != BidiSupportMode::implicit)
        return nullptr;
    cols = std::max<std::int64_t>(0, cols);
    const auto bounds = paragraphBounds(row, buffer, std::max<std::int64_t>(1, terminal.options.maximumBidiParagraphRows));
    if (!bounds)
        return nullptr;

    const BidiPresentationState state = lines[bounds->lowerBound].bidiState();
    const auto rowLines = paragraphLines(*bounds, buffer);
    const std::int64_t revision = revisionOf(rowLines);
    const ParagraphKey key{&buffer, bounds->lowerBound, bounds->upperBound, revision, cols, font, state};
    BidiParagraphCaches& caches = BidiParagraphCaches::shared();
    if (auto hit = caches.findParagraph(key, rowLines))
        return hit;

    const bool hasPotentialRTL = std::any_of(rowLines.begin(), rowLines.end(),
        [&](const BufferLinePtr* line) { return mayNeedBidi(**line, cols, terminal); });
    if (!hasPotentialRTL && state.fallbackDirection == BidiDirection::leftToRight) {
        auto result = std::make_shared<ParagraphResult>();
        result->firstRow = bounds->lowerBound;
        storeIdentity(key, rowLines, result);
        return result;
    }

    // Room for every cell up front: each row holds at most its trimmed length of cells.
    std::size_t capacity = 0;
    for (const BufferLinePtr* line : rowLines)
        capacity += std::size_t(std::min({cols, (*line)->count(), (*line)->getTrimmedLength()}));
    std::vector<Cell> cells;
    cells.reserve(capacity);
    std::vector<RowCells> rows(rowLines.size());
    for (std::size_t offset = 0; offset < rowLines.size(); ++offset) {
        rows[offset].start = cells.size();
        rows[offset].usedColumns
            = appendCells(**rowLines[offset], bounds->lowerBound + std::int64_t(offset), cols, terminal, cells);
        rows[offset].end = cells.size();
    }

    const auto ckey = contentKey(cells, bounds->lowerBound, bounds->count(), cols, font, state);
    if (const auto cached = caches.findContent(ckey, cells, bounds->lowerBound)) {
        auto result = rebase(*cached, *bounds, revision);
        storeIdentity(key, rowLines, result);
        return result;
    }

    auto result = buildParagraph(*bounds, cells, rows, cols, state, hasPotentialRTL, revision);
    auto entry = std::make_shared<CachedParagraph>();
    entry->rowsByOffset = result->rowsByOffset;
    entry->baseDirection = result->baseDirection;
    entry->cells = relativeCells(std::move(cells), bounds->lowerBound);
    caches.storeContent(ckey, std::move(entry));
    storeIdentity(key, rowLines, result);
    return result;
}

std::shared_ptr<const BidiRowLayout> TerminalBidi::explicitRightToLeftLayout(std::int64_t row, Buffer& buffer,
    std::int64_t cols, const Terminal& terminal)
{
    CircularBufferLineList& lines = buffer.lines();
    if (row < 0 || row >= lines.count())
        return nullptr;
    cols = std::max<std::int64_t>(0, cols);
    const BufferLine& line = lines[row];
    const BidiPresentationState state = line.bidiState();
    std::vector<Cell> cells;
    cells.reserve(std::size_t(std::min(cols, line.count())));
    const std::int64_t contentEnd = std::min(cols, appendCells(line, row, cols, terminal, cells));

    RowLayoutBuilder builder(cols, std::size_t(cols));
    builder.appendBlanksDescending(contentEnd);
    for (auto cell = cells.rbegin(); cell != cells.rend(); ++cell)
        builder.append(cell->logicalCol, cell->width, mirroredGlyph(cell->text, state.boxMirroring));
    return builder.finish(BidiDirection::rightToLeft, std::bit_cast<std::int64_t>(line.generation()));
}

} // namespace tervex
