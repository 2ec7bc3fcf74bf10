#pragma once

#include <Tervex/Screen/BufferLine.h>

#include <cstdint>
#include <vector>

namespace tervex {

// The checksums of the screen's rows over the columns last asked for, each kept while its row is
// unchanged (every change of a row bumps its generation), so that a rectangle checksum asked for
// again and again reads only the rows that changed since. The rows are held, so that no other
// row can take a kept row's place in memory meanwhile; a sum holds while the cluster table's
// `epoch` stays, as the text of a cluster's key holds no longer.
class RowChecksums {
public:
    // The checksum of `row` (screen row `screenRow`) from `left` to `right`, by `compute` when not kept.
    template <typename Compute>
    std::uint32_t of(std::int64_t screenRow, const BufferLinePtr& row, std::int64_t left, std::int64_t right, std::uint64_t epoch,
        Compute&& compute)
    {
        if (screenRow < 0)
            return compute();
        if (std::size_t(screenRow) >= kept_.size())
            kept_.resize(std::size_t(screenRow) + 1);
        Kept& kept = kept_[std::size_t(screenRow)];
        if (kept.row == row && kept.generation == row->generation() && kept.left == left && kept.right == right && kept.epoch == epoch)
            return kept.sum;
        kept = Kept{row, row->generation(), left, right, epoch, compute()};
        return kept.sum;
    }

private:
    struct Kept {
        BufferLinePtr row;
        std::uint64_t generation = 0;
        std::int64_t left = 0;
        std::int64_t right = 0;
        std::uint64_t epoch = 0;
        std::uint32_t sum = 0;
    };
    std::vector<Kept> kept_;
};

} // namespace tervex
