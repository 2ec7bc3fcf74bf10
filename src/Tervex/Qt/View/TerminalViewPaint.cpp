#include <Tervex/Qt/View/TerminalView.h>

#include <Tervex/Qt/View/CaretView.h>
#include <Tervex/Render/RowGlyphs.h>
#include <Tervex/Render/RunDecorations.h>
#include <Tervex/Render/ViewCellPieces.h>
#include <Tervex/Render/ViewLineCells.h>
#include <Tervex/Screen/Buffer.h>

#include <QGlyphRun>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <iostream>
#include <utility>

#include <cmath>

namespace tervex {

void TerminalView::paintEvent(QPaintEvent* event)
{
    // A hosted renderer draws the frames while it is there; what asked for this paint asks it,
    // in the pace of the view's frames: the surface's own paints come here too, and a frame at
    // once would follow a dear one back to back.
    if (metalRenderer_) {
        metalRenderer_->requestPacedDisplay();
        return;
    }
    const auto began = displayClock();
    rectsBeingDrawn_.assign(event->region().begin(), event->region().end());
    QPainter painter(this);
    shownInk_.beginPaint(event->region(), size());
    drawTerminalContents(event->rect(), painter, getTerminal().displayBuffer().yDisp(), &shownInk_);
    if (caretView_)
        caretView_->paint(painter, event->region());
    rectsBeingDrawn_.clear();
    if (std::exchange(outputFrameAsked_, false))
        framePacer_.frameDrawn(began, displayClock());
}

std::string TerminalView::pendingRectsText(std::string_view message, const std::vector<QRect>& rects)
{
    const auto number = [](int value) { return std::to_string(value) + ".0"; };
    std::string text = std::string(message) + "\n";
    for (const QRect& rect : rects)
        text += "   -> (" + number(rect.x()) + ", " + number(rect.y()) + ", " + number(rect.width()) + ", "
            + number(rect.height()) + ")\n";
    return text;
}

void TerminalView::pending(std::string_view message) const
{
    std::cout << pendingRectsText(message, rectsBeingDrawn_) << std::flush;
}

double TerminalView::baselineOffset() const
{
    const QRawFont normal = QRawFont::fromFont(fontSet_.normal);
    return std::ceil(normal.descent() + normal.leading());
}

RunDecorations TerminalView::runDecorations() const
{
    return {backingScaleFactor(), fontSet_.underlinePosition(), fontSet_.underlineThickness(), cellDimension_->width(),
        effectiveNativeForegroundColor(), fontSet_.normal};
}

void TerminalView::drawTerminalContents(const QRectF& dirtyRect, QPainter& painter, std::int64_t bufferOffset,
    ShownRowInk* shown)
{
    if (!cellDimension_)
        return;
    const double baseline = baselineOffset();
    const double cellHeight = cellDimension_->height();
    Buffer& buffer = getTerminal().displayBuffer();
    const std::int64_t first = std::int64_t(dirtyRect.top() / cellHeight);
    const std::int64_t last = std::int64_t(dirtyRect.bottom() / cellHeight);

    forgetPlaceholderImagesGoneFromTheStore();
    PlaceholderPass pass;
    const bool alternate = getTerminal().isCurrentBufferAlternate();
    for (const auto& [key, record] : getTerminal().kittyGraphicsState.placementsByKey) {
        if (record.isVirtual && record.isAlternateBuffer == alternate)
            pass.placements[record.imageId].push_back(&record);
    }

    // The widget shows no layer behind it: the cleared area takes the default background.
    painter.fillRect(dirtyRect, effectiveNativeBackgroundColor());
    // Over a kept frame, rows outside the area whose ink reaches into it are drawn again too, in
    // row order, so that the area comes out as a whole frame draws it.
    const PixelRows area{int(std::floor(dirtyRect.top())), int(std::ceil(dirtyRect.bottom()))};
    const double scale = devicePixelRatioF();
    const std::int64_t from = shown ? 0 : first;
    const std::int64_t to = shown ? std::max(last, getTerminal().rows - 1) : last;
    for (std::int64_t row = from; row <= to; ++row) {
        const double rowTop = cellHeight * double(row);
        InkExtent ink{rowTop, rowTop + cellHeight};
        if (shown && !meets(area, ink.pixelRows(scale)) && !meets(area, shown->at(std::size_t(row))))
            continue;
        const std::int64_t ring = bufferOffset + row;
        if (ring >= 0 && ring < buffer.lines().count()) {
            ink = drawRow(ring, buffer.lines()[ring], painter, rowTop, baseline, dirtyRect, pass);
            rowsPainted_ += shown != nullptr;
        }
        if (shown)
            shown->drew(std::size_t(row), ink.pixelRows(scale));
    }
    // The strip below the last full row shows no row: the row after it starts there.
    const double stripHeight = std::fmod(double(height()), cellHeight);
    const QRectF strip(0, height() - stripHeight, width(), stripHeight);
    if (stripHeight > 0 && strip.intersects(dirtyRect))
        painter.fillRect(strip, effectiveNativeBackgroundColor());
}

InkExtent TerminalView::drawRow(std::int64_t row, const BufferLine& line, QPainter& painter,
    double rowTop, double baseline, const QRectF& dirtyRect, PlaceholderPass& pass)
{
    const double W = cellDimension_->width();
    const double H = cellDimension_->height();
    const auto mode = line.renderMode();
    using Mode = BufferLine::RenderLineMode;
    if (mode != Mode::single) {
        painter.save();
        if (mode == Mode::doubleWidth) {
            painter.scale(2, 1);
        } else {
            // Text drawn twice as large, anchored so that its upper or lower half fills the row.
            painter.setClipRect(QRectF(0, rowTop, dirtyRect.width(), H), Qt::IntersectClip);
            const double anchor = mode == Mode::doubledTop ? rowTop : rowTop + H;
            painter.translate(0, anchor);
            painter.scale(2, 2);
            painter.translate(0, -anchor);
        }
    }

    const ViewLineInfo info = buildAttributedString(row, line, getTerminal().displayBuffer().cols());
    InkExtent ink = imageInk(info, rowTop);
    ink.add(rowTop, rowTop + H);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    forEachBackground(info, effectiveNativeBackgroundColor(), [&](int column, int columns, const QColor& background) {
        painter.fillRect(QRectF(column * W, rowTop, columns * W, H), background);
    });
    painter.restore();
    drawImages(info, painter, rowTop, true);

    const RowGlyphs glyphs{*cellDimension_, backingScaleFactor(), fontSet_.underlineThickness(), antiAliasCustomBlockGlyphs_};
    const QPointF lineOrigin(0, rowTop);
    glyphs.drawBoxDrawings(info.boxDrawings, lineOrigin, painter);
    glyphs.drawBlockElements(info.blockElements, lineOrigin, painter);
    glyphs.drawPowerlineGlyphs(info.powerlineGlyphs, lineOrigin, mode, painter);

    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, fontSmoothing_);
    const double baselineY = rowTop + H - baseline;
    const RunDecorations decorations = runDecorations();
    forEachPiece(info, [&](const ViewLineSegment& segment, const AttributedPiece& piece, int firstUnit) {
        drawPieceText(segment, piece, firstUnit, painter, baselineY, ink);
        if (!piece.attributes.hasDecorations())
            return;
        std::vector<QPointF> cells;
        const auto [lo, hi] = pieceCells(segment, piece, firstUnit);
        for (int cell = lo; cell < hi; ++cell)
            cells.emplace_back(cellColumn(segment, cell) * W, baselineY);
        decorations.draw(piece.attributes, cells, painter);
        const auto [top, bottom] = decorations.inkRows(piece.attributes, baselineY);
        ink.add(top, bottom);
    });

