#pragma once

#include <cstddef>

namespace tervex {

// The records the shaders read. Positions are device pixels of the row, y growing downward;
// texture coordinates are fractions of the atlas side.

// One textured rectangle, drawn as six vertices by the cell shaders, which read the record as
// three RGBA float texels of a buffer texture (a filled rectangle as two).
struct alignas(16) TextCell {
    float position[2];
    float size[2];
    float texOrigin[2];
    float texSize[2];
    float color[4]; // premultiplied tint; colour glyphs and images use (1, 1, 1, 1)
};

// One filled rectangle.
struct alignas(16) ColorCell {
    float position[2];
    float size[2];
    float color[4]; // straight alpha
};

// One corner of a textured quad, six to a quad, for the per-vertex shaders. Texture
// coordinates are fractions of the texture's side.
struct alignas(16) GlyphVertex {
    float position[2];
    float texCoord[2];
    float color[4]; // premultiplied, as TextCell's
};

// One corner of a filled quad.
struct alignas(16) ColorVertex {
    float position[2];
    float padding[2];
    float color[4]; // straight alpha
};

static_assert(sizeof(GlyphVertex) == 32 && offsetof(GlyphVertex, texCoord) == 8 && offsetof(GlyphVertex, color) == 16);
static_assert(sizeof(ColorVertex) == 32 && offsetof(ColorVertex, color) == 16);
static_assert(sizeof(TextCell) == 48 && offsetof(TextCell, color) == 32);
static_assert(sizeof(ColorCell) == 32 && offsetof(ColorCell, color) == 16);

} // namespace tervex
