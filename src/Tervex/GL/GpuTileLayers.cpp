#include <Tervex/GL/GpuTileLayers.h>

#include <algorithm>
#include <cmath>

namespace tervex {

namespace {

// How far from a column edge a pixel centre must lie for the shader's float product to fall on
// the same side as this one.
constexpr double edgeMargin = 1e-3;

struct Placed {
    float x0, y0, x1, y1;
    int column;
    bool span;
    int layer = 0;
};

bool overlaps(const Placed& a, const Placed& b)
{
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

// Whether every pixel of the tile lies in its column or a neighbour, as the shader finds columns.
bool staysNearItsColumn(const TextCell& tile, int column, float inverseCellWidth)
{
    const double first = (double(tile.position[0]) + 0.5) * double(inverseCellWidth);
    const double last = (double(tile.position[0] + tile.size[0]) - 0.5) * double(inverseCellWidth);
    return column >= 0 && std::floor(first - edgeMargin) >= column - 1 && std::floor(last + edgeMargin) <= column + 1;
}

} // namespace

int spanColumn(double centreX, float inverseCellWidth)
{
    return int(std::floor(float(centreX) * inverseCellWidth));
}

TileLayers layerTiles(const std::vector<TextCell>& tiles, const std::vector<int>& columns, double cellWidthPx,
    bool spans)
{
    TileLayers result;
    if (tiles.empty())
        return result;
    const float inverseCellWidth = float(1.0 / cellWidthPx);
    const int lastColumn = std::max(0, *std::max_element(columns.begin(), columns.end()));
    // The span tiles placed so far by column, newest first, chained through `previous`.
    std::vector<int> newest(std::size_t(lastColumn) + 1, -1);
    std::vector<int> previous(tiles.size(), -1);
    std::vector<std::size_t> loose;
    std::vector<Placed> placed;
    placed.reserve(tiles.size());
    int layerCount = 0;
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const TextCell& tile = tiles[i];
        Placed p{tile.position[0], tile.position[1], tile.position[0] + tile.size[0], tile.position[1] + tile.size[1],
            columns[i], spans && staysNearItsColumn(tile, columns[i], inverseCellWidth)};
        const auto after = [&](const Placed& earlier, bool sameSlot) {
            if (sameSlot || overlaps(earlier, p))
                p.layer = std::max(p.layer, earlier.layer + 1);
        };
        for (const std::size_t j : loose)
            after(placed[j], false);
        if (p.span) {
            // Ink of span tiles two columns or more apart cannot meet.
            for (int c = std::max(0, p.column - 2); c <= std::min(lastColumn, p.column + 2); ++c) {
                for (int j = newest[std::size_t(c)]; j >= 0; j = previous[std::size_t(j)])
                    after(placed[std::size_t(j)], c == p.column);
            }
            previous[i] = newest[std::size_t(p.column)];
            newest[std::size_t(p.column)] = int(i);
        } else {
            for (std::size_t j = 0; j < placed.size(); ++j)
                after(placed[j], false);
            loose.push_back(i);
        }
        layerCount = std::max(layerCount, p.layer + 1);
        placed.push_back(p);
    }

    result.layers.resize(std::size_t(layerCount));
    for (int k = 0; k < layerCount; ++k) {
        TileLayer& layer = result.layers[std::size_t(k)];
        int first = lastColumn + 1;
        int last = -1;
        bool any = false;
        for (const Placed& p : placed) {
            if (p.layer != k || !p.span)
                continue;
            first = std::min(first, p.column);
            last = std::max(last, p.column);
            layer.left = any ? std::min(layer.left, p.x0) : p.x0;
            layer.top = any ? std::min(layer.top, p.y0) : p.y0;
            layer.right = any ? std::max(layer.right, p.x1) : p.x1;
            layer.bottom = any ? std::max(layer.bottom, p.y1) : p.y1;
            any = true;
        }
        layer.spanFirst = result.records.size();
        if (any) {
            layer.firstColumn = first;
            layer.columnCount = last - first + 1;
            result.records.resize(result.records.size() + std::size_t(layer.columnCount), TextCell{});
        }
        layer.looseFirst = result.records.size();
        for (std::size_t i = 0; i < placed.size(); ++i) {
            const Placed& p = placed[i];
            if (p.layer != k)
                continue;
            if (p.span)
                result.records[layer.spanFirst + std::size_t(p.column - first)] = tiles[i];
            else
                result.records.push_back(tiles[i]);
        }
        layer.looseCount = result.records.size() - layer.looseFirst;
    }
    return result;
}

} // namespace tervex
