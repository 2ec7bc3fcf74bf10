#include <Tervex/GL/GpuRowCache.h>

#include <Tervex/GL/GpuDrawCalls.h>
#include <Tervex/GL/GpuFrameStats.h>
#include <Tervex/Screen/BufferLine.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tervex {

namespace {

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

bool hasImages(const RowDrawData& data)
{
    return !data.underImages.empty() || !data.placeholderImages.empty() || !data.overImages.empty()
        || !data.otherImages.empty();
}

template <typename Record>
bool sameRecords(const std::vector<Record>& a, const std::vector<Record>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Record)) == 0);
}

// Whether two builds of a row without images draw the same: the same records byte for byte.
bool sameDrawing(const RowDrawData& a, const RowDrawData& b)
{
    return sameRecords(a.grayscale, b.grayscale) && sameRecords(a.color, b.color)
        && sameRecords(a.backgrounds, b.backgrounds) && sameRecords(a.grayscaleColumns, b.grayscaleColumns)
        && sameRecords(a.colorColumns, b.colorColumns);
}
} // namespace

GpuRowCache::GpuRowCache(GpuDrawCalls& draws, GlyphTiles& tiles, const PlaceholderImages& placeholders,
    GpuFrameCache& frameCache, GpuFrameStats& stats)
    : draws_(draws)
    , tiles_(tiles)
    , placeholders_(placeholders)
    , frameCache_(frameCache)
    , stats_(stats)
{
}

GpuRowCache::~GpuRowCache()
{
    clear();
}

void GpuRowCache::beginFrame(const GpuRowSignature& signature, MetalBufferingMode mode, double cellWidthPx)
{
    ++frame_;
    if (signature_ != signature) {
        clear();
        signature_ = signature;
    }
    bufferingMode_ = mode;
    cellWidthPx_ = cellWidthPx;
}

bool GpuRowCache::build(GpuFrameSource& source, const GpuFrameGeometry& geometry, const GpuAppearance& appearance,
    int viewWidth)
{
    const std::uint64_t wipesBefore = tiles_.wipeCount();
    GpuRowBuilder builder(tiles_, {fonts_, shaper_}, source, geometry, appearance, placeholders_);
    const double rowHeightPx = geometry.cellSize.height() * geometry.scale;
    forEachVisibleLine(source, geometry, [&](std::int64_t r, std::int64_t ring, const std::shared_ptr<const BufferLine>& line) {
        const double top = r * rowHeightPx;
        const double phaseY = top - std::floor(top);
        GpuCachedRow& row = rows_[line.get()];
        const bool dirty = dirtyRows_ && ring >= dirtyRows_->first && ring <= dirtyRows_->second;
        const std::int64_t revision = source.bidiRevision(ring);
        const bool valid = row.line.lock() == line && row.generation == line->generation()
            && row.bidiRevision == revision && row.phaseY == phaseY && row.usedInFrame != frame_ && !dirty;
        if (!valid && row.usedInFrame != frame_) {
            row.line = line;
            row.bidiRevision = revision;
            buildRow(source, row, ring, *line, builder, phaseY, viewWidth, rowHeightPx);
        }
        row.usedInFrame = frame_;
    });
    return tiles_.wipeCount() == wipesBefore;
}

void GpuRowCache::restartAfterWipe(std::uint64_t wipes)
{
    clear();
    signature_->wipes = wipes;
    ++frame_;
}

void GpuRowCache::endFrame()
{
    dirtyRows_.reset();
    for (auto it = rows_.begin(); it != rows_.end();) {
        if (it->second.usedInFrame != frame_) {
            release(it->second);
            it = rows_.erase(it);
        } else {
            ++it;
        }
    }
}

void GpuRowCache::markDirty(std::int64_t firstRingRow, std::int64_t lastRingRow)
{
    if (lastRingRow < firstRingRow)
        std::swap(firstRingRow, lastRingRow);
    if (dirtyRows_)
        dirtyRows_ = std::pair(std::min(dirtyRows_->first, firstRingRow), std::max(dirtyRows_->second, lastRingRow));
    else
        dirtyRows_ = std::pair(firstRingRow, lastRingRow);
}

void GpuRowCache::setSpanDrawing(bool on)
{
    if (on == spanDrawing_)
        return;
    spanDrawing_ = on;
    clear();
}

void GpuRowCache::clear()
{
    for (auto& [line, row] : rows_)
        release(row);
    rows_.clear();
    frameCache_.invalidate();
}

void GpuRowCache::release(GpuCachedRow& row)
{
    QOpenGLFunctions_3_3_Core& gl = draws_.gl();
    gl.glDeleteBuffers(3, row.buffers);
    if (row.image)
        gl.glDeleteTextures(1, &row.image);
    std::fill(std::begin(row.buffers), std::end(row.buffers), 0);
    row.image = 0;
}

std::vector<GpuCachedRow*> GpuRowCache::visibleRows(GpuFrameSource& source, const GpuFrameGeometry& geometry)
{
    std::vector<GpuCachedRow*> rows(std::size_t(std::max<std::int64_t>(0, geometry.rows)), nullptr);
    forEachVisibleLine(source, geometry, [&](std::int64_t r, std::int64_t, const std::shared_ptr<const BufferLine>& line) {
        const auto found = rows_.find(line.get());
        if (found != rows_.end())
            rows[std::size_t(r)] = &found->second;
    });
    return rows;
}

const GpuCachedRow* GpuRowCache::find(const BufferLine* line) const
{
    const auto found = rows_.find(line);
    return found == rows_.end() ? nullptr : &found->second;
}

