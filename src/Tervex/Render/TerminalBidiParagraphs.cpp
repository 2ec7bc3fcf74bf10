/*
 * Resolves runs of soft-wrapped rows as paragraphs and caches the outcome in stages. A request
 * hashes the rows into a revision and looks the paragraph up by position. On a miss it gathers the
 * rows, reusing cached ones, and looks up by content, which can still hit after the text has
 * moved. Only when that fails too are Arabic forms shaped and a layouter built. Single rows are
 * laid out later, when first asked for through the result. Explicit right-to-left rows bypass the
 * caches.
 */
#include <Tervex/Render/BidiGatheredRow.h>
#include <Tervex/Render/BidiParagraphCaches.h>
#include <Tervex/Render/BidiParagraphLayouter.h>
#include <Tervex/Render/TerminalBidi.h>

#include <Tervex/Screen/Buffer.h>
#include <Tervex/Terminal/Terminal.h>

#include <unicode/uchar.h>

#include <algorithm>
#include <bit>

namespace tervex {

namespace {

// The rows of a paragraph as the ring's shared slots, read once per request.
std::vector<const BufferLinePtr*> paragraphLines(TerminalBidi::RowRange bounds, Buffer& buffer)
{
    // These point at the ring's own slots, not at copies, so the list must not outlive the request
    // or a change to the ring.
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
        // The address tells apart two lines that happen to have the same generation. The wrap flag
        // is hashed too, because it decides where the paragraph ends. Row indices are left out, so
        // position has to be part of any key built on this value.
        h = hashStep(h, std::uint64_t(reinterpret_cast<std::uintptr_t>(line->get())));
        h = hashStep(h, (*line)->generation());
        h = hashStep(h, (*line)->isWrapped());
    }
    return std::bit_cast<std::int64_t>(hashFinish(h));
}

// Files a result under its position and revision together with its lines, so that repeating the
// request ends at the first lookup. Each path of paragraphResult that makes a result ends here.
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

// Leaves out the buffer and the row indices on purpose: the same text with the same columns, font
// and state yields the same key wherever it lies. The base direction and the mirroring depend on
// the state, hence its place in the key.
ParagraphContentKey contentKey(const GatheredRows& rows, std::int64_t cols, TerminalBidi::FontIdentity font,
    BidiPresentationState state)
{
    std::uint64_t h = hashStep(0, rows.size());
    for (const auto& row : rows)
        h = hashStep(h, row->contentHash);
    return {hashFinish(h), std::int64_t(rows.size()), cols, font, state};
}

// The result of a cached paragraph at the rows it now lies at.
std::shared_ptr<const TerminalBidi::ParagraphResult> rebase(std::shared_ptr<const CachedParagraph> cached,
    TerminalBidi::RowRange bounds, std::int64_t revision)
{
    auto result = std::make_shared<TerminalBidi::ParagraphResult>();
    result->firstRow = bounds.lowerBound;
    result->baseDirection = cached->baseDirection;
    // Stays empty when the cached paragraph holds no finished rows; ParagraphResult::layout then
    // makes them from the source.
    result->rowsByOffset.reserve(cached->rowsByOffset.size());
    for (const auto& layout : cached->rowsByOffset) {
        if (!layout) {
            result->rowsByOffset.push_back(nullptr);
            continue;
        }
        // The cached layout is shared and const, so the new revision goes into a copy.
        auto moved = std::make_shared<BidiRowLayout>(*layout);
        moved->paragraphRevision = revision;
        result->rowsByOffset.push_back(std::move(moved));
    }
    result->revision = revision;
    // Moved last, since everything above still reads from it.
    result->source = std::move(cached);
    return result;
}

// Whether some row can hold right-to-left text, as its entry says where it has one.
bool someRowMayNeedBidi(const std::vector<std::shared_ptr<const RowEntry>>& entries,
    const std::vector<const BufferLinePtr*>& lines, std::int64_t cols, const Terminal& terminal)
{
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (entries[i] ? entries[i]->gathered->mayNeedBidi : TerminalBidi::mayNeedBidi(**lines[i], cols, terminal))
            return true;
    }
    return false;
}

// The paragraph's rows: those unchanged since they were gathered as they were, the others
// gathered again, each entered in the row cache.
GatheredRows gatheredRows(std::vector<std::shared_ptr<const RowEntry>>& entries,
    const std::vector<const BufferLinePtr*>& lines, std::int64_t cols, const Terminal& terminal)
{
    GatheredRows rows(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!entries[i]) {
            const BufferLinePtr& line = *lines[i];
            auto entry = std::make_shared<RowEntry>();
            entry->line = line;
            entry->generation = line->generation();
            entry->gathered = BidiGatheredRow::gather(*line, cols, terminal);
            BidiParagraphCaches::shared().storeRow({line.get(), &terminal, cols}, entry);
            // Filling the caller's gaps is part of the contract: shapedRows dereferences the entry
            // of each row it shapes, so this function has to run before it.
            entries[i] = std::move(entry);
        }
        rows[i] = entries[i]->gathered;
    }
    return rows;
}

