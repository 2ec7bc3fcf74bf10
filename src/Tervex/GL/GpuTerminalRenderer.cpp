#include <Tervex/GL/GpuTerminalRenderer.h>

#include <Tervex/GL/GpuGeometry.h>

#include <Tervex/Qt/FrameRenderer.h>
#include <Tervex/Qt/GpuProfileTrace.h>
#include <Tervex/Screen/BufferLine.h>

#include <QLoggingCategory>
#include <QOpenGLContext>
#include <QOpenGLVersionFunctionsFactory>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>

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

void setTextBlending(QOpenGLFunctions_3_3_Core& gl)
{
    gl.glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

void setColorBlending(QOpenGLFunctions_3_3_Core& gl)
{
    gl.glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

// Calls `visit(viewportRow, ringRow, line)` for each viewport row the source holds a line for.
template <typename Visit>
void forEachVisibleLine(GpuFrameSource& source, const GpuFrameGeometry& geometry, Visit&& visit)
{
    for (std::int64_t r = 0; r < geometry.rows; ++r) {
        const std::int64_t ring = geometry.topRow + r;
        if (ring < 0 || ring >= geometry.lineCount)
            continue;
        if (const std::shared_ptr<const BufferLine> line = source.line(ring))
            visit(r, ring, line);
    }
}

// The pixel rows `row` of `rowCount` rows `rowHeightPx` high clears: the first from the frame's
// top, the last to its bottom.
GpuPixelRows bandOf(std::int64_t row, int rowCount, double rowHeightPx, int frameHeight)
{
    const int top = row == 0 ? 0 : int(std::floor(double(row) * rowHeightPx));
    const int bottom = row == rowCount - 1 ? frameHeight
                                           : std::min(frameHeight, int(std::ceil(double(row + 1) * rowHeightPx)));
    return {top, bottom};
}

// The pixel rows a row's lists draw, from the row's top pixel; empty for a row that draws nothing.
GpuPixelRows inkOf(const RowDrawData& data)
{
    float top = std::numeric_limits<float>::max();
    float bottom = std::numeric_limits<float>::lowest();
    const auto add = [&](const float* position, const float* size) {
        top = std::min(top, position[1]);
        bottom = std::max(bottom, position[1] + size[1]);
    };
    for (const ColorCell& cell : data.backgrounds)
        add(cell.position, cell.size);
    for (const auto* cells : {&data.grayscale, &data.color}) {
        for (const TextCell& cell : *cells)
            add(cell.position, cell.size);
    }
    for (const auto* images : {&data.underImages, &data.placeholderImages, &data.overImages, &data.otherImages}) {
        for (const ImageDraw& image : *images)
            add(image.cell.position, image.cell.size);
    }
    if (top > bottom)
        return {0, 0};
    return {int(std::floor(top)), int(std::ceil(bottom))};
}

// Adds to the frame's changed pixel rows the bands a moved or changed caret was and is on, and
// the caret's band when what is drawn again clears a line of its box.
void addCaretBands(std::vector<GpuPixelRows>& pixels, const std::optional<GpuCaretStamp>& shown,
    const std::optional<GpuCaretStamp>& caret, int rowCount, double rowHeightPx, int frameHeight)
{
    const auto band = [&](std::int64_t row) { return bandOf(row, rowCount, rowHeightPx, frameHeight); };
    if (shown != caret) {
        if (shown && shown->viewportRow < rowCount)
            addPixelRows(pixels, band(shown->viewportRow));
        if (caret)
            addPixelRows(pixels, band(caret->viewportRow));
    }
    if (caret && meetsPixelRows(pixels, band(caret->viewportRow)))
        addPixelRows(pixels, band(caret->viewportRow));
}
} // namespace

GpuTerminalRenderer::GpuTerminalRenderer(QOpenGLContext& context)
    : gl_(functionsOf(context))
    , bufferDevice_(*gl_)
    , pool_(std::make_shared<GpuBufferPool>(bufferDevice_))
    , tiles_(maxTextureSize(gl_))
    , kittyTextures_(*gl_)
    , imageTextures_(*gl_)
{
    programs_ = GpuPrograms::build(*gl_, loadShaderSource());
    gl_->glGenVertexArrays(1, &vao_);
    gl_->glGenVertexArrays(1, &vertexVao_);
    gl_->glBindVertexArray(vertexVao_);
    for (GLuint attribute : {0, 1, 2})
        gl_->glEnableVertexAttribArray(attribute);
    gl_->glBindVertexArray(0);
    gl_->glGenSamplers(1, &sampler_);
    gl_->glGenTextures(1, &cellsTexture_);
    GLint texels = 0;
    gl_->glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &texels);
    maxCellsPerDraw_ = std::size_t(std::max(texels, 65536)) / 3; // a TextCell is three texels
    if (!sampler_ || !cellsTexture_ || gl_->glGetError() != GL_NO_ERROR) {
        programs_.release(*gl_);
        throw MetalError(MetalError::Kind::samplerUnavailable);
    }
    gl_->glSamplerParameteri(sampler_, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl_->glSamplerParameteri(sampler_, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl_->glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl_->glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    uploadAtlas(tiles_.grayscale(), grayTexture_, grayTextureSize_);
    uploadAtlas(tiles_.color(), colorTexture_, colorTextureSize_);
    if (!grayTexture_ || !colorTexture_ || gl_->glGetError() != GL_NO_ERROR) {
        programs_.release(*gl_);
        throw MetalError(MetalError::Kind::atlasUnavailable);
    }
}

GpuTerminalRenderer::~GpuTerminalRenderer()
{
    clearRows();
    programs_.release(*gl_);
    gl_->glDeleteBuffers(1, &cellIndices_);
    gl_->glDeleteVertexArrays(1, &vao_);
    gl_->glDeleteVertexArrays(1, &vertexVao_);
    gl_->glDeleteSamplers(1, &sampler_);
    gl_->glDeleteTextures(1, &cellsTexture_);
    gl_->glDeleteTextures(1, &grayTexture_);
    gl_->glDeleteTextures(1, &colorTexture_);
}

void GpuTerminalRenderer::markRowsDirty(std::int64_t firstRingRow, std::int64_t lastRingRow)
{
    if (lastRingRow < firstRingRow)
        std::swap(firstRingRow, lastRingRow);
    if (dirtyRows_)
        dirtyRows_ = std::pair(std::min(dirtyRows_->first, firstRingRow), std::max(dirtyRows_->second, lastRingRow));
    else
        dirtyRows_ = std::pair(firstRingRow, lastRingRow);
}

void GpuTerminalRenderer::releaseRow(RowEntry& entry)
{
    gl_->glDeleteBuffers(3, entry.buffers);
    if (entry.image)
        gl_->glDeleteTextures(1, &entry.image);
    std::fill(std::begin(entry.buffers), std::end(entry.buffers), 0);
    entry.image = 0;
}

void GpuTerminalRenderer::clearRows()
{
    for (auto& [line, entry] : rows_)
        releaseRow(entry);
    rows_.clear();
    frameCache_.invalidate();
}

GLuint GpuTerminalRenderer::upload(const void* data, std::size_t bytes, GLuint buffer)
{
    if (bytes == 0)
        return buffer;
    if (!buffer)
        gl_->glGenBuffers(1, &buffer);
    gl_->glBindBuffer(GL_ARRAY_BUFFER, buffer);
    gl_->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(bytes), data, GL_STATIC_DRAW);
    stats_.bytesUploaded += bytes;
    return buffer;
}

void GpuTerminalRenderer::uploadAtlas(GlyphAtlas& atlas, GLuint& texture, int& textureSize)
{
    const bool gray = atlas.format() == GlyphAtlasFormat::grayscale;
    const GLenum format = gray ? GL_RED : GL_RGBA;
    QRect dirty = atlas.takeDirtyRect();
    if (!texture || textureSize != atlas.size()) {
        if (!texture)
            gl_->glGenTextures(1, &texture);
        gl_->glBindTexture(GL_TEXTURE_2D, texture);
        gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        gl_->glTexImage2D(GL_TEXTURE_2D, 0, gray ? GL_R8 : GL_RGBA8, atlas.size(), atlas.size(), 0, format,
            GL_UNSIGNED_BYTE, nullptr);
        textureSize = atlas.size();
        dirty = QRect(0, 0, atlas.size(), atlas.size());
    }
    if (dirty.isEmpty())
        return;
    gl_->glBindTexture(GL_TEXTURE_2D, texture);
    gl_->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl_->glPixelStorei(GL_UNPACK_ROW_LENGTH, atlas.size());
    const std::size_t bpp = std::size_t(atlas.bytesPerPixel());
    gl_->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, dirty.y(), atlas.size(), dirty.height(), format, GL_UNSIGNED_BYTE,
        atlas.data() + std::size_t(dirty.y()) * std::size_t(atlas.size()) * bpp);
    gl_->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    stats_.bytesUploaded += std::size_t(dirty.height()) * std::size_t(atlas.size()) * bpp;
}

