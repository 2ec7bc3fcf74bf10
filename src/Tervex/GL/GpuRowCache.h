#pragma once

#include <Tervex/GL/GlyphTiles.h>
#include <Tervex/GL/GpuFrameCache.h>
#include <Tervex/GL/GpuFrameSource.h>
#include <Tervex/GL/GpuRowBuilder.h>
#include <Tervex/GL/GpuTileLayers.h>

#include <QOpenGLFunctions_3_3_Core>
#include <QSize>

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tervex {

class BufferLine;
class GpuDrawCalls;
struct GpuFrameStats;

// One row kept on the GPU: what it was built from, its lists, its glyph tiles in layers and
// the buffers they went to.
struct GpuCachedRow {
    std::weak_ptr<const BufferLine> line;
    std::uint64_t generation = 0;
    std::int64_t bidiRevision = 0;
    double phaseY = 0;
    RowDrawData data;
    // The row's glyph tiles in layers, grayscale then colour. `tileRecords` holds both layers'
    // records; the row's buffer holds them and then, with spans, a descriptor of each layer,
    // grayscale first.
    std::vector<TextCell> tileRecords;
    std::vector<TileLayer> grayLayers;
    std::vector<TileLayer> colorLayers;
    bool spans = false;
    // Every pixel inside the row's band and no images: the row's draws need no order against
    // other such rows, so a whole frame of them is drawn a pass at a time.
    bool staysInBand = false;
    // The pixel rows the row's drawing covers, from its top pixel: outside its band where
    // glyphs reach out of it.
    GpuPixelRows ink;
    bool tilesUploaded = false;
    bool backgroundsUploaded = false;
    GLuint buffers[3] = {0, 0, 0}; // backgrounds, tile records, placeholder slices
    GLuint image = 0; // a row the CPU path painted
    QSize imageSize;
    std::uint64_t usedInFrame = 0;
    std::uint64_t build = 0; // which build of the row the frame cache holds
};

// What every cached row was built for: a change builds them all again.
struct GpuRowSignature {
    QSizeF cellSize;
    double scale = 0;
    std::int64_t cols = 0;
    GpuAppearance appearance;
    std::uint64_t wipes = 0;
    int viewWidth = 0;
    friend bool operator==(const GpuRowSignature&, const GpuRowSignature&) = default;
};

// The frames' rows, kept on the GPU keyed by their line object: a row is built again only when
// its line's change counter, its bidi order, its pixel phase or the signature changed, or it was
// marked dirty. A row built again into the lists it had keeps its build, its buffers and its
// pixels in the kept frame. Rows a frame does not show are dropped at its end.
class GpuRowCache {
public:
    // Dropping rows forgets what `frameCache`'s target holds.
    GpuRowCache(GpuDrawCalls& draws, GlyphTiles& tiles, const PlaceholderImages& placeholders,
        GpuFrameCache& frameCache, GpuFrameStats& stats);
    ~GpuRowCache();
    GpuRowCache(const GpuRowCache&) = delete;
    GpuRowCache& operator=(const GpuRowCache&) = delete;

    // Starts a frame's use of the rows; a new signature drops them all.
    void beginFrame(const GpuRowSignature& signature, MetalBufferingMode mode, double cellWidthPx);
    // Builds the changed rows `geometry` shows; false when an atlas was wiped meanwhile, which
    // leaves tiles of rows built before the wipe stale.
    bool build(GpuFrameSource& source, const GpuFrameGeometry& geometry, const GpuAppearance& appearance,
        int viewWidth);
    // Drops every row to build them again after an atlas wipe of `wipes`, as a pass of its own.
    void restartAfterWipe(std::uint64_t wipes);
    // The rows built in this frame are not kept for the next one.
    void forgetSignature() { signature_.reset(); }
    // Ends the frame's building: the dirty rows are clean and the rows it did not use dropped.
    void endFrame();

    // Rows whose look changed without their content (a selection): merged until the next frame.
    void markDirty(std::int64_t firstRingRow, std::int64_t lastRingRow);
    // Tiles drawn one quad a layer where the programs allow it; a change drops every row.
    void setSpanDrawing(bool on);
    void clear();

    // The entry for each viewport row, none where the source holds no line.
    std::vector<GpuCachedRow*> visibleRows(GpuFrameSource& source, const GpuFrameGeometry& geometry);
    const GpuCachedRow* find(const BufferLine* line) const;
    std::size_t size() const { return rows_.size(); }
    // The textures of the line images the rows draw.
    std::unordered_set<GLuint> usedImageTextures() const;
    // The row's backgrounds, and its tile records and span descriptors, on the GPU: uploaded when
    // first drawn by row.
    GLuint backgroundBuffer(GpuCachedRow& row);
    GLuint tileBuffer(GpuCachedRow& row);

    const FontCache& fonts() const { return fonts_; }
    const ShaperCache& shaper() const { return shaper_; }

private:
    void buildRow(GpuFrameSource& source, GpuCachedRow& row, std::int64_t ringRow, const BufferLine& line,
        GpuRowBuilder& builder, double phaseY, int viewWidth, double rowHeightPx);
    void paintRow(GpuFrameSource& source, GpuCachedRow& row, std::int64_t ringRow, int viewWidth, double rowHeightPx);
    void layTiles(GpuCachedRow& row, double rowHeightPx);
    void release(GpuCachedRow& row);

    GpuDrawCalls& draws_;
    GlyphTiles& tiles_;
    const PlaceholderImages& placeholders_;
    GpuFrameCache& frameCache_;
    GpuFrameStats& stats_;
    FontCache fonts_;
    ShaperCache shaper_;
    TileLayering layering_;
    bool spanDrawing_ = true;
    double cellWidthPx_ = 1;
    // The mode the rows were built in: per-row buffers, or lists gathered per frame.
    MetalBufferingMode bufferingMode_ = MetalBufferingMode::perRowPersistent;
    std::optional<GpuRowSignature> signature_;
    std::unordered_map<const BufferLine*, GpuCachedRow> rows_;
    std::optional<std::pair<std::int64_t, std::int64_t>> dirtyRows_;
    // The lists of the row being built again, until they are compared with its new ones.
    RowDrawData lastBuilt_;
    std::uint64_t frame_ = 0;
    std::uint64_t builds_ = 0;
};

} // namespace tervex