// The Arabic forms of each row that can take any, shaped in its place in the paragraph; a row
// whose context is as it was keeps the forms it was given then.
BidiParagraphLayouter::ShapedRows shapedRows(const GatheredRows& rows,
    const std::vector<std::shared_ptr<const RowEntry>>& entries, const std::vector<const BufferLinePtr*>& lines,
    std::int64_t cols, const Terminal& terminal)
{
    if (std::none_of(rows.begin(), rows.end(), [](const auto& row) { return row->mayTakeContextualForms; }))
        return {};
    // Contexts need all rows at once, because a letter at the end of one row can join with the
    // first letter of the next.
    const auto contexts = BidiGatheredRow::joiningContexts(rows);
    BidiParagraphLayouter::ShapedRows shaped(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i]->mayTakeContextualForms)
            continue;
        const RowEntry& entry = *entries[i];
        // The context is compared as well as the row: an edit in a neighbouring row can change the
        // forms here while this row's own text stays the same.
        if (entry.shaped && entry.shaped->context == contexts[i]) {
            shaped[i] = entry.shaped;
            continue;
        }
        shaped[i] = BidiShapedRow::shape(*rows[i], contexts[i]);
        // The entry is shared through the cache and must not change, so the forms go into a copy
        // that is stored under the same key.
        auto reshaped = std::make_shared<RowEntry>(entry);
        reshaped->shaped = shaped[i];
        BidiParagraphCaches::shared().storeRow({lines[i]->get(), &terminal, cols}, std::move(reshaped));
    }
    return shaped;
}

BidiDirection baseDirection(const GatheredRows& rows, BidiPresentationState state)
{
    if (!state.autodetectDirection)
        return state.fallbackDirection;
    // The first row with a strong direction decides for the whole paragraph: digits alone in the
    // first row and Hebrew in the second give right-to-left.
    for (const auto& row : rows) {
        if (row->strongDirection)
            return *row->strongDirection;
    }
    return state.fallbackDirection;
}

// Resolves a paragraph's rows: its base direction and, with right-to-left text in it, what its
// rows are laid out from.
std::shared_ptr<const CachedParagraph> buildParagraph(GatheredRows rows, BidiParagraphLayouter::ShapedRows shaped,
    std::int64_t cols, BidiPresentationState state, bool hasPotentialRTL)
{
    auto paragraph = std::make_shared<CachedParagraph>();
    const BidiDirection base = baseDirection(rows, state);
    paragraph->baseDirection = base;
    // Has to come before the layouter is made, which is built from the paragraph's own rows. The
    // same rows are handed to it again for each layoutRow call.
    paragraph->rows = std::move(rows);
    // A right-to-left base moves even plain Latin text, so it needs a layouter too. Without one,
    // all rows of the paragraph stay in logical order.
    if (hasPotentialRTL || base == BidiDirection::rightToLeft) {
        paragraph->layouter = std::make_shared<const BidiParagraphLayouter>(paragraph->rows, std::move(shaped), cols,
            base, state.boxMirroring);
    }
    return paragraph;
}

} // namespace

std::shared_ptr<const BidiRowLayout> TerminalBidi::ParagraphResult::layout(std::int64_t row) const
{
    const std::int64_t offset = row - firstRow;
    if (offset < 0)
        return nullptr;
    const BidiParagraphLayouter* layouter = source ? source->layouter.get() : nullptr;
    // Rows given up front, or a paragraph with nothing to reorder, are answered without the lock.
    // An offset past the end gives null.
    if (!layouter || !rowsByOffset.empty())
        return offset < std::int64_t(rowsByOffset.size()) ? rowsByOffset[std::size_t(offset)] : nullptr;
    if (offset >= std::int64_t(layouter->rowCount()))
        return nullptr;
    // Held while the row is laid out, so two threads asking for the same row do not both make it.
    std::lock_guard lock(madeLock_);
    made_.resize(layouter->rowCount());
    auto& made = made_[std::size_t(offset)];
    // The optional records that the row was tried, so a null layout is remembered as well and not
    // attempted again.
    if (!made)
        made = layouter->layoutRow(source->rows, std::size_t(offset), revision);
    return *made;
}

