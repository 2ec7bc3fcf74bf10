/*
 * Issues the GL draws of a frame and owns the programs, atlas textures, sampler and vertex arrays
 * they use. Cell and span draws read records from a buffer through a buffer texture, while loose
 * quads go through drawVertices as ordinary vertex attributes. Lists without a buffer of their own
 * borrow one from the pool for the frame. Cell draws rely on vao_ being bound, so bindForPass
 * comes first and drawVertices puts vao_ back after using its own. The draws set their program,
 * blend factors and uniforms themselves, but leave enabling blending and the scissor to the
 * caller.
 */
#include <Tervex/GL/GpuDrawCalls.h>

#include <Tervex/GL/GpuGeometry.h>
#include <Tervex/GL/GpuRowBuilder.h>
#include <Tervex/GL/GpuTileLayers.h>
#include <Tervex/GL/KittyTextureCache.h>

#include <Tervex/Qt/Drawing/FrameRenderer.h>

#include <algorithm>
#include <array>
#include <functional>
#include <utility>

namespace tervex {

namespace {

// For colours already multiplied by alpha: the source is added whole and the target scaled by what
// alpha leaves. White at half coverage, (0.5, 0.5, 0.5, 0.5), over black gives 0.5 grey.
void setTextBlending(QOpenGLFunctions_3_3_Core& gl)
{
    gl.glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

// For colours not multiplied by alpha. The alpha channel still takes the source whole: 0.5 over an
// opaque target gives 0.5 + 1 × 0.5 = 1, where a GL_SRC_ALPHA factor would leave 0.75 and make the
// target translucent.
void setColorBlending(QOpenGLFunctions_3_3_Core& gl)
{
    gl.glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

// Turns a cell's texel rectangle into 0 to 1 texture coordinates. Width and height divide here, so
// drawImages drops empty textures before calling it.
std::array<GlyphVertex, 6> imageQuad(const TextCell& c, QSize textureSize)
{
    const auto w = float(textureSize.width());
    const auto h = float(textureSize.height());
    return glyphQuadVertices({c.position[0], c.position[1], c.position[0] + c.size[0], c.position[1] + c.size[1],
                                 c.texOrigin[0] / w, c.texOrigin[1] / h, (c.texOrigin[0] + c.texSize[0]) / w,
                                 (c.texOrigin[1] + c.texSize[1]) / h},
        {c.color[0], c.color[1], c.color[2], c.color[3]});
}
} // namespace

GpuDrawCalls::GpuDrawCalls(QOpenGLFunctions_3_3_Core& gl, std::shared_ptr<GpuBufferPool> pool, GpuFrameStats& stats,
    GlyphTiles& tiles)
    : gl_(gl)
    , pool_(std::move(pool))
    , stats_(stats)
    , programs_(GpuPrograms::build(gl, loadShaderSource()))
{
    // vao_ gets no attributes, since cell draws fetch their records from a texture; it only
    // carries the index buffer. vertexVao_ has the three attributes of the loose quads switched on
    // once for good.
    gl_.glGenVertexArrays(1, &vao_);
    gl_.glGenVertexArrays(1, &vertexVao_);
    gl_.glBindVertexArray(vertexVao_);
    for (GLuint attribute : {0, 1, 2})
        gl_.glEnableVertexAttribArray(attribute);
    gl_.glBindVertexArray(0);
    gl_.glGenSamplers(1, &sampler_);
    gl_.glGenTextures(1, &cellsTexture_);
    GLint texels = 0;
    gl_.glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &texels);
    // GL promises at least 65536 texels, which also stands in if the query leaves 0: at least
    // 21845 cells a draw.
    maxCellsPerDraw_ = std::size_t(std::max(texels, 65536)) / 3; // a TextCell is three texels
    if (!sampler_ || !cellsTexture_ || gl_.glGetError() != GL_NO_ERROR) {
        // The destructor does not run for an object whose constructor throws, so the programs have
        // to be released by hand.
        programs_.release(gl_);
        throw MetalError(MetalError::Kind::samplerUnavailable);
    }
    // A bound sampler overrides the filter and wrap settings of the texture itself, so atlases and
    // pictures need none of their own.
    gl_.glSamplerParameteri(sampler_, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl_.glSamplerParameteri(sampler_, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl_.glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl_.glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    uploadAtlases(tiles);
    if (!grayTexture_ || !colorTexture_ || gl_.glGetError() != GL_NO_ERROR) {
        programs_.release(gl_);
        throw MetalError(MetalError::Kind::atlasUnavailable);
    }
}

// Needs the context current. GL ignores the name 0 when deleting, so an index buffer that was
// never made does no harm.
GpuDrawCalls::~GpuDrawCalls()
{
    programs_.release(gl_);
    gl_.glDeleteBuffers(1, &cellIndices_);
    gl_.glDeleteVertexArrays(1, &vao_);
    gl_.glDeleteVertexArrays(1, &vertexVao_);
    gl_.glDeleteSamplers(1, &sampler_);
    gl_.glDeleteTextures(1, &cellsTexture_);
    gl_.glDeleteTextures(1, &grayTexture_);
    gl_.glDeleteTextures(1, &colorTexture_);
}

void GpuDrawCalls::bindForPass()
{
    gl_.glUseProgram(programs_.cellColor);
    gl_.glBindVertexArray(vao_);
}

// Clearing bypasses blending, so the colour is multiplied by alpha here to match what the blended
// draws leave: full red at alpha 0.5 is stored as (0.5, 0, 0, 0.5).
void GpuDrawCalls::clear(const QColor& bg)
{
    gl_.glClearColor(float(bg.redF() * bg.alphaF()), float(bg.greenF() * bg.alphaF()), float(bg.blueF() * bg.alphaF()),
        float(bg.alphaF()));
    gl_.glClear(GL_COLOR_BUFFER_BIT);
}

// Replaces the contents of `buffer`, or makes one when it is 0, and returns the name, which the
// caller has to keep and delete. Empty data changes nothing: the old contents stay, and 0 stays 0,
// which the cell draws skip.
GLuint GpuDrawCalls::upload(const void* data, std::size_t bytes, GLuint buffer)
{
    if (bytes == 0)
        return buffer;
    if (!buffer)
        gl_.glGenBuffers(1, &buffer);
    gl_.glBindBuffer(GL_ARRAY_BUFFER, buffer);
    gl_.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(bytes), data, GL_STATIC_DRAW);
    stats_.bytesUploaded += bytes;
    return buffer;
}

void GpuDrawCalls::uploadAtlases(GlyphTiles& tiles)
{
    uploadAtlas(tiles.grayscale(), grayTexture_, grayTextureSize_);
    uploadAtlas(tiles.color(), colorTexture_, colorTextureSize_);
}

void GpuDrawCalls::uploadAtlas(GlyphAtlas& atlas, GLuint& texture, int& textureSize)
{
    const bool gray = atlas.format() == GlyphAtlasFormat::grayscale;
    const GLenum format = gray ? GL_RED : GL_RGBA;
    QRect dirty = atlas.takeDirtyRect();
    // A missing texture or a changed atlas size means new storage, whose contents are undefined,
    // so the dirty rectangle is widened to the whole atlas.
    if (!texture || textureSize != atlas.size()) {
        if (!texture)
            gl_.glGenTextures(1, &texture);
        gl_.glBindTexture(GL_TEXTURE_2D, texture);
        gl_.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        gl_.glTexImage2D(GL_TEXTURE_2D, 0, gray ? GL_R8 : GL_RGBA8, atlas.size(), atlas.size(), 0, format,
            GL_UNSIGNED_BYTE, nullptr);
        textureSize = atlas.size();
        dirty = QRect(0, 0, atlas.size(), atlas.size());
    }
    if (dirty.isEmpty())
        return;
    gl_.glBindTexture(GL_TEXTURE_2D, texture);
    // Rows of one-byte pixels need not end on a multiple of four, which GL's default alignment
    // assumes.
    gl_.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl_.glPixelStorei(GL_UNPACK_ROW_LENGTH, atlas.size());
    const std::size_t bpp = std::size_t(atlas.bytesPerPixel());
    // Whole rows are sent, whatever the width of the dirty part: 20 × 16 dirty pixels in a
    // grayscale atlas 1024 wide upload 1024 × 16 = 16384 bytes.
    gl_.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, dirty.y(), atlas.size(), dirty.height(), format, GL_UNSIGNED_BYTE,
        atlas.data() + std::size_t(dirty.y()) * std::size_t(atlas.size()) * bpp);
    // Left set, this would make later uploads of other textures step through their data by the
    // atlas's width.
    gl_.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    stats_.bytesUploaded += std::size_t(dirty.height()) * std::size_t(atlas.size()) * bpp;
}

void GpuDrawCalls::drawColorCells(GLuint buffer, std::size_t count, QPointF offset)
{
    if (!count || !buffer)
        return;
    gl_.glUseProgram(programs_.cellColor);
    setColorBlending(gl_);
    noteDrawState(programs_.cellColor, 0);
    const GpuPrograms::Uniforms& uniforms = programs_.uniforms(programs_.cellColor);
    gl_.glUniform2f(uniforms.viewport, float(viewport_.width()), float(viewport_.height()));
    gl_.glUniform2f(uniforms.offset, float(offset.x()), float(offset.y()));
    bindCells(buffer);
    drawCellQuads(0, count);
    ++stats_.drawCalls;
}

void GpuDrawCalls::drawGlyphCells(bool gray, GLuint buffer, std::size_t first, std::size_t count, QPointF offset)
{
    const int size = gray ? grayTextureSize_ : colorTextureSize_;
    drawTextCells(gray ? programs_.cellTextGray : programs_.cellText, gray ? grayTexture_ : colorTexture_,
        QSizeF(size, size), buffer, first, count, offset);
}

void GpuDrawCalls::drawTextCells(GLuint program, GLuint texture, QSizeF textureSize, GLuint buffer,
    std::size_t first, std::size_t count, QPointF offset)
{
    if (!count || !buffer)
        return;
    gl_.glUseProgram(program);
    setTextBlending(gl_);
    noteDrawState(program, texture);
    const GpuPrograms::Uniforms& uniforms = programs_.uniforms(program);
    gl_.glUniform2f(uniforms.viewport, float(viewport_.width()), float(viewport_.height()));
    gl_.glUniform2f(uniforms.offset, float(offset.x()), float(offset.y()));
    // Cells give their place in the texture in texels, so the program gets the size of one texel
    // to scale them with.
    gl_.glUniform2f(uniforms.texelScale, float(1 / textureSize.width()), float(1 / textureSize.height()));
    gl_.glActiveTexture(GL_TEXTURE0);
    gl_.glBindTexture(GL_TEXTURE_2D, texture);
    gl_.glBindSampler(0, sampler_);
    bindCells(buffer);
    drawCellQuads(first, count);
    ++stats_.drawCalls;
}

// Draws `count` spans, one instance of a four-corner strip each. Descriptors lie in the same
// buffer as the tiles and are counted in records from its start: warmUp puts a tile at 0 and its
// descriptor at 1, and passes 1. Unlike the other cell draws this one tests only the count, so a
// count above 0 needs a real buffer.
void GpuDrawCalls::drawSpans(bool gray, GLuint buffer, std::size_t firstDescriptor, std::size_t count, QPointF offset)
{
    if (!count)
        return;
    const GLuint program = gray ? programs_.spanTextGray : programs_.spanText;
    const GpuPrograms::SpanUniforms& uniforms = gray ? programs_.spanGray : programs_.span;
    gl_.glUseProgram(program);
    setTextBlending(gl_);
    noteDrawState(program, gray ? grayTexture_ : colorTexture_);
    gl_.glUniform2f(uniforms.viewport, float(viewport_.width()), float(viewport_.height()));
    gl_.glUniform2f(uniforms.offset, float(offset.x()), float(offset.y()));
    gl_.glUniform1i(uniforms.firstDescriptor, GLint(firstDescriptor));
    gl_.glUniform1f(uniforms.inverseCellWidth, float(1 / cellWidthPx_));
    gl_.glActiveTexture(GL_TEXTURE0);
    gl_.glBindTexture(GL_TEXTURE_2D, gray ? grayTexture_ : colorTexture_);
    gl_.glBindSampler(0, sampler_);
    bindCells(buffer);
    gl_.glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, GLsizei(count));
    ++stats_.drawCalls;
    stats_.tileQuads += int(count);
}

void GpuDrawCalls::drawColorCellList(const std::vector<ColorCell>& cells)
{
    // Splits the list at the buffer texture's limit: with 21845 cells a draw, 50000 cells become
    // 21845, 21845 and 6310. Each piece gets its own buffer and so starts at cell 0; a piece
    // without a buffer is skipped and the next still tried.
    for (std::size_t first = 0; first < cells.size(); first += maxCellsPerDraw_) {
        const std::size_t count = std::min(maxCellsPerDraw_, cells.size() - first);
        if (const std::optional<PooledBuffer> buffer
            = pool_->makeBuffer(std::span<const ColorCell>(cells.data() + first, count)))
            drawColorCells(buffer->id, count, QPointF());
    }
}

void GpuDrawCalls::drawGlyphCellList(bool gray, const std::vector<TextCell>& cells)
{
    for (std::size_t first = 0; first < cells.size(); first += maxCellsPerDraw_) {
        const std::size_t count = std::min(maxCellsPerDraw_, cells.size() - first);
        if (const std::optional<PooledBuffer> buffer
            = pool_->makeBuffer(std::span<const TextCell>(cells.data() + first, count)))
            drawGlyphCells(gray, buffer->id, 0, count, QPointF());
    }
}

void GpuDrawCalls::drawTexture(GLuint texture, QSize size, QPointF offset)
{
    const auto w = float(size.width());
    const auto h = float(size.height());
    // The coordinates span the whole texture, so `size` sets only the area covered, and the white
    // colour leaves the texels untinted.
    const std::array<GlyphVertex, 6> quad = glyphQuadVertices({0, 0, w, h, 0, 0, 1, 1}, {1, 1, 1, 1});
    drawGlyphVertices(programs_.text, texture, std::span<const GlyphVertex>(quad), offset);
}

// In order, each quad over the ones before it; quads of one texture that follow each other go
// in one draw, which leaves the pixels as they were: a host may stack thousands of placements
// of one picture.
void GpuDrawCalls::drawImages(const std::vector<ImageDraw>& images, QPointF offset,
    const KittyTextureCache& kittyTextures)
{
    std::vector<GlyphVertex> run;
    GLuint runTexture = 0;
    const auto flush = [&] {
        if (!run.empty())
            drawGlyphVertices(programs_.text, runTexture, std::span<const GlyphVertex>(run), offset);
        run.clear();
    };
    for (const ImageDraw& image : images) {
        // A texture the draw brings along wins over the cache. A picture with neither, or with an
        // empty one, is skipped without ending the run.
        const std::optional<GpuTexture> texture = image.texture ? image.texture : kittyTextures.cached(image.imageId);
        if (!texture || texture->size.isEmpty())
            continue;
        // The run must be drawn before runTexture changes, because flush draws with that name.
        // Textures A, A, B, A take three draws: both first quads together, then B, then A.
        if (texture->id != runTexture)
            flush();
        runTexture = texture->id;
        const std::array<GlyphVertex, 6> quad = imageQuad(image.cell, texture->size);
        run.insert(run.end(), quad.begin(), quad.end());
    }
    // The last run has no change of texture after it to draw it.
    flush();
}

// Slice i is record i of `buffer`, so the list and the buffer must have been built in the same
// order. A slice whose picture is not cached is passed over without shifting the others.
void GpuDrawCalls::drawPlaceholderSlices(const std::vector<ImageDraw>& slices, GLuint buffer, QPointF offset,
    const KittyTextureCache& kittyTextures)
{
    gl_.glUseProgram(programs_.cellText);
    setTextBlending(gl_);
    const GpuPrograms::Uniforms& uniforms = programs_.uniforms(programs_.cellText);
    gl_.glUniform2f(uniforms.viewport, float(viewport_.width()), float(viewport_.height()));
    gl_.glUniform2f(uniforms.offset, float(offset.x()), float(offset.y()));
    gl_.glActiveTexture(GL_TEXTURE0);
    gl_.glBindSampler(0, sampler_);
    bindCells(buffer);
    for (std::size_t i = 0; i < slices.size(); ++i) {
        const std::optional<GpuTexture> texture = kittyTextures.cached(slices[i].imageId);
        if (!texture)
            continue;
        // Program, blending and records stay the same for the whole list; just the texture and its
        // texel size change from slice to slice.
        gl_.glUniform2f(uniforms.texelScale, 1.0f / float(texture->size.width()), 1.0f / float(texture->size.height()));
        gl_.glBindTexture(GL_TEXTURE_2D, texture->id);
        noteDrawState(programs_.cellText, texture->id);
        drawCellQuads(i, 1);
        ++stats_.drawCalls;
    }
}

// Cells [first, first + count) of the bound records as two triangles each over four corners:
// Mesa's software rasteriser shades each corner once, where six vertices a cell shade six.
void GpuDrawCalls::drawCellQuads(std::size_t first, std::size_t count)
{
    // Drawing starts at index 6 × first, so the index buffer has to reach the end of the range and
    // not merely hold `count` cells.
    const std::size_t needed = first + count;
    if (needed > cellIndexCapacity_) {
        // Grows by doubling, so that slowly rising counts seldom rebuild it: from nothing, a range
        // ending at cell 4200 passes 4096 and gets 8192.
        std::size_t capacity = std::max<std::size_t>(cellIndexCapacity_ * 2, 4096);
        while (capacity < needed)
            capacity *= 2;
        std::vector<GLuint> indices(capacity * 6);
        for (std::size_t cell = 0; cell < capacity; ++cell) {
            // Corner numbers encode the cell: cell 2 has corners 8 to 11 and indices 8, 9, 10, 10,
            // 9, 11. They depend on no record, so one index buffer serves every cell buffer.
            const auto corner = GLuint(4 * cell);
            const GLuint quad[6] = {corner, corner + 1, corner + 2, corner + 2, corner + 1, corner + 3};
            std::copy(std::begin(quad), std::end(quad), indices.begin() + std::ptrdiff_t(6 * cell));
        }
        if (!cellIndices_)
            gl_.glGenBuffers(1, &cellIndices_);
        // The index buffer binding belongs to the bound vertex array, so vao_ has to be the one
        // that records it.
        gl_.glBindVertexArray(vao_);
        gl_.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, cellIndices_);
        gl_.glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * sizeof(GLuint)), indices.data(),
            GL_STATIC_DRAW);
        cellIndexCapacity_ = capacity;
    }
    // The last argument is an offset in bytes: cell 10 starts at 6 × 10 × 4 = 240.
    gl_.glDrawElements(GL_TRIANGLES, GLsizei(6 * count), GL_UNSIGNED_INT,
        reinterpret_cast<const void*>(std::uintptr_t(6 * first * sizeof(GLuint))));
}

