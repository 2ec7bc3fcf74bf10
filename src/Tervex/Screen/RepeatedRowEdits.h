#pragma once

#include <Tervex/Screen/BufferLine.h>

#include <cstdint>
#include <vector>

namespace tervex {

// Edits that leave a span of a row reading as one cell (a fill, or cells shifted by more than
// the span holds), remembered per row of the screen with the row's generation after them: the
// same edit on the same row unchanged since (every change bumps the generation) would change
// nothing, so a peer repeating a command with a huge count over a large screen costs the rows it
// changed in between. The rows are held, so that no other row takes a kept row's place in memory.
class RepeatedRowEdits {
public:
    // The edits remembered: cells between the margins filled, and columns inserted or deleted by
    // more than the span to the edge holds, which leave the row alike whichever it was.
    enum Kind { marginFill,
        columnsCleared };
    struct Edit {
        Kind kind = marginFill;
        std::int64_t left = 0;
        std::int64_t right = 0;
        CharData cell;

        friend bool operator==(const Edit&, const Edit&) = default;
    };

    // Runs `apply` on `line` (held by `row`, the `slot`th row the caller walks) unless `edit` was
    // the last edit there and the row is unchanged since.
    template <typename Apply>
    void run(std::size_t slot, const BufferLinePtr& row, const Edit& edit, Apply&& apply)
    {
        if (slot >= kept_.size())
            kept_.resize(slot + 1);
        Kept& kept = kept_[slot];
        if (kept.row == row && kept.generation == row->generation() && kept.edit == edit)
            return;
        apply(*row);
        kept = Kept{row, row->generation(), edit};
    }

private:
    struct Kept {
        BufferLinePtr row;
        std::uint64_t generation = 0;
        Edit edit;
    };
    std::vector<Kept> kept_;
};

} // namespace tervex
