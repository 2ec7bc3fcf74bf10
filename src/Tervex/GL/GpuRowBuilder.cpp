#include <Tervex/GL/GpuRowBuilder.h>

#include <Tervex/GL/GpuGeometry.h>

#include <Tervex/Qt/TerminalView.h>
#include <Tervex/Render/ViewLineCells.h>

#include <cmath>

namespace tervex {

namespace {

// A position split into its whole pixel and the phase the tile was rasterised at.
std::pair<QPoint, QPointF> split(QPointF position)
{
    const double fx = std::floor(position.x());
    const double fy = std::floor(position.y());
    return {QPoint(int(fx), int(fy)), QPointF(position.x() - fx, position.y() - fy)};
}

// Aliased rectangles cover the pixels whose edges round inside them.
ColorCell fillCell(const QRectF& rect, const QColor& color)
{
    const double x0 = std::round(rect.left());
    const double x1 = std::round(rect.right());
    const double y0 = std::round(rect.top());
    const double y1 = std::round(rect.bottom());
    return makeColorCell({float(x0), float(y0), float(x1), float(y1)},
        {float(color.redF()), float(color.greenF()), float(color.blueF()), float(color.alphaF())});
}

// Tiles painted with a colour's alpha already hold it in their coverage.
QColor opaque(const QColor& color) { return QColor(color.red(), color.green(), color.blue()); }

} // namespace

GpuRowBuilder::GpuRowBuilder(GlyphTiles& tiles, RowTextCaches text, GpuFrameSource& source,
    const GpuFrameGeometry& geometry, const GpuAppearance& appearance, const PlaceholderImages& placeholders)
    : tiles_(tiles)
    , text_(text)
    , source_(source)
    , geometry_(geometry)
    , appearance_(appearance)
    , placeholders_(placeholders)
    , glyphs_{geometry.cellSize, geometry.scale, appearance.underlineThickness, appearance.antiAliasCustomBlockGlyphs}
    , decorations_{geometry.scale, appearance.underlinePosition, appearance.underlineThickness,
          geometry.cellSize.width(), appearance.foreground, appearance.font}
{
    tiles_.setScale(geometry.scale);
}

RowDrawData GpuRowBuilder::build(const ViewLineInfo& info, double phaseY)
{
    RowDrawData row;
    // Most cells of a row of text hold one glyph.
    row.grayscale.reserve(std::size_t(geometry_.cols));
    row.grayscaleColumns.reserve(std::size_t(geometry_.cols));
    addBackgrounds(info, phaseY, row);
    addCustomGlyphs(info, phaseY, row);
    const double baselineY = phaseY + (geometry_.cellSize.height() - appearance_.baseline) * geometry_.scale;
    forEachPiece(info, [&](const ViewLineSegment& segment, const AttributedPiece& piece, int firstUnit) {
        addPieceText(segment, piece, firstUnit, baselineY, row);
        if (piece.attributes.hasDecorations())
            addDecorations(segment, piece, firstUnit, phaseY, row);
    });
    for (const KittyPlaceholderCell& cell : info.kittyPlaceholders)
        addPlaceholder(cell, phaseY, row);
    addLineImages(info, phaseY, row);
    return row;
}

// Kitty slices sorted by z-index and image id, those below zero under the text; other images
// last, in the line's order. Each at its own pixel size, its whole texture on it.
void GpuRowBuilder::addLineImages(const ViewLineInfo& info, double phaseY, RowDrawData& row) const
{
    if (!info.images || !placeholders_.lineImageTexture)
        return;
    std::vector<std::pair<const KittyPlacementImage*, const TerminalImagePtr*>> kitty;
    const double W = geometry_.cellSize.width();
    const double s = geometry_.scale;
    const auto add = [&](const TerminalImagePtr& image, double x, double y, std::vector<ImageDraw>& into) {
        const std::optional<GpuTexture> texture = placeholders_.lineImageTexture(image);
        if (!texture || texture->size.isEmpty())
            return;
        const ClippedTexturedRect rect{float(x * s), float(phaseY + y * s), float((x + double(image->pixelWidth())) * s),
            float(phaseY + (y + double(image->pixelHeight())) * s), 0, 0, float(texture->size.width()),
            float(texture->size.height())};
        into.push_back(ImageDraw{0, texture, makeTextCell(rect, {1, 1, 1, 1})});
    };
    for (const TerminalImagePtr& image : *info.images) {
        const auto* placed = dynamic_cast<const KittyPlacementImage*>(image.get());
        if (placed && placed->kittyIsKitty)
            kitty.emplace_back(placed, &image);
        else if (placed)
            add(image, double(image->col()) * W, 0, row.otherImages);
    }
    std::stable_sort(kitty.begin(), kitty.end(), [](const auto& a, const auto& b) {
        return std::pair(a.first->kittyZIndex, a.first->kittyImageId.value_or(0))
            < std::pair(b.first->kittyZIndex, b.first->kittyImageId.value_or(0));
    });
    const double imageScale = placeholders_.imageScale;
    for (const auto& [placed, image] : kitty) {
        add(*image, double(placed->col()) * W + double(placed->kittyPixelOffsetX) / imageScale,
            double(placed->kittyPixelOffsetY) / imageScale, placed->kittyZIndex < 0 ? row.underImages : row.overImages);
    }
}

// The cell shows its own piece of the image fitted over the whole placement, whose top left
// cell lies `placeholderCol` cells left of it and `placeholderRow` rows above.
void GpuRowBuilder::addPlaceholder(const KittyPlaceholderCell& cell, double phaseY, RowDrawData& row) const
{
    const auto placements = placeholders_.placements.find(cell.imageId);
    if (placements == placeholders_.placements.end())
        return;
    const KittyPlacementRecord* placement = nullptr;
    for (const KittyPlacementRecord* candidate : placements->second) {
        if ((cell.placementId == 0 || candidate->placementId == cell.placementId) && candidate->cols > 0
            && candidate->rows > 0 && cell.placeholderCol < candidate->cols && cell.placeholderRow < candidate->rows) {
            placement = candidate;
            break;
        }
    }
    if (!placement)
        return;
    const std::optional<GpuTexture> texture = placeholders_.texture(cell.imageId);
    if (!texture || texture->size.isEmpty())
        return;
    const double W = geometry_.cellSize.width();
    const double H = geometry_.cellSize.height();
    const double s = geometry_.scale;
    const QRectF placed(double(cell.col - cell.placeholderCol) * W + double(placement->pixelOffsetX) / placeholders_.imageScale,
        -double(cell.placeholderRow) * H + double(placement->pixelOffsetY) / placeholders_.imageScale,
        double(placement->cols) * W, double(placement->rows) * H);
    const QRectF fit = TerminalView::kittyAspectFitRect(QSizeF(texture->size), placed);
    // The fitted image in device pixels with the whole texture on it, cut to this cell.
    const ClippedTexturedRect image{float(fit.left() * s), float(phaseY + fit.top() * s), float(fit.right() * s),
        float(phaseY + fit.bottom() * s), 0, 0, float(texture->size.width()), float(texture->size.height())};
    const ClipRect cellBox{float(double(cell.col) * W * s), float(phaseY), float(double(cell.col + 1) * W * s),
        float(phaseY + H * s)};
    if (const auto slice = clipRect(image, cellBox))
        row.placeholderImages.push_back(ImageDraw{cell.imageId, std::nullopt, makeTextCell(*slice, {1, 1, 1, 1})});
}

void GpuRowBuilder::addBackgrounds(const ViewLineInfo& info, double phaseY, RowDrawData& row) const
{
    const double W = geometry_.cellSize.width() * geometry_.scale;
    const double H = geometry_.cellSize.height() * geometry_.scale;
    forEachBackground(info, appearance_.background, [&](int column, int columns, const QColor& background) {
        row.backgrounds.push_back(fillCell(QRectF(column * W, phaseY, columns * W, H), background));
    });
}

void GpuRowBuilder::addCustomGlyphs(const ViewLineInfo& info, double phaseY, RowDrawData& row)
{
    const double W = geometry_.cellSize.width() * geometry_.scale;
    const auto origin = [&](int column) { return split(QPointF(column * W, phaseY)); };
    for (const BoxDrawingRenderItem& item : info.boxDrawings) {
        const auto [pixel, phase] = origin(item.column);
        addTile(tiles_.boxDrawing(glyphs_, item, phase), pixel, opaque(item.foregroundColor), item.column, row);
    }
    for (const BlockElementRenderItem& item : info.blockElements) {
        const auto [pixel, phase] = origin(item.column);
        addTile(tiles_.blockElement(glyphs_, item, phase), pixel, opaque(item.foregroundColor), item.column, row);
    }
    for (const PowerlineRenderItem& item : info.powerlineGlyphs) {
        const auto [pixel, phase] = origin(item.column);
        addTile(tiles_.powerline(glyphs_, item, phase), pixel, opaque(item.foregroundColor), item.column, row);
    }
}

void GpuRowBuilder::addTile(const std::optional<GlyphTile>& tile, QPointF position, const QColor& tint, int column,
    RowDrawData& row) const
{
    if (!tile)
        return;
    const float x = float(position.x() + tile->offset.x());
    const float y = float(position.y() + tile->offset.y());
    const float w = float(tile->region.width);
    const float h = float(tile->region.height);
    const float a = float(tint.alphaF());
    TextCell cell{{x, y}, {w, h}, {float(tile->region.x), float(tile->region.y)}, {w, h},
        {float(tint.redF()) * a, float(tint.greenF()) * a, float(tint.blueF()) * a, a}};
    if (tile->color) {
        cell.color[0] = cell.color[1] = cell.color[2] = cell.color[3] = 1;
        row.color.push_back(cell);
        row.colorColumns.push_back(column);
    } else {
        row.grayscale.push_back(cell);
        row.grayscaleColumns.push_back(column);
    }
}

// Every cell's first glyph starts at its column; further glyphs of the cell keep their offsets.
// A cell of one UTF-16 unit the face has one glyph for, in a row of single-width cells, goes
// straight from the face's table to its tile.
void GpuRowBuilder::addPieceText(const ViewLineSegment& segment, const AttributedPiece& piece, int firstUnit,
    double baselineY, RowDrawData& row)
{
    const double W = geometry_.cellSize.width() * geometry_.scale;
    const QFont& font = piece.attributes.font.family().isEmpty() ? appearance_.font : piece.attributes.font;
    const QColor colour
        = piece.attributes.foregroundColor.isValid() ? piece.attributes.foregroundColor : appearance_.foreground;
    if (colour.alpha() == 0)
        return;
    FontFace& face = text_.fonts.face(font);
    const QString& text = piece.text;
    const bool singleWidth = segment.columnWidth == 1;
    for (int start = 0; start < text.size();) {
        const int cell = segment.cellOrdinal(firstUnit + start);
        int end = start + 1;
        while (end < text.size() && segment.cellOrdinal(firstUnit + end) == cell)
            ++end;
        const int column = cellColumn(segment, cell);
        const double x = column * W;
        if (end - start == 1 && singleWidth) {
            const char16_t unit = text[start].unicode();
            const FontFace::PlainGlyph& plain = face.plainGlyph(unit);
            if (unit == u' ' || plain.form == FontFace::PlainGlyph::Form::glyph) {
                start = end;
                if (unit == u' ')
                    continue;
                const auto [pixel, phase] = split(QPointF(x, baselineY));
                addTile(tiles_.glyph(tileSlot(face), face.raw, plain.glyph, phase, appearance_.fontSmoothing), pixel, colour,
                    column, row);
                continue;
            }
        }
        const QString cellText = text.mid(start, end - start);
        start = end;
        if (cellText == QStringLiteral(" "))
            continue;
        addCellText(segment, font, face, cellText, column, x, baselineY, colour, row);
    }
}

// Checked for every cell: drawing another cell may have started the table of faces over.
int GpuRowBuilder::tileSlot(FontFace& face)
{
    if (face.tileSlotEpoch != tiles_.faceSlotEpoch()) {
        face.tileSlot = tiles_.faceSlot(face.identity);
        face.tileSlotEpoch = tiles_.faceSlotEpoch();
    }
    return face.tileSlot;
}

void GpuRowBuilder::addCellText(const ViewLineSegment& segment, const QFont& font, const FontFace& face,
    const QString& cellText, int column, double x, double baselineY, const QColor& colour, RowDrawData& row)
{
    const QString drawn = withoutTextPresentation(cellText);
    const auto [pixel, phase] = split(QPointF(x, baselineY));
    // Clusters and what the face lacks are shaped as a whole, fitted to their cells, as the CPU
    // path draws them.
    if (cellTextForm(face.raw, drawn) == CellTextForm::faceGlyphs) {
        addFaceGlyphs(face.raw, face.identity, drawn, segment.columnWidth, x, baselineY, colour, column, row);
        return;
    }
    const int width = segment.columnWidth;
    addTile(tiles_.shapedText(font, drawn, width, phase, appearance_.fontSmoothing,
                [&](QPainter& painter, QPointF origin) {
                    source_.drawShapedCell(painter, drawn, font, Qt::white, origin, width);
                }),
        pixel, colour, column, row);
}

void GpuRowBuilder::addFaceGlyphs(const QRawFont& raw, const FontIdentity& identity, const QString& drawn,
    int columnWidth, double x, double baselineY, const QColor& colour, int column, RowDrawData& row)
{
    const double s = geometry_.scale;
    const std::optional<ShaperRun> shaped = text_.shaper.shape(raw, identity, drawn);
    if (!shaped)
        return;
    double offset = 0;
    for (qsizetype i = 0; i < shaped->glyphs.size(); ++i) {
        const quint32 glyph = shaped->glyphs[i];
        const GlyphSlotFit fit = source_.glyphSlotFit(raw, glyph, columnWidth);
        const auto [pixel, phase] = split(QPointF(x + (offset + fit.dx) * s, baselineY + fit.dy * s));
        const QRawFont& face = fit.scale != 1 ? text_.fonts.scaledFont(raw, fit.scale) : raw;
        addTile(tiles_.glyph(face, glyph, phase, appearance_.fontSmoothing), pixel, colour, column, row);
        offset += shaped->advances[i].x();
    }
}

void GpuRowBuilder::addDecorations(const ViewLineSegment& segment, const AttributedPiece& piece, int firstUnit,
    double phaseY, RowDrawData& row)
{
    const double W = geometry_.cellSize.width() * geometry_.scale;
    const double baselineFromTop = geometry_.cellSize.height() - appearance_.baseline;
    RunAttributes underline = piece.attributes;
    underline.strikethroughStyle.reset();
    // Without the engine's own style, dot and dash bits together draw dashes on this path.
    constexpr int dotAndDash = LineStyleBits::dotPattern | LineStyleBits::dashPattern;
    if (!underline.tervexUnderlineStyle && underline.underlineStyle
        && (*underline.underlineStyle & dotAndDash) == dotAndDash)
        underline.underlineStyle = *underline.underlineStyle & ~LineStyleBits::dotPattern;
    RunAttributes strike = piece.attributes;
    strike.underlineStyle.reset();
    const QColor underlineTint = piece.attributes.underlineColor.value_or(appearance_.foreground);
    const QColor strikeTint = piece.attributes.strikethroughColor.value_or(appearance_.foreground);
    const QSizeF cell = geometry_.cellSize;
    const std::string underlineKey
        = underline.underlineStyle ? tiles_.decorationKey(decorations_, underline, cell, baselineFromTop) : "";
    const std::string strikeKey
        = strike.strikethroughStyle ? tiles_.decorationKey(decorations_, strike, cell, baselineFromTop) : "";
    const auto [lo, hi] = pieceCells(segment, piece, firstUnit);
    for (int ordinal = lo; ordinal < hi; ++ordinal) {
        const int column = cellColumn(segment, ordinal);
        const auto [pixel, phase] = split(QPointF(column * W, phaseY));
        if (underline.underlineStyle)
            addTile(tiles_.decoration(underlineKey, decorations_, underline, cell, baselineFromTop, phase), pixel,
                opaque(underlineTint), column, row);
        if (strike.strikethroughStyle)
            addTile(tiles_.decoration(strikeKey, decorations_, strike, cell, baselineFromTop, phase), pixel,
                opaque(strikeTint), column, row);
    }
}

} // namespace tervex
