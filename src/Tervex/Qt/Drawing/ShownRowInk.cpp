/*
 * Tracks which pixel rows of a widget may still hold old ink from each viewport row. beginPaint
 * must run before the paint's drew calls, since they rely on the height and cleared spans it
 * stores.
 */
#include <Tervex/Qt/Drawing/ShownRowInk.h>

#include <algorithm>

namespace tervex {

void ShownRowInk::beginPaint(const QRegion& region, QSize size)
{
    height_ = size.height();
    cleared_.clear();
    for (const QRect& rect : region) {
        // A rectangle narrower than the widget leaves old ink beside it, so it clears no pixel row
        // completely.
        if (rect.left() <= 0 && rect.right() >= size.width() - 1)
            cleared_.emplace_back(rect.top(), rect.bottom() + 1);
    }
    // The merge below compares each span only with the last one kept, which works only in sorted
    // order. Merging touching spans matters: [0, 10) and [10, 20) become [0, 20), so a row's ink
    // over [5, 15) counts as cleared.
    std::sort(cleared_.begin(), cleared_.end());
    // Spans that touch or overlap become one.
    std::size_t kept = 0;
    for (const PixelRows& span : cleared_) {
        if (kept > 0 && span.first <= cleared_[kept - 1].second)
            cleared_[kept - 1].second = std::max(cleared_[kept - 1].second, span.second);
        else
            cleared_[kept++] = span;
    }
    cleared_.resize(kept);
}

bool ShownRowInk::cleared(PixelRows rows) const
{
    return rows.second <= rows.first || std::any_of(cleared_.begin(), cleared_.end(), [&](const PixelRows& span) {
        return span.first <= rows.first && rows.second <= span.second;
    });
}

void ShownRowInk::drew(std::size_t row, PixelRows ink)
{
    if (row >= rows_.size())
        rows_.resize(row + 1);
    PixelRows& shown = rows_[row];
    ink = {std::max(0, ink.first), std::min(height_, ink.second)};
    // An empty span counts as cleared, so a row's first ink replaces the default {0, 0} instead of
    // stretching from it.
    if (cleared(shown))
        shown = ink;
    else if (ink.second > ink.first)
        shown = {std::min(shown.first, ink.first), std::max(shown.second, ink.second)};
}

} // namespace tervex