// The cell shaders read their records through a buffer texture and draw one instance of four
// corners a cell: on Mesa's software rasteriser a quarter cheaper than one instance a cell.
void GpuDrawCalls::bindCells(GLuint buffer)
{
    gl_.glActiveTexture(GL_TEXTURE0 + cellsTextureUnit);
    gl_.glBindTexture(GL_TEXTURE_BUFFER, cellsTexture_);
    gl_.glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32F, buffer);
    // Callers bind their 2D texture without choosing a unit again, as drawPlaceholderSlices does
    // after this call, so unit 0 must be active on return.
    gl_.glActiveTexture(GL_TEXTURE0);
}

void GpuDrawCalls::drawColorVertices(std::span<const ColorVertex> vertices, QPointF offset)
{
    drawVertices(programs_.color, 0, vertices, offset);
}

void GpuDrawCalls::drawGlyphVertices(GLuint program, GLuint texture, std::span<const GlyphVertex> vertices,
    QPointF offset)
{
    drawVertices(program, texture, vertices, offset);
}

// Each list goes through the frame's pool; the program's every input is set here.
template <typename Vertex>
void GpuDrawCalls::drawVertices(GLuint program, GLuint texture, std::span<const Vertex> vertices, QPointF offset)
{
    // An empty list gets no buffer either, so it ends here before any GL state is touched.
    const std::optional<PooledBuffer> buffer = pool_->makeBuffer(vertices);
    if (!buffer)
        return;
    gl_.glUseProgram(program);
    // Colour vertices carry colours not multiplied by alpha; the glyph programs' colours already
    // are.
    if (program == programs_.color)
        setColorBlending(gl_);
    else
        setTextBlending(gl_);
    noteDrawState(program, texture);
    const GpuPrograms::Uniforms& uniforms = programs_.uniforms(program);
    gl_.glUniform2f(uniforms.viewport, float(viewport_.width()), float(viewport_.height()));
    gl_.glUniform2f(uniforms.offset, float(offset.x()), float(offset.y()));
    if (texture) {
        gl_.glActiveTexture(GL_TEXTURE0);
        gl_.glBindTexture(GL_TEXTURE_2D, texture);
        gl_.glBindSampler(0, sampler_);
    }
    gl_.glBindVertexArray(vertexVao_);
    gl_.glBindBuffer(GL_ARRAY_BUFFER, buffer->id);
    constexpr GLsizei stride = sizeof(Vertex);
    // One attribute layout serves both vertex types: two floats at byte 0, two at 8 and four at
    // 16. A type of another size would be read with the wrong stride.
    static_assert(stride == sizeof(GlyphVertex) && stride == sizeof(ColorVertex));
    gl_.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride, nullptr);
    gl_.glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(std::uintptr_t(8)));
    gl_.glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(std::uintptr_t(16)));
    gl_.glDrawArrays(GL_TRIANGLES, 0, GLsizei(vertices.size()));
    ++stats_.drawCalls;
    // The next cell draw uses the index buffer held by vao_ and does not bind the array itself
    // unless that buffer grows.
    gl_.glBindVertexArray(vao_);
}