void GpuTerminalRenderer::buildRow(GpuFrameSource& source, RowEntry& entry, std::int64_t ringRow,
    const BufferLine& line, GpuRowBuilder& builder, double phaseY, int viewWidth, double rowHeightPx)
{
    // The row's buffers take its new lists in place; a painted row's texture is made anew.
    if (entry.image)
        gl_->glDeleteTextures(1, &entry.image);
    entry.image = 0;
    entry.generation = line.generation();
    entry.phaseY = phaseY;
    entry.build = ++builds_;
    ++stats_.rowsRebuilt;
    if (line.renderMode() != BufferLine::RenderLineMode::single) {
        // Doubled rows come from the CPU painter whole, drawn as one texture that lives as long
        // as the row's content: new pixels mean a new generation.
        entry.data = {};
        QImage image(viewWidth, int(std::ceil(phaseY + rowHeightPx)), QImage::Format_RGBA8888_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.translate(0, phaseY);
            painter.scale(tiles_.scale(), tiles_.scale());
            source.paintRow(ringRow, painter);
        }
        gl_->glGenTextures(1, &entry.image);
        gl_->glBindTexture(GL_TEXTURE_2D, entry.image);
        gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        gl_->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        gl_->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width(), image.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
            image.constBits());
        entry.imageSize = image.size();
        entry.ink = {0, image.height()};
        stats_.bytesUploaded += std::size_t(image.sizeInBytes());
        return;
    }
    // Most rows are read straight from their cells, into the lists of the row's last build; the
    // others are prepared as the CPU path does.
    entry.data.clear();
    if (builder.buildFromCells(ringRow, phaseY, entry.data))
        ++stats_.rowsFromCells;
    else
        entry.data = builder.build(source.prepareRow(ringRow), phaseY);
    entry.ink = inkOf(entry.data);
    if (cacheBufferingMode_ == MetalBufferingMode::perFrameAggregated)
        return;
    entry.spans = spanDrawing_ && programs_.spanText && programs_.spanTextGray;
    entry.tileRecords.clear();
    entry.grayLayers.clear();
    entry.colorLayers.clear();
    layering_.append(entry.data.grayscale, cellWidthPx_, entry.spans, entry.tileRecords, entry.grayLayers);
    layering_.append(entry.data.color, cellWidthPx_, entry.spans, entry.tileRecords, entry.colorLayers);
    const double bandTop = std::round(phaseY);
    const double bandBottom = std::round(phaseY + rowHeightPx);
    entry.staysInBand = entry.spans && entry.data.underImages.empty() && entry.data.placeholderImages.empty()
        && entry.data.overImages.empty() && entry.data.otherImages.empty();
    for (const auto* layers : {&entry.grayLayers, &entry.colorLayers}) {
        for (const TileLayer& layer : *layers)
            entry.staysInBand = entry.staysInBand && layer.top >= bandTop && layer.bottom <= bandBottom;
    }
    entry.tilesUploaded = false;
    entry.backgroundsUploaded = false;
    std::vector<TextCell> slices;
    slices.reserve(entry.data.placeholderImages.size());
    for (const ImageDraw& draw : entry.data.placeholderImages)
        slices.push_back(draw.cell);
    entry.buffers[2] = upload(slices.data(), slices.size() * sizeof(TextCell), entry.buffers[2]);
}

void GpuTerminalRenderer::setSpanDrawing(bool on)
{
    if (on == spanDrawing_)
        return;
    spanDrawing_ = on;
    clearRows();
}

