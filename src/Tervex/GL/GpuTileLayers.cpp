#include <Tervex/GL/GpuTileLayers.h>

#include <algorithm>
#include <cmath>

namespace tervex {

namespace {

// How far from a column edge a pixel centre must lie for the shader's float product to fall on
// the same side as this one.
constexpr double edgeMargin = 1e-3;

// The columns the shader may find for the tile's pixels.
std::pair<int, int> columnsOf(const TextCell& tile, float inverseCellWidth)
{
    const double first = (double(tile.position[0]) + 0.5) * double(inverseCellWidth);
    const double last = (double(tile.position[0] + tile.size[0]) - 0.5) * double(inverseCellWidth);
    return {std::max(0, int(std::floor(first - edgeMargin))), std::max(0, int(std::floor(last + edgeMargin)))};
}

} // namespace

int spanColumn(double centreX, float inverseCellWidth)
{
    return int(std::floor(float(centreX) * inverseCellWidth));
}

TextCell spanDescriptor(const TileLayer& layer, std::size_t recordBase, float rowTop)
{
    return TextCell{{layer.left, layer.top}, {layer.right, layer.bottom},
        {float(recordBase + layer.spanFirst), float(layer.firstColumn)}, {float(layer.columnCount), rowTop}, {0, 0, 0, 0}};
}

TileLayers layerTiles(const std::vector<TextCell>& tiles, double cellWidthPx, bool spans)
{
    TileLayers result;
    if (tiles.empty())
        return result;
    if (!spans) {
        result.records = tiles;
        result.layers.push_back(TileLayer{0, 0, 0, 0, 0, 0, 0, 0, tiles.size()});
        return result;
    }
    const float inverseCellWidth = float(1.0 / cellWidthPx);
    // A tile takes every column its pixels fall in, in the first layer after every earlier tile
    // that took one of them: tiles sharing a pixel share its column, so they keep their order.
    std::vector<std::pair<int, int>> taken(tiles.size());
    std::vector<int> layerOf(tiles.size());
    std::vector<int> nextFree;
    int layerCount = 0;
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const auto [first, last] = taken[i] = columnsOf(tiles[i], inverseCellWidth);
        if (std::size_t(last) >= nextFree.size())
            nextFree.resize(std::size_t(last) + 1, 0);
        int layer = 0;
        for (int c = first; c <= last; ++c)
            layer = std::max(layer, nextFree[std::size_t(c)]);
        for (int c = first; c <= last; ++c)
            nextFree[std::size_t(c)] = layer + 1;
        layerOf[i] = layer;
        layerCount = std::max(layerCount, layer + 1);
    }
    result.layers.resize(std::size_t(layerCount));
    std::vector<bool> seen(std::size_t(layerCount), false);
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        TileLayer& layer = result.layers[std::size_t(layerOf[i])];
        const TextCell& t = tiles[i];
        const float right = t.position[0] + t.size[0];
        const float bottom = t.position[1] + t.size[1];
        if (!seen[std::size_t(layerOf[i])]) {
            seen[std::size_t(layerOf[i])] = true;
            layer = TileLayer{0, taken[i].first, 0, t.position[0], t.position[1], right, bottom};
        }
        layer.firstColumn = std::min(layer.firstColumn, taken[i].first);
        layer.columnCount = std::max(layer.columnCount, taken[i].second + 1); // the end, for now
        layer.left = std::min(layer.left, t.position[0]);
        layer.top = std::min(layer.top, t.position[1]);
        layer.right = std::max(layer.right, right);
        layer.bottom = std::max(layer.bottom, bottom);
    }
    std::size_t records = 0;
    for (TileLayer& layer : result.layers) {
        layer.columnCount -= layer.firstColumn;
        layer.spanFirst = records;
        layer.looseFirst = records += std::size_t(layer.columnCount);
    }
    result.records.assign(records, TextCell{});
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const TileLayer& layer = result.layers[std::size_t(layerOf[i])];
        for (int c = taken[i].first; c <= taken[i].second; ++c)
            result.records[layer.spanFirst + std::size_t(c - layer.firstColumn)] = tiles[i];
    }
    return result;
}

} // namespace tervex
