#pragma once

#include <Tervex/Screen/KeptRows.h>

#include <cstdint>

namespace tervex {

// The checksums of the screen's rows over the columns last asked for, each kept while its row is
// unchanged (every change of a row bumps its generation), so that a rectangle checksum asked for
// again and again reads only the rows that changed since. The rows are held, so that no other
// row can take a kept row's place in memory meanwhile; the sums hold while the cluster table's
// `epoch` stays, as the text of a cluster's key holds no longer.
class RowChecksums {
public:
    // The sum of the checksums of the `count` rows from ring index `first` (screen row
    // `firstRow` on, not negative) from `left` to `right`, each by `compute` when not kept.
    template <typename Compute>
    std::uint32_t over(CircularBufferLineList& lines, std::int64_t first, std::int64_t firstRow, std::int64_t count,
        std::int64_t left, std::int64_t right, std::uint64_t epoch, Compute&& compute)
    {
        std::uint32_t sum = 0;
        if (count <= 0 || firstRow < 0)
            return sum;
        // Other columns, or another cluster table, make every kept sum stale.
        if (left != left_ || right != right_ || epoch != epoch_) {
            kept_.clear();
            left_ = left;
            right_ = right;
            epoch_ = epoch;
        }
        kept_.walk(
            lines, first, firstRow, count,
            [&](const BufferLinePtr& row, std::int64_t) {
                const std::uint32_t rowSum = compute(*row);
                sum += rowSum;
                return rowSum;
            },
            [&](const BufferLine&, std::uint32_t rowSum) { sum += rowSum; });
        return sum;
    }

private:
    std::int64_t left_ = -1;
    std::int64_t right_ = -1;
    std::uint64_t epoch_ = 0;
    KeptRows<std::uint32_t> kept_;
};

} // namespace tervex
