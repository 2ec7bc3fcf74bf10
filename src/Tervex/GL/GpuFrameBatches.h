#pragma once

#include <Tervex/GL/GpuRecords.h>
#include <Tervex/GL/GpuRowBuilder.h>

#include <QOpenGLFunctions_3_3_Core>
#include <QSize>

#include <vector>

namespace tervex {

class GpuDrawCalls;
class KittyTextureCache;
struct GpuCachedRow;
struct GpuFrameStats;

// A whole frame's lists gathered into one set, in device pixels from the frame's top left, for
// drawing each pass with one buffer of the frame's pool.
struct FrameDrawData {
    // A row the CPU path painted, drawn as its texture.
    struct PaintedRow {
        GLuint texture = 0;
        QSize size;
        float top = 0;
    };
    std::vector<ColorCell> backgrounds;
    std::vector<PaintedRow> paintedRows;
    std::vector<TextCell> grayscale;
    std::vector<TextCell> color;
    std::vector<ImageDraw> underImages;
    std::vector<ImageDraw> placeholderImages;
    std::vector<ImageDraw> overImages;
    std::vector<ImageDraw> otherImages;
};

// Every shown row's lists moved to its place in the frame, in row order (`rows` has none where
// a viewport row shows no line); counts the rows drawn.
FrameDrawData gatherFrame(const std::vector<GpuCachedRow*>& rows, double rowHeightPx, GpuFrameStats& stats);

// The frame's passes in their order, each list in pooled buffers: backgrounds, painted rows,
// images under the text, grayscale glyphs, colour glyphs, then placeholder slices, images over
// the text and other images, one draw each.
void drawFrameData(GpuDrawCalls& draws, const FrameDrawData& frame, const KittyTextureCache& kittyTextures);

// A whole frame of rows that stay in their bands: all backgrounds, all grayscale layers, all
// colour layers, one draw each; false, drawing nothing, when a row does not qualify.
bool drawBandRows(GpuDrawCalls& draws, const std::vector<GpuCachedRow*>& rows, double rowHeightPx,
    GpuFrameStats& stats);

} // namespace tervex
