#pragma once

#include <Tervex/Render/BidiRowLayout.h>
#include <Tervex/Render/TerminalBidi.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tervex {

class BidiTypesetter;
struct BidiGatheredRow;
struct BidiShapedRow;

// Fills one row's layout left to right, keeping both column maps in step with the cells.
class RowLayoutBuilder {
public:
    RowLayoutBuilder(std::int64_t cols, std::size_t reserve);

    // A wide cell keeps its columns in left-to-right order; each maps back to its first column.
    void append(std::int64_t logicalCol, std::int64_t width, std::optional<std::u32string> display);
    // The columns past a right-to-left row's content lie on the visual left.
    void appendBlanksDescending(std::int64_t contentEnd);
    void appendBlanksAscending(std::int64_t contentEnd);
    std::shared_ptr<const BidiRowLayout> finish(BidiDirection base, std::int64_t revision);

private:
    std::int64_t cols_;
    std::int64_t counter_ = 0;
    BidiRowLayout layout_;
};

// The cells of one row within the paragraph's cell sequence.
struct BidiParagraphRow {
    std::size_t start = 0;
    std::size_t end = 0;
};

// A paragraph resolved once as a whole (levels and Arabic forms), from which the layout of a
// single row is made when that row is asked for: a long paragraph that changes with every
// printed row then costs one resolution and the rows on screen, not a layout of every row.
// Safe to share between threads: the typesetter is used under a lock.
class BidiParagraphLayouter {
public:
    using Rows = std::vector<std::shared_ptr<const BidiGatheredRow>>;
    using ShapedRows = std::vector<std::shared_ptr<const BidiShapedRow>>;

    // `rows` are the paragraph's rows; the owner keeps them and hands them back to `layoutRow`.
    // `shaped` is empty or holds one entry per row, none for a row without forms.
    BidiParagraphLayouter(const Rows& rows, ShapedRows shaped, std::int64_t cols, BidiDirection base,
        bool boxMirroring);
    ~BidiParagraphLayouter();

    std::size_t rowCount() const { return rows_.size(); }
    // The layout of the row at `offset`, or nothing when its visual order cannot be found.
    std::shared_ptr<const BidiRowLayout> layoutRow(const Rows& rows, std::size_t offset, std::int64_t revision) const;
    // What it holds, with room for a layout of every row: those are made later, while the
    // caches count the entry's bytes once, when it is stored.
    std::size_t heldBytes() const { return heldBytes_; }

private:
    std::optional<TerminalBidi::VisualOrder> visualOrder(const BidiParagraphRow& row) const;
    std::vector<std::uint8_t> levels(const BidiParagraphRow& row) const;
    std::shared_ptr<const BidiRowLayout> build(const BidiGatheredRow& row, const BidiShapedRow* shaped,
        const TerminalBidi::VisualOrder& order, std::int64_t revision) const;
    std::size_t countHeldBytes() const;

    std::vector<BidiParagraphRow> rows_;
    ShapedRows shaped_;
    std::unique_ptr<BidiTypesetter> typesetter_;
    std::int64_t cols_;
    BidiDirection base_;
    bool boxMirroring_;
    std::size_t heldBytes_ = 0;
    mutable std::mutex typesetterLock_;
};

} // namespace tervex