    for (const KittyPlaceholderCell& cell : info.kittyPlaceholders)
        drawPlaceholder(cell, painter, rowTop, pass);
    drawImages(info, painter, rowTop, false);
    if (mode != Mode::single)
        painter.restore();
    // Doubled rows are cut at their band.
    if (mode == Mode::doubledTop || mode == Mode::doubledDown)
        return {rowTop, rowTop + H};
    return ink;
}

// What drawRow covers, measured without drawing.
InkExtent TerminalView::rowInk(std::int64_t row, const BufferLine& line, double rowTop)
{
    const double H = cellDimension_->height();
    const auto mode = line.renderMode();
    if (mode == BufferLine::RenderLineMode::doubledTop || mode == BufferLine::RenderLineMode::doubledDown)
        return {rowTop, rowTop + H};
    const std::int64_t cols = getTerminal().displayBuffer().cols();
    const double baselineY = rowTop + H - baselineOffset();
    const RunDecorations decorations = runDecorations();
    InkExtent ink{rowTop, rowTop + H};
    // Most rows are read straight from their cells, the others as prepared for drawing.
    const bool read = forEachCellPiece(row, line, cols, [&](const ViewCellPiece& piece) {
        const auto [top, bottom] = decorations.inkRows(*piece.attributes, baselineY);
        ink.add(top, bottom);
        if (!std::holds_alternative<std::monostate>(piece.item))
            return;
        const QFont& font = piece.attributes->font.family().isEmpty() ? fontSet_.normal : piece.attributes->font;
        // Looked up at the first cell with ink: a run of blanks, as an echo's row mostly is, needs neither.
        std::optional<QRawFont> raw;
        CellInks* inks = nullptr;
        QString cellText;
        for (int k = 0; k < piece.cellCount; ++k) {
            const CharData& cell = (*piece.line)[piece.column + k * piece.columnWidth];
            if (cell.code == 0 || cell.code == ' ')
                continue;
            if (!raw) {
                raw = QRawFont::fromFont(font);
                inks = &cellInks_[font.key()];
            }
            cellText.clear();
            appendCellText(cellText, piece.terminal->getCharacter(cell));
            const auto [cellTop, cellBottom] = cellInk(*inks, *raw, font, cellText, piece.columnWidth);
            ink.add(baselineY + cellTop, baselineY + cellBottom);
        }
    });
    if (read)
        return ink;
    const ViewLineInfo info = buildAttributedString(row, line, cols);
    ink = imageInk(info, rowTop);
    ink.add(rowTop, rowTop + H);
    forEachPiece(info, [&](const ViewLineSegment& segment, const AttributedPiece& piece, int firstUnit) {
        const QFont& font = pieceFont(piece);
        const QRawFont raw = QRawFont::fromFont(font);
        CellInks& inks = cellInks_[font.key()];
        forEachCellText(segment, piece, firstUnit, [&](int, const QString& cellText) {
            const auto [top, bottom] = cellInk(inks, raw, font, cellText, segment.columnWidth);
            ink.add(baselineY + top, baselineY + bottom);
        });
        const auto [top, bottom] = decorations.inkRows(piece.attributes, baselineY);
        ink.add(top, bottom);
    });
    return ink;
}

