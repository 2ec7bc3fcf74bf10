#pragma once

#include <Tervex/GL/GpuRecords.h>

#include <array>
#include <optional>

namespace tervex {

// A clip rectangle in device pixels of the frame; where one is optional, none means no clip.
struct ClipRect {
    float minX = 0;
    float minY = 0;
    float maxX = 0;
    float maxY = 0;
};

// A rectangle's corners and, for the textured form, its texture corners.
struct ClippedRect {
    float x0, y0, x1, y1;
};
struct ClippedTexturedRect {
    float x0, y0, x1, y1, u0, v0, u1, v1;
};

// Without a clip the rectangle passes unchanged, even an empty one; with one, nothing when no
// area is left (touching an edge leaves none).
std::optional<ClippedRect> clipRect(ClippedRect rect, const std::optional<ClipRect>& clip);
// The texture corners move in proportion with the cut edges.
std::optional<ClippedTexturedRect> clipRect(ClippedTexturedRect rect, const std::optional<ClipRect>& clip);

TextCell makeTextCell(const ClippedTexturedRect& rect, const std::array<float, 4>& color);
ColorCell makeColorCell(const ClippedRect& rect, const std::array<float, 4>& color);

// A quad as two triangles, corners in the order the cell shaders expand a cell: (x0, y0),
// (x1, y0), (x0, y1), (x0, y1), (x1, y0), (x1, y1); texture corners follow their corners.
std::array<GlyphVertex, 6> glyphQuadVertices(const ClippedTexturedRect& rect, const std::array<float, 4>& color);
std::array<ColorVertex, 6> colorQuadVertices(const ClippedRect& rect, const std::array<float, 4>& color);

} // namespace tervex
