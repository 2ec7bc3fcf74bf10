#pragma once

#include <Tervex/GL/GpuRecords.h>

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace tervex {

// One run of columns of a layer of a row's tiles. Its records stand one a column from
// `firstColumn`, each holding the tile whose pixels fall in that column, or none; a tile wider
// than its column stands in each of its columns. The run is one quad whose fragments take the
// tile of their column. Without span drawing the tiles are loose instead, drawn as quads of
// their own in their order.
struct TileLayer {
    std::size_t spanFirst = 0; // record of `firstColumn`
    int firstColumn = 0;
    int columnCount = 0; // 0: no span records
    float left = 0, top = 0, right = 0, bottom = 0; // the span tiles' ink, row pixels
    std::size_t looseFirst = 0;
    std::size_t looseCount = 0;
};

// A row's tiles of one atlas, in layers drawn in their order, each layer's runs one after the
// other. A tile comes in a later layer than every tile before it in the list that shares a
// column with it, hence every tile it shares a pixel with, so each pixel takes its tiles in the
// list's order: the pixels of drawing the list tile by tile.
struct TileLayers {
    std::vector<TextCell> records; // empty records (size 0) stand for columns without a tile
    std::vector<TileLayer> layers;
};

// The column a shader finds for a pixel whose centre lies `centreX` from the row's left edge,
// with `inverseCellWidth` rounded to a float as the shader has it.
int spanColumn(double centreX, float inverseCellWidth);

// The record the span shaders read a layer from: its rectangle, and its first record (counted
// from `recordBase`), first column, column count and row top (added to every y).
TextCell spanDescriptor(const TileLayer& layer, std::size_t recordBase, float rowTop);

// Lays rows' tiles out in layers. Its working lists are kept from row to row, and the layers go
// straight into lists the caller keeps: laying out a row allocates nothing once warm.
class TileLayering {
public:
    // Appends the layers of `tiles` to `layers` and their records to `records`, a layer's record
    // indices counted from the start of `records`. Tile positions are whole row pixels. Without
    // `spans` the tiles make one loose layer.
    void append(std::span<const TextCell> tiles, double cellWidthPx, bool spans, std::vector<TextCell>& records,
        std::vector<TileLayer>& layers);

private:
    std::vector<std::pair<int, int>> taken_; // by tile, the columns it takes
    std::vector<int> layerOf_; // by tile
    std::vector<int> nextFree_; // by column, the first layer free there
    std::vector<int> slot_; // by column, the tile of the layer being laid out, or -1
    std::vector<std::size_t> byLayer_; // tiles ordered by layer, in list order within one
    std::vector<std::size_t> layerStart_; // of each layer in `byLayer_`, and the end
};

// The layers of one row's tiles in lists of their own.
TileLayers layerTiles(const std::vector<TextCell>& tiles, double cellWidthPx, bool spans);

} // namespace tervex