// The virtual placements of the shown screen, and textures for the images placeholder cells
// name; images gone from the store lose theirs.
void GpuTerminalRenderer::preparePlaceholders(GpuFrameSource& source)
{
    kittyImages_ = source.kittyImages();
    placeholders_.placements.clear();
    placeholders_.imageScale = kittyImages_.imageScale > 0 ? kittyImages_.imageScale : 1;
    placeholders_.lineImageTexture = [this, &source](const TerminalImagePtr& image) {
        return imageTextures_.texture(image, [&] { return source.imagePixels(*image); });
    };
    if (!kittyImages_.state)
        return;
    kittyTextures_.prune(*kittyImages_.state);
    for (const auto& [key, placement] : kittyImages_.state->placementsByKey) {
        if (placement.isVirtual && placement.isAlternateBuffer == kittyImages_.alternateBuffer)
            placeholders_.placements[placement.imageId].push_back(&placement);
    }
    placeholders_.texture = [this](std::uint32_t imageId) {
        return kittyTextures_.texture(imageId, *kittyImages_.state);
    };
}

bool GpuTerminalRenderer::buildRows(GpuFrameSource& source, const GpuFrameGeometry& geometry,
    const GpuAppearance& appearance, int viewWidth)
{
    const std::uint64_t wipesBefore = tiles_.wipeCount();
    GpuRowBuilder builder(tiles_, {fonts_, shaper_}, source, geometry, appearance, placeholders_);
    const double rowHeightPx = geometry.cellSize.height() * geometry.scale;
    forEachVisibleLine(source, geometry, [&](std::int64_t r, std::int64_t ring, const std::shared_ptr<const BufferLine>& line) {
        const double top = r * rowHeightPx;
        const double phaseY = top - std::floor(top);
        RowEntry& entry = rows_[line.get()];
        const bool dirty = dirtyRows_ && ring >= dirtyRows_->first && ring <= dirtyRows_->second;
        const std::int64_t revision = source.bidiRevision(ring);
        const bool valid = entry.line.lock() == line && entry.generation == line->generation()
            && entry.bidiRevision == revision && entry.phaseY == phaseY && entry.usedInFrame != frame_ && !dirty;
        if (!valid && entry.usedInFrame != frame_) {
            entry.line = line;
            entry.bidiRevision = revision;
            buildRow(source, entry, ring, *line, builder, phaseY, viewWidth, rowHeightPx);
        }
        entry.usedInFrame = frame_;
    });
    return tiles_.wipeCount() == wipesBefore;
}

bool GpuTerminalRenderer::beginPass(GLuint framebuffer, QSize pixelSize)
{
    gl_->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl_->glViewport(0, 0, pixelSize.width(), pixelSize.height());
    gl_->glUseProgram(programs_.cellColor);
    gl_->glBindVertexArray(vao_);
    return gl_->glGetError() == GL_NO_ERROR;
}

void GpuTerminalRenderer::draw(GpuFrameSource& source, GLuint framebuffer, QSize pixelSize)
{
    ++frame_;
    stats_ = {};
    pool_->beginFrame();
    const std::uint64_t rasterisedBefore = tiles_.rasterisedCount();
    const GpuFrameGeometry geometry = source.geometry();
    const GpuAppearance appearance = source.appearance();
    const Signature signature{geometry.cellSize, geometry.scale, geometry.cols, appearance, tiles_.wipeCount(),
        pixelSize.width()};
    if (signature_ != signature) {
        clearRows();
        signature_ = signature;
    }
    cacheBufferingMode_ = appearance.bufferingMode;
    cellWidthPx_ = geometry.cellSize.width() * geometry.scale;
    const bool aggregated = cacheBufferingMode_ == MetalBufferingMode::perFrameAggregated;

    if (const auto range = source.takeDirtyRange())
        markRowsDirty(range->first, range->second);
    preparePlaceholders(source);

    GpuTraceInterval buildInterval("Metal.BuildDrawData");
    // A wiped atlas invalidates the tiles of rows built before it in this frame: build again,
    // a few times at most, the last time with frozen atlases, then draw what there is.
    const std::uint64_t frozenMissesBefore = tiles_.frozenMissCount();
    for (int pass = 0; pass <= maxAtlasRebuildPasses; ++pass) {
        ++stats_.buildPasses;
        tiles_.setFrozen(pass == maxAtlasRebuildPasses);
        if (buildRows(source, geometry, appearance, pixelSize.width()) || pass == maxAtlasRebuildPasses)
            break;
        clearRows();
        signature_->wipes = tiles_.wipeCount();
        ++frame_;
        qCInfo(rendererAtlasLog, "glyph atlas changed during frame build; rebuild pass %d/%d", pass + 1,
            maxAtlasRebuildPasses);
    }
    tiles_.setFrozen(false);
    // Rows that lost glyphs to a frozen atlas are not kept: the next frame builds them again.
    if (tiles_.frozenMissCount() != frozenMissesBefore)
        signature_.reset();
    dirtyRows_.reset();
    for (auto it = rows_.begin(); it != rows_.end();) {
        if (it->second.usedInFrame != frame_) {
            releaseRow(it->second);
            it = rows_.erase(it);
        } else {
            ++it;
        }
    }
    retainUsedImageTextures();
    uploadAtlas(tiles_.grayscale(), grayTexture_, grayTextureSize_);
    uploadAtlas(tiles_.color(), colorTexture_, colorTextureSize_);
    buildInterval.end();

    GpuTraceInterval encodeInterval("Metal.Encode");
    viewport_ = pixelSize;
    const std::vector<RowEntry*> rows = visibleRows(source, geometry);
    const double rowHeightPx = geometry.cellSize.height() * geometry.scale;
    const int rowCount = int(rows.size());
    std::vector<GpuRowStamp> stamps;
    stamps.reserve(rows.size());
    for (int r = 0; r < rowCount; ++r) {
        const RowEntry* entry = rows[std::size_t(r)];
        GpuPixelRows pixels = bandOf(r, rowCount, rowHeightPx, pixelSize.height());
        if (entry && entry->ink.second > entry->ink.first) {
            const int top = int(std::floor(r * rowHeightPx));
            pixels.first = std::max(0, std::min(pixels.first, top + entry->ink.first));
            pixels.second = std::min(pixelSize.height(), std::max(pixels.second, top + entry->ink.second));
        }
        if (entry)
            stamps.push_back({entry, entry->build, !entry->data.placeholderImages.empty(), pixels});
        else
            stamps.push_back({nullptr, 0, false, pixels});
        stats_.rowsShown += entry != nullptr;
    }
    // What a multisampled target kept is not known to be this path's pixels.
    GLint samples = 0;
    gl_->glGetIntegerv(GL_SAMPLES, &samples);
    const bool kept = !aggregated && samples == 0;
    const std::optional<GpuCaret> caret = shownCaret(source, geometry);
    const std::optional<GpuCaretStamp> caretStamp
        = caret ? std::optional(GpuCaretStamp{caret->ringRow - geometry.topRow, *caret}) : std::nullopt;
    GpuFrameChanges changes;
    bool wholeFrame = true;
    if (kept) {
        frameCache_.target(framebuffer, pixelSize);
        changes = frameCache_.changedRows(stamps);
        wholeFrame = frameCache_.needsFullFrame() || int(changes.rows.size()) == rowCount;
        const std::optional<GpuCaretStamp> shown = frameCache_.exchangeCaret(caretStamp);
        if (!wholeFrame)
            addCaretBands(changes.pixels, shown, caretStamp, rowCount, rowHeightPx, pixelSize.height());
    } else {
        frameCache_.invalidate();
    }
    gl_->glDisable(GL_DEPTH_TEST);
    gl_->glEnable(GL_BLEND);
    gl_->glBlendEquation(GL_FUNC_ADD);
    if (aggregated) {
        drawFrameData(gatherFrame(rows, rowHeightPx), appearance.background);
        stats_.damage = QRect(QPoint(0, 0), pixelSize);
    } else {
        drawRows(rows, stamps, wholeFrame, changes.pixels, rowHeightPx, appearance.background);
    }
    if (caretStamp
        && (wholeFrame
            || meetsPixelRows(changes.pixels, bandOf(caretStamp->viewportRow, rowCount, rowHeightPx, pixelSize.height()))))
        drawCaret(source, *caret, geometry);
    gl_->glBindVertexArray(0);
    gl_->glUseProgram(0);
    stats_.tilesRasterised = tiles_.rasterisedCount() - rasterisedBefore;
    rowsDrawnInAllFrames_ += std::uint64_t(stats_.rowsDrawn);
}

