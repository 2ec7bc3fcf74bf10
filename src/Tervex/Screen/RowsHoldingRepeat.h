#pragma once

#include <Tervex/Screen/BufferLine.h>

#include <cstdint>
#include <cstring>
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

    // Forgets every row unless they held `pattern`, keeps room for `height` rows, and looks
    // which of them (`rows`, in order) hold it and are unchanged since.
    void settle(const Pattern& pattern, std::int64_t height, BufferLine* const* rows)
    {
        const std::size_t count = std::size_t(height);
        if (!(pattern == pattern_)) {
            states_.assign(count, 0);
            pattern_ = pattern;
        }
        rows_.resize(count);
        addresses_.resize(count, nullptr);
        generations_.resize(count);
        states_.resize(count, 0);
        // A row remembered is held, so no other row takes its address meanwhile. Rows where they
        // were remembered, as the ring mostly leaves them, are told by their generations alone.
        // Without branches, and from locals the stores cannot change, so that the rows are read
        // from memory together, asked for a few rows ahead.
        std::uint64_t* states = states_.data();
        if (std::memcmp(addresses_.data(), rows, count * sizeof *rows) != 0) {
            const BufferLine* const* addresses = addresses_.data();
            for (std::size_t slot = 0; slot < count; ++slot)
                states[slot] &= -std::uint64_t(addresses[slot] == rows[slot]);
        }
        const std::uint64_t* generations = generations_.data();
        const auto check = [&](std::size_t slot) { states[slot] &= -std::uint64_t(generations[slot] == rows[slot]->generation()); };
        constexpr std::size_t ahead = 32;
        std::size_t slot = 0;
        for (; slot + ahead < count; ++slot) {
            rows[slot + ahead]->prefetchGeneration();
            check(slot);
        }
        for (; slot < count; ++slot)
            check(slot);
    }
    bool holds(std::int64_t slot) const { return states_[std::size_t(slot)] != 0; }
    // Whether the rows in both slots hold the pattern with the same bidi state.
    bool alike(std::int64_t slot, std::int64_t other) const
    {
        const std::uint64_t mine = states_[std::size_t(slot)];
        return mine != 0 && (mine | opened) == (states_[std::size_t(other)] | opened);
    }
    // The first slot from `from` to before `to` whose row is not alike the row `distance` slots
    // below it; `to` when every one is.
    std::int64_t firstUnlike(std::int64_t from, std::int64_t to, std::int64_t distance) const
    {
        // Most runs are alike throughout: eight at a time, two in a word pair, without branches. A
        // row unlike its partner differs from it but for the insert bit, or is not held.
        using Words = std::uint64_t __attribute__((vector_size(16)));
        const std::uint64_t* states = states_.data();
        const auto pairUnlike = [&](std::int64_t k) {
            Words mine, other;
            std::memcpy(&mine, states + k, sizeof mine);
            std::memcpy(&other, states + k + distance, sizeof other);
            return ((mine | opened) ^ (other | opened)) | (~mine & held);
        };
        std::int64_t slot = from;
        for (; slot + 8 <= to; slot += 8) {
            const Words unlike = pairUnlike(slot) | pairUnlike(slot + 2) | pairUnlike(slot + 4) | pairUnlike(slot + 6);
            if ((unlike[0] | unlike[1]) != 0)
                break;
        }
        while (slot < to && alike(slot, slot + distance))
            ++slot;
        return slot;
    }
    // Whether the row in `slot` holds the pattern with the bidi state `bidi`, and, when
    // `wasOpened`, was written so in insert mode.
    bool holdsWith(std::int64_t slot, BidiPresentationState bidi, bool wasOpened) const
    {
        return states_[std::size_t(slot)] == (state(bidi) | (wasOpened ? opened : 0));
    }
    // The row in `slot` holds the pattern, and is settled as a scroll between the margins leaves
    // rows; until it changes, it stays so. `wasOpened`: the copies were written in insert mode, so
    // that writing them so again changes nothing. A row with marks is not kept: they move with
    // the cells, which a row kept would then not do.
    void remember(std::int64_t slot, BufferLine& row, bool wasOpened = false)
    {
        const std::size_t at = std::size_t(slot);
        if (!row.semanticMarks().empty())
            return forget(slot);
        if (rows_[at].get() != &row)
            rows_[at] = row.shared_from_this();
        addresses_[at] = &row;
        generations_[at] = row.generation();
        states_[at] = state(row.bidiState()) | (wasOpened ? opened : 0);
    }
    void forget(std::int64_t slot) { states_[std::size_t(slot)] = 0; }
    const Pattern& pattern() const { return pattern_; }
    // Whether rows are known for a region of `height` rows between the margins `left` to `right`
    // of rows of `cols` cells.
    bool follows(std::int64_t left, std::int64_t right, std::int64_t cols, std::int64_t height) const
    {
        return !rows_.empty() && std::int64_t(rows_.size()) == height && pattern_.left == left && pattern_.right == right && pattern_.cols == cols;
    }

private:
    static constexpr std::uint64_t held = std::uint64_t(1) << 32;
    static constexpr std::uint64_t opened = std::uint64_t(1) << 33;
    // A row held, with its bidi state, in one word that two rows compare by; 0 for none.
    static std::uint64_t state(BidiPresentationState bidi)
    {
        static_assert(sizeof bidi == 4);
        std::uint32_t bits;
        std::memcpy(&bits, &bidi, sizeof bits);
        return held | bits;
    }

    Pattern pattern_;
    std::vector<BufferLinePtr> rows_;
    std::vector<const BufferLine*> addresses_;
    std::vector<std::uint64_t> generations_;
    std::vector<std::uint64_t> states_;
};

} // namespace tervex
