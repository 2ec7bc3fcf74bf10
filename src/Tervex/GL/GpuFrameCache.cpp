/*
 * Works out which rows of a kept frame have to be drawn again, by comparing each row's stamp with
 * the one stored for the same viewport row. target comes before changedRows, since a new
 * framebuffer or size drops the stamps that changedRows compares with. The pixel rows to repaint
 * are kept as sorted, separate, half-open spans.
 */
#include <Tervex/GL/GpuFrameCache.h>

#include <algorithm>
#include <cmath>

namespace tervex {

void addPixelRows(std::vector<GpuPixelRows>& spans, GpuPixelRows rows)
{
    if (rows.second <= rows.first)
        return;
    // The first span that ends at or after the new one's start, and the first that starts after its end.
    auto first = std::lower_bound(spans.begin(), spans.end(), rows.first,
        [](const GpuPixelRows& span, int top) { return span.second < top; });
    // Both searches let touching spans through: adding [10, 20) to [0, 10) and [20, 30) selects
    // both and leaves the single span [0, 30).
    auto last = std::upper_bound(first, spans.end(), rows.second,
        [](int bottom, const GpuPixelRows& span) { return bottom < span.first; });
    if (first != last) {
        rows.first = std::min(rows.first, first->first);
        rows.second = std::max(rows.second, std::prev(last)->second);
    }
    // erase returns the place after the removed spans, which is where the merged one belongs; with
    // nothing to remove this is a plain insert in order.
    spans.insert(spans.erase(first, last), rows);
}

bool meetsPixelRows(const std::vector<GpuPixelRows>& spans, GpuPixelRows rows)
{
    return std::any_of(spans.begin(), spans.end(),
        [&](const GpuPixelRows& span) { return span.first < rows.second && rows.first < span.second; });
}

GpuPixelRows rowBand(std::int64_t row, int rowCount, double rowHeightPx, int frameHeight)
{
    // Rounding outwards lets neighbours overlap instead of leaving a gap: at a height of 17.5, row
    // 2 covers [35, 53) and row 3 starts at 52.
    const int top = row == 0 ? 0 : int(std::floor(double(row) * rowHeightPx));
    const int bottom = row == rowCount - 1 ? frameHeight
                                           : std::min(frameHeight, int(std::ceil(double(row + 1) * rowHeightPx)));
    return {top, bottom};
}

void GpuFrameCache::invalidate()
{
    // An empty list differs in length from that of any frame with rows, which makes the next
    // changedRows a full one.
    stamps_.clear();
    caret_.reset();
}

void GpuFrameCache::target(GLuint framebuffer, QSize size)
{
    if (framebuffer != framebuffer_ || size != size_)
        invalidate();
    framebuffer_ = framebuffer;
    size_ = size;
}

GpuFrameChanges GpuFrameCache::changedRows(const std::vector<GpuRowStamp>& rows)
{
    full_ = stamps_.size() != rows.size();
    GpuFrameChanges changes;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (!full_ && rows[r].matches(stamps_[r]))
            continue;
        changes.rows.push_back(int(r));
        // What the row drew in the kept frame goes as well as what it draws now.
        if (!full_)
            addPixelRows(changes.pixels, stamps_[r].pixels);
        addPixelRows(changes.pixels, rows[r].pixels);
    }
    stamps_ = rows;
    return changes;
}

} // namespace tervex
