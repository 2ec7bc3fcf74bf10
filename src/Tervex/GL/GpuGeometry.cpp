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
    if (w <= 0 || h <= 0)
        return std::nullopt;
    const auto area = clipRect(ClippedRect{rect.x0, rect.y0, rect.x1, rect.y1}, clip);
    if (!area)
        return std::nullopt;
    const float du = rect.u1 - rect.u0;
    const float dv = rect.v1 - rect.v0;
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

} // namespace tervex
