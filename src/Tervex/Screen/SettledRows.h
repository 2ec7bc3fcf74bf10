#pragma once

#include <Tervex/Screen/BidiPresentationState.h>
#include <Tervex/Screen/CharData.h>
#include <Tervex/Screen/CircularList.h>
#include <Tervex/Screen/KeptRows.h>

#include <cstdint>
#include <cstring>

namespace tervex {

// Whole rows brought to one state by a command over a block of the screen (erased, reset,
// filled): each row is remembered, by its screen row, with its generation after the command.
// The same command again skips the rows unchanged since (every change bumps the generation),
// so a peer repeating it over a large screen costs the rows it changed in between, not the
// screen. The rows are held, so that no other row takes a kept row's place in memory.
class SettledRows {
public:
    // The state a command leaves its rows in; a command leaving another state forgets the rows.
    // What a command did to its rows.
    enum Kind { noRows,
        resetRows,
        filledRows,
        blankedRows };
    struct State {
        Kind kind = noRows;
        CharData cell;
        BidiPresentationState bidi = BidiPresentationState::defaultState();

        friend bool operator==(const State& a, const State& b)
        {
            return a.kind == b.kind && a.cell == b.cell && std::memcmp(&a.bidi, &b.bidi, sizeof a.bidi) == 0;
        }
    };

    // Runs `settle` on each row from ring index `first` on, the screen row `firstRow` on, for
    // `count` rows, unless the row was left in `state` and is unchanged since; `unchanged` runs
    // on those instead. `settle` may replace the row in the ring.
    template <typename Settle, typename Unchanged>
    void run(CircularBufferLineList& lines, std::int64_t first, std::int64_t firstRow, std::int64_t count, const State& state,
        Settle&& settle, Unchanged&& unchanged)
    {
        if (count <= 0 || firstRow < 0)
            return;
        if (!(state == state_)) {
            kept_.clear();
            state_ = state;
            lastWalk_ = {};
        }
        walk(lines, first, firstRow, count, settle, unchanged);
    }
    // The same, for a command that leaves the rows unchanged since as they are: when no row
    // changed anywhere since the last run over the same rows, nothing is walked.
    template <typename Settle>
    void run(CircularBufferLineList& lines, std::int64_t first, std::int64_t firstRow, std::int64_t count, const State& state, Settle&& settle)
    {
        if (count > 0 && firstRow >= 0 && state == state_ && sameWalk(lines, first, firstRow, count)
            && BufferLine::changesOfWatchedRows() == changesAfter_)
            return;
        run(lines, first, firstRow, count, state, settle, [](BufferLine&) {});
    }

private:
    template <typename Settle, typename Unchanged>
    void walk(CircularBufferLineList& lines, std::int64_t first, std::int64_t firstRow, std::int64_t count, Settle& settle, Unchanged& unchanged)
    {
        // Every row walked is watched, so that the next change of any tells the next walk.
        kept_.walk(
            lines, first, firstRow, count,
            [&](const BufferLinePtr& row, std::int64_t index) {
                settle(*row, index);
                row->watchForChange();
                return Settled{};
            },
            [&](BufferLine& row, Settled) {
                row.watchForChange();
                unchanged(row);
            });
        lastWalk_ = Walk{lines.serial(), first, firstRow, count, lines.layoutStamp()};
        changesAfter_ = BufferLine::changesOfWatchedRows();
    }
    bool sameWalk(const CircularBufferLineList& lines, std::int64_t first, std::int64_t firstRow, std::int64_t count) const
    {
        return lastWalk_ == Walk{lines.serial(), first, firstRow, count, lines.layoutStamp()};
    }

    struct Settled { };
    // The last walk, and the count of row changes it left: the same walk with no row changed
    // anywhere since, in the same ring laid out the same, has every row as it left them.
    struct Walk {
        std::uint64_t ring = 0;
        std::int64_t first = 0;
        std::int64_t firstRow = 0;
        std::int64_t count = 0;
        std::uint64_t layout = 0;
        friend bool operator==(const Walk&, const Walk&) = default;
    };
    Walk lastWalk_;
    std::uint64_t changesAfter_ = 0;
    State state_;
    KeptRows<Settled> kept_;
};

} // namespace tervex
