#include <Tervex/GL/GpuRowBuilder.h>

#include <Tervex/GL/GpuGeometry.h>

#include <Tervex/Qt/View/TerminalView.h>
#include <Tervex/Render/ViewLineCells.h>
#include <Tervex/Terminal/Terminal.h>

#include <algorithm>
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
    // Every row's cells start at the same columns: split once a frame.
    const double W = geometry_.cellSize.width() * geometry_.scale;
    const std::size_t columns = std::size_t(std::max<std::int64_t>(0, geometry.cols)) + 1;
    columnPixels_.resize(columns);
    columnPhases_.resize(columns);
    columnPhases64_.resize(columns);
    for (std::size_t c = 0; c < columns; ++c) {
        const auto [pixel, phase] = split(QPointF(int(c) * W, 0));
        columnPixels_[c] = pixel.x();
        columnPhases_[c] = phase.x();
        columnPhases64_[c] = GlyphTiles::sixtyFourths(phase.x());
    }
}

std::pair<int, double> GpuRowBuilder::columnStart(int column) const
{
    if (column >= 0 && std::size_t(column) < columnPixels_.size())
        return {columnPixels_[std::size_t(column)], columnPhases_[std::size_t(column)]};
    const auto [pixel, phase] = split(QPointF(column * geometry_.cellSize.width() * geometry_.scale, 0));
    return {pixel.x(), phase.x()};
}

GpuRowBuilder::RowOrigin GpuRowBuilder::origin(double phaseY) const
{
    RowOrigin at;
    at.phaseY = phaseY;
    at.baselineY = phaseY + (geometry_.cellSize.height() - appearance_.baseline) * geometry_.scale;
    const auto [baseline, baselinePhase] = split(QPointF(0, at.baselineY));
    at.baselinePixel = baseline.y();
    at.baselinePhase = baselinePhase.y();
    at.baselinePhase64 = GlyphTiles::sixtyFourths(at.baselinePhase);
    const auto [top, topPhase] = split(QPointF(0, phaseY));
    at.topPixel = top.y();
    at.topPhase = topPhase.y();
    return at;
}

// The channels in one call: each of redF(), greenF() and blueF() is a call of its own.
GpuRowBuilder::Tint GpuRowBuilder::tintOf(const QColor& colour)
{
    float r = 0, g = 0, b = 0, a = 0;
    colour.getRgbF(&r, &g, &b, &a);
    return {r * a, g * a, b * a, a};
}

RowDrawData GpuRowBuilder::build(const ViewLineInfo& info, double phaseY)
{
    RowDrawData row;
    // Most cells of a row of text hold one glyph.
    row.grayscale.reserve(std::size_t(geometry_.cols));
    row.grayscaleColumns.reserve(std::size_t(geometry_.cols));
    forEachPiece(info, [&](const ViewLineSegment& segment, const AttributedPiece& piece, int firstUnit) {
        const auto [lo, hi] = pieceCells(segment, piece, firstUnit);
        addBackground(piece.attributes, cellColumn(segment, lo), (hi - lo) * segment.columnWidth, phaseY, row);
    });
    addCustomGlyphs(info.boxDrawings, info.blockElements, info.powerlineGlyphs, phaseY, row);
    const RowOrigin at = origin(phaseY);
    forEachPiece(info, [&](const ViewLineSegment& segment, const AttributedPiece& piece, int firstUnit) {
        addPieceText(segment, piece, firstUnit, at, row);
        if (piece.attributes.hasDecorations()) {
            const auto [lo, hi] = pieceCells(segment, piece, firstUnit);
            addDecorations(piece.attributes, cellColumn(segment, lo), segment.columnWidth, hi - lo, at, row);
        }
    });
    for (const KittyPlaceholderCell& cell : info.kittyPlaceholders)
        addPlaceholder(cell, phaseY, row);
    addLineImages(info, phaseY, row);
    return row;
}

