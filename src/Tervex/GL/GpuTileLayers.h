#pragma once

#include <Tervex/GL/GpuRecords.h>

#include <cstddef>
#include <vector>

namespace tervex {

// One layer of a row's tiles: no two of its tiles share ink pixels or a column, so it can be
// drawn in any order. Span tiles keep their ink within their own column and its two neighbours;
// their records stand one a column from `firstColumn`, and the layer's span is one quad whose
// fragments find their tile by column. Loose tiles are drawn as quads of their own.
struct TileLayer {
    std::size_t spanFirst = 0; // record of `firstColumn`
    int firstColumn = 0;
    int columnCount = 0; // 0: no span tiles
    float left = 0, top = 0, right = 0, bottom = 0; // the span tiles' ink, row pixels
    std::size_t looseFirst = 0;
    std::size_t looseCount = 0;
};

// A row's tiles of one atlas, in layers drawn in their order. A tile comes in a later layer than
// every tile before it in the list that shares ink pixels or its column with it, so each pixel
// takes its tiles in the list's order: the pixels of drawing the list tile by tile.
struct TileLayers {
    std::vector<TextCell> records; // empty records (size 0) stand for columns without a tile
    std::vector<TileLayer> layers;
};

// The column a shader finds for a pixel whose centre lies `centreX` from the row's left edge,
// with `inverseCellWidth` rounded to a float as the shader has it.
int spanColumn(double centreX, float inverseCellWidth);

// `tiles[i]` belongs to visual column `columns[i]`; positions are whole row pixels. Without
// `spans` every tile is loose.
TileLayers layerTiles(const std::vector<TextCell>& tiles, const std::vector<int>& columns, double cellWidthPx,
    bool spans);

} // namespace tervex