void GpuDrawCalls::noteDrawState(GLuint program, GLuint texture)
{
    // Images and rows the CPU path painted are textures of one format: one kind.
    const std::uint64_t kind = !texture ? 0 : texture == grayTexture_ ? 1
        : texture == colorTexture_                                    ? 2
                                                                      : 3;
    // Read from GL, so a caller has to switch the scissor before the draw for it to count.
    const std::uint64_t scissor = gl_.glIsEnabled(GL_SCISSOR_TEST) ? 1 : 0;
    // Kind is at most 3 and takes two bits, the scissor one: program 5 with the colour atlas and
    // scissor on gives 40 + 4 + 1 = 45. insert reports true only for a key not seen before.
    if (drawStates_.insert(std::uint64_t(program) << 3 | kind << 1 | scissor).second)
        ++stats_.newDrawStates;
}

// Runs the programs once with and once without scissor, on transparent data, so that the states
// are known to drawStates_ before frames use them. It starts a pool frame of its own, so it must
// not run between another frame's draws and its commit, whose buffers would be forgotten. The
// framebuffer, GL viewport, scissor box and blend settings stay as set here.
void GpuDrawCalls::warmUp(GLuint framebuffer, QSize pixelSize)
{
    const QSize viewport = std::exchange(viewport_, pixelSize);
    const GpuFrameStats stats = stats_;
    pool_->beginFrame();
    gl_.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl_.glViewport(0, 0, pixelSize.width(), pixelSize.height());
    gl_.glScissor(0, 0, pixelSize.width(), pixelSize.height());
    gl_.glDisable(GL_DEPTH_TEST);
    gl_.glEnable(GL_BLEND);
    gl_.glBlendEquation(GL_FUNC_ADD);
    gl_.glBindVertexArray(vao_);
    // Stands for the images and painted rows frames draw.
    GLuint image = 0;
    const std::uint32_t transparent = 0;
    gl_.glGenTextures(1, &image);
    gl_.glBindTexture(GL_TEXTURE_2D, image);
    gl_.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    gl_.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, &transparent);
    // A transparent cell of two pixels, and the descriptor of a one-column span of it.
    const TileLayer layer{0, 0, 1, 0, 0, 2, 2, 0, 0};
    const TextCell records[2] = {TextCell{{0, 0}, {2, 2}, {0, 0}, {1, 1}, {0, 0, 0, 0}}, spanDescriptor(layer, 0, 0)};
    const ColorCell background{{0, 0}, {2, 2}, {0, 0, 0, 0}};
    GLuint buffers[2] = {upload(records, sizeof records, 0), upload(&background, sizeof background, 0)};
    const std::array<GlyphVertex, 6> glyph = glyphQuadVertices({0, 0, 2, 2, 0, 0, 1, 1}, {0, 0, 0, 0});
    const std::array<ColorVertex, 6> fill = colorQuadVertices({0, 0, 2, 2}, {0, 0, 0, 0});
    for (const bool scissor : {false, true}) {
        if (scissor)
            gl_.glEnable(GL_SCISSOR_TEST);
        drawColorCells(buffers[1], 1, QPointF());
        drawGlyphCells(true, buffers[0], 0, 1, QPointF());
        drawGlyphCells(false, buffers[0], 0, 1, QPointF());
        drawTextCells(programs_.cellText, image, QSizeF(1, 1), buffers[0], 0, 1, QPointF());
        if (hasSpanPrograms()) {
            drawSpans(true, buffers[0], 1, 1, QPointF());
            drawSpans(false, buffers[0], 1, 1, QPointF());
        }
        drawColorVertices(std::span<const ColorVertex>(fill), QPointF());
        drawGlyphVertices(programs_.textGray, grayTexture_, std::span<const GlyphVertex>(glyph), QPointF());
        drawGlyphVertices(programs_.text, colorTexture_, std::span<const GlyphVertex>(glyph), QPointF());
        drawGlyphVertices(programs_.text, image, std::span<const GlyphVertex>(glyph), QPointF());
    }
    gl_.glDisable(GL_SCISSOR_TEST);
    gl_.glBindVertexArray(0);
    gl_.glUseProgram(0);
    // Once this returns the GPU has finished reading, so the pool's buffers can go back at once
    // without a fence.
    gl_.glFinish();
    if (const std::function<void()> recycle = commitFrameBuffers())
        recycle();
    gl_.glDeleteBuffers(2, buffers);
    gl_.glDeleteTextures(1, &image);
    viewport_ = viewport;
    // The counters return to their old values, but drawStates_ keeps its entries, so a frame
    // repeating one of these states does not count it as new.
    stats_ = stats;
}

} // namespace tervex
