#include <Tervex/GL/GpuTileLayers.h>

#include <algorithm>
#include <cmath>
#include <optional>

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

void TileLayering::append(std::span<const TextCell> tiles, double cellWidthPx, bool spans,
    std::vector<TextCell>& records, std::vector<TileLayer>& layers)
{
    if (tiles.empty())
        return;
    if (!spans) {
        layers.push_back(TileLayer{0, 0, 0, 0, 0, 0, 0, records.size(), tiles.size()});
        records.insert(records.end(), tiles.begin(), tiles.end());
        return;
    }
    const float inverseCellWidth = float(1.0 / cellWidthPx);
    // A tile takes every column its pixels fall in, in the first layer after every earlier tile
    // that took one of them: tiles sharing a pixel share its column, so they keep their order.
    taken_.resize(tiles.size());
    layerOf_.resize(tiles.size());
    nextFree_.clear();
    int layerCount = 0;
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const auto [first, last] = taken_[i] = columnsOf(tiles[i], inverseCellWidth);
        if (std::size_t(last) >= nextFree_.size())
            nextFree_.resize(std::size_t(last) + 1, 0);
        int layer = 0;
        for (int c = first; c <= last; ++c)
            layer = std::max(layer, nextFree_[std::size_t(c)]);
        for (int c = first; c <= last; ++c)
            nextFree_[std::size_t(c)] = layer + 1;
        layerOf_[i] = layer;
        layerCount = std::max(layerCount, layer + 1);
    }
    // The tiles of each layer, in list order, so that each layer reads only its own; a row of
    // one layer, the usual one, reads the list as it is.
    const bool oneLayer = layerCount == 1;
    layerStart_.assign(std::size_t(layerCount) + 1, 0);
    if (!oneLayer) {
        byLayer_.resize(tiles.size());
        for (std::size_t i = 0; i < tiles.size(); ++i)
            ++layerStart_[std::size_t(layerOf_[i]) + 1];
        for (std::size_t k = 1; k < layerStart_.size(); ++k)
            layerStart_[k] += layerStart_[k - 1];
        for (std::size_t i = 0; i < tiles.size(); ++i)
            byLayer_[layerStart_[std::size_t(layerOf_[i])]++] = i;
        for (std::size_t k = std::size_t(layerCount); k > 0; --k)
            layerStart_[k] = layerStart_[k - 1];
        layerStart_[0] = 0;
    }
    layerStart_[std::size_t(layerCount)] = tiles.size();
    // Each layer in runs of columns with tiles, a few empty ones bridged: a run is one quad, and
    // the empty stretches between runs cost no fragments.
    slot_.assign(nextFree_.size(), -1);
    for (std::size_t k = 0; k < std::size_t(layerCount); ++k) {
        int lowest = int(slot_.size());
        int highest = -1;
        for (std::size_t n = layerStart_[k]; n < layerStart_[k + 1]; ++n) {
            const std::size_t i = oneLayer ? n : byLayer_[n];
            std::fill(slot_.begin() + taken_[i].first, slot_.begin() + taken_[i].second + 1, int(i));
            lowest = std::min(lowest, taken_[i].first);
            highest = std::max(highest, taken_[i].second);
        }
        // One pass over the layer's columns: a run ends where more than the bridged columns
        // stand empty after its last tile.
        std::optional<TileLayer> run;
        std::size_t lastFilled = 0;
        for (std::size_t c = std::size_t(lowest); int(c) <= highest; ++c) {
            if (slot_[c] < 0)
                continue;
            const TextCell& t = tiles[std::size_t(slot_[c])];
            if (run && c - lastFilled > bridgedColumns + 1) {
                run->looseFirst = records.size();
                layers.push_back(*run);
                run.reset();
            }
            if (run) {
                records.resize(records.size() + (c - lastFilled - 1));
                run->left = std::min(run->left, t.position[0]);
                run->top = std::min(run->top, t.position[1]);
                run->right = std::max(run->right, t.position[0] + t.size[0]);
                run->bottom = std::max(run->bottom, t.position[1] + t.size[1]);
            } else {
                run = TileLayer{records.size(), int(c), 0, t.position[0], t.position[1], t.position[0] + t.size[0],
                    t.position[1] + t.size[1]};
            }
            records.push_back(t);
            run->columnCount = int(c) - run->firstColumn + 1;
            lastFilled = c;
        }
        if (run) {
            run->looseFirst = records.size();
            layers.push_back(*run);
        }
        if (highest >= lowest)
            std::fill(slot_.begin() + lowest, slot_.begin() + highest + 1, -1);
    }
}

TileLayers layerTiles(const std::vector<TextCell>& tiles, double cellWidthPx, bool spans)
{
    TileLayers result;
    TileLayering().append(tiles, cellWidthPx, spans, result.records, result.layers);
    return result;
}

} // namespace tervex