// The pieces come as a prepared row holds them, so the lists come out the same: backgrounds,
// the glyphs drawn without a font, then each piece's text and decorations.
bool GpuRowBuilder::buildFromCells(std::int64_t ringRow, double phaseY, RowDrawData& row)
{
    row.grayscale.reserve(std::size_t(geometry_.cols));
    row.grayscaleColumns.reserve(std::size_t(geometry_.cols));
    boxes_.clear();
    blocks_.clear();
    powerlines_.clear();
    const RowOrigin at = origin(phaseY);
    pieceTextTaken_ = 0;
    const bool read = source_.forEachCellPiece(ringRow, [&](const ViewCellPiece& piece) {
        const RunAttributes& attributes = *piece.attributes;
        addBackground(attributes, piece.column, piece.cellCount * piece.columnWidth, phaseY, row);
        if (const auto* box = std::get_if<BoxDrawingRenderItem>(&piece.item))
            boxes_.push_back(*box);
        else if (const auto* block = std::get_if<BlockElementRenderItem>(&piece.item))
            blocks_.push_back(*block);
        else if (const auto* powerline = std::get_if<PowerlineRenderItem>(&piece.item))
            powerlines_.push_back(*powerline);
        else
            addCellPieceText(piece, at, row);
        if (attributes.hasDecorations())
            addDecorations(attributes, piece.column, piece.columnWidth, piece.cellCount, at, row);
    });
    if (!read)
        return false;
    if (boxes_.empty() && blocks_.empty() && powerlines_.empty())
        return true;
    // Their grayscale tiles go in front of the text's, their colour tiles after it.
    customTiles_.clear();
    addCustomGlyphs(boxes_, blocks_, powerlines_, phaseY, customTiles_);
    row.grayscale.insert(row.grayscale.begin(), customTiles_.grayscale.begin(), customTiles_.grayscale.end());
    row.grayscaleColumns.insert(
        row.grayscaleColumns.begin(), customTiles_.grayscaleColumns.begin(), customTiles_.grayscaleColumns.end());
    row.color.insert(row.color.end(), customTiles_.color.begin(), customTiles_.color.end());
    row.colorColumns.insert(row.colorColumns.end(), customTiles_.colorColumns.begin(), customTiles_.colorColumns.end());
    return true;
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
        if (placed && placed->kittyIsKitty())
            kitty.emplace_back(placed, &image);
        else if (placed)
            add(image, double(image->col()) * W, 0, row.otherImages);
    }
    std::stable_sort(kitty.begin(), kitty.end(), [](const auto& a, const auto& b) {
        return std::pair(a.first->kittyZIndex(), a.first->kittyImageId().value_or(0))
            < std::pair(b.first->kittyZIndex(), b.first->kittyImageId().value_or(0));
    });
    const double imageScale = placeholders_.imageScale;
    for (const auto& [placed, image] : kitty) {
        add(*image, double(placed->col()) * W + double(placed->kittyPixelOffsetX()) / imageScale,
            double(placed->kittyPixelOffsetY()) / imageScale, placed->kittyZIndex() < 0 ? row.underImages : row.overImages);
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

// A piece's background, a selection's first, where it differs from the default the row clears to.
void GpuRowBuilder::addBackground(const RunAttributes& attributes, int column, int columns, double phaseY,
    RowDrawData& row)
{
    const QColor& background
        = attributes.selectionBackgroundColor ? *attributes.selectionBackgroundColor : attributes.backgroundColor;
    if (columns > 0 && backgroundShown(background))
        addFill(background, column, columns, phaseY, row);
}

void GpuRowBuilder::addFill(const QColor& background, int column, int columns, double phaseY, RowDrawData& row) const
{
    const double W = geometry_.cellSize.width() * geometry_.scale;
    const double H = geometry_.cellSize.height() * geometry_.scale;
    row.backgrounds.push_back(fillCell(QRectF(column * W, phaseY, columns * W, H), background));
}

void GpuRowBuilder::addCustomGlyphs(const std::vector<BoxDrawingRenderItem>& boxes,
    const std::vector<BlockElementRenderItem>& blocks, const std::vector<PowerlineRenderItem>& powerlines,
    double phaseY, RowDrawData& row)
{
    const double W = geometry_.cellSize.width() * geometry_.scale;
    // A glyph drawn without a font comes again and again in a frame, at a few phases and colours.
    const auto add = [&](int kind, const auto& item, const auto& find) {
        const auto [pixel, phase] = split(QPointF(item.column * W, phaseY));
        const std::uint64_t key = std::uint64_t(item.codePoint) << 32 | std::uint64_t(kind) << 30
            | std::uint64_t(item.columnWidth & 3) << 28 | std::uint64_t(GlyphTiles::sixtyFourths(phase.x()) & 0x7f) << 21
            | std::uint64_t(GlyphTiles::sixtyFourths(phase.y()) & 0x7f) << 14 | std::uint64_t(item.foregroundColor.alpha());
        auto found = customGlyphs_.find(key);
        if (found == customGlyphs_.end())
            found = customGlyphs_.emplace(key, find(item, phase)).first;
        if (!(item.foregroundColor == lastCustomColour_)) {
            lastCustomColour_ = item.foregroundColor;
            lastCustomTint_ = tintOf(opaque(item.foregroundColor));
        }
        addTile(found->second, pixel, lastCustomTint_, item.column, row);
    };
    for (const BoxDrawingRenderItem& item : boxes)
        add(0, item, [&](const auto& it, QPointF phase) { return tiles_.boxDrawing(glyphs_, it, phase); });
    for (const BlockElementRenderItem& item : blocks)
        add(1, item, [&](const auto& it, QPointF phase) { return tiles_.blockElement(glyphs_, it, phase); });
    for (const PowerlineRenderItem& item : powerlines)
        add(2, item, [&](const auto& it, QPointF phase) { return tiles_.powerline(glyphs_, it, phase); });
}

void GpuRowBuilder::addTile(const std::optional<GlyphTile>& tile, QPoint pixel, const Tint& tint, int column,
    RowDrawData& row) const
{
    if (!tile)
        return;
    TextCell cell = tileCell(*tile, pixel, tint);
    if (tile->color) {
        cell.color[0] = cell.color[1] = cell.color[2] = cell.color[3] = 1;
        row.color.push_back(cell);
        row.colorColumns.push_back(column);
    } else {
        row.grayscale.push_back(cell);
        row.grayscaleColumns.push_back(column);
    }
}

// Whether a piece's background differs from the default the row clears to; a row's pieces take
// turns among a few.
bool GpuRowBuilder::backgroundShown(const QColor& background)
{
    return knownBackgrounds_.find(background,
        [&](const QColor& colour) { return colour.isValid() && colour != appearance_.background; });
}

// A row's pieces take turns among a few colours.
GpuRowBuilder::Tint GpuRowBuilder::pieceTint(const QColor& colour)
{
    return knownTints_.find(colour, tintOf);
}

GpuRowBuilder::PieceText GpuRowBuilder::pieceText(const RunAttributes& attributes)
{
    PieceText text;
    // A font shared with the last piece's has its family; asking copies the name.
    if (!attributes.font.isCopyOf(lastPieceFont_)) {
        lastPieceFont_ = attributes.font;
        lastPieceFontUnnamed_ = attributes.font.family().isEmpty();
    }
    text.font = lastPieceFontUnnamed_ ? &appearance_.font : &attributes.font;
    text.colour = attributes.foregroundColor.isValid() ? attributes.foregroundColor : appearance_.foreground;
    if (text.colour.alpha() == 0)
        return text;
    text.face = &text_.fonts.face(*text.font);
    text.tint = pieceTint(text.colour);
    return text;
}

// Every cell's first glyph starts at its column; further glyphs of the cell keep their offsets.
void GpuRowBuilder::addPieceText(const ViewLineSegment& segment, const AttributedPiece& piece, int firstUnit,
    const RowOrigin& at, RowDrawData& row)
{
    const PieceText text = pieceText(piece.attributes);
    if (!text.face)
        return;
    const QString& units = piece.text;
    for (int start = 0; start < units.size();) {
        const int cell = segment.cellOrdinal(firstUnit + start);
        int end = start + 1;
        while (end < units.size() && segment.cellOrdinal(firstUnit + end) == cell)
            ++end;
        addCell(text, cellColumn(segment, cell), segment.columnWidth, units.mid(start, end - start), at, row);
        start = end;
    }
}

// A cell of one printable ASCII character goes straight from the face's table to its tile; the
// others are taken as text, as a prepared row holds them. A piece of blanks needs no text.
void GpuRowBuilder::addCellPieceText(const ViewCellPiece& piece, const RowOrigin& at, RowDrawData& row)
{
    const BufferLine& line = *piece.line;
    const int width = piece.columnWidth;
    const int end = piece.column + piece.cellCount * width;
    const auto blank = [](const CharData& cell) { return cell.code == 0 || cell.code == ' '; };
    int column = piece.column;
    while (column < end && blank(line[column]))
        column += width;
    if (column >= end)
        return;
    // Pieces split by glyphs drawn without a font keep their attributes.
    if (piece.attributesTaken != pieceTextTaken_) {
        pieceText_ = pieceText(*piece.attributes);
        pieceTextTaken_ = piece.attributesTaken;
    }
    const PieceText& text = pieceText_;
    if (!text.face)
        return;
    FontFace& face = *text.face;
    // Single-width cells read their tiles from one table, found again after a cell that may have
    // drawn a tile.
    const std::int32_t* table = nullptr;
    const auto findTable = [&] {
        if (width == 1)
            table = tiles_.asciiTableOf(tileSlot(face), at.baselinePhase64, appearance_.fontSmoothing);
    };
    findTable();
    for (; column < end; column += width) {
        const CharData& cell = line[column];
        if (blank(cell))
            continue;
        if (cell.code > ' ' && cell.code < 0x80 && width == 1) {
            const auto unit = char16_t(cell.code);
            const FontFace::PlainGlyph& plain = face.plainGlyph(unit);
            if (plain.form == FontFace::PlainGlyph::Form::glyph) {
                const auto c = std::size_t(column);
                if (table && c < columnPixels_.size()) {
                    if (const auto* tile = tiles_.knownAsciiGlyph(table, columnPhases64_[c], unit)) {
                        const QPoint pixel(columnPixels_[c], at.baselinePixel);
                        if (*tile && !(*tile)->color) {
                            row.grayscale.push_back(tileCell(**tile, pixel, text.tint));
                            row.grayscaleColumns.push_back(column);
                        } else {
                            addTile(*tile, pixel, text.tint, column, row);
                        }
                        continue;
                    }
                }
                addPlainGlyph(text, unit, plain.glyph, column, at, row);
                findTable();
                continue;
            }
        }
        // Into one string for the frame: a string made for each such cell cost more than the rest.
        cellText_.resize(0);
        if (cell.code > 0 && cell.code < 0xD800)
            appendScalarCellText(cellText_, char16_t(cell.code));
        else
            appendCellText(cellText_, piece.terminal->getCharacter(cell));
        addCell(text, column, width, cellText_, at, row);
        findTable();
    }
}

void GpuRowBuilder::addCell(const PieceText& text, int column, int columnWidth, const QString& cellText,
    const RowOrigin& at, RowDrawData& row)
{
    // A cell of one UTF-16 unit the face has one glyph for, in a row of single-width cells, goes
    // straight from the face's table to its tile.
    if (cellText.size() == 1 && columnWidth == 1) {
        const char16_t unit = cellText[0].unicode();
        if (unit == u' ')
            return;
        const FontFace::PlainGlyph& plain = text.face->plainGlyph(unit);
        if (plain.form == FontFace::PlainGlyph::Form::glyph) {
            addPlainGlyph(text, unit, plain.glyph, column, at, row);
            return;
        }
    }
    if (cellText == QStringLiteral(" "))
        return;
    addCellText(text, cellText, column, columnWidth, at, row);
}

void GpuRowBuilder::addPlainGlyph(const PieceText& text, char16_t unit, quint32 glyph, int column,
    const RowOrigin& at, RowDrawData& row)
{
    FontFace& face = *text.face;
    const int slot = tileSlot(face);
    const bool smoothing = appearance_.fontSmoothing;
    if (column >= 0 && std::size_t(column) < columnPixels_.size()) {
        const auto c = std::size_t(column);
        addTile(tiles_.asciiGlyph(slot, face.raw, unit, glyph, QPointF(columnPhases_[c], at.baselinePhase),
                    columnPhases64_[c], at.baselinePhase64, smoothing),
            QPoint(columnPixels_[c], at.baselinePixel), text.tint, column, row);
        return;
    }
    const auto [pixelX, phaseX] = columnStart(column);
    addTile(tiles_.asciiGlyph(slot, face.raw, unit, glyph, QPointF(phaseX, at.baselinePhase), smoothing),
        QPoint(pixelX, at.baselinePixel), text.tint, column, row);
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

std::size_t GpuRowBuilder::ShapedCellKeyHash::operator()(const ShapedCellKey& key) const
{
    return qHash(key.text) ^ std::hash<const void*>()(key.face) ^ std::size_t(key.columnWidth) << 20
        ^ std::size_t(key.phaseX) << 8 ^ std::size_t(key.phaseY);
}

void GpuRowBuilder::addCellText(const PieceText& text, const QString& cellText, int column, int columnWidth,
    const RowOrigin& at, RowDrawData& row)
{
    const double x = column * geometry_.cellSize.width() * geometry_.scale;
    const auto [pixel, phase] = split(QPointF(x, at.baselineY));
    const FontFace& face = *text.face;
    if (shapedCellFaces_ != text_.fonts.madeCount()) {
        shapedCells_.clear();
        shapedUnits_.clear();
        shapedFaces_.clear();
        shapedCellFaces_ = text_.fonts.madeCount();
    }
    // A wide character or a cluster usually comes again at the same phase in the frame; a cell of
    // one unit, with or without a selector, is found by a number rather than by its text.
    const int phaseX = int(std::lround(phase.x() * 64));
    const int phaseY = int(std::lround(phase.y() * 64));
    const std::optional<std::uint64_t> unitKey = shapedUnitKey(face, cellText, columnWidth, phaseX, phaseY);
    const ShapedCellKey key{&face, unitKey ? QString() : cellText, columnWidth, phaseX, phaseY};
    const ShapedCell* found = nullptr;
    if (unitKey) {
        if (const auto known = shapedUnits_.find(*unitKey); known != shapedUnits_.end())
            found = &known->second;
    } else if (const auto known = shapedCells_.find(key); known != shapedCells_.end()) {
        found = &known->second;
    }
    const auto remember = [&](ShapedCell shaped) {
        if (unitKey)
            shapedUnits_.emplace(*unitKey, shaped);
        else
            shapedCells_.emplace(key, shaped);
    };
    if (found && found->has_value()) {
        addTile(**found, pixel, text.tint, column, row);
        return;
    }
    const QString drawn = withoutTextPresentation(cellText);
    // Clusters and what the face lacks are shaped as a whole, fitted to their cells, as the CPU
    // path draws them.
    const bool byGlyph = found || cellTextForm(face.raw, drawn) == CellTextForm::faceGlyphs;
    if (byGlyph) {
        remember(std::nullopt);
        addFaceGlyphs(face.raw, face.identity, drawn, columnWidth, x, at.baselineY, text.tint, column, row);
        return;
    }
    const QFont& font = *text.font;
    const std::optional<GlyphTile> tile = tiles_.shapedText(font, drawn, columnWidth, phase, appearance_.fontSmoothing,
        [&](QPainter& painter, QPointF origin) {
            source_.drawShapedCell(painter, drawn, font, Qt::white, origin, columnWidth);
        });
    remember(ShapedCell(std::in_place, tile));
    addTile(tile, pixel, text.tint, column, row);
}

// The face's number among those of the frame's shaped cells, the unit, whether a selector follows
// it, the width and the phases; none for longer text or a number that does not fit.
std::optional<std::uint64_t> GpuRowBuilder::shapedUnitKey(const FontFace& face, const QString& cellText,
    int columnWidth, int phaseX, int phaseY)
{
    const bool selector = cellText.size() == 2 && cellText[1] == QChar(0xFE0E);
    if ((cellText.size() != 1 && !selector) || cellText[0].isSurrogate() || columnWidth < 0 || columnWidth > 15
        || phaseX < 0 || phaseX > 127 || phaseY < 0 || phaseY > 127)
        return std::nullopt;
    auto known = std::find(shapedFaces_.begin(), shapedFaces_.end(), &face);
    if (known == shapedFaces_.end()) {
        if (shapedFaces_.size() >= 0xFFFF)
            return std::nullopt;
        known = shapedFaces_.insert(shapedFaces_.end(), &face);
    }
    return std::uint64_t(known - shapedFaces_.begin()) << 36 | std::uint64_t(cellText[0].unicode()) << 20
        | std::uint64_t(selector) << 19 | std::uint64_t(columnWidth) << 14 | std::uint64_t(phaseX) << 7
        | std::uint64_t(phaseY);
}

void GpuRowBuilder::addFaceGlyphs(const QRawFont& raw, const FontIdentity& identity, const QString& drawn,
    int columnWidth, double x, double baselineY, const Tint& tint, int column, RowDrawData& row)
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
        addTile(tiles_.glyph(face, glyph, phase, appearance_.fontSmoothing), pixel, tint, column, row);
        offset += shaped->advances[i].x();
    }
}

