#pragma once

#include <Tervex/GL/GlyphTiles.h>
#include <Tervex/GL/GpuBufferPool.h>
#include <Tervex/GL/GpuDrawCalls.h>
#include <Tervex/GL/GpuFrameCache.h>
#include <Tervex/GL/GpuFrameSource.h>
#include <Tervex/GL/GpuFrameStats.h>
#include <Tervex/GL/GpuRowBuilder.h>
#include <Tervex/GL/GpuRowCache.h>
#include <Tervex/GL/ImageTextureCache.h>
#include <Tervex/GL/KittyTextureCache.h>

#include <QOpenGLFunctions_3_3_Core>
#include <QSize>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QOpenGLContext;

namespace tervex {

// Draws a terminal view with OpenGL 3.3 core. Rows are kept on the GPU by the row cache, and
// the target keeps the last frame: an unchanged frame costs the row lookups and draws nothing,
// a typed key draws a few rows again, and a scrolled screen uploads only the rows that came in.
// A row's glyph tiles are drawn one quad a layer. Every call needs the context current.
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
    void markRowsDirty(std::int64_t firstRingRow, std::int64_t lastRingRow) { rows_.markDirty(firstRingRow, lastRingRow); }
    // What hands the last frame's pooled buffers back once its fence has signalled or failed;
    // empty when it took none.
    std::function<void()> commitFrameBuffers() { return draws_.commitFrameBuffers(); }
    // The caret's blink phase: false hides a focused blinking caret.
    void setCursorBlinkOn(bool on) { cursorBlinkOn_ = on; }
    // Called when an image decoded aside can be drawn.
    void setImageDecodedHandler(std::function<void()> handler) { kittyTextures_.setDecodedAside(std::move(handler)); }
    // Tiles drawn one quad a layer where the shaders have the stages for it (the default), or
    // each tile as a quad of its own: the same pixels either way. A change builds every row again.
    void setSpanDrawing(bool on) { rows_.setSpanDrawing(on); }
    // The target no longer holds the last frame (its pixels were lost or drawn over).
    void forgetTarget() { frameCache_.invalidate(); }
    // Draws a small transparent cell in every state frames draw in (each program on each kind
    // of texture it samples, scissored or not) into `framebuffer` of `pixelSize`, of the
    // target's format, and waits for it: a rasteriser that builds code for a state the first
    // time it draws in it does so here, not in a frame. Before the first frame.
    void warmUp(GLuint framebuffer, QSize pixelSize) { draws_.warmUp(framebuffer, pixelSize); }
    // The states drawn in so far, by frames and the warm-up.
    std::size_t drawStateCount() const { return draws_.drawStateCount(); }

    QOpenGLFunctions_3_3_Core& functions() { return *gl_; }
    const GpuFrameStats& lastFrame() const { return stats_; }
    // Rows drawn by every frame so far: what a change drew, whichever frames drew it.
    std::uint64_t rowsDrawnInAllFrames() const { return rowsDrawnInAllFrames_; }
    std::size_t cachedRowCount() const { return rows_.size(); }
    const GlyphTiles& tiles() const { return tiles_; }
    const ShaperCache& shaper() const { return rows_.shaper(); }
    const FontCache& fonts() const { return rows_.fonts(); }
    const ImageTextureCache& imageTextures() const { return imageTextures_; }
    // At most this many bytes of kitty images' pixels go up in one frame.
    void setImageUploadBytesPerFrame(std::int64_t bytes) { kittyTextures_.setUploadBytesPerFrame(bytes); }
    const GpuBufferPool& bufferPool() const { return *pool_; }

private:
    void drawRows(const std::vector<GpuCachedRow*>& rows, const std::vector<GpuRowStamp>& stamps, bool wholeFrame,
        const std::vector<GpuPixelRows>& changed, double rowHeightPx, const QColor& background);
    void drawRow(GpuCachedRow& row, int viewportRow, double rowHeightPx);
    void drawTileLayers(GpuCachedRow& row, QPointF offset);
    void drawPlaceholderImages(GpuCachedRow& row, QPointF offset);
    // The stamps of the frame's rows: each row's cache entry and build, and the pixels it covers.
    std::vector<GpuRowStamp> stampRows(const std::vector<GpuCachedRow*>& rows, double rowHeightPx, QSize pixelSize);
    void buildFrameRows(GpuFrameSource& source, const GpuFrameGeometry& geometry, const GpuAppearance& appearance,
        int viewWidth);
    void preparePlaceholders(GpuFrameSource& source);

    QOpenGLFunctions_3_3_Core* gl_ = nullptr;
    GlBufferDevice bufferDevice_;
    std::shared_ptr<GpuBufferPool> pool_;
    GlyphTiles tiles_;
    GpuFrameStats stats_;
    GpuDrawCalls draws_;
    KittyTextureCache kittyTextures_;
    ImageTextureCache imageTextures_;
    GpuKittyImages kittyImages_;
    PlaceholderImages placeholders_;
    GpuFrameCache frameCache_;
    GpuRowCache rows_;
    bool cursorBlinkOn_ = true;
    std::uint64_t rowsDrawnInAllFrames_ = 0;
};

} // namespace tervex
