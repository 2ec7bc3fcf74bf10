/*
 * Paints the underline and strikethrough of a glyph run cell by cell, and predicts the rows of y
 * that painting can reach. Drawing resolves one underline style for the run, sets a pen and passes
 * each cell's segment to the patterned or the wavy stroker, both of which take their colour from
 * the painter's current pen. The prediction repeats the width and offset formulas without
 * painting, so a change to either side has to be made in the other as well.
 */
#include <Tervex/Render/RunDecorations.h>

#include <Tervex/Render/PixelAlignment.h>

#include <QPainter>
#include <QPainterPath>
#include <QRawFont>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tervex {

namespace {

// Flat caps end a stroke exactly at its endpoints. Qt's default square cap would lengthen it by
// half the pen width at both ends and run into the neighbouring cells.
QPen flatPen(const QColor& color, double width)
{
    QPen pen(color, width);
    pen.setCapStyle(Qt::FlatCap);
    return pen;
}

} // namespace

UnderlineStyle RunDecorations::resolveUnderlineStyle(const RunAttributes& attributes)
{
    // A raw value that underlineStyleFromRaw does not recognise is not an error: control falls
    // through to the standard style bits.
    if (attributes.tervexUnderlineStyle)
        if (auto style = underlineStyleFromRaw(*attributes.tervexUnderlineStyle))
            return *style;
    const int bits = attributes.underlineStyle.value_or(0);
    // Comparing with the whole mask demands all of its bits, where a non-zero test would accept a
    // partial overlap. The order of the tests ranks the styles: double wins over dotted, and
    // dotted over dashed.
    if ((bits & LineStyleBits::double_) == LineStyleBits::double_)
        return UnderlineStyle::double_;
    if (bits & LineStyleBits::dotPattern)
        return UnderlineStyle::dotted;
    if (bits & (LineStyleBits::dashPattern | LineStyleBits::dashDotDotPattern))
        return UnderlineStyle::dashed;
    return bits == 0 ? UnderlineStyle::none : UnderlineStyle::single;
}

void RunDecorations::draw(const RunAttributes& attributes, const std::vector<QPointF>& glyphPositions,
    QPainter& painter) const
{
    if (!attributes.hasDecorations())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Rounding up closes the seams between cells: at a width of 8.4 each segment is 9 long and
    // overlaps the next by 0.6.
    const double segment = std::ceil(cellWidth);
    if (attributes.underlineStyle) {
        const QColor color = attributes.underlineColor.value_or(fallbackColor);
        const double width = PixelAlignment::lineWidth(underlineThickness, scale);
        const UnderlineStyle style = resolveUnderlineStyle(attributes);
        painter.setPen(flatPen(color, width));
        for (const QPointF& p : glyphPositions) {
            // Downward coordinates: an offset below the baseline adds to y.
            const QPointF start(p.x(), p.y() - underlinePosition);
            const QPointF end(p.x() + segment, start.y());
            switch (style) {
            case UnderlineStyle::none: break;
            case UnderlineStyle::single:
            case UnderlineStyle::dotted:
            case UnderlineStyle::dashed: strokePatternedLine(painter, start, end, width, style); break;
            case UnderlineStyle::double_:
                strokePatternedLine(painter, start, end, width, UnderlineStyle::single);
                // Centres lie width + 1 apart, which leaves a gap of one unit: at width 2 the
                // second stroke is 3 lower.
                strokePatternedLine(painter, start + QPointF(0, width + 1), end + QPointF(0, width + 1), width,
                    UnderlineStyle::single);
                break;
            case UnderlineStyle::curly: strokeWavyLine(painter, start, end, width); break;
            }
        }
    }
    if (attributes.strikethroughStyle) {
        const int style = *attributes.strikethroughStyle;
        const QColor color = attributes.strikethroughColor.value_or(fallbackColor);
        // A font with an empty family counts as not set. Unlike the underline, the strikethrough
        // takes its metrics from this font and not from the struct's fields.
        const QRawFont font = QRawFont::fromFont(attributes.font.family().isEmpty() ? fallbackFont : attributes.font);
        const double width = PixelAlignment::lineWidth(font.lineThickness(), scale);
        const double offset = (font.xHeight() + width) * 0.5;
        QPen pen = flatPen(color, width);
        // Dash lengths count in pen widths, so dividing by the width keeps dashes and gaps 2 units
        // long at any thickness.
        if (style & LineStyleBits::dashPattern)
            pen.setDashPattern({2.0 / width, 2.0 / width});
        painter.setPen(pen);
        const bool doubled = (style & LineStyleBits::double_) == LineStyleBits::double_;
        for (const QPointF& p : glyphPositions) {
            const double y = p.y() - offset;
            painter.drawLine(QPointF(p.x(), y), QPointF(p.x() + segment, y));
            if (doubled)
                painter.drawLine(QPointF(p.x(), y + width + 1), QPointF(p.x() + segment, y + width + 1));
        }
    }
    painter.restore();
}