std::optional<TerminalBidi::RowRange> TerminalBidi::paragraphBounds(std::int64_t row, Buffer& buffer,
    std::int64_t maximumRows)
{
    CircularBufferLineList& lines = buffer.lines();
    if (row < 0 || row >= lines.count())
        return std::nullopt;
    // The limit covers both walks together, and a paragraph beyond it is refused, not cut short.
    // With a limit of 3, row 5 in a paragraph of rows 4 to 6 gives those bounds; if row 7 is
    // wrapped too, there is no result from any of its rows.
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
    return firstStrongDirection(cells).value_or(fallback);
}

std::optional<BidiDirection> TerminalBidi::firstStrongDirection(const std::vector<Cell>& cells)
{
    for (const Cell& cell : cells) {
        for (const char32_t scalar : cell.text) {
            if (scalar == 0x200F)
                return BidiDirection::rightToLeft;
            if (scalar == 0x200E)
                return BidiDirection::leftToRight;
            // Digits, spaces and punctuation are not alphabetic and decide nothing: the cells "1",
            // " " and U+05D0 resolve to right-to-left.
            if (u_hasBinaryProperty(UChar32(scalar), UCHAR_ALPHABETIC))
                return isRTLTrigger(scalar) ? BidiDirection::rightToLeft : BidiDirection::leftToRight;
        }
    }
    return std::nullopt;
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

    // The first row's state governs the paragraph, so the answer does not depend on which of its
    // rows was asked for.
    const BidiPresentationState state = lines[bounds->lowerBound].bidiState();
    const auto rowLines = paragraphLines(*bounds, buffer);
    const std::int64_t revision = revisionOf(rowLines);
    const ParagraphKey key{&buffer, bounds->lowerBound, bounds->upperBound, revision, cols, font, state};
    BidiParagraphCaches& caches = BidiParagraphCaches::shared();
    if (auto hit = caches.findParagraph(key, rowLines))
        return hit;

    auto entries = caches.findRows(terminal, cols, rowLines);
    const bool hasPotentialRTL = someRowMayNeedBidi(entries, rowLines, cols, terminal);
    // Without a trigger, detection could only find left-to-right, so a left-to-right fallback
    // settles the matter. The result has no source and gives null for every row; storing it spares
    // the next request this scan.
    if (!hasPotentialRTL && state.fallbackDirection == BidiDirection::leftToRight) {
        auto result = std::make_shared<ParagraphResult>();
        result->firstRow = bounds->lowerBound;
        storeIdentity(key, rowLines, result);
        return result;
    }

    auto rows = gatheredRows(entries, rowLines, cols, terminal);
    const auto ckey = contentKey(rows, cols, font, state);
    // Comes before shaping, so text that only moved costs neither new forms nor a new layouter.
    if (auto cached = caches.findContent(ckey, rows)) {
        auto result = rebase(std::move(cached), *bounds, revision);
        storeIdentity(key, rowLines, result);
        return result;
    }

    auto shaped = shapedRows(rows, entries, rowLines, cols, terminal);
    auto paragraph = buildParagraph(std::move(rows), std::move(shaped), cols, state, hasPotentialRTL);
    // Takes its own reference to the paragraph, which the next line moves into the cache.
    auto result = rebase(paragraph, *bounds, revision);
    caches.storeContent(ckey, std::move(paragraph));
    storeIdentity(key, rowLines, result);
    return result;
}

std::shared_ptr<const BidiRowLayout> TerminalBidi::explicitRightToLeftLayout(std::int64_t row, Buffer& buffer,
    std::int64_t cols, const Terminal& terminal)
{
    CircularBufferLineList& lines = buffer.lines();
    if (row < 0 || row >= lines.count())
        return nullptr;
    // A negative count would turn into a huge size in the conversions below.
    cols = std::max<std::int64_t>(0, cols);
    const BufferLine& line = lines[row];
    const BidiPresentationState state = line.bidiState();
    std::vector<Cell> cells;
    cells.reserve(std::size_t(std::min(cols, line.count())));
    // appendCells can end one column past the row when a wide cell starts in the last one, hence
    // the clamp.
    const std::int64_t contentEnd = std::min(cols, appendCells(line, row, cols, terminal, cells));

    RowLayoutBuilder builder(cols, std::size_t(cols));
    // The unused columns come first and the cells follow from last to first, so logical column 0
    // ends up at the right edge. With 6 columns and 4 filled, columns 5 and 4 precede the text.
    builder.appendBlanksDescending(contentEnd);
    for (auto cell = cells.rbegin(); cell != cells.rend(); ++cell)
        builder.append(cell->logicalCol, cell->width, mirroredGlyph(cell->text, state.boxMirroring));
    // The layout depends on this one row, so the line's generation serves as its revision and no
    // paragraph hash is needed.
    return builder.finish(BidiDirection::rightToLeft, std::bit_cast<std::int64_t>(line.generation()));
}

} // namespace tervex