std::unordered_set<GLuint> GpuRowCache::usedImageTextures() const
{
    std::unordered_set<GLuint> used;
    for (const auto& [line, row] : rows_) {
        for (const auto* images : {&row.data.underImages, &row.data.overImages, &row.data.otherImages}) {
            for (const ImageDraw& image : *images)
                used.insert(image.texture->id);
        }
    }
    return used;
}

GLuint GpuRowCache::backgroundBuffer(GpuCachedRow& row)
{
    if (!row.backgroundsUploaded) {
        row.backgroundsUploaded = true;
        row.buffers[0]
            = draws_.upload(row.data.backgrounds.data(), row.data.backgrounds.size() * sizeof(ColorCell), row.buffers[0]);
    }
    return row.buffers[0];
}

// Each layer's span as one quad, or its loose tiles as quads of their own, grayscale layers
// first: the order in which the row's tiles meet each pixel is the order of its lists.
GLuint GpuRowCache::tileBuffer(GpuCachedRow& row)
{
    if (row.tilesUploaded)
        return row.buffers[1];
    row.tilesUploaded = true;
    std::vector<TextCell> records = row.tileRecords;
    if (row.spans) {
        for (const auto* layers : {&row.grayLayers, &row.colorLayers}) {
            for (const TileLayer& layer : *layers)
                records.push_back(spanDescriptor(layer, 0, 0));
        }
    }
    row.buffers[1] = draws_.upload(records.data(), records.size() * sizeof(TextCell), row.buffers[1]);
    return row.buffers[1];
}

void GpuRowCache::buildRow(GpuFrameSource& source, GpuCachedRow& row, std::int64_t ringRow, const BufferLine& line,
    GpuRowBuilder& builder, double phaseY, int viewWidth, double rowHeightPx)
{
    // A row of text built at the same pixel phase may come out as it was: a full-screen program
    // writing its window again over the same text.
    const bool mayBeUnchanged = row.build != 0 && !row.image && row.phaseY == phaseY && !hasImages(row.data)
        && line.renderMode() == BufferLine::RenderLineMode::single;
    // The row's buffers take its new lists in place; a painted row's texture is made anew.
    if (row.image)
        draws_.gl().glDeleteTextures(1, &row.image);
    row.image = 0;
    row.generation = line.generation();
    row.phaseY = phaseY;
    ++stats_.rowsRebuilt;
    if (line.renderMode() != BufferLine::RenderLineMode::single) {
        row.build = ++builds_;
        paintRow(source, row, ringRow, viewWidth, rowHeightPx);
        return;
    }
    // Most rows are read straight from their cells, into the lists of the row's last build; the
    // others are prepared as the CPU path does.
    if (mayBeUnchanged)
        std::swap(row.data, lastBuilt_);
    row.data.clear();
    if (builder.buildFromCells(ringRow, phaseY, row.data))
        ++stats_.rowsFromCells;
    else
        row.data = builder.build(source.prepareRow(ringRow), phaseY);
    // Its tiles, buffers and pixels in the kept frame are those of its last build; images now in
    // it are not among the records compared.
    if (mayBeUnchanged && !hasImages(row.data) && sameDrawing(row.data, lastBuilt_)) {
        ++stats_.rowsUnchanged;
        return;
    }
    row.build = ++builds_;
    row.ink = inkOf(row.data);
    if (bufferingMode_ == MetalBufferingMode::perFrameAggregated)
        return;
    layTiles(row, rowHeightPx);
    std::vector<TextCell> slices;
    slices.reserve(row.data.placeholderImages.size());
    for (const ImageDraw& draw : row.data.placeholderImages)
        slices.push_back(draw.cell);
    row.buffers[2] = draws_.upload(slices.data(), slices.size() * sizeof(TextCell), row.buffers[2]);
}

// Doubled rows come from the CPU painter whole, drawn as one texture that lives as long as the
// row's content: new pixels mean a new generation.
void GpuRowCache::paintRow(GpuFrameSource& source, GpuCachedRow& row, std::int64_t ringRow, int viewWidth,
    double rowHeightPx)
{
    row.data = {};
    QImage image(viewWidth, int(std::ceil(row.phaseY + rowHeightPx)), QImage::Format_RGBA8888_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.translate(0, row.phaseY);
        painter.scale(tiles_.scale(), tiles_.scale());
        source.paintRow(ringRow, painter);
    }
    QOpenGLFunctions_3_3_Core& gl = draws_.gl();
    gl.glGenTextures(1, &row.image);
    gl.glBindTexture(GL_TEXTURE_2D, row.image);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width(), image.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
        image.constBits());
    row.imageSize = image.size();
    row.ink = {0, image.height()};
    stats_.bytesUploaded += std::size_t(image.sizeInBytes());
}

// The row's glyph tiles in layers, and whether all it draws stays inside its band.
void GpuRowCache::layTiles(GpuCachedRow& row, double rowHeightPx)
{
    row.spans = spanDrawing_ && draws_.hasSpanPrograms();
    row.tileRecords.clear();
    row.grayLayers.clear();
    row.colorLayers.clear();
    layering_.append(row.data.grayscale, cellWidthPx_, row.spans, row.tileRecords, row.grayLayers);
    layering_.append(row.data.color, cellWidthPx_, row.spans, row.tileRecords, row.colorLayers);
    const double bandTop = std::round(row.phaseY);
    const double bandBottom = std::round(row.phaseY + rowHeightPx);
    row.staysInBand = row.spans && row.data.underImages.empty() && row.data.placeholderImages.empty()
        && row.data.overImages.empty() && row.data.otherImages.empty();
    for (const auto* layers : {&row.grayLayers, &row.colorLayers}) {
        for (const TileLayer& layer : *layers)
            row.staysInBand = row.staysInBand && layer.top >= bandTop && layer.bottom <= bandBottom;
    }
    row.tilesUploaded = false;
    row.backgroundsUploaded = false;
}

} // namespace tervex
