#pragma once

#include <Tervex/GL/GlyphTiles.h>
#include <Tervex/GL/GpuBufferPool.h>
#include <Tervex/GL/GpuFrameStats.h>
#include <Tervex/GL/GpuRecords.h>
#include <Tervex/GL/GpuShaders.h>

#include <QColor>
#include <QOpenGLFunctions_3_3_Core>
#include <QPointF>
#include <QSize>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

namespace tervex {

class KittyTextureCache;
struct ImageDraw;

// The GL objects every draw of a frame shares (the programs, vertex arrays, sampler, the buffer
// texture that cell records are read through, and the glyph atlases' textures) and the draws
// themselves: cell records, vertex lists and image quads, in device pixels of the viewport.
// Uploads and draws are counted in the frame's stats. Every call needs the context current.
class GpuDrawCalls {
public:
    // Throws MetalError when the programs, the sampler or the atlases' textures cannot be had.
    GpuDrawCalls(QOpenGLFunctions_3_3_Core& gl, std::shared_ptr<GpuBufferPool> pool, GpuFrameStats& stats,
        GlyphTiles& tiles);
    ~GpuDrawCalls();
    GpuDrawCalls(const GpuDrawCalls&) = delete;
    GpuDrawCalls& operator=(const GpuDrawCalls&) = delete;

    QOpenGLFunctions_3_3_Core& gl() { return gl_; }
    GpuBufferPool& pool() { return *pool_; }
    const GpuBufferPool& pool() const { return *pool_; }
    // What hands the last frame's pooled buffers back once its fence has signalled or failed;
    // empty when it took none.
    std::function<void()> commitFrameBuffers() { return pool_->commit(pool_); }
    const GpuPrograms& programs() const { return programs_; }
    bool hasSpanPrograms() const { return programs_.spanText && programs_.spanTextGray; }
    // Cell records one buffer texture can hold, so one draw can read.
    std::size_t maxCellsPerDraw() const { return maxCellsPerDraw_; }
    std::size_t drawStateCount() const { return drawStates_.size(); }

    QSize viewport() const { return viewport_; }
    void setViewport(QSize pixels) { viewport_ = pixels; }
    // What span draws divide their columns by.
    void setCellWidth(double pixels) { cellWidthPx_ = pixels; }

    // Binds what the first draw of a pass expects.
    void bindForPass();
    // Clears the viewport, or the scissor where one is on, to `background`.
    void clear(const QColor& background);
    // `bytes` of `data` into `buffer`, made when 0; the buffer, unchanged when there is nothing.
    GLuint upload(const void* data, std::size_t bytes, GLuint buffer);
    // The atlases' new pixels into their textures.
    void uploadAtlases(GlyphTiles& tiles);

    void drawColorCells(GLuint buffer, std::size_t count, QPointF offset);
    // Records [first, first + count) of `buffer` on the grayscale or the colour atlas.
    void drawGlyphCells(bool gray, GLuint buffer, std::size_t first, std::size_t count, QPointF offset);
    // `count` layers of tiles, one instance each in the order of their descriptors.
    void drawSpans(bool gray, GLuint buffer, std::size_t firstDescriptor, std::size_t count, QPointF offset);
    // A list in pooled buffers, one draw a buffer: split only where one could not hold it.
    void drawColorCellList(const std::vector<ColorCell>& cells);
    void drawGlyphCellList(bool gray, const std::vector<TextCell>& cells);
    // A whole texture of `size` with its top left at `offset`.
    void drawTexture(GLuint texture, QSize size, QPointF offset);
    // Each image quad its own draw with its image's texture.
    void drawImages(const std::vector<ImageDraw>& images, QPointF offset, const KittyTextureCache& kittyTextures);
    // Placeholder slices, records of `buffer` in the order of `slices`, each with its image's texture.
    void drawPlaceholderSlices(const std::vector<ImageDraw>& slices, GLuint buffer, QPointF offset,
        const KittyTextureCache& kittyTextures);
    // A filled list, or a textured one on the grayscale or colour atlas or an image.
    void drawColorVertices(std::span<const ColorVertex> vertices, QPointF offset);
    void drawGlyphVertices(GLuint program, GLuint texture, std::span<const GlyphVertex> vertices, QPointF offset);
    GLuint grayTexture() const { return grayTexture_; }
    GLuint colorTexture() const { return colorTexture_; }
    int grayTextureSize() const { return grayTextureSize_; }
    int colorTextureSize() const { return colorTextureSize_; }

    // Draws a small transparent cell in every state frames draw in (each program on each kind
    // of texture it samples, scissored or not) into `framebuffer` of `pixelSize`, and waits for
    // it, leaving the stats and viewport as they were.
    void warmUp(GLuint framebuffer, QSize pixelSize);

private:
    void uploadAtlas(GlyphAtlas& atlas, GLuint& texture, int& textureSize);
    void bindCells(GLuint buffer);
    void drawCellQuads(std::size_t first, std::size_t count);
    void drawTextCells(GLuint program, GLuint texture, QSizeF textureSize, GLuint buffer, std::size_t first,
        std::size_t count, QPointF offset);
    template <typename Vertex>
    void drawVertices(GLuint program, GLuint texture, std::span<const Vertex> vertices, QPointF offset);
    // Counts a draw's state: its program, the kind of texture it samples and the scissor.
    void noteDrawState(GLuint program, GLuint texture);

    QOpenGLFunctions_3_3_Core& gl_;
    std::shared_ptr<GpuBufferPool> pool_;
    GpuFrameStats& stats_;
    GpuPrograms programs_;
    GLuint vao_ = 0; // the cell programs read no attributes, only the index list of their corners
    GLuint cellIndices_ = 0;
    std::size_t cellIndexCapacity_ = 0; // cells
    GLuint vertexVao_ = 0; // position, texture coordinate and colour of 32-byte vertices
    GLuint sampler_ = 0;
    GLuint cellsTexture_ = 0;
    std::size_t maxCellsPerDraw_ = 0;
    GLuint grayTexture_ = 0;
    GLuint colorTexture_ = 0;
    int grayTextureSize_ = 0;
    int colorTextureSize_ = 0;
    QSize viewport_;
    double cellWidthPx_ = 1;
    std::unordered_set<std::uint64_t> drawStates_;
};

} // namespace tervex
