/*
 * Paints a rounded card in a theme's background with a sample line and a row of colour swatches.
 * showTheme() stores what to draw, and sizeHint() and paintEvent() work from the same font and
 * spacing, so a change to the vertical layout in one must be made in the other.
 */
#include <KelvoUI/Settings/KelvoThemePreview.h>

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace kelvo {

namespace {

constexpr double padding = 14;
constexpr double rowSpacing = 10;
constexpr double cornerRadius = 8;
constexpr double swatchHeight = 12;
constexpr double swatchSpacing = 4;
constexpr double swatchRadius = 2;

} // namespace

KelvoThemePreview::KelvoThemePreview(QWidget* parent)
    : QWidget(parent)
{
    // The layout may stretch the width but takes the height from sizeHint().
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void KelvoThemePreview::showTheme(KelvoTerminalColorTheme theme, double fontSize)
{
    theme_ = theme;
    fontSize_ = fontSize;
    // A new font size changes sizeHint(), so the layout must ask again; update() covers a change
    // of colours alone.
    updateGeometry();
    update();
}

QFont KelvoThemePreview::sampleFont() const
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Zero, negative and NaN sizes fail this test and keep the system font's own size.
    if (fontSize_ > 0)
        font.setPointSizeF(fontSize_);
    font.setWeight(QFont::Normal);
    return font;
}

QSize KelvoThemePreview::sizeHint() const
{
    const QFontMetricsF metrics(sampleFont(), this);
    const double height = padding + metrics.height() + rowSpacing + swatchHeight + padding;
    return {int(std::ceil(metrics.horizontalAdvance(sampleLine) + 2 * padding)), int(std::ceil(height))};
}

void KelvoThemePreview::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto [background, foreground] = theme_.colors();
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(card, background);

    const QFont font = sampleFont();
    const QFontMetricsF metrics(font, this);
    painter.setFont(font);
    painter.setPen(foreground);
    // The point given is the baseline, so the ascent is added to put the top of the text at the
    // padding.
    painter.drawText(QPointF(padding, padding + metrics.ascent()), sampleLine);

    const auto& ansi = theme_.palette().ansi;
    const double top = padding + metrics.height() + rowSpacing;
    // The gaps come off before dividing: 16 swatches in 408 pixels get (408 - 28 - 60) / 16 = 20
    // each. Below 88 pixels this turns negative, hence the clamp to 0 when drawing.
    const double width = (rect().width() - 2 * padding - swatchSpacing * double(ansi.size() - 1)) / double(ansi.size());
    painter.setPen(Qt::NoPen);
    for (std::size_t i = 0; i < ansi.size(); ++i) {
        painter.setBrush(ansi[i].nativeColor());
        painter.drawRoundedRect(QRectF(padding + double(i) * (width + swatchSpacing), top, std::max(0.0, width), swatchHeight),
            swatchRadius, swatchRadius);
    }
}

} // namespace kelvo
