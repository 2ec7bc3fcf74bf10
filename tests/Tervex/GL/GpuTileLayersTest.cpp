/*
 * Checks that tiles laid out in layers and drawn layer by layer meet each pixel in the same order
 * as when the list is drawn one by one. A small software model does the drawing twice: listOrder
 * walks the tiles themselves, layerOrder walks the span and loose records of the layers, and the
 * two maps must be equal. shapeOf counts layers and records, so that a layout that draws correctly
 * but uses more layers than expected fails too. The last test holds a reused layering against
 * fresh ones.
 */
#include <Tervex/GL/GpuTileLayers.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <tuple>
#include <map>
#include <random>
#include <utility>

using namespace tervex;

namespace {

constexpr double cellWidth = 8.4;

// A tile of `w` x `h` pixels at (x, y), told apart by its texture origin.
TextCell tile(int id, float x, float y, float w, float h)
{
    // The id travels as a float, which holds whole numbers this small exactly, so idOf gets the
    // same int back.
    return TextCell{{x, y}, {w, h}, {float(id), 0}, {w, h}, {1, 1, 1, 1}};
}

int idOf(const TextCell& record) { return int(record.texOrigin[0]); }

using PixelOrder = std::map<std::pair<int, int>, std::vector<int>>;

// Every pixel's tiles in the order of the list, as drawing the tiles one by one meets them; the
// frame starts at x = 0.
PixelOrder listOrder(const std::vector<TextCell>& tiles)
{
    // A pixel gets an entry only when a tile covers it, here and in layerOrder, so comparing the
    // maps also finds a pixel drawn on one side only.
    PixelOrder order;
    for (const TextCell& t : tiles)
        for (int y = int(t.position[1]); y < int(t.position[1] + t.size[1]); ++y)
            for (int x = std::max(0, int(t.position[0])); x < int(t.position[0] + t.size[0]); ++x)
                order[{x, y}].push_back(idOf(t));
    return order;
}

// The same pixels as the layers draw them: each span pixel takes the tile its column's record
// holds when that tile covers it, as the span shader does; loose tiles are drawn whole.
PixelOrder layerOrder(const TileLayers& layers)
{
    PixelOrder order;
    const float inverse = float(1 / cellWidth);
    for (const TileLayer& layer : layers.layers) {
        for (int y = int(layer.top); y < int(layer.bottom); ++y) {
            for (int x = std::max(0, int(std::floor(layer.left))); x < int(layer.right); ++x) {
                // The column follows from the pixel's centre. Pixel 8 has its centre at 8.5 and is
                // in column 1, which starts at 8.4; pixel 16 is still in column 1, as 16.5 is
                // short of 16.8.
                const int column = spanColumn(x + 0.5, inverse) - layer.firstColumn;
                if (column < 0 || column >= layer.columnCount)
                    continue;
                const TextCell& r = layers.records[layer.spanFirst + std::size_t(column)];
                // A column without a tile has a record of no width, so no pixel passes. A tile
                // that stands in several columns is still met once a pixel, since each pixel looks
                // only at the record of its own column.
                if (x >= r.position[0] && x < r.position[0] + r.size[0] && y >= r.position[1]
                    && y < r.position[1] + r.size[1])
                    order[{x, y}].push_back(idOf(r));
            }
        }
        // Loose tiles may overlap one another, so their order in the records is the order of
        // drawing.
        for (std::size_t i = 0; i < layer.looseCount; ++i) {
            const TextCell& t = layers.records[layer.looseFirst + i];
            for (int y = int(t.position[1]); y < int(t.position[1] + t.size[1]); ++y)
                for (int x = std::max(0, int(t.position[0])); x < int(t.position[0] + t.size[0]); ++x)
                    order[{x, y}].push_back(idOf(t));
        }
    }
    return order;
}

struct Shape {
    std::size_t layers; // runs of layers
    std::size_t spanRecords; // columns holding a tile, a wide tile counted in each of its columns
    std::size_t looseTiles;
};

Shape shapeOf(const TileLayers& layers)
{
    Shape shape{layers.layers.size(), 0, 0};
    for (const TileLayer& layer : layers.layers) {
        // A run may include columns that no tile covers, such as column 2 between glyphs in
        // columns 1 and 3; their records are not counted.
        for (int c = 0; c < layer.columnCount; ++c)
            shape.spanRecords += layers.records[layer.spanFirst + std::size_t(c)].size[0] > 0;
        shape.looseTiles += layer.looseCount;
    }
    return shape;
}

TEST(GpuTileLayers, TilesGoToTheFirstLayerThatKeepsEachPixelsOrder)
{
    // The offset keeps a tile out of the column before its own. Column 9 begins at 75.6, so floor
    // gives pixel 75, whose centre is still in column 8; x(9, 1) gives 76, and the tile touches
    // column 9 alone.
    const auto x = [](int column, float offset = 0) { return float(std::floor(column * cellWidth) + offset); };
    struct Case {
        const char* name;
        std::vector<TextCell> tiles;
        bool spans;
        Shape shape;
    };
    // The italic glyph covers pixels 0 to 10, thus columns 0 and 1, so the glyph in column 1 needs
    // a second layer: 2 + 1 = 3 span records. The tile 20 pixels wide covers pixels 8 to 27,
    // columns 1 to 3, which with the glyph before it makes 4 records in one layer.
    const std::vector<Case> cases{
        {"one glyph a column", {tile(1, x(0), 2, 6, 10), tile(2, x(1), 2, 6, 10), tile(3, x(3), 2, 6, 10)}, true,
            {1, 3, 0}},
        {"underlines after their glyphs",
            {tile(1, x(0), 2, 6, 10), tile(2, x(1), 2, 6, 10), tile(3, x(0), 13, 8, 1), tile(4, x(1), 13, 8, 1)}, true,
            {2, 4, 0}},
        {"an italic glyph reaching into the next cell", {tile(1, x(0), 2, 11, 10), tile(2, x(1), 2, 6, 10)}, true,
            {2, 3, 0}},
        {"a combining mark in its base's cell", {tile(1, x(0), 4, 6, 8), tile(2, x(0), 0, 4, 3)}, true, {2, 2, 0}},
        {"a tile three cells wide stands in each", {tile(1, x(0), 2, 6, 10), tile(2, x(1), 2, 20, 10)}, true,
            {1, 4, 0}},
        {"without spans the tiles are loose, in order", {tile(1, x(0), 2, 6, 10), tile(2, x(0), 2, 6, 10)}, false,
            {1, 0, 2}},
        {"columns far apart make runs of their own", {tile(1, x(0), 2, 6, 10), tile(2, x(9, 1), 2, 6, 10)}, true,
            {2, 2, 0}},
        {"no tiles", {}, true, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TileLayers layers = layerTiles(c.tiles, cellWidth, c.spans);
        const Shape shape = shapeOf(layers);
        EXPECT_EQ(shape.layers, c.shape.layers);
        EXPECT_EQ(shape.spanRecords, c.shape.spanRecords);
        EXPECT_EQ(shape.looseTiles, c.shape.looseTiles);
        // The counts can be right with tiles in the wrong order, so the pixels are compared as
        // well.
        EXPECT_EQ(layerOrder(layers), listOrder(c.tiles));
    }
}

// Rows of random tiles, many overlapping, some reaching far: drawn by layers, every pixel meets
// the same tiles in the same order as drawn one by one.
TEST(GpuTileLayers, RandomRowsKeepEveryPixelsOrder)
{
    std::mt19937 random(27);
    std::size_t spanTiles = 0;
    for (int row = 0; row < 200; ++row) {
        std::vector<TextCell> tiles;
        const int count = int(random() % 60);
        for (int i = 0; i < count; ++i) {
            const int column = int(random() % 24);
            // Shifts of -3 to 3 pixels make tiles cross column borders, and in column 0 let them
            // start left of the frame.
            const float x = float(std::floor(column * cellWidth) + int(random() % 7) - 3);
            // About one tile in eight may be up to 30 pixels wide, more than three columns; the
            // others stay within 12.
            const float w = float(1 + random() % (random() % 8 == 0 ? 30 : 12));
            tiles.push_back(tile(i, x, float(random() % 6), w, float(1 + random() % 14)));
        }
        const bool spans = row % 5 != 0;
        const TileLayers layers = layerTiles(tiles, cellWidth, spans);
        ASSERT_EQ(layerOrder(layers), listOrder(tiles)) << "row " << row;
        if (spans) {
            EXPECT_EQ(shapeOf(layers).looseTiles, 0u);
        }
        spanTiles += shapeOf(layers).spanRecords;
    }
    // Keeps the test from passing with the spans hardly used: 160 rows with spans, of about 30
    // tiles each, give far more than 1000 records.
    EXPECT_GT(spanTiles, 1000u);
}

// One layering kept across rows of every size, appending each row's two lists after what the
// lists already hold: the same layers as laid out afresh, their indices counted from the start.
TEST(GpuTileLayers, LayeringKeptAcrossRowsAppendsWhatAFreshOneLaysOut)
{
    std::mt19937 random(61);
    TileLayering layering;
    for (int row = 0; row < 100; ++row) {
        std::vector<TextCell> lists[2];
        for (std::vector<TextCell>& tiles : lists) {
            // Every seventh row has at most two tiles a list, perhaps none, so anything left over
            // from a large row before it would show.
            const int count = int(random() % (row % 7 == 0 ? 3 : 80));
            for (int i = 0; i < count; ++i) {
                const int column = int(random() % (row % 3 == 0 ? 200 : 12));
                const float x = float(std::floor(column * cellWidth) + int(random() % 5) - 2);
                tiles.push_back(tile(i, x, float(random() % 4), float(1 + random() % 16), float(1 + random() % 14)));
            }
        }
        const bool spans = row % 4 != 0;
        // Up to four records already stand in the list, so indices counted from the start of the
        // append instead of the list would differ.
        std::vector<TextCell> records(std::size_t(random() % 5), tile(-1, 0, 0, 1, 1));
        std::vector<TileLayer> layers[2];
        const std::size_t before = records.size();
        layering.append(lists[0], cellWidth, spans, records, layers[0]);
        const std::size_t between = records.size();
        layering.append(lists[1], cellWidth, spans, records, layers[1]);
        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE(::testing::Message() << "row " << row << " list " << k);
            const TileLayers fresh = layerTiles(lists[k], cellWidth, spans);
            const std::size_t base = k == 0 ? before : between;
            ASSERT_EQ(layers[k].size(), fresh.layers.size());
            for (std::size_t l = 0; l < fresh.layers.size(); ++l) {
                const TileLayer& a = layers[k][l];
                const TileLayer& b = fresh.layers[l];
                // A layer without columns has no span records, so its spanFirst is not compared.
                if (b.columnCount > 0) {
                    EXPECT_EQ(a.spanFirst, b.spanFirst + base);
                }
                EXPECT_EQ(a.looseFirst, b.looseFirst + base);
                EXPECT_EQ(std::tie(a.firstColumn, a.columnCount, a.looseCount, a.left, a.top, a.right, a.bottom),
                    std::tie(b.firstColumn, b.columnCount, b.looseCount, b.left, b.top, b.right, b.bottom));
            }
            // Both appends are done by now, so this also shows that the second one left the
            // records of the first alone.
            const std::size_t end = k == 0 ? between : records.size();
            ASSERT_EQ(end - base, fresh.records.size());
            for (std::size_t r = 0; r < fresh.records.size(); ++r)
                EXPECT_EQ(std::memcmp(&records[base + r], &fresh.records[r], sizeof(TextCell)), 0) << "record " << r;
        }
    }
}

} // namespace