// What the tiles' key reads of the attributes; the rest of it is the frame's.
std::uint32_t GpuRowBuilder::decorationId(const RunAttributes& decoration)
{
    if (decorationIdEpoch_ != tiles_.decorationIdEpoch()) {
        decorationIds_.clear();
        decorationIdEpoch_ = tiles_.decorationIdEpoch();
    }
    const auto same = [&](const RunAttributes& known) {
        return known.underlineStyle == decoration.underlineStyle
            && known.tervexUnderlineStyle == decoration.tervexUnderlineStyle
            && known.strikethroughStyle == decoration.strikethroughStyle
            && known.underlineColor.value_or(Qt::white).alpha() == decoration.underlineColor.value_or(Qt::white).alpha()
            && known.strikethroughColor.value_or(Qt::white).alpha()
            == decoration.strikethroughColor.value_or(Qt::white).alpha()
            && (known.font.isCopyOf(decoration.font) || known.font == decoration.font);
    };
    for (const KnownDecoration& known : decorationIds_) {
        if (same(known.attributes))
            return known.id;
    }
    const std::uint32_t id
        = tiles_.decorationId(decorations_, decoration, geometry_.cellSize, geometry_.cellSize.height() - appearance_.baseline);
    // The rare row of many sets finds them again.
    if (decorationIds_.size() < 64)
        decorationIds_.push_back({decoration, id});
    return id;
}