void GpuTerminalRenderer::retainUsedImageTextures()
{
    std::unordered_set<GLuint> used;
    for (const auto& [line, entry] : rows_) {
        for (const auto* images : {&entry.data.underImages, &entry.data.overImages, &entry.data.otherImages}) {
            for (const ImageDraw& image : *images)
                used.insert(image.texture->id);
        }
    }
    imageTextures_.retainOnly(used);
}

// The row cache's entry for each viewport row, none where the source holds no line.
std::vector<GpuTerminalRenderer::RowEntry*> GpuTerminalRenderer::visibleRows(GpuFrameSource& source,
    const GpuFrameGeometry& geometry)
{
    std::vector<RowEntry*> rows(std::size_t(std::max<std::int64_t>(0, geometry.rows)), nullptr);
    forEachVisibleLine(source, geometry, [&](std::int64_t r, std::int64_t, const std::shared_ptr<const BufferLine>& line) {
        const auto found = rows_.find(line.get());
        if (found != rows_.end())
            rows[std::size_t(r)] = &found->second;
    });
    return rows;
}

// The whole frame on a cleared target, or only the changed pixel rows: each stretch is cleared
// and every row that covers part of it drawn again, in frame order, so that it comes out as in a
// whole frame: what changed rows drew outside their bands is cleared, and what they draw there
// now is not cut off.
void GpuTerminalRenderer::drawRows(const std::vector<RowEntry*>& rows, const std::vector<GpuRowStamp>& stamps,
    bool wholeFrame, const std::vector<GpuPixelRows>& changed, double rowHeightPx, const QColor& background)
{
    const QColor& bg = background;
    gl_->glViewport(0, 0, viewport_.width(), viewport_.height());
    gl_->glClearColor(float(bg.redF() * bg.alphaF()), float(bg.greenF() * bg.alphaF()), float(bg.blueF() * bg.alphaF()),
        float(bg.alphaF()));
    const int count = int(rows.size());
    if (wholeFrame) {
        gl_->glDisable(GL_SCISSOR_TEST);
        gl_->glClear(GL_COLOR_BUFFER_BIT);
        stats_.damage = QRect(QPoint(0, 0), viewport_);
        if (!drawBandRows(rows, rowHeightPx)) {
            for (int r = 0; r < count; ++r) {
                if (rows[std::size_t(r)])
                    drawRow(*rows[std::size_t(r)], r, rowHeightPx);
            }
        }
        return;
    }
    gl_->glEnable(GL_SCISSOR_TEST);
    for (const auto& [top, bottom] : changed) {
        gl_->glScissor(0, viewport_.height() - bottom, viewport_.width(), bottom - top);
        gl_->glClear(GL_COLOR_BUFFER_BIT);
        stats_.damage |= QRect(0, top, viewport_.width(), bottom - top);
        for (int r = 0; r < count; ++r) {
            const GpuPixelRows& covered = stamps[std::size_t(r)].pixels;
            if (rows[std::size_t(r)] && covered.first < bottom && top < covered.second)
                drawRow(*rows[std::size_t(r)], r, rowHeightPx);
        }
    }
    gl_->glDisable(GL_SCISSOR_TEST);
}

// Every visible row's lists moved to its place in the frame, in row order.
FrameDrawData GpuTerminalRenderer::gatherFrame(const std::vector<RowEntry*>& rows, double rowHeightPx)
{
    FrameDrawData frame;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const RowEntry* entry = rows[r];
        if (!entry)
            continue;
        const auto top = float(std::floor(double(r) * rowHeightPx));
        ++stats_.rowsDrawn;
        if (entry->image) {
            frame.paintedRows.push_back({entry->image, entry->imageSize, top});
            continue;
        }
        const auto append = [top](auto& into, const auto& cells) {
            for (auto cell : cells) {
                cell.position[1] += top;
                into.push_back(cell);
            }
        };
        const auto appendImages = [top](std::vector<ImageDraw>& into, const std::vector<ImageDraw>& images) {
            for (ImageDraw image : images) {
                image.cell.position[1] += top;
                into.push_back(image);
            }
        };
        append(frame.backgrounds, entry->data.backgrounds);
        appendImages(frame.underImages, entry->data.underImages);
        append(frame.grayscale, entry->data.grayscale);
        append(frame.color, entry->data.color);
        appendImages(frame.placeholderImages, entry->data.placeholderImages);
        appendImages(frame.overImages, entry->data.overImages);
        appendImages(frame.otherImages, entry->data.otherImages);
    }
    return frame;
}

