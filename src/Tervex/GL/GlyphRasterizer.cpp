/*
 * Draws one glyph through a caller's paint function into a transparent image, trims it to its ink
 * and reports where that ink lies relative to the glyph origin. The drawing area is the scaled
 * logical bounds, shifted by the subpixel phase and widened by a margin.
 */
#include <Tervex/GL/GlyphRasterizer.h>

#include <QPainter>

#include <cmath>

namespace tervex {

namespace {

constexpr int antialiasMargin = 2;
constexpr int largestSide = 4096;

// Rounds outwards to whole pixels. A rectangle from 0.2 to 9.4 with phase 0.5 gives left -2 and
// right 12; QRect corners are inclusive, hence the -1 and a width of 14.
QRect pixelBounds(const QRectF& rect, QPointF phase)
{
    const int left = int(std::floor(rect.left() + phase.x())) - antialiasMargin;
    const int top = int(std::floor(rect.top() + phase.y())) - antialiasMargin;
    const int right = int(std::ceil(rect.right() + phase.x())) + antialiasMargin;
    const int bottom = int(std::ceil(rect.bottom() + phase.y())) + antialiasMargin;
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

// The part of a bitmap that holds ink; the margin around it would only cost fragments.
QRect inkBounds(const QImage& image)
{
    // Starts inverted, so the first inked pixel sets all four edges and `right` stays -1 when
    // there is none.
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) == 0)
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// Looks for unequal channels, so a bitmap purely in black, white or grey counts as having no
// colour.
bool hasColor(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qBlue(line[x]) != qGreen(line[x]) || qGreen(line[x]) != qRed(line[x]))
                return true;
    }
    return false;
}

} // namespace

std::optional<GlyphBitmap> GlyphRasterizer::rasterize(QRectF logicalBounds, QPointF phase, double scale,
    bool allowColor, const Paint& paint)
{
    if (logicalBounds.width() <= 0 || logicalBounds.height() <= 0)
        return std::nullopt;
    const QRect bounds = pixelBounds(QRectF(logicalBounds.topLeft() * scale, logicalBounds.size() * scale), phase);
    // Checked before the image is allocated, which bounds its memory.
    if (bounds.width() > largestSide || bounds.height() > largestSide)
        return std::nullopt;
    QImage image(bounds.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter painter(&image);
        painter.translate(-bounds.left(), -bounds.top());
        // The phase is in device pixels: at scale 1 the paint function receives it, otherwise it
        // is applied before scaling so that it is not scaled too.
        if (scale == 1) {
            paint(painter, phase);
        } else {
            painter.translate(phase);
            painter.scale(scale, scale);
            paint(painter, QPointF());
        }
    }
    const QRect ink = inkBounds(image);
    if (ink.isEmpty())
        return std::nullopt;
    GlyphBitmap bitmap;
    bitmap.width = ink.width();
    bitmap.height = ink.height();
    // Adds the two offsets: bounds starting at -2 with ink at column 3 give a bearing of 1.
    bitmap.bearing = bounds.topLeft() + ink.topLeft();
    bitmap.pixels = image.copy(ink);
    bitmap.isColor = allowColor && hasColor(bitmap.pixels);
    return bitmap;
}

} // namespace tervex
