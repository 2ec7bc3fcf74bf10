#pragma once

#include <Tervex/GL/GlyphTiles.h>
#include <Tervex/GL/GpuBufferPool.h>
#include <Tervex/GL/GpuFrameCache.h>
#include <Tervex/GL/GpuFrameSource.h>
#include <Tervex/GL/GpuRowBuilder.h>
#include <Tervex/GL/GpuShaders.h>
#include <Tervex/GL/GpuTileLayers.h>
#include <Tervex/GL/ImageTextureCache.h>
#include <Tervex/GL/KittyTextureCache.h>

#include <QOpenGLFunctions_3_3_Core>
#include <QRect>
#include <QSize>

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

class QOpenGLContext;

namespace tervex {

// What one frame did, for the frame-rate line and the benchmarks.
struct GpuFrameStats {
    int rowsRebuilt = 0;
    int rowsFromCells = 0; // of those rebuilt, read straight from their cells
    int rowsDrawn = 0;
    int rowsShown = 0; // rows of text in the frame, rebuilt or taken from the cache
    std::uint64_t bytesUploaded = 0; // rows and atlases; pooled lists apart
    std::uint64_t tilesRasterised = 0;
    int buildPasses = 0;
    int drawCalls = 0;
    int tileQuads = 0; // quads of glyph tiles: one a run of a layer, or one a tile
    QRect damage; // the target's pixels the frame drew, from its top left
    int newDrawStates = 0; // draws in a state no frame or warm-up had drawn in before
};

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

// Draws a terminal view with OpenGL 3.3 core. Rows are kept on the GPU, keyed by their line
// object and its change counter, and the target keeps the last frame: an unchanged frame costs
// the row lookups and draws nothing, a typed key draws a few rows again, and a scrolled screen
// uploads only the rows that came in. A row's glyph tiles are drawn one quad a layer. Every
// call needs the context current.
class GpuTerminalRenderer {
public:
    // Build passes that may follow the first when an atlas is wiped during the build.
    static constexpr int maxAtlasRebuildPasses = 5;

    // Throws MetalError when the context, the programs, the atlases or the sampler cannot be had.
    explicit GpuTerminalRenderer(QOpenGLContext& context);
    ~GpuTerminalRenderer();
    GpuTerminalRenderer(const GpuTerminalRenderer&) = delete;
    GpuTerminalRenderer& operator=(const GpuTerminalRenderer&) = delete;

    // Binds `framebuffer` of `pixelSize` for the first pass; false when GL refused it.
    bool beginPass(GLuint framebuffer, QSize pixelSize);
    // Encodes one frame into the target `beginPass` bound.
    void draw(GpuFrameSource& source, GLuint framebuffer, QSize pixelSize);
    // Rows whose look changed without their content (a selection): merged until the next frame.
    void markRowsDirty(std::int64_t firstRingRow, std::int64_t lastRingRow);
    // What hands the last frame's pooled buffers back once its fence has signalled or failed;
    // empty when it took none.
    std::function<void()> commitFrameBuffers() { return pool_->commit(pool_); }
    // The caret's blink phase: false hides a focused blinking caret.
    void setCursorBlinkOn(bool on) { cursorBlinkOn_ = on; }
    // Tiles drawn one quad a layer where the shaders have the stages for it (the default), or
    // each tile as a quad of its own: the same pixels either way. A change builds every row again.
    void setSpanDrawing(bool on);
    // The target no longer holds the last frame (its pixels were lost or drawn over).
    void forgetTarget() { frameCache_.invalidate(); }
    // Draws a small transparent cell in every state frames draw in (each program on each kind
    // of texture it samples, scissored or not) into `framebuffer` of `pixelSize`, of the
    // target's format, and waits for it: a rasteriser that builds code for a state the first
    // time it draws in it does so here, not in a frame. Before the first frame.
    void warmUp(GLuint framebuffer, QSize pixelSize);
    // The states drawn in so far, by frames and the warm-up.
    std::size_t drawStateCount() const { return drawStates_.size(); }

    QOpenGLFunctions_3_3_Core& functions() { return *gl_; }
    const GpuFrameStats& lastFrame() const { return stats_; }
    // Rows drawn by every frame so far: what a change drew, whichever frames drew it.
    std::uint64_t rowsDrawnInAllFrames() const { return rowsDrawnInAllFrames_; }
    std::size_t cachedRowCount() const { return rows_.size(); }
    const GlyphTiles& tiles() const { return tiles_; }
    const ShaperCache& shaper() const { return shaper_; }
    const FontCache& fonts() const { return fonts_; }
    const ImageTextureCache& imageTextures() const { return imageTextures_; }
    const GpuBufferPool& bufferPool() const { return *pool_; }

private:
    struct Signature {
        QSizeF cellSize;
        double scale = 0;
        std::int64_t cols = 0;
        GpuAppearance appearance;
        std::uint64_t wipes = 0;
        int viewWidth = 0;
        friend bool operator==(const Signature&, const Signature&) = default;
    };
    struct RowEntry {
        std::weak_ptr<const BufferLine> line;
        std::uint64_t generation = 0;
        std::int64_t bidiRevision = 0;
        double phaseY = 0;
        RowDrawData data;
        // The row's glyph tiles in layers, grayscale then colour. `tileRecords` holds both
        // layers' records; the row's buffer holds them and then, with spans, a descriptor of
        // each layer, grayscale first.
        std::vector<TextCell> tileRecords;
        std::vector<TileLayer> grayLayers;
        std::vector<TileLayer> colorLayers;
        bool spans = false;
        // Every pixel inside the row's band and no images: the row's draws need no order
        // against other such rows, so a whole frame of them is drawn a pass at a time.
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