// The frame's passes in their order, each list in pooled buffers: backgrounds, painted rows,
// images under the text, grayscale glyphs, colour glyphs, then placeholder slices, images over
// the text and other images, one draw each.
void GpuTerminalRenderer::drawFrameData(const FrameDrawData& frame, const QColor& bg)
{
    gl_->glViewport(0, 0, viewport_.width(), viewport_.height());
    gl_->glDisable(GL_SCISSOR_TEST);
    gl_->glClearColor(float(bg.redF() * bg.alphaF()), float(bg.greenF() * bg.alphaF()), float(bg.blueF() * bg.alphaF()),
        float(bg.alphaF()));
    gl_->glClear(GL_COLOR_BUFFER_BIT);
    drawCellList(programs_.cellColor, 0, 0, frame.backgrounds);
    for (const FrameDrawData::PaintedRow& row : frame.paintedRows) {
        const auto w = float(row.size.width());
        const auto h = float(row.size.height());
        const std::array<GlyphVertex, 6> quad = glyphQuadVertices({0, 0, w, h, 0, 0, 1, 1}, {1, 1, 1, 1});
        drawVertices(programs_.text, row.texture, std::span<const GlyphVertex>(quad), QPointF(0, row.top));
    }
    drawImageBatches(frame.underImages, QPointF());
    drawCellList(programs_.cellTextGray, grayTexture_, grayTextureSize_, frame.grayscale);
    drawCellList(programs_.cellText, colorTexture_, colorTextureSize_, frame.color);
    for (const auto* images : {&frame.placeholderImages, &frame.overImages, &frame.otherImages})
        drawImageBatches(*images, QPointF());
}

// One pooled buffer a pass, split only where a buffer texture could not hold it whole.
template <typename Cell>
void GpuTerminalRenderer::drawCellList(GLuint program, GLuint texture, int textureSize, const std::vector<Cell>& cells)
{
    for (std::size_t first = 0; first < cells.size(); first += maxCellsPerDraw_) {
        const std::size_t count = std::min(maxCellsPerDraw_, cells.size() - first);
        const std::optional<PooledBuffer> buffer = pool_->makeBuffer(std::span<const Cell>(cells.data() + first, count));
        if (!buffer)
            continue;
        if constexpr (std::is_same_v<Cell, ColorCell>)
            drawColorCells(buffer->id, count, QPointF());
        else
            drawTextCells(program, texture, QSizeF(textureSize, textureSize), buffer->id, 0, count, QPointF());
    }
}

// Each image quad its own draw with its image's texture.
void GpuTerminalRenderer::drawImageBatches(const std::vector<ImageDraw>& images, QPointF offset)
{
    for (const ImageDraw& image : images) {
        const std::optional<GpuTexture> texture = image.texture ? image.texture : kittyTextures_.cached(image.imageId);
        if (!texture || texture->size.isEmpty())
            continue;
        const TextCell& c = image.cell;
        const auto w = float(texture->size.width());
        const auto h = float(texture->size.height());
        const std::array<GlyphVertex, 6> quad = glyphQuadVertices({c.position[0], c.position[1],
                                                                      c.position[0] + c.size[0], c.position[1] + c.size[1],
                                                                      c.texOrigin[0] / w, c.texOrigin[1] / h,
                                                                      (c.texOrigin[0] + c.texSize[0]) / w, (c.texOrigin[1] + c.texSize[1]) / h},
            {c.color[0], c.color[1], c.color[2], c.color[3]});
        drawVertices(programs_.text, texture->id, std::span<const GlyphVertex>(quad), offset);
    }
}

void GpuTerminalRenderer::drawRow(RowEntry& entry, int viewportRow, double rowHeightPx)
{
    const QPointF offset(0, std::floor(viewportRow * rowHeightPx));
    ++stats_.rowsDrawn;
    if (entry.image) {
        const auto w = float(entry.imageSize.width());
        const auto h = float(entry.imageSize.height());
        const std::array<GlyphVertex, 6> quad = glyphQuadVertices({0, 0, w, h, 0, 0, 1, 1}, {1, 1, 1, 1});
        drawVertices(programs_.text, entry.image, std::span<const GlyphVertex>(quad), offset);
        return;
    }
    drawColorCells(backgroundBuffer(entry), entry.data.backgrounds.size(), offset);
    drawImageBatches(entry.data.underImages, offset);
    drawTileLayers(entry, offset);
    drawPlaceholderImages(entry, offset);
    drawImageBatches(entry.data.overImages, offset);
    drawImageBatches(entry.data.otherImages, offset);
}

// One draw a slice, each with its image's texture.
void GpuTerminalRenderer::drawPlaceholderImages(const RowEntry& entry, QPointF offset)
{
    const std::vector<ImageDraw>& slices = entry.data.placeholderImages;
    if (slices.empty() || !entry.buffers[2])
        return;
    gl_->glUseProgram(programs_.cellText);
    setTextBlending(*gl_);
    const GpuPrograms::Uniforms& uniforms = programs_.uniforms(programs_.cellText);
    gl_->glUniform2f(uniforms.viewport, float(viewport_.width()), float(viewport_.height()));
    gl_->glUniform2f(uniforms.offset, float(offset.x()), float(offset.y()));
    gl_->glActiveTexture(GL_TEXTURE0);
    gl_->glBindSampler(0, sampler_);
    bindCells(entry.buffers[2]);
    for (std::size_t i = 0; i < slices.size(); ++i) {
        const std::optional<GpuTexture> texture = kittyTextures_.cached(slices[i].imageId);
        if (!texture)
            continue;
        gl_->glUniform2f(uniforms.texelScale, 1.0f / float(texture->size.width()), 1.0f / float(texture->size.height()));
        gl_->glBindTexture(GL_TEXTURE_2D, texture->id);
        noteDrawState(programs_.cellText, texture->id);
        drawCellQuads(i, 1);
        ++stats_.drawCalls;
    }
}

void GpuTerminalRenderer::drawColorCells(GLuint buffer, std::size_t count, QPointF offset)
{
    if (!count || !buffer)
        return;
    gl_->glUseProgram(programs_.cellColor);
    setColorBlending(*gl_);
    noteDrawState(programs_.cellColor, 0);
    const GpuPrograms::Uniforms& uniforms = programs_.uniforms(programs_.cellColor);
    gl_->glUniform2f(uniforms.viewport, float(viewport_.width()), float(viewport_.height()));
    gl_->glUniform2f(uniforms.offset, float(offset.x()), float(offset.y()));
    bindCells(buffer);
    drawCellQuads(0, count);
    ++stats_.drawCalls;
}

