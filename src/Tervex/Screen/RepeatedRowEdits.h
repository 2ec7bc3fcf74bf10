#pragma once

#include <Tervex/Screen/BufferLine.h>

#include <array>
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

        // Cells alike to the byte, as those of one command are: an edit with an equal cell of
        // other bytes is only done again.
        friend bool operator==(const Edit& a, const Edit& b)
        {
            return a.kind == b.kind && a.left == b.left && a.right == b.right && sameFieldBytes(a.cell, b.cell);
        }
    };

    // A number for `edit`, the same for the same edit while it is among the last few asked for:
    // asked for once per command, so that each of its rows compares a number.
    std::uint64_t number(const Edit& edit)
    {
        for (const Numbered& recent : recent_)
            if (recent.number != 0 && recent.edit == edit)
                return recent.number;
        Numbered& replaced = recent_[nextReplaced_];
        nextReplaced_ = (nextReplaced_ + 1) % recent_.size();
        replaced = {edit, ++lastNumber_};
        return lastNumber_;
    }

    // Whether the edit numbered `edit` was the last edit kept for `line`, a row of the ring and the
    // `slot`th row the caller walks, and the row is unchanged since: the edit would change nothing.
    [[gnu::always_inline]] bool holds(std::size_t slot, const BufferLine& line, std::uint64_t edit) const
    {
        // The kept row is held, so no other row is at its address.
        if (slot >= kept_.size())
            return false;
        const Kept& kept = kept_[slot];
        return kept.row.get() == &line && kept.generation == line.generation() && kept.edit == edit;
    }
    // Keeps the edit numbered `edit` as done on `line` just now.
    void keep(std::size_t slot, BufferLine& line, std::uint64_t edit)
    {
        if (slot >= kept_.size())
            kept_.resize(slot + 1);
        Kept& kept = kept_[slot];
        // The same row again is not stored again: a handle's store is two atomic counts.
        if (kept.row.get() != &line)
            kept.row = line.shared_from_this();
        kept.generation = line.generation();
        kept.edit = edit;
    }

private:
    struct Kept {
        BufferLinePtr row;
        std::uint64_t generation = 0;
        // No edit is numbered 0.
        std::uint64_t edit = 0;
    };
    struct Numbered {
        Edit edit;
        std::uint64_t number = 0;
    };
    std::vector<Kept> kept_;
    std::array<Numbered, 4> recent_{};
    std::size_t nextReplaced_ = 0;
    std::uint64_t lastNumber_ = 0;
};

// Cells copied from one row of the screen to another (a rectangle copied), remembered per row
// written with both rows' generations after the copy: the same copy between the same rows, both
// unchanged since (every change bumps a generation), would change nothing, so a peer copying a
// rectangle again and again costs the rows changed in between. The last two copies are kept per
// row, so that rectangles copied back and forth (one onto another and back) cost as much, and a
// copy that would change nothing changes no generation. A row copied onto itself is remembered
// only where the copy changed nothing, as a shift within a row shifts it again. The rows are
// held, so that no other row takes a kept row's place in memory.
class RepeatedRowCopies {
public:
    struct Copy {
        std::int64_t from = 0;
        std::int64_t to = 0;
        std::int64_t len = 0;

        friend bool operator==(const Copy&, const Copy&) = default;
    };

    // Runs `apply`, which copies from `source` to `destination` (rows of the ring, the latter the
    // `slot`th row the caller walks) and answers false only where it changed nothing, unless the
    // copy was remembered.
    template <typename Apply>
    void run(std::size_t slot, BufferLine& source, BufferLine& destination, const Copy& copy, Apply&& apply)
    {
        if (slot >= slots_.size())
            slots_.resize(slot + 1);
        Slot& kept = slots_[slot];
        for (std::size_t k = 0; k < kept.copies.size(); ++k) {
            if (kept.copies[k].holds(source, destination, copy)) {
                kept.older = k ^ 1;
                return;
            }
        }
        if (apply() && &source == &destination)
            return;
        kept.copies[kept.older].keep(source, destination, copy);
        kept.older ^= 1;
    }

private:
    // No copy reads as this one: each copies at least one cell.
    static constexpr Copy forgotten{0, 0, -1};
    struct Kept {
        BufferLinePtr source;
        BufferLinePtr destination;
        std::uint64_t sourceGeneration = 0;
        std::uint64_t destinationGeneration = 0;
        Copy copy = forgotten;

        // The kept rows are held, so no other row is at their addresses.
        bool holds(const BufferLine& from, const BufferLine& to, const Copy& asked) const
        {
            return destination.get() == &to && source.get() == &from && destinationGeneration == to.generation()
                && sourceGeneration == from.generation() && copy == asked;
        }
        void keep(BufferLine& from, BufferLine& to, const Copy& done)
        {
            // The same rows again are not stored again: a handle's store is two atomic counts.
            if (source.get() != &from)
                source = from.shared_from_this();
            if (destination.get() != &to)
                destination = to.shared_from_this();
            sourceGeneration = from.generation();
            destinationGeneration = to.generation();
            copy = done;
        }
    };
    struct Slot {
        std::array<Kept, 2> copies;
        // The copy to replace next: the one not used last.
        std::size_t older = 0;
    };
    std::vector<Slot> slots_;
};

} // namespace tervex
