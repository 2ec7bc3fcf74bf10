/*
 * Draws one frame of the terminal at a time, in two phases. draw first brings the cached rows up
 * to date, which may rasterise glyph tiles and upload images, and then compares the visible rows
 * with what the target still holds and draws the stretches that differ, with the caret last. The
 * row cache, the draw calls and this class share stats_, the tile atlases and the placeholder
 * data, so beginPass must have bound the target and draw must run its steps in the order given.
 * The damage left in stats_ tells the caller which pixels were touched.
 */
#include <Tervex/GL/GpuTerminalRenderer.h>

#include <Tervex/GL/GpuCaretDrawing.h>
#include <Tervex/GL/GpuFrameBatches.h>

#include <Tervex/Qt/Drawing/FrameRenderer.h>
#include <Tervex/Qt/Support/GpuProfileTrace.h>
#include <Tervex/Screen/BufferLine.h>

#include <QLoggingCategory>
#include <QOpenGLContext>
#include <QOpenGLVersionFunctionsFactory>

#include <algorithm>
#include <cmath>

namespace tervex {

namespace {

Q_LOGGING_CATEGORY(rendererAtlasLog, "MetalAtlas")

QOpenGLFunctions_3_3_Core* functionsOf(QOpenGLContext& context)
{
    const QSurfaceFormat format = context.format();
    if (!context.isValid() || context.isOpenGLES() || format.version() < qMakePair(3, 3))
        throw MetalError(MetalError::Kind::deviceUnavailable);
    auto* gl = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(&context);
    if (!gl || !gl->initializeOpenGLFunctions())
        throw MetalError(MetalError::Kind::commandQueueUnavailable);
    return gl;
}

int maxTextureSize(QOpenGLFunctions_3_3_Core* gl)
{
    GLint size = 0;
    gl->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    return size;
}

} // namespace

// Members are built in the order the header declares them, not the order listed here. Those handed
// to draws_ and rows_ are therefore declared before them, and moving a declaration can pass on an
// object that is not yet built. The context must already be current, as the texture size is asked
// of it here.
GpuTerminalRenderer::GpuTerminalRenderer(QOpenGLContext& context)
    : gl_(functionsOf(context))
    , bufferDevice_(*gl_)
    , pool_(std::make_shared<GpuBufferPool>(bufferDevice_))
    , tiles_(maxTextureSize(gl_))
    , draws_(*gl_, pool_, stats_, tiles_)
    , kittyTextures_(*gl_)
    , imageTextures_(*gl_)
    , rows_(draws_, tiles_, placeholders_, frameCache_, stats_)
{
}

GpuTerminalRenderer::~GpuTerminalRenderer() = default;

// The virtual placements of the shown screen, and textures for the images placeholder cells
// name; images gone from the store lose theirs.
void GpuTerminalRenderer::preparePlaceholders(GpuFrameSource& source)
{
    kittyImages_ = source.kittyImages();
    // The lists hold addresses of placements inside kittyImages_.state, so they are emptied as
    // soon as that state is replaced.
    placeholders_.placements.clear();
    placeholders_.imageScale = kittyImages_.imageScale > 0 ? kittyImages_.imageScale : 1;
    // Holds source by reference, so it may be called only while the draw that set it is running;
    // each frame sets it afresh.
    placeholders_.lineImageTexture = [this, &source](const TerminalImagePtr& image) -> std::optional<GpuTexture> {
        const std::optional<GpuImagePixelsKey> key = image ? source.imagePixelsKey(*image) : std::nullopt;
        if (!key)
            return std::nullopt;
        return imageTextures_.texture(image, *key, [&] { return source.imagePixels(*image); });
    };
    if (!kittyImages_.state)
        return;
    kittyTextures_.prune(*kittyImages_.state);
    for (const auto& [key, placement] : kittyImages_.state->placementsByKey) {
        // Virtual placements of the other screen buffer are left out, so their images do not show
        // up in placeholder cells of this one.
        if (placement.isVirtual && placement.isAlternateBuffer == kittyImages_.alternateBuffer)
            placeholders_.placements[placement.imageId].push_back(&placement);
    }
    placeholders_.texture = [this](std::uint32_t imageId) {
        return kittyTextures_.texture(imageId, *kittyImages_.state);
    };
}

bool GpuTerminalRenderer::beginPass(GLuint framebuffer, QSize pixelSize)
{
    gl_->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl_->glViewport(0, 0, pixelSize.width(), pixelSize.height());
    draws_.bindForPass();
    // glGetError reports an error recorded at any time since it was last asked, so one left by
    // earlier GL calls also makes this false.
    return gl_->glGetError() == GL_NO_ERROR;
}

// A wiped atlas invalidates the tiles of rows built before it in this frame: build again, a few
// times at most, the last time with frozen atlases, then draw what there is.
void GpuTerminalRenderer::buildFrameRows(GpuFrameSource& source, const GpuFrameGeometry& geometry,
    const GpuAppearance& appearance, int viewWidth)
{
    const std::uint64_t frozenMissesBefore = tiles_.frozenMissCount();
    // With a limit of 5 there are at most six passes: 0 to 4 may wipe an atlas and be repeated,
    // while pass 5 runs frozen and ends the loop whatever build answers.
    for (int pass = 0; pass <= maxAtlasRebuildPasses; ++pass) {
        ++stats_.buildPasses;
        tiles_.setFrozen(pass == maxAtlasRebuildPasses);
        if (rows_.build(source, geometry, appearance, viewWidth) || pass == maxAtlasRebuildPasses)
            break;
        rows_.restartAfterWipe(tiles_.wipeCount());
        qCInfo(rendererAtlasLog, "glyph atlas changed during frame build; rebuild pass %d/%d", pass + 1,
            maxAtlasRebuildPasses);
    }
    tiles_.setFrozen(false);
    // Rows that lost glyphs to a frozen atlas are not kept: the next frame builds them again.
    if (tiles_.frozenMissCount() != frozenMissesBefore)
        rows_.forgetSignature();
    rows_.endFrame();
}

void GpuTerminalRenderer::draw(GpuFrameSource& source, GLuint framebuffer, QSize pixelSize)
{
    // Reset here, so lastFrame() describes this frame alone and damage grows from an empty
    // rectangle.
    stats_ = {};
    pool_->beginFrame();
    const std::uint64_t rasterisedBefore = tiles_.rasterisedCount();
    const GpuFrameGeometry geometry = source.geometry();
    const GpuAppearance appearance = source.appearance();
    const double cellWidthPx = geometry.cellSize.width() * geometry.scale;
    rows_.beginFrame({geometry.cellSize, geometry.scale, geometry.cols, appearance, tiles_.wipeCount(),
                         pixelSize.width()},
        appearance.bufferingMode, cellWidthPx);
    draws_.setCellWidth(cellWidthPx);
    const bool aggregated = appearance.bufferingMode == MetalBufferingMode::perFrameAggregated;

    // Taken before the build, so that the marked rows are dealt with in this frame.
    if (const auto range = source.takeDirtyRange())
        rows_.markDirty(range->first, range->second);
    preparePlaceholders(source);

    GpuTraceInterval buildInterval("Metal.BuildDrawData");
    kittyTextures_.beginFrame();
    buildFrameRows(source, geometry, appearance, pixelSize.width());
    // Rows built while an image was still going up are built again next frame, with more of it.
    stats_.imageBytesUploaded = std::uint64_t(kittyTextures_.bytesUploadedThisFrame());
    stats_.imagesUploading = kittyTextures_.missedThisFrame();
    if (stats_.imagesUploading || kittyTextures_.waitedThisFrame())
        rows_.forgetSignature();
    // Which image textures are in use is known only once the rows are built, so the others are
    // dropped here and not earlier.
    imageTextures_.retainOnly(rows_.usedImageTextures());
    // The build may have rasterised new tiles, so the atlases go up after it and before anything
    // samples them.
    draws_.uploadAtlases(tiles_);
    buildInterval.end();

    GpuTraceInterval encodeInterval("Metal.Encode");
    draws_.setViewport(pixelSize);
    const std::vector<GpuCachedRow*> rows = rows_.visibleRows(source, geometry);
    const double rowHeightPx = geometry.cellSize.height() * geometry.scale;
    const int rowCount = int(rows.size());
    const std::vector<GpuRowStamp> stamps = stampRows(rows, rowHeightPx, pixelSize);
    // What a multisampled target kept is not known to be this path's pixels.
    GLint samples = 0;
    gl_->glGetIntegerv(GL_SAMPLES, &samples);
    const bool kept = !aggregated && samples == 0;
    const std::optional<GpuCaret> caret = shownCaret(source, geometry, cursorBlinkOn_);
    // Ring rows become rows of the view: a caret on ring row 1200 with topRow 1190 is stamped at
    // row 10.
    const std::optional<GpuCaretStamp> caretStamp
        = caret ? std::optional(GpuCaretStamp{caret->ringRow - geometry.topRow, *caret}) : std::nullopt;
    GpuFrameChanges changes;
    bool wholeFrame = true;
    if (kept) {
        frameCache_.target(framebuffer, pixelSize);
        changes = frameCache_.changedRows(stamps);
        // When every row changed, one full clear replaces the separate stretches. An empty view
        // also counts as whole (0 == 0), so its target is still cleared.
        wholeFrame = frameCache_.needsFullFrame() || int(changes.rows.size()) == rowCount;
        // Exchanged even for a whole frame, so the next frame compares with the caret this one
        // shows. The previous and the new caret both go to addCaretBands, since one has to be
        // erased and the other drawn.
        const std::optional<GpuCaretStamp> shown = frameCache_.exchangeCaret(caretStamp);
        if (!wholeFrame)
            addCaretBands(changes.pixels, shown, caretStamp, rowCount, rowHeightPx, pixelSize.height());
    } else {
        // This frame is not recorded row by row, so a later kept frame must not compare itself
        // with older stamps.
        frameCache_.invalidate();
    }
    gl_->glDisable(GL_DEPTH_TEST);
    gl_->glEnable(GL_BLEND);
    gl_->glBlendEquation(GL_FUNC_ADD);
    if (aggregated) {
        gl_->glViewport(0, 0, pixelSize.width(), pixelSize.height());
        gl_->glDisable(GL_SCISSOR_TEST);
        draws_.clear(appearance.background);
        drawFrameData(draws_, gatherFrame(rows, rowHeightPx, stats_), kittyTextures_);
        stats_.damage = QRect(QPoint(0, 0), pixelSize);
    } else {
        drawRows(rows, stamps, wholeFrame, changes.pixels, rowHeightPx, appearance.background);
    }
    // The caret goes over the finished rows, and only if its band was cleared and drawn again;
    // otherwise the one already on the target stays.
    if (caretStamp
        && (wholeFrame
            || meetsPixelRows(changes.pixels, rowBand(caretStamp->viewportRow, rowCount, rowHeightPx, pixelSize.height())))) {
        const std::shared_ptr<const BufferLine> line = source.line(caret->ringRow);
        // The line may be gone or have no cached row; the caret is then drawn without row data.
        const GpuCachedRow* row = line ? rows_.find(line.get()) : nullptr;
        stats_.damage |= drawCaret(draws_, *caret, geometry, row ? &row->data : nullptr);
    }
    // Leaves none of this renderer's vertex arrays or programs bound for the next user of the
    // context.
    gl_->glBindVertexArray(0);
    gl_->glUseProgram(0);
    stats_.tilesRasterised = tiles_.rasterisedCount() - rasterisedBefore;
    rowsDrawnInAllFrames_ += std::uint64_t(stats_.rowsDrawn);
}

// Ink is measured from the row's top and may reach past its band, so the range is widened to hold
// both and clamped to the target. With rows 18.5 pixels high, row 3 starts at floor(55.5) = 55,
// and ink from -2 to 20 covers 53 to 75.
std::vector<GpuRowStamp> GpuTerminalRenderer::stampRows(const std::vector<GpuCachedRow*>& rows, double rowHeightPx,
    QSize pixelSize)
{
    const int rowCount = int(rows.size());
    std::vector<GpuRowStamp> stamps;
    stamps.reserve(rows.size());
    for (int r = 0; r < rowCount; ++r) {
        const GpuCachedRow* row = rows[std::size_t(r)];
        GpuPixelRows pixels = rowBand(r, rowCount, rowHeightPx, pixelSize.height());
        if (row && row->ink.second > row->ink.first) {
            // Has to round as drawRow does, or the stamped pixels would not be the ones the row is
            // drawn on.
            const int top = int(std::floor(r * rowHeightPx));
            pixels.first = std::max(0, std::min(pixels.first, top + row->ink.first));
            pixels.second = std::min(pixelSize.height(), std::max(pixels.second, top + row->ink.second));
        }
        if (row)
            stamps.push_back({row, row->build, !row->data.placeholderImages.empty(), pixels});
        else
            stamps.push_back({nullptr, 0, false, pixels});
        stats_.rowsShown += row != nullptr;
    }
    return stamps;
}

// The whole frame on a cleared target, or only the changed pixel rows: each stretch is cleared
// and every row that covers part of it drawn again, in frame order, so that it comes out as in a
// whole frame: what changed rows drew outside their bands is cleared, and what they draw there
// now is not cut off.
void GpuTerminalRenderer::drawRows(const std::vector<GpuCachedRow*>& rows, const std::vector<GpuRowStamp>& stamps,
    bool wholeFrame, const std::vector<GpuPixelRows>& changed, double rowHeightPx, const QColor& background)
{
    const QSize viewport = draws_.viewport();
    gl_->glViewport(0, 0, viewport.width(), viewport.height());
    const int count = int(rows.size());
    if (wholeFrame) {
        gl_->glDisable(GL_SCISSOR_TEST);
        draws_.clear(background);
        stats_.damage = QRect(QPoint(0, 0), viewport);
        // When drawBandRows answers false, the rows are drawn one by one instead.
        if (!drawBandRows(draws_, rows, rowHeightPx, stats_)) {
            for (int r = 0; r < count; ++r) {
                if (rows[std::size_t(r)])
                    drawRow(*rows[std::size_t(r)], r, rowHeightPx);
            }
        }
        return;
    }
    gl_->glEnable(GL_SCISSOR_TEST);
    for (const auto& [top, bottom] : changed) {
        // GL counts scissor rows from the bottom: in a viewport 600 high, the stretch from 40 to
        // 60 becomes y = 540 with height 20.
        gl_->glScissor(0, viewport.height() - bottom, viewport.width(), bottom - top);
        draws_.clear(background);
        stats_.damage |= QRect(0, top, viewport.width(), bottom - top);
        for (int r = 0; r < count; ++r) {
            const GpuPixelRows& covered = stamps[std::size_t(r)].pixels;
            // Ranges exclude their end, so a row covering 20 to 40 is skipped for a stretch
            // starting at 40. A row that meets two stretches is drawn, and counted, once for each.
            if (rows[std::size_t(r)] && covered.first < bottom && top < covered.second)
                drawRow(*rows[std::size_t(r)], r, rowHeightPx);
        }
    }
    // The caret is drawn after this and must not be cut to the last stretch.
    gl_->glDisable(GL_SCISSOR_TEST);
}

void GpuTerminalRenderer::drawRow(GpuCachedRow& row, int viewportRow, double rowHeightPx)
{
    // Rounded down to a whole pixel, so that fractional row heights do not put the row's content
    // between pixels.
    const QPointF offset(0, std::floor(viewportRow * rowHeightPx));
    ++stats_.rowsDrawn;
    // A row that has a picture of itself is drawn as that one texture, and its layers are skipped.
    if (row.image) {
        draws_.drawTexture(row.image, row.imageSize, offset);
        return;
    }
    // From here the order of the calls is the stacking order: backgrounds, images under the text,
    // glyph tiles, placeholder slices, then the remaining images on top.
    draws_.drawColorCells(rows_.backgroundBuffer(row), row.data.backgrounds.size(), offset);
    draws_.drawImages(row.data.underImages, offset, kittyTextures_);
    drawTileLayers(row, offset);
    drawPlaceholderImages(row, offset);
    draws_.drawImages(row.data.overImages, offset, kittyTextures_);
    draws_.drawImages(row.data.otherImages, offset, kittyTextures_);
}

// One draw a slice, each with its image's texture.
void GpuTerminalRenderer::drawPlaceholderImages(GpuCachedRow& row, QPointF offset)
{
    if (row.data.placeholderImages.empty() || !row.buffers[2])
        return;
    draws_.drawPlaceholderSlices(row.data.placeholderImages, row.buffers[2], offset, kittyTextures_);
}

void GpuTerminalRenderer::drawTileLayers(GpuCachedRow& row, QPointF offset)
{
    const GLuint buffer = rows_.tileBuffer(row);
    if (!buffer)
        return;
    // The buffer holds the tile records first, then the gray layers' spans, then the colour ones.
    // With 120 records, 3 gray layers and 1 colour layer, gray starts at 120 and colour at 123.
    if (row.spans) {
        const std::size_t descriptors = row.tileRecords.size();
        draws_.drawSpans(true, buffer, descriptors, row.grayLayers.size(), offset);
        draws_.drawSpans(false, buffer, descriptors + row.grayLayers.size(), row.colorLayers.size(), offset);
        return;
    }
    // Gray layers come before colour ones, as in the span path, so both paths stack tiles alike.
    for (const bool gray : {true, false}) {
        for (const TileLayer& layer : gray ? row.grayLayers : row.colorLayers) {
            draws_.drawGlyphCells(gray, buffer, layer.looseFirst, layer.looseCount, offset);
            stats_.tileQuads += int(layer.looseCount);
        }
    }
}

} // namespace tervex
