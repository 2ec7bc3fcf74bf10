#pragma once

#include <Tervex/Screen/BufferLine.h>
#include <Tervex/Screen/CircularList.h>

#include <cstdint>
#include <vector>

namespace tervex {

// Per screen row, the row last seen there with its generation after a command, and a `Value`
// the command kept for it: the same command again tells the rows unchanged since (every change
// bumps the generation) in a few loads a row. The rows are held, so that no other row takes a
// kept row's place in memory.
template <typename Value>
class KeptRows {
public:
    void clear()
    {
        kept_.clear();
        held_.clear();
    }

    // Walks the `count` rows from ring index `first`, screen row `firstRow` on (not negative):
    // `same(row, value)` for a row kept there and unchanged since, else `changed(slot, index)`,
    // which answers the value to keep and may store another row in the ring's slot it is given.
    template <typename Changed, typename Same>
    void walk(CircularBufferLineList& lines, std::int64_t first, std::int64_t firstRow, std::int64_t count, Changed&& changed,
        Same&& same)
    {
        const std::size_t end = std::size_t(firstRow + count);
        if (kept_.size() < end) {
            kept_.resize(end);
            held_.resize(end);
        }
        Kept* kept = kept_.data() + firstRow;
        BufferLinePtr* held = held_.data() + firstRow;
        lines.forEachRow(first, first + count, [&](const BufferLinePtr& row, std::int64_t index) {
            Kept& mine = kept[index - first];
            if (mine.row == row.get() && mine.generation == row->generation()) {
                same(*row, mine.value);
                return;
            }
            Value value = changed(row, index);
            // `row` is the ring's slot, which now holds the row the command left.
            mine = Kept{row.get(), row->generation(), value};
            held[index - first] = row;
        });
    }

private:
    struct Kept {
        const BufferLine* row = nullptr;
        std::uint64_t generation = 0;
        [[no_unique_address]] Value value{};
    };
    // Compact, for the walk over a screen whose rows did not change; the rows themselves beside.
    std::vector<Kept> kept_;
    std::vector<BufferLinePtr> held_;
};

} // namespace tervex
