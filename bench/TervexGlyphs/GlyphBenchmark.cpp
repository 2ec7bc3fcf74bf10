// Box-drawing glyphs drawn per frame: a screenful of cells into an offscreen image, as the row
// drawing paints them (antialiasing off, one pixel grid per row).
#include <Tervex/Render/BoxDrawingRenderer.h>

#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cmath>
#include <string_view>

using namespace tervex;

namespace {

constexpr int columns = 200;
constexpr int rows = 60;
constexpr double cellWidth = 8;
constexpr double cellHeight = 17;

// Frames and junctions of a full-screen program, with the rarer dashes, arcs and diagonals mixed in.
constexpr std::u32string_view frames = U"─│┌┐└┘├┤┬┴┼━┃┏┓┗┛┣┫┳┻╋═║╔╗╚╝╠╣╦╩╬";
constexpr std::u32string_view mixed = U"─│┼┄┆┈┊╌╎╭╮╯╰╱╲╳═║╬╪━┃╋┅┇";

void drawScreen(benchmark::State& state, std::u32string_view glyphs)
{
    const double scale = double(state.range(0));
    QImage image(int(columns * cellWidth * scale), int(rows * cellHeight * scale), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::black);
    QPainter painter(&image);
    const QColor color(200, 200, 200);
    const int baseThicknessPx = std::max(int(std::lround(scale)), int(std::lround(scale * 1.35)));
    for (auto _ : state) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, false);
        std::size_t next = 0;
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column) {
                BoxDrawingRenderer::draw(glyphs[next], painter, QPointF(column * cellWidth, row * cellHeight),
                    QSizeF(cellWidth, cellHeight), scale, color, baseThicknessPx);
                next = (next + 1) % glyphs.size();
            }
        }
        painter.restore();
    }
    state.counters["cells"] = benchmark::Counter(double(state.iterations()) * columns * rows, benchmark::Counter::kIsRate);
}

void BM_BoxDrawingFrames(benchmark::State& state) { drawScreen(state, frames); }
void BM_BoxDrawingMixed(benchmark::State& state) { drawScreen(state, mixed); }

// The geometry alone, without painting: what every cell costs before the painter sees it.
void BM_BoxDrawingGeometry(benchmark::State& state)
{
    std::size_t next = 0;
    for (auto _ : state) {
        for (int cell = 0; cell < columns * rows; ++cell) {
            BoxDrawingCanvas canvas(16, 34, 2);
            BoxDrawingRenderer::paint(mixed[next], canvas, 3);
            benchmark::DoNotOptimize(canvas.size());
            next = (next + 1) % mixed.size();
        }
    }
    state.counters["cells"] = benchmark::Counter(double(state.iterations()) * columns * rows, benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_BoxDrawingFrames)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoxDrawingMixed)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoxDrawingGeometry)->Unit(benchmark::kMillisecond);