void GpuTerminalRenderer::drawTextCells(GLuint program, GLuint texture, QSizeF textureSize, GLuint buffer,
    std::size_t first, std::size_t count, QPointF offset)
{
    if (!count || !buffer)
        return;
    gl_->glUseProgram(program);
    setTextBlending(*gl_);
    noteDrawState(program, texture);
    const GpuPrograms::Uniforms& uniforms = programs_.uniforms(program);
    gl_->glUniform2f(uniforms.viewport, float(viewport_.width()), float(viewport_.height()));
    gl_->glUniform2f(uniforms.offset, float(offset.x()), float(offset.y()));
    gl_->glUniform2f(uniforms.texelScale, float(1 / textureSize.width()), float(1 / textureSize.height()));
    gl_->glActiveTexture(GL_TEXTURE0);
    gl_->glBindTexture(GL_TEXTURE_2D, texture);
    gl_->glBindSampler(0, sampler_);
    bindCells(buffer);
    drawCellQuads(first, count);
    ++stats_.drawCalls;
}

GLuint GpuTerminalRenderer::backgroundBuffer(RowEntry& entry)
{
    if (!entry.backgroundsUploaded) {
        entry.backgroundsUploaded = true;
        entry.buffers[0] = upload(
            entry.data.backgrounds.data(), entry.data.backgrounds.size() * sizeof(ColorCell), entry.buffers[0]);
    }
    return entry.buffers[0];
}

// Each layer's span as one quad, or its loose tiles as quads of their own, grayscale layers
// first: the order in which the row's tiles meet each pixel is the order of its lists.
GLuint GpuTerminalRenderer::tileBuffer(RowEntry& entry)
{
    if (entry.tilesUploaded)
        return entry.buffers[1];
    entry.tilesUploaded = true;
    std::vector<TextCell> records = entry.tileRecords;
    if (entry.spans) {
        for (const auto* layers : {&entry.grayLayers, &entry.colorLayers}) {
            for (const TileLayer& layer : *layers)
                records.push_back(spanDescriptor(layer, 0, 0));
        }
    }
    entry.buffers[1] = upload(records.data(), records.size() * sizeof(TextCell), entry.buffers[1]);
    return entry.buffers[1];
}

void GpuTerminalRenderer::drawTileLayers(RowEntry& entry, QPointF offset)
{
    const GLuint buffer = tileBuffer(entry);
    if (!buffer)
        return;
    if (entry.spans) {
        const std::size_t descriptors = entry.tileRecords.size();
        drawSpans(true, buffer, descriptors, entry.grayLayers.size(), offset);
        drawSpans(false, buffer, descriptors + entry.grayLayers.size(), entry.colorLayers.size(), offset);
        return;
    }
    for (const bool gray : {true, false}) {
        const GLuint texture = gray ? grayTexture_ : colorTexture_;
        const int size = gray ? grayTextureSize_ : colorTextureSize_;
        for (const TileLayer& layer : gray ? entry.grayLayers : entry.colorLayers) {
            drawTextCells(gray ? programs_.cellTextGray : programs_.cellText, texture, QSizeF(size, size), buffer,
                layer.looseFirst, layer.looseCount, offset);
            stats_.tileQuads += int(layer.looseCount);
        }
    }
}

// `count` layers, one instance each in the order of their descriptors.
void GpuTerminalRenderer::drawSpans(bool gray, GLuint buffer, std::size_t firstDescriptor, std::size_t count,
    QPointF offset)
{
    if (!count)
        return;
    const GLuint program = gray ? programs_.spanTextGray : programs_.spanText;
    const GpuPrograms::SpanUniforms& uniforms = gray ? programs_.spanGray : programs_.span;
    gl_->glUseProgram(program);
    setTextBlending(*gl_);
    noteDrawState(program, gray ? grayTexture_ : colorTexture_);
    gl_->glUniform2f(uniforms.viewport, float(viewport_.width()), float(viewport_.height()));
    gl_->glUniform2f(uniforms.offset, float(offset.x()), float(offset.y()));
    gl_->glUniform1i(uniforms.firstDescriptor, GLint(firstDescriptor));
    gl_->glUniform1f(uniforms.inverseCellWidth, float(1 / cellWidthPx_));
    gl_->glActiveTexture(GL_TEXTURE0);
    gl_->glBindTexture(GL_TEXTURE_2D, gray ? grayTexture_ : colorTexture_);
    gl_->glBindSampler(0, sampler_);
    bindCells(buffer);
    gl_->glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, GLsizei(count));
    ++stats_.drawCalls;
    stats_.tileQuads += int(count);
}

bool GpuTerminalRenderer::drawBandRows(const std::vector<RowEntry*>& rows, double rowHeightPx)
{
    std::size_t sizes[4] = {0, 0, 0, 0};
    for (const RowEntry* entry : rows) {
        if (entry && (entry->image || !entry->staysInBand))
            return false;
        if (entry) {
            sizes[0] += entry->data.backgrounds.size();
            sizes[1] += entry->tileRecords.size();
            sizes[2] += entry->grayLayers.size();
            sizes[3] += entry->colorLayers.size();
        }
    }
    // One buffer texture has to hold the records.
    if (sizes[1] + sizes[2] + sizes[3] > maxCellsPerDraw_)
        return false;
    // The rows' records go into the frame's buffer from where the rows keep them, the layers'
    // descriptors after them, grayscale first.
    std::vector<ColorCell> backgrounds;
    std::vector<TextCell> descriptors;
    std::vector<std::span<const std::byte>> parts;
    backgrounds.reserve(sizes[0]);
    descriptors.resize(sizes[2] + sizes[3]);
    parts.reserve(rows.size() + 1);
    std::size_t recordBase = 0;
    std::size_t gray = 0;
    std::size_t color = sizes[2];
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const RowEntry* entry = rows[r];
        if (!entry)
            continue;
        ++stats_.rowsDrawn;
        const auto top = float(std::floor(double(r) * rowHeightPx));
        for (ColorCell cell : entry->data.backgrounds) {
            cell.position[1] += top;
            backgrounds.push_back(cell);
        }
        for (const TileLayer& layer : entry->grayLayers)
            descriptors[gray++] = spanDescriptor(layer, recordBase, top);
        for (const TileLayer& layer : entry->colorLayers)
            descriptors[color++] = spanDescriptor(layer, recordBase, top);
        parts.push_back(std::as_bytes(std::span(entry->tileRecords)));
        recordBase += entry->tileRecords.size();
    }
    parts.push_back(std::as_bytes(std::span(descriptors)));
    drawCellList(programs_.cellColor, 0, 0, backgrounds);
    const std::optional<PooledBuffer> buffer = pool_->makeBuffer(std::span<const std::span<const std::byte>>(parts));
    if (!buffer)
        return true;
    drawSpans(true, buffer->id, recordBase, sizes[2], QPointF());
    drawSpans(false, buffer->id, recordBase + sizes[2], sizes[3], QPointF());
    return true;
}

