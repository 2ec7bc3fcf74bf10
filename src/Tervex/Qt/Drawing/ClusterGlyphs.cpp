#include <Tervex/Qt/Drawing/ClusterGlyphs.h>

#include <Tervex/Qt/Drawing/TextFaceLookup.h>
#include <Tervex/Render/ViewLineCells.h>

#include <QTextLayout>

#include <algorithm>
#include <limits>

namespace tervex {

namespace {

// The runs of `text` laid out alone in `font`, as QTextLayout places them.
QList<QGlyphRun> laidOut(const QString& text, const QFont& font, QPointF& origin)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    if (!line.isValid())
        return {};
    QList<QGlyphRun> runs = layout.glyphRuns();
    double firstX = std::numeric_limits<double>::max();
    for (const QGlyphRun& run : runs) {
        for (const QPointF& position : run.positions())
            firstX = std::min(firstX, position.x());
    }
    if (firstX == std::numeric_limits<double>::max())
        return {};
    origin = QPointF(firstX, line.ascent());
    return runs;
}

// The one scalar of `text`, if it has one alone.
std::optional<char32_t> loneScalar(const QString& text)
{
    const std::u32string scalars = text.toStdU32String();
    return scalars.size() == 1 ? std::optional(scalars.front()) : std::nullopt;
}

} // namespace

void ClusterGlyphs::setCellMetrics(QSizeF cellSize, double baseline)
{
    if (cellSize == cellSize_ && baseline == baseline_)
        return;
    clear();
    cellSize_ = cellSize;
    baseline_ = baseline;
}

void ClusterGlyphs::clear()
{
    shaped_.clear();
    fits_.clear();
}

GlyphSlotFit ClusterGlyphs::slotFit(const QRawFont& font, quint32 glyph, int columnWidth)
{
    if (columnWidth < 2 || cellSize_.isEmpty())
        return GlyphSlotFit::identity();
    FitKey key{font, glyph, columnWidth};
    if (const auto found = fits_.find(key); found != fits_.end())
        return found->second;
    if (fits_.size() >= fitLimit)
        fits_.clear();
    return fits_[std::move(key)] = measureFit(font, glyph, columnWidth);
}

GlyphSlotFit ClusterGlyphs::measureFit(const QRawFont& font, quint32 glyph, int columnWidth) const
{
    const QList<QPointF> advances = font.advancesForGlyphIndexes(QList<quint32>{glyph});
    const double advance = advances.isEmpty() ? 0 : advances.front().x();
    return GlyphSlotFit::fit(advance, font.boundingRect(glyph), columnWidth, cellSize_, baseline_);
}

const ClusterGlyphs::Shaped& ClusterGlyphs::shaped(const QString& text, const QFont& font, int columnWidth)
{
    ShapedKey key{text, font, columnWidth};
    if (const auto found = shaped_.find(key); found != shaped_.end())
        return found->second;
    if (shaped_.size() >= shapedLimit)
        shaped_.clear();
    return shaped_[std::move(key)] = shape(text, font, columnWidth);
}

// Its glyphs keep their shaped offsets from the first, which starts at the origin. A lone
// glyph is fitted into a wide cell's slot.
ClusterGlyphs::Shaped ClusterGlyphs::shape(const QString& text, const QFont& font, int columnWidth)
{
    const bool emoji = presentsAsEmoji(text);
    QPointF origin;
    QList<QGlyphRun> runs = laidOut(text, emoji ? emojiFontFor(font) : font, origin);
    // The fallback cascade may rank a colour emoji face first for a symbol that has a text
    // presentation by default (arrows, technical symbols): a text face draws it where one has it.
    if (!emoji && runs.size() == 1 && isColourFamily(runs.front().rawFont().familyName())) {
        if (const std::optional<char32_t> scalar = loneScalar(text)) {
            if (const std::optional<QString> family = textFaceFamilyFor(*scalar, font.family())) {
                QFont textFace = font;
                textFace.setFamilies(QStringList{*family});
                QPointF textOrigin;
                QList<QGlyphRun> textRuns = laidOut(text, textFace, textOrigin);
                if (!textRuns.isEmpty()) {
                    runs = std::move(textRuns);
                    origin = textOrigin;
                }
            }
        }
    }
    Shaped shaped;
    for (QGlyphRun run : runs) {
        QList<QPointF> positions = run.positions();
        for (QPointF& position : positions)
            position -= origin;
        if (runs.size() == 1 && run.glyphIndexes().size() == 1 && columnWidth >= 2) {
            const GlyphSlotFit fit = slotFit(run.rawFont(), run.glyphIndexes().front(), columnWidth);
            positions.front() += QPointF(fit.dx, fit.dy);
            if (fit.scale != 1) {
                QRawFont scaled = run.rawFont();
                scaled.setPixelSize(scaled.pixelSize() * fit.scale);
                run.setRawFont(scaled);
            }
        }
        run.setPositions(positions);
        // The layout's bounds are the line's, not the glyphs' where they are drawn.
        run.setBoundingRect(QRectF());
        shaped.bounds.push_back(run.boundingRect());
        shaped.runs.push_back(run);
    }
    return shaped;
}

} // namespace tervex
