#include <Tervex/GL/GpuTileLayers.h>

#include <algorithm>
#include <cmath>

namespace tervex {

namespace {

// How far from a column edge a pixel centre must lie for the shader's float product to fall on
// the same side as this one.
constexpr double edgeMargin = 1e-3;

// Empty columns a run of a layer reaches over rather than end there.
constexpr std::size_t bridgedColumns = 3;

// std::floor for a value well inside int's range, inline: taken twice for every tile of a row.
int floorToInt(double value)
{
    const int truncated = int(value);
    return truncated - int(value < double(truncated));
}

// The columns the shader may find for the tile's pixels.
std::pair<int, int> columnsOf(const TextCell& tile, float inverseCellWidth)
{
    const double first = (double(tile.position[0]) + 0.5) * double(inverseCellWidth);
    const double last = (double(tile.position[0] + tile.size[0]) - 0.5) * double(inverseCellWidth);
    return {std::max(0, floorToInt(first - edgeMargin)), std::max(0, floorToInt(last + edgeMargin))};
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
    // Each layer in runs of columns with tiles, a few empty ones bridged: a run is one quad, and
    // the empty stretches between runs cost no fragments.
    std::vector<int> slot(nextFree.size());
    // A layer's runs hold at most a record a column.
    result.records.reserve(std::size_t(layerCount) * slot.size());
    for (int k = 0; k < layerCount; ++k) {
        std::fill(slot.begin(), slot.end(), -1);
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            if (layerOf[i] == k)
                std::fill(slot.begin() + taken[i].first, slot.begin() + taken[i].second + 1, int(i));
        }
        for (std::size_t c = 0; c < slot.size();) {
            if (slot[c] < 0) {
                ++c;
                continue;
            }
            std::size_t last = c;
            for (std::size_t end = c + 1; end < slot.size() && end - last <= bridgedColumns + 1; ++end) {
                if (slot[end] >= 0)
                    last = end;
            }
            const TextCell& first = tiles[std::size_t(slot[c])];
            TileLayer run{result.records.size(), int(c), int(last - c + 1), first.position[0], first.position[1],
                first.position[0] + first.size[0], first.position[1] + first.size[1]};
            for (std::size_t column = c; column <= last; ++column) {
                if (slot[column] < 0) {
                    result.records.emplace_back();
                    continue;
                }
                const TextCell& t = tiles[std::size_t(slot[column])];
                result.records.push_back(t);
                run.left = std::min(run.left, t.position[0]);
                run.top = std::min(run.top, t.position[1]);
                run.right = std::max(run.right, t.position[0] + t.size[0]);
                run.bottom = std::max(run.bottom, t.position[1] + t.size[1]);
            }
            run.looseFirst = result.records.size();
            result.layers.push_back(run);
            c = last + 1;
        }
    }
    return result;
}

} // namespace tervex