void GpuRowBuilder::addDecorations(const RunAttributes& attributes, int column, int columnWidth, int cellCount,
    const RowOrigin& at, RowDrawData& row)
{
    const double baselineFromTop = geometry_.cellSize.height() - appearance_.baseline;
    // Each decoration's attributes and tint are made only for a piece that has it.
    std::optional<RunAttributes> underline;
    if (attributes.underlineStyle) {
        underline = attributes;
        underline->strikethroughStyle.reset();
        // Without the engine's own style, dot and dash bits together draw dashes on this path.
        constexpr int dotAndDash = LineStyleBits::dotPattern | LineStyleBits::dashPattern;
        if (!underline->tervexUnderlineStyle && (*underline->underlineStyle & dotAndDash) == dotAndDash)
            underline->underlineStyle = *underline->underlineStyle & ~LineStyleBits::dotPattern;
    }
    std::optional<RunAttributes> strike;
    if (attributes.strikethroughStyle) {
        strike = attributes;
        strike->underlineStyle.reset();
    }
    const Tint underlineTint
        = underline ? tintOf(opaque(attributes.underlineColor.value_or(appearance_.foreground))) : Tint{};
    const Tint strikeTint = strike ? tintOf(opaque(attributes.strikethroughColor.value_or(appearance_.foreground))) : Tint{};
    const QSizeF cell = geometry_.cellSize;
    const std::uint32_t underlineId = underline ? decorationId(*underline) : 0;
    const std::uint32_t strikeId = strike ? decorationId(*strike) : 0;
    for (int k = 0; k < cellCount; ++k) {
        const int cellAt = column + k * columnWidth;
        const auto [pixelX, phaseX] = columnStart(cellAt);
        const QPoint pixel(pixelX, at.topPixel);
        const QPointF phase(phaseX, at.topPhase);
        if (underline)
            addTile(tiles_.decoration(underlineId, decorations_, *underline, cell, baselineFromTop, phase), pixel,
                underlineTint, cellAt, row);
        if (strike)
            addTile(tiles_.decoration(strikeId, decorations_, *strike, cell, baselineFromTop, phase), pixel,
                strikeTint, cellAt, row);
    }
}

} // namespace tervex