    bool buildRows(GpuFrameSource& source, const GpuFrameGeometry& geometry, const GpuAppearance& appearance,
        int viewWidth);
    void buildRow(GpuFrameSource& source, RowEntry& entry, std::int64_t ringRow, const BufferLine& line,
        GpuRowBuilder& builder, double phaseY, int viewWidth, double rowHeightPx);
    std::vector<RowEntry*> visibleRows(GpuFrameSource& source, const GpuFrameGeometry& geometry);
    void drawRows(const std::vector<RowEntry*>& rows, const std::vector<GpuRowStamp>& stamps, bool wholeFrame,
        const std::vector<GpuPixelRows>& changed, double rowHeightPx, const QColor& background);
    void drawRow(RowEntry& entry, int viewportRow, double rowHeightPx);
    FrameDrawData gatherFrame(const std::vector<RowEntry*>& rows, double rowHeightPx);
    void drawFrameData(const FrameDrawData& frame, const QColor& background);
    template <typename Cell>
    void drawCellList(GLuint program, GLuint texture, int textureSize, const std::vector<Cell>& cells);
    void drawImageBatches(const std::vector<ImageDraw>& images, QPointF offset);
    void releaseRow(RowEntry& entry);
    void clearRows();
    void uploadAtlas(GlyphAtlas& atlas, GLuint& texture, int& textureSize);
    GLuint upload(const void* data, std::size_t bytes, GLuint buffer);
    void bindCells(GLuint buffer);
    void drawCellQuads(std::size_t first, std::size_t count);
    void drawColorCells(GLuint buffer, std::size_t count, QPointF offset);
    void drawTextCells(GLuint program, GLuint texture, QSizeF textureSize, GLuint buffer, std::size_t first,
        std::size_t count, QPointF offset);
    void drawTileLayers(RowEntry& entry, QPointF offset);
    // The row's backgrounds on the GPU, uploaded when first drawn by row.
    GLuint backgroundBuffer(RowEntry& entry);
    // The row's tile records and span descriptors on the GPU, uploaded when first drawn by row.
    GLuint tileBuffer(RowEntry& entry);
    void drawSpans(bool gray, GLuint buffer, std::size_t firstDescriptor, std::size_t count, QPointF offset);
    // A whole frame of rows that stay in their bands: all backgrounds, all grayscale layers,
    // all colour layers, one draw each; false, drawing nothing, when a row does not qualify.
    bool drawBandRows(const std::vector<RowEntry*>& rows, double rowHeightPx);
    void drawPlaceholderImages(const RowEntry& entry, QPointF offset);
    // The caret as the frame shows it: none when hidden, off the screen or in the blink's dark phase.
    std::optional<GpuCaret> shownCaret(GpuFrameSource& source, const GpuFrameGeometry& geometry) const;
    void drawCaret(GpuFrameSource& source, const GpuCaret& caret, const GpuFrameGeometry& geometry);
    void drawCaretGlyphs(const std::vector<TextCell>& cells, const std::vector<int>& columns, const GpuCaret& caret,
        bool tinted, GLuint program, GLuint texture, int textureSize, double top);
    // Draws a vertex list from a pooled buffer; `texture` 0 for the colour program.
    template <typename Vertex>
    void drawVertices(GLuint program, GLuint texture, std::span<const Vertex> vertices, QPointF offset);
    void preparePlaceholders(GpuFrameSource& source);
    // Counts a draw's state: its program, the kind of texture it samples and the scissor.
    void noteDrawState(GLuint program, GLuint texture);
    void retainUsedImageTextures();

    QOpenGLFunctions_3_3_Core* gl_ = nullptr;
    GpuPrograms programs_;
    GLuint vao_ = 0; // the cell programs read no attributes, only the index list of their corners
    GLuint cellIndices_ = 0;
    std::size_t cellIndexCapacity_ = 0; // cells
    GLuint vertexVao_ = 0; // position, texture coordinate and colour of 32-byte vertices
    GLuint sampler_ = 0;
    GLuint grayTexture_ = 0;
    GLuint colorTexture_ = 0;
    int grayTextureSize_ = 0;
    int colorTextureSize_ = 0;
    GlBufferDevice bufferDevice_;
    std::shared_ptr<GpuBufferPool> pool_;
    GLuint cellsTexture_ = 0;
    std::size_t maxCellsPerDraw_ = 0; // what one buffer texture can hold
    GlyphTiles tiles_;
    TileLayering layering_;
    FontCache fonts_;
    ShaperCache shaper_;
    KittyTextureCache kittyTextures_;
    ImageTextureCache imageTextures_;
    GpuKittyImages kittyImages_;
    PlaceholderImages placeholders_;
    bool cursorBlinkOn_ = true;
    bool spanDrawing_ = true;
    double cellWidthPx_ = 1;
    // The mode the cached rows were built in: per-row buffers, or lists gathered per frame.
    MetalBufferingMode cacheBufferingMode_ = MetalBufferingMode::perRowPersistent;
    std::optional<Signature> signature_;
    std::unordered_map<const BufferLine*, RowEntry> rows_;
    std::optional<std::pair<std::int64_t, std::int64_t>> dirtyRows_;
    std::uint64_t frame_ = 0;
    std::uint64_t builds_ = 0;
    GpuFrameCache frameCache_;
    QSize viewport_;
    GpuFrameStats stats_;
    std::unordered_set<std::uint64_t> drawStates_;
    std::uint64_t rowsDrawnInAllFrames_ = 0;
};

} // namespace tervex