// The span starts as the baseline itself and only grows, so it includes the baseline even when the
// strokes lie away from it.
std::pair<double, double> RunDecorations::inkRows(const RunAttributes& attributes, double baselineY) const
{
    std::pair<double, double> rows{baselineY, baselineY};
    const auto add = [&](double y, double reach, double below) {
        rows.first = std::min(rows.first, y - reach);
        rows.second = std::max(rows.second, y + reach + below);
    };
    if (!attributes.hasDecorations())
        return rows;
    if (attributes.underlineStyle) {
        const double width = PixelAlignment::lineWidth(underlineThickness, scale);
        const UnderlineStyle style = resolveUnderlineStyle(attributes);
        // Has to equal the amplitude strokeWavyLine uses, or the crests of a curly underline would
        // reach outside the reported span.
        const double wave = style == UnderlineStyle::curly ? std::max(width, 1.0) : 0;
        // With a baseline of 20, a position of -2 and a double underline of width 1, the centre is
        // 22, the reach 0.5 and the extra 2, which gives the span 20 to 24.5.
        add(baselineY - underlinePosition, width / 2 + wave, style == UnderlineStyle::double_ ? width + 1 : 0);
    }
    if (attributes.strikethroughStyle) {
        const QRawFont font = QRawFont::fromFont(attributes.font.family().isEmpty() ? fallbackFont : attributes.font);
        const double width = PixelAlignment::lineWidth(font.lineThickness(), scale);
        const bool doubled = (*attributes.strikethroughStyle & LineStyleBits::double_) == LineStyleBits::double_;
        add(baselineY - (font.xHeight() + width) * 0.5, width / 2, doubled ? width + 1 : 0);
    }
    return rows;
}

void RunDecorations::strokePatternedLine(QPainter& painter, QPointF from, QPointF to, double thickness,
    UnderlineStyle style) const
{
    QPen pen = painter.pen();
    pen.setWidthF(thickness);
    if (style == UnderlineStyle::dotted) {
        // Qt's dash lengths count in pen widths.
        const double dot = std::max(thickness, 1.0);
        pen.setCapStyle(Qt::RoundCap);
        // At thickness 0.5 the dot is 1 and the pattern {2, 4}, that is 1 unit on and 2 off. The
        // round caps then add half a pen width to both ends of a dot.
        pen.setDashPattern({dot / thickness, 2 * dot / thickness});
    } else if (style == UnderlineStyle::dashed) {
        const double dash = std::max(2 * thickness, 2.0);
        pen.setCapStyle(Qt::FlatCap);
        pen.setDashPattern({dash / thickness, dash / thickness});
    } else {
        pen.setStyle(Qt::SolidLine);
    }
    painter.setPen(pen);
    painter.drawLine(from, to);
}

void RunDecorations::strokeWavyLine(QPainter& painter, QPointF from, QPointF to, double thickness) const
{
    const double amplitude = std::max(thickness, 1.0);
    // At thickness 1 the wave is 4 long and sampled at every unit, so the sine runs 0, 1, 0, -1.
    // The phase starts anew at each segment's left end.
    const double wavelength = std::max(4 * thickness, 4.0);
    const double step = std::max(thickness, 1.0);
    QPainterPath path(from);
    for (double x = from.x(); x <= to.x(); x += step)
        path.lineTo(x, from.y() - amplitude * std::sin((x - from.x()) / wavelength * 2 * std::numbers::pi));
    QPen pen = painter.pen();
    pen.setWidthF(thickness);
    pen.setStyle(Qt::SolidLine);
    painter.setPen(pen);
    // drawPath also fills, so a brush left on the painter would colour the area under the wave.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

} // namespace tervex
