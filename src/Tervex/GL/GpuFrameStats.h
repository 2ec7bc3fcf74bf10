#pragma once

#include <QRect>

#include <cstdint>

namespace tervex {

// What one frame did, for the frame-rate line and the benchmarks.
struct GpuFrameStats {
    int rowsRebuilt = 0;
    int rowsFromCells = 0; // of those rebuilt, read straight from their cells
    int rowsUnchanged = 0; // of those rebuilt, built into the lists they had: nothing of them drawn again
    int rowsDrawn = 0;
    int rowsShown = 0; // rows of text in the frame, rebuilt or taken from the cache
    std::uint64_t bytesUploaded = 0; // rows and atlases; pooled lists apart
    std::uint64_t imageBytesUploaded = 0; // kitty images' pixels
    bool imagesUploading = false; // rows were built without an image still going up: another frame follows
    std::uint64_t tilesRasterised = 0;
    int buildPasses = 0;
    int drawCalls = 0;
    int tileQuads = 0; // quads of glyph tiles: one a run of a layer, or one a tile
    QRect damage; // the target's pixels the frame drew, from its top left
    int newDrawStates = 0; // draws in a state no frame or warm-up had drawn in before
};

} // namespace tervex