// A cluster shaped as a whole (combining marks, emoji sequences, characters the face lacks), as
// the view's cluster glyphs keep it: its glyphs keep their shaped offsets from the first, which
// starts at the cell's column.
void TerminalView::forEachShapedRun(const QString& text, const QFont& font, QPointF origin, int columnWidth,
    const std::function<void(const QGlyphRun&)>& visit) const
{
    const ClusterGlyphs::Shaped& shaped = clusterGlyphs_->shaped(text, font, columnWidth);
    for (qsizetype i = 0; i < shaped.runs.size(); ++i) {
        QGlyphRun run = shaped.runs[i];
        QList<QPointF> positions = run.positions();
        for (QPointF& position : positions)
            position += origin;
        run.setPositions(positions);
        run.setBoundingRect(shaped.bounds[i].translated(origin));
        visit(run);
    }
}

void TerminalView::drawShapedCell(const QString& text, const QFont& font, const QColor& colour, QPointF origin,
    int columnWidth, QPainter& painter)
{
    painter.setPen(colour);
    forEachShapedRun(text, font, origin, columnWidth, [&](const QGlyphRun& run) { painter.drawGlyphRun(QPointF(), run); });
}

const QFont& TerminalView::pieceFont(const AttributedPiece& piece) const
{
    return piece.attributes.font.family().isEmpty() ? fontSet_.normal : piece.attributes.font;
}

// Every cell's first glyph starts at its column, whatever advances the font has; further glyphs
// of the cell keep their offsets from it. Cells the font cannot draw go to Qt's own fallback.
template <typename FaceGlyph>
void TerminalView::forEachCellGlyph(const QRawFont& raw, const QFont& font, const QString& drawn, QPointF origin,
    int columnWidth, const FaceGlyph& faceGlyph, const std::function<void(const QGlyphRun&)>& visit) const
{
    if (cellTextForm(raw, drawn) != CellTextForm::faceGlyphs) {
        forEachShapedRun(drawn, font, origin, columnWidth, visit);
        return;
    }
    const QList<quint32> cellGlyphs = raw.glyphIndexesForString(drawn);
    const QList<QPointF> advances = raw.advancesForGlyphIndexes(cellGlyphs);
    double offset = 0;
    for (qsizetype i = 0; i < cellGlyphs.size(); ++i) {
        QPointF position(origin.x() + offset, origin.y());
        const GlyphSlotFit fit = glyphSlotFit(raw, cellGlyphs[i], columnWidth);
        position += QPointF(fit.dx, fit.dy);
        if (fit.scale != 1) {
            QRawFont scaled = raw;
            scaled.setPixelSize(raw.pixelSize() * fit.scale);
            QGlyphRun single;
            single.setRawFont(scaled);
            single.setGlyphIndexes({cellGlyphs[i]});
            single.setPositions({position});
            visit(single);
        } else {
            faceGlyph(cellGlyphs[i], position);
        }
        offset += advances[i].x();
    }
}

