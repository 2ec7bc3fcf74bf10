/*
 * Cuts rectangles to a clip and packs them into the records the shaders read. What clipRect leaves
 * becomes either one cell, stored as origin and size, or six vertices that spell out the corners.
 * Nothing here keeps state, and colours are copied as given, so the caller supplies premultiplied
 * or straight alpha as the record expects.
 */
#include <Tervex/GL/GpuGeometry.h>

#include <algorithm>

namespace tervex {

std::optional<ClippedRect> clipRect(ClippedRect rect, const std::optional<ClipRect>& clip)
{
    if (!clip)
        return rect;
    const ClippedRect clipped{std::max(rect.x0, clip->minX), std::max(rect.y0, clip->minY),
        std::min(rect.x1, clip->maxX), std::min(rect.y1, clip->maxY)};
    if (clipped.x1 <= clipped.x0 || clipped.y1 <= clipped.y0)
        return std::nullopt;
    return clipped;
}

std::optional<ClippedTexturedRect> clipRect(ClippedTexturedRect rect, const std::optional<ClipRect>& clip)
{
    if (!clip)
        return rect;
    const float w = rect.x1 - rect.x0;
    const float h = rect.y1 - rect.y0;
    // An empty or inverted rectangle ends here, which also keeps the divisions below from dividing
    // by zero.
    if (w <= 0 || h <= 0)
        return std::nullopt;
    const auto area = clipRect(ClippedRect{rect.x0, rect.y0, rect.x1, rect.y1}, clip);
    if (!area)
        return std::nullopt;
    const float du = rect.u1 - rect.u0;
    const float dv = rect.v1 - rect.v0;
    // Each texture edge moves by the fraction its edge was cut: x 0 to 10 with u 0 to 20, clipped
    // to x 5 to 10, gives u 10 to 20.
    return ClippedTexturedRect{area->x0, area->y0, area->x1, area->y1, rect.u0 + (area->x0 - rect.x0) / w * du,
        rect.v0 + (area->y0 - rect.y0) / h * dv, rect.u0 + (area->x1 - rect.x0) / w * du,
        rect.v0 + (area->y1 - rect.y0) / h * dv};
}

TextCell makeTextCell(const ClippedTexturedRect& rect, const std::array<float, 4>& color)
{
    return TextCell{{rect.x0, rect.y0}, {rect.x1 - rect.x0, rect.y1 - rect.y0}, {rect.u0, rect.v0},
        {rect.u1 - rect.u0, rect.v1 - rect.v0}, {color[0], color[1], color[2], color[3]}};
}

ColorCell makeColorCell(const ClippedRect& rect, const std::array<float, 4>& color)
{
    return ColorCell{
        {rect.x0, rect.y0}, {rect.x1 - rect.x0, rect.y1 - rect.y0}, {color[0], color[1], color[2], color[3]}};
}

std::array<GlyphVertex, 6> glyphQuadVertices(const ClippedTexturedRect& r, const std::array<float, 4>& c)
{
    const auto corner = [&](float x, float y, float u, float v) {
        return GlyphVertex{{x, y}, {u, v}, {c[0], c[1], c[2], c[3]}};
    };
    const GlyphVertex a = corner(r.x0, r.y0, r.u0, r.v0);
    const GlyphVertex b = corner(r.x1, r.y0, r.u1, r.v0);
    const GlyphVertex d = corner(r.x0, r.y1, r.u0, r.v1);
    // Both triangles use b and d, the ends of the shared diagonal, so the quad has no gap.
    return {a, b, d, d, b, corner(r.x1, r.y1, r.u1, r.v1)};
}

std::array<ColorVertex, 6> colorQuadVertices(const ClippedRect& r, const std::array<float, 4>& c)
{
    // The zeros fill the record's padding, which puts the colour at byte 16.
    const auto corner = [&](float x, float y) { return ColorVertex{{x, y}, {0, 0}, {c[0], c[1], c[2], c[3]}}; };
    const ColorVertex a = corner(r.x0, r.y0);
    const ColorVertex b = corner(r.x1, r.y0);
    const ColorVertex d = corner(r.x0, r.y1);
    return {a, b, d, d, b, corner(r.x1, r.y1)};
}

} // namespace tervex
