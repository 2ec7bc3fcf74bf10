#pragma once

#include <QImage>
#include <QPainter>
#include <QRect>
#include <QtGlobal>

#include <cmath>

// A transparent offscreen image to draw glyphs into, `width` by `height` drawing units at `scale`
// device pixels per unit. Pixels are read in device pixels.
class GlyphImage {
public:
    GlyphImage(double width, double height, double scale)
        : image(int(std::lround(width * scale)), int(std::lround(height * scale)), QImage::Format_ARGB32_Premultiplied)
    {
        image.fill(Qt::transparent);
        image.setDevicePixelRatio(scale);
    }

    int width() const { return image.width(); }
    int height() const { return image.height(); }
    int alpha(int x, int y) const { return qAlpha(image.pixel(x, y)); }
    bool inked(int x, int y) const { return alpha(x, y) > 0; }

    int ink() const { return inkOutside(QRect()); }

    // Pixels with any ink outside `inside`.
    int inkOutside(const QRect& inside) const
    {
        int count = 0;
        for (int y = 0; y < height(); ++y) {
            for (int x = 0; x < width(); ++x) {
                if (!inside.contains(x, y) && inked(x, y))
                    ++count;
            }
        }
        return count;
    }

    // The covered share of `area`, from 0 to 1.
    double coverage(const QRect& area) const
    {
        double sum = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x)
                sum += alpha(x, y) / 255.0;
        }
        return sum / (area.width() * area.height());
    }

    QImage image;
};