namespace {

// The glyphs of a piece's shaped cells gathered by face, so that each face is drawn in one run:
// a run drawn costs about as much as a few dozen glyphs in it.
class ShapedRunsByFace {
public:
    void add(const QGlyphRun& run)
    {
        const QRawFont font = run.rawFont();
        auto face = std::find_if(faces_.begin(), faces_.end(), [&](const Face& known) { return known.font == font; });
        if (face == faces_.end())
            face = faces_.insert(faces_.end(), Face{font, {}, {}, {}});
        face->glyphs.append(run.glyphIndexes());
        face->positions.append(run.positions());
        face->bounds |= run.boundingRect();
    }
    void visitEach(const std::function<void(const QGlyphRun&)>& visit) const
    {
        for (const Face& face : faces_) {
            QGlyphRun run;
            run.setRawFont(face.font);
            run.setGlyphIndexes(face.glyphs);
            run.setPositions(face.positions);
            run.setBoundingRect(face.bounds);
            visit(run);
        }
    }

private:
    struct Face {
        QRawFont font;
        QList<quint32> glyphs;
        QList<QPointF> positions;
        QRectF bounds;
    };
    std::vector<Face> faces_;
};

} // namespace

// The face's glyphs of a piece go in one run, after the runs of its other cells.
void TerminalView::forEachPieceRun(const ViewLineSegment& segment, const AttributedPiece& piece, int firstUnit,
    double baselineY, const std::function<void(const QGlyphRun&)>& visit)
{
    const double W = cellDimension_->width();
    const QFont& font = pieceFont(piece);
    const QRawFont raw = QRawFont::fromFont(font);
    QList<quint32> runGlyphs;
    QList<QPointF> runPositions;
    const auto faceGlyph = [&](quint32 glyph, QPointF position) {
        runGlyphs.push_back(glyph);
        runPositions.push_back(position);
    };
    ShapedRunsByFace shaped;
    const std::function<void(const QGlyphRun&)> gather = [&](const QGlyphRun& run) { shaped.add(run); };
    forEachCellText(segment, piece, firstUnit, [&](int column, const QString& cellText) {
        forEachCellGlyph(raw, font, withoutTextPresentation(cellText), QPointF(column * W, baselineY),
            segment.columnWidth, faceGlyph, gather);
    });
    shaped.visitEach(visit);
    if (runGlyphs.isEmpty())
        return;
    QGlyphRun run;
    run.setRawFont(raw);
    run.setGlyphIndexes(runGlyphs);
    run.setPositions(runPositions);
    visit(run);
}

std::pair<double, double> TerminalView::cellInk(CellInks& inks, const QRawFont& raw, const QFont& font,
    const QString& cellText, int columnWidth)
{
    const auto found = inks.find({cellText, columnWidth});
    if (found != inks.end())
        return found->second;
    // The baseline, which lies in the band, is where an empty extent starts.
    InkExtent ink;
    const auto add = [&](const QRectF& bounds) { ink.add(bounds.top(), bounds.bottom()); };
    forEachCellGlyph(
        raw, font, withoutTextPresentation(cellText), QPointF(), columnWidth,
        [&](quint32 glyph, QPointF position) { add(raw.boundingRect(glyph).translated(position)); },
        [&](const QGlyphRun& run) { add(run.boundingRect()); });
    // Emptied in place: `inks` is one of the maps.
    if (++cellInkCount_ > cellInkCacheLimit) {
        for (auto& [key, fontInks] : cellInks_)
            fontInks.clear();
        cellInkCount_ = 1;
    }
    return inks[{cellText, columnWidth}] = {ink.top, ink.bottom};
}

void TerminalView::drawPieceText(const ViewLineSegment& segment, const AttributedPiece& piece, int firstUnit,
    QPainter& painter, double baselineY, InkExtent& ink)
{
    const QColor colour = piece.attributes.foregroundColor.isValid() ? piece.attributes.foregroundColor
                                                                     : effectiveNativeForegroundColor();
    if (colour.alpha() == 0)
        return;
    painter.setPen(colour);
    forEachPieceRun(segment, piece, firstUnit, baselineY, [&](const QGlyphRun& run) {
        painter.drawGlyphRun(QPointF(), run);
        const QRectF bounds = run.boundingRect();
        ink.add(bounds.top(), bounds.bottom());
    });
}

} // namespace tervex
