#pragma once

#include <QRegion>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace tervex {

// Pixel rows [first, second) of a widget, from its top.
using PixelRows = std::pair<int, int>;

// Whether two spans of pixel rows share a pixel row.
inline bool meets(PixelRows a, PixelRows b)
{
    return a.first < b.second && b.first < a.second;
}

// The span of y a drawing covers, growing with each part drawn.
struct InkExtent {
    double top = 0;
    double bottom = 0;
    void add(double from, double to)
    {
        if (to <= from)
            return;
        top = std::min(top, from);
        bottom = std::max(bottom, to);
    }
    // The pixel rows holding every device pixel row it touches at `scale` device pixels a pixel.
    PixelRows pixelRows(double scale) const
    {
        return {int(std::floor(std::floor(top * scale) / scale)), int(std::ceil(std::ceil(bottom * scale) / scale))};
    }
};

// What each viewport row's drawing may have left on a widget that keeps its pixels between
// paints: the row's band and the ink it drew out of it. A paint that cleared all of what a row
// left replaces it with what the row drew now; one that cleared only part adds to it, as the
// rest is still there.
class ShownRowInk {
public:
    // The paint about to draw clears `region` of a widget of `size`.
    void beginPaint(const QRegion& region, QSize size);
    // The paint drew `row` over the pixel rows `ink`, of which the widget keeps what it shows.
    void drew(std::size_t row, PixelRows ink);
    // What `row` may have left; nothing for a row never drawn.
    PixelRows at(std::size_t row) const { return row < rows_.size() ? rows_[row] : PixelRows{}; }

private:
    bool cleared(PixelRows rows) const;

    std::vector<PixelRows> rows_;
    int height_ = 0;
    // The pixel rows the paint clears across the whole width, sorted and apart.
    std::vector<PixelRows> cleared_;
};

} // namespace tervex
