#pragma once

#include <Tervex/Screen/BufferLine.h>

#include <cstdint>
#include <vector>

namespace tervex {

// The rows of a scroll region known to hold a repeat's copies between the margins, each with the
// row's generation when it did (every change bumps it). A repeat that goes round the region
// again and again, scrolling it between the margins, leaves every row it reaches holding the same
// copies: rows known to hold them already neither move nor are written again, so a peer
// repeating a character with a huge count costs the rows that changed in between. The rows are
// held, so that no other row takes a kept row's place in memory.
class RowsHoldingRepeat {
public:
    // What a row between the margins holds: copies of `cell` from `left` on (a wide one followed
    // by `placeholder`), as many as fit before `right`, then `blank`; written in insert mode or not.
    struct Pattern {
        CharData cell;
        CharData placeholder;
        CharData blank;
        std::int64_t left = 0;
        std::int64_t right = 0;
        std::int64_t cols = 0;
        bool insertMode = false;

        friend bool operator==(const Pattern&, const Pattern&) = default;
    };

    // Forgets every row unless they held `pattern`, keeps room for `height` rows, and answers
    // whether each of them (`rowAt(slot)`) holds it and is unchanged since, one flag a row.
    template <typename RowAt>
    std::vector<std::uint8_t>& settle(const Pattern& pattern, std::int64_t height, RowAt&& rowAt)
    {
        if (!(pattern == pattern_)) {
            kept_.clear();
            pattern_ = pattern;
        }
        kept_.resize(std::size_t(height));
        held_.resize(std::size_t(height));
        for (std::size_t slot = 0; slot < kept_.size(); ++slot) {
            const BufferLine* row = rowAt(std::int64_t(slot)).get();
            held_[slot] = kept_[slot].row.get() == row && kept_[slot].generation == row->generation();
        }
        return held_;
    }
    // The bidi state the row in `slot` had when it was remembered.
    BidiPresentationState bidi(std::int64_t slot) const { return kept_[std::size_t(slot)].bidi; }
    // The row in `slot` holds the pattern, and is settled as a scroll between the margins leaves
    // rows; until it changes, it stays so.
    void remember(std::int64_t slot, const BufferLinePtr& row)
    {
        Kept& kept = kept_[std::size_t(slot)];
        if (kept.row != row)
            kept.row = row;
        kept.generation = row->generation();
        kept.bidi = row->bidiState();
        held_[std::size_t(slot)] = 1;
    }
    void forget(std::int64_t slot)
    {
        kept_[std::size_t(slot)].row.reset();
        held_[std::size_t(slot)] = 0;
    }

private:
    struct Kept {
        BufferLinePtr row;
        std::uint64_t generation = 0;
        BidiPresentationState bidi;
    };
    Pattern pattern_;
    std::vector<Kept> kept_;
    std::vector<std::uint8_t> held_;
};

} // namespace tervex