// Cells [first, first + count) of the bound records as two triangles each over four corners:
// Mesa's software rasteriser shades each corner once, where six vertices a cell shade six.
void GpuTerminalRenderer::drawCellQuads(std::size_t first, std::size_t count)
{
    const std::size_t needed = first + count;
    if (needed > cellIndexCapacity_) {
        std::size_t capacity = std::max<std::size_t>(cellIndexCapacity_ * 2, 4096);
        while (capacity < needed)
            capacity *= 2;
        std::vector<GLuint> indices(capacity * 6);
        for (std::size_t cell = 0; cell < capacity; ++cell) {
            const auto corner = GLuint(4 * cell);
            const GLuint quad[6] = {corner, corner + 1, corner + 2, corner + 2, corner + 1, corner + 3};
            std::copy(std::begin(quad), std::end(quad), indices.begin() + std::ptrdiff_t(6 * cell));
        }
        if (!cellIndices_)
            gl_->glGenBuffers(1, &cellIndices_);
        gl_->glBindVertexArray(vao_);
        gl_->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, cellIndices_);
        gl_->glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * sizeof(GLuint)), indices.data(),
            GL_STATIC_DRAW);
        cellIndexCapacity_ = capacity;
    }
    gl_->glDrawElements(GL_TRIANGLES, GLsizei(6 * count), GL_UNSIGNED_INT,
        reinterpret_cast<const void*>(std::uintptr_t(6 * first * sizeof(GLuint))));
}

// The cell shaders read their records through a buffer texture and draw one instance of four
// corners a cell: on Mesa's software rasteriser a quarter cheaper than one instance a cell.
void GpuTerminalRenderer::bindCells(GLuint buffer)
{
    gl_->glActiveTexture(GL_TEXTURE0 + cellsTextureUnit);
    gl_->glBindTexture(GL_TEXTURE_BUFFER, cellsTexture_);
    gl_->glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32F, buffer);
    gl_->glActiveTexture(GL_TEXTURE0);
}

// A focused blinking caret is gone in the blink's dark phase.
std::optional<GpuCaret> GpuTerminalRenderer::shownCaret(GpuFrameSource& source, const GpuFrameGeometry& geometry) const
{
    std::optional<GpuCaret> caret = source.caret();
    if (!caret || caret->ringRow < geometry.topRow || caret->ringRow >= geometry.topRow + geometry.rows)
        return std::nullopt;
    if (caret->focused && caret->blinks && !cursorBlinkOn_)
        return std::nullopt;
    return caret;
}

// A focused caret is a block with its character drawn again in the caret's text colour (colour
// glyphs untinted, over the block), an underline or a bar, as the CPU path draws them; an
// unfocused one is a hollow box. All of it inside the caret's box, as the CPU path's caret
// widget is, so that drawing it again over a kept frame changes nothing outside the box.
void GpuTerminalRenderer::drawCaret(GpuFrameSource& source, const GpuCaret& caret, const GpuFrameGeometry& geometry)
{
    const double W = geometry.cellSize.width() * geometry.scale * caret.widthScale;
    const double H = geometry.cellSize.height() * geometry.scale;
    const double top = std::floor(double(caret.ringRow - geometry.topRow) * H);
    const QRectF box(std::round(caret.col * W), top, std::round((caret.col + caret.width) * W) - std::round(caret.col * W),
        std::round(H));
    const QColor c = caret.color;
    const std::array<float, 4> color{float(c.redF()), float(c.greenF()), float(c.blueF()), float(c.alphaF())};
    std::vector<ColorVertex> vertices;
    const auto add = [&](QRectF r) {
        const std::array<ColorVertex, 6> quad = colorQuadVertices(
            {float(r.left()), float(r.top()), float(r.left() + r.width()), float(r.top() + r.height())}, color);
        vertices.insert(vertices.end(), quad.begin(), quad.end());
    };
    const double line = std::round(2 * geometry.scale);
    if (caret.focused && caret.shape == GpuCaret::Shape::underline) {
        add(QRectF(box.left(), box.bottom() - line, box.width(), line));
    } else if (caret.focused && caret.shape == GpuCaret::Shape::bar) {
        add(QRectF(box.left(), box.top(), line, box.height()));
    } else if (caret.focused) {
        add(box);
    } else {
        const double t = std::max(1.0, std::round(1.5 * geometry.scale));
        add(QRectF(box.left(), box.top(), box.width(), t));
        add(QRectF(box.left(), box.bottom() - t, box.width(), t));
        add(QRectF(box.left(), box.top(), t, box.height()));
        add(QRectF(box.right() - t, box.top(), t, box.height()));
    }
    gl_->glEnable(GL_SCISSOR_TEST);
    gl_->glScissor(int(box.left()), viewport_.height() - int(box.bottom()), int(box.width()), int(box.height()));
    stats_.damage |= box.toAlignedRect() & QRect(QPoint(0, 0), viewport_);
    drawVertices(programs_.color, 0, std::span<const ColorVertex>(vertices), QPointF());
    const std::shared_ptr<const BufferLine> bufferLine = source.line(caret.ringRow);
    const auto found = bufferLine ? rows_.find(bufferLine.get()) : rows_.end();
    if (caret.focused && caret.shape == GpuCaret::Shape::block && found != rows_.end()) {
        const RowDrawData& data = found->second.data;
        drawCaretGlyphs(data.grayscale, data.grayscaleColumns, caret, true, programs_.textGray, grayTexture_,
            grayTextureSize_, top);
        drawCaretGlyphs(data.color, data.colorColumns, caret, false, programs_.text, colorTexture_, colorTextureSize_,
            top);
    }
    gl_->glDisable(GL_SCISSOR_TEST);
}

