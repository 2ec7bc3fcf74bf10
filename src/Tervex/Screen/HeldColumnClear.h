#pragma once

#include <Tervex/Screen/CharData.h>

#include <cstdint>

namespace tervex {

// Columns inserted (`shift` > 0) or deleted at `pos` by more than the span to `rightEdge` holds,
// on the ring's rows `first` to `last` (screen rows from `top`): each row then reads as `fill`
// from `pos` to the edge whatever it held there, its marks there sit at the edge (inserted) or
// at `pos` (deleted), and it is no longer wrapped. Another such edit of the same rows and
// columns leaves nothing of this one but what both leave, so of a run of them on rows nothing
// else reached only the last need be done: a peer alternating insertions and deletions by huge
// counts costs one edit of the region, not one per command.
struct HeldColumnClear {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t top = 0;
    std::int64_t pos = 0;
    std::int64_t rightEdge = 0;
    std::int64_t shift = 0;
    CharData fill;
    // The edge is the screen's right edge: the fill is the rows' blank tail.
    bool toRowEnd = false;

    // Whether `later` edits the same cells of the same rows, so that it replaces this edit whole.
    bool replacedBy(const HeldColumnClear& later) const
    {
        return later.first == first && later.last == last && later.top == top && later.pos == pos && later.rightEdge == rightEdge
            && later.toRowEnd == toRowEnd;
    }
};

} // namespace tervex