// The row's tiles at the caret's column again, grayscale ones in the caret's text colour.
void GpuTerminalRenderer::drawCaretGlyphs(const std::vector<TextCell>& cells, const std::vector<int>& columns,
    const GpuCaret& caret, bool tinted, GLuint program, GLuint texture, int textureSize, double top)
{
    const QColor tc = caret.textColor;
    const float a = float(tc.alphaF());
    const auto side = float(textureSize);
    std::vector<GlyphVertex> vertices;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (columns[i] != caret.col)
            continue;
        const TextCell& cell = cells[i];
        std::array<float, 4> color{cell.color[0], cell.color[1], cell.color[2], cell.color[3]};
        if (tinted)
            color = {float(tc.redF()) * a, float(tc.greenF()) * a, float(tc.blueF()) * a, a};
        const std::array<GlyphVertex, 6> quad = glyphQuadVertices({cell.position[0], cell.position[1],
                                                                      cell.position[0] + cell.size[0], cell.position[1] + cell.size[1],
                                                                      cell.texOrigin[0] / side, cell.texOrigin[1] / side,
                                                                      (cell.texOrigin[0] + cell.texSize[0]) / side, (cell.texOrigin[1] + cell.texSize[1]) / side},
            color);
        vertices.insert(vertices.end(), quad.begin(), quad.end());
    }
    drawVertices(program, texture, std::span<const GlyphVertex>(vertices), QPointF(0, top));
}

// Each list goes through the frame's pool; the program's every input is set here.
template <typename Vertex>
void GpuTerminalRenderer::drawVertices(GLuint program, GLuint texture, std::span<const Vertex> vertices, QPointF offset)
{
    const std::optional<PooledBuffer> buffer = pool_->makeBuffer(vertices);
    if (!buffer)
        return;
    gl_->glUseProgram(program);
    if (program == programs_.color)
        setColorBlending(*gl_);
    else
        setTextBlending(*gl_);
    noteDrawState(program, texture);
    const GpuPrograms::Uniforms& uniforms = programs_.uniforms(program);
    gl_->glUniform2f(uniforms.viewport, float(viewport_.width()), float(viewport_.height()));
    gl_->glUniform2f(uniforms.offset, float(offset.x()), float(offset.y()));
    if (texture) {
        gl_->glActiveTexture(GL_TEXTURE0);
        gl_->glBindTexture(GL_TEXTURE_2D, texture);
        gl_->glBindSampler(0, sampler_);
    }
    gl_->glBindVertexArray(vertexVao_);
    gl_->glBindBuffer(GL_ARRAY_BUFFER, buffer->id);
    constexpr GLsizei stride = sizeof(Vertex);
    static_assert(stride == sizeof(GlyphVertex) && stride == sizeof(ColorVertex));
    gl_->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride, nullptr);
    gl_->glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(std::uintptr_t(8)));
    gl_->glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(std::uintptr_t(16)));
    gl_->glDrawArrays(GL_TRIANGLES, 0, GLsizei(vertices.size()));
    ++stats_.drawCalls;
    gl_->glBindVertexArray(vao_);
}

void GpuTerminalRenderer::noteDrawState(GLuint program, GLuint texture)
{
    // Images and rows the CPU path painted are textures of one format: one kind.
    const std::uint64_t kind = !texture ? 0 : texture == grayTexture_ ? 1
        : texture == colorTexture_                                    ? 2
                                                                      : 3;
    const std::uint64_t scissor = gl_->glIsEnabled(GL_SCISSOR_TEST) ? 1 : 0;
    if (drawStates_.insert(std::uint64_t(program) << 3 | kind << 1 | scissor).second)
        ++stats_.newDrawStates;
}

void GpuTerminalRenderer::warmUp(GLuint framebuffer, QSize pixelSize)
{
    const QSize viewport = std::exchange(viewport_, pixelSize);
    const GpuFrameStats stats = stats_;
    pool_->beginFrame();
    gl_->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl_->glViewport(0, 0, pixelSize.width(), pixelSize.height());
    gl_->glScissor(0, 0, pixelSize.width(), pixelSize.height());
    gl_->glDisable(GL_DEPTH_TEST);
    gl_->glEnable(GL_BLEND);
    gl_->glBlendEquation(GL_FUNC_ADD);
    gl_->glBindVertexArray(vao_);
    // Stands for the images and painted rows frames draw.
    GLuint image = 0;
    const std::uint32_t transparent = 0;
    gl_->glGenTextures(1, &image);
    gl_->glBindTexture(GL_TEXTURE_2D, image);
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    gl_->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, &transparent);
    // A transparent cell of two pixels, and the descriptor of a one-column span of it.
    const TileLayer layer{0, 0, 1, 0, 0, 2, 2, 0, 0};
    const TextCell records[2] = {TextCell{{0, 0}, {2, 2}, {0, 0}, {1, 1}, {0, 0, 0, 0}}, spanDescriptor(layer, 0, 0)};
    const ColorCell background{{0, 0}, {2, 2}, {0, 0, 0, 0}};
    GLuint buffers[2] = {upload(records, sizeof records, 0), upload(&background, sizeof background, 0)};
    const std::array<GlyphVertex, 6> glyph = glyphQuadVertices({0, 0, 2, 2, 0, 0, 1, 1}, {0, 0, 0, 0});
    const std::array<ColorVertex, 6> fill = colorQuadVertices({0, 0, 2, 2}, {0, 0, 0, 0});
    const QSizeF graySize(grayTextureSize_, grayTextureSize_);
    const QSizeF colorSize(colorTextureSize_, colorTextureSize_);
    for (const bool scissor : {false, true}) {
        if (scissor)
            gl_->glEnable(GL_SCISSOR_TEST);
        drawColorCells(buffers[1], 1, QPointF());
        drawTextCells(programs_.cellTextGray, grayTexture_, graySize, buffers[0], 0, 1, QPointF());
        drawTextCells(programs_.cellText, colorTexture_, colorSize, buffers[0], 0, 1, QPointF());
        drawTextCells(programs_.cellText, image, QSizeF(1, 1), buffers[0], 0, 1, QPointF());
        if (programs_.spanText && programs_.spanTextGray) {
            drawSpans(true, buffers[0], 1, 1, QPointF());
            drawSpans(false, buffers[0], 1, 1, QPointF());
        }
        drawVertices(programs_.color, 0, std::span<const ColorVertex>(fill), QPointF());
        drawVertices(programs_.textGray, grayTexture_, std::span<const GlyphVertex>(glyph), QPointF());
        drawVertices(programs_.text, colorTexture_, std::span<const GlyphVertex>(glyph), QPointF());
        drawVertices(programs_.text, image, std::span<const GlyphVertex>(glyph), QPointF());
    }
    gl_->glDisable(GL_SCISSOR_TEST);
    gl_->glBindVertexArray(0);
    gl_->glUseProgram(0);
    gl_->glFinish();
    if (const std::function<void()> recycle = commitFrameBuffers())
        recycle();
    gl_->glDeleteBuffers(2, buffers);
    gl_->glDeleteTextures(1, &image);
    viewport_ = viewport;
    stats_ = stats;
}

} // namespace tervex
