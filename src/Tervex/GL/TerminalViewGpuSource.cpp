/*
 * Answers the GPU renderer's questions about a terminal view by reading the view and its display
 * buffer at the time of the call. Rows are named by ring row, an index into the buffer's lines,
 * and just geometry and paintRow bring in the scroll position. The appearance carries a revision
 * hashed from the settings, selection and kitty images that cached rows depend on, so a change in
 * any of them shows as another number. Most calls leave the view as it is, but takeDirtyRange
 * empties the range it returns.
 */
#include <Tervex/GL/TerminalViewGpuSource.h>

#include <Tervex/Qt/Images/ViewImage.h>

#include <Tervex/Qt/View/TerminalView.h>
#include <Tervex/Render/TerminalBidi.h>
#include <Tervex/Screen/Buffer.h>

#include <QPainter>

#include <cmath>
#include <utility>

namespace tervex {

namespace {

GpuCaret::Shape caretShape(CursorStyle style)
{
    // Blinking and steady styles share a shape; whether the caret blinks is told separately by
    // isBlinkStyle. The block styles take the default.
    switch (style) {
    case CursorStyle::blinkUnderline:
    case CursorStyle::steadyUnderline: return GpuCaret::Shape::underline;
    case CursorStyle::blinkBar:
    case CursorStyle::steadyBar: return GpuCaret::Shape::bar;
    default: return GpuCaret::Shape::block;
    }
}

bool isBlinkStyle(CursorStyle style)
{
    return style == CursorStyle::blinkBlock || style == CursorStyle::blinkUnderline || style == CursorStyle::blinkBar;
}

} // namespace

GpuFrameGeometry TerminalViewGpuSource::geometry()
{
    Buffer& buffer = view_.getTerminal().displayBuffer();
    // Without a cell size yet, 1 by 1 stands in, so the division below has a divisor.
    const QSizeF cell = view_.cellDimension().value_or(QSizeF(1, 1));
    // The row count is rounded up so that a row cut off at the bottom is counted: a view 100 high
    // with cells of 16 gives 6.25, hence 7 rows.
    return GpuFrameGeometry{cell, view_.metalRenderingScaleFactor(), buffer.cols(),
        std::int64_t(std::ceil(view_.height() / cell.height())), buffer.yDisp(), buffer.lines().count()};
}

GpuAppearance TerminalViewGpuSource::appearance()
{
    const FontSet& fonts = view_.fontSet();
    const QRawFont normal = QRawFont::fromFont(fonts.normal);
    // Cached cell attributes follow the palette and these settings, so any change rebuilds rows.
    std::size_t revision = std::hash<std::uint64_t>{}(fonts.identity);
    // Each step folds in the hash so far, so the order of the values counts: two palette colours
    // that swap places give another revision.
    const auto mix = [&](std::size_t value) { revision ^= value + 0x9e3779b97f4a7c15ULL + (revision << 6) + (revision >> 2); };
    // An unset colour still takes a step, which keeps the later ones tied to their places in the
    // palette.
    for (const auto& color : view_.cachedPaletteColors())
        mix(color ? std::size_t(color->rgba()) : 0);
    mix(std::size_t(view_.selectedTextBackgroundColor().rgba()));
    mix(std::size_t(view_.selectedTextForegroundColor().rgba()));
    mix(std::size_t(view_.customBlockGlyphs()));
    mix(std::size_t(view_.bidiHostPolicy()));
    mix(std::size_t(view_.useBrightColors));
    // The selection is drawn into the rows it covers.
    const SelectionService& selection = view_.selection();
    mix(std::size_t(selection.active()));
    // The ends are mixed in just while a selection is active, so ends left over from an old one
    // cause no rebuild.
    if (selection.active()) {
        for (const Position& at : {selection.start(), selection.end()}) {
            mix(std::size_t(at.row));
            mix(std::size_t(at.col));
        }
    }
    // Cells may show kitty images by id: an image sent again under the same id has new bytes.
    const KittyGraphicsState& kitty = view_.getTerminal().kittyGraphicsState;
    for (const auto& [id, image] : kitty.imagesById) {
        mix(id);
        // The address stands for the contents, which spares hashing them. As an address can come
        // back after a payload is freed, the size and tick are mixed in as well.
        mix(std::size_t(image.payload.bytes.get()));
        mix(std::size_t(image.byteSize));
        mix(std::size_t(image.lastAccessTick));
    }
    // Placeholder cells show the virtual placements.
    mix(kitty.placementsByKey.size());
    mix(kitty.nextPlacementId);
    // The descent and leading are rounded up to a whole number together: 3.2 and 0.5 make 4.
    return GpuAppearance{view_.effectiveNativeForegroundColor(), view_.effectiveNativeBackgroundColor(), fonts.normal,
        std::ceil(normal.descent() + normal.leading()), fonts.underlinePosition(), fonts.underlineThickness(),
        view_.fontSmoothing(), view_.antiAliasCustomBlockGlyphs(), view_.textBlinkVisible, revision,
        view_.metalBufferingMode};
}

std::shared_ptr<const BufferLine> TerminalViewGpuSource::line(std::int64_t ringRow)
{
    Buffer& buffer = view_.getTerminal().displayBuffer();
    if (ringRow < 0 || ringRow >= buffer.lines().count())
        return nullptr;
    // The result shares ownership, so a line the buffer lets go of stays alive while the caller
    // holds it.
    return buffer.lines()[ringRow].shared_from_this();
}

ViewLineInfo TerminalViewGpuSource::prepareRow(std::int64_t ringRow)
{
    // Unlike line(), this does not check the row: `ringRow` must be at least 0 and below the line
    // count. The same goes for forEachCellPiece.
    Buffer& buffer = view_.getTerminal().displayBuffer();
    return view_.buildAttributedString(ringRow, buffer.lines()[ringRow], buffer.cols());
}

bool TerminalViewGpuSource::forEachCellPiece(std::int64_t ringRow,
    const std::function<void(const ViewCellPiece&)>& visit)
{
    Buffer& buffer = view_.getTerminal().displayBuffer();
    return view_.forEachCellPiece(ringRow, buffer.lines()[ringRow], buffer.cols(), visit);
}

GlyphSlotFit TerminalViewGpuSource::glyphSlotFit(const QRawFont& font, quint32 glyph, int columnWidth)
{
    return view_.glyphSlotFit(font, glyph, columnWidth);
}

void TerminalViewGpuSource::drawShapedCell(QPainter& painter, const QString& text, const QFont& font, const QColor& colour,
    QPointF origin, int columnWidth)
{
    view_.drawShapedCell(text, font, colour, origin, columnWidth, painter);
}

bool TerminalViewGpuSource::caretHasFocus() const
{
    // The override wins when set. Otherwise a view whose caret does not track focus counts as
    // focused, and one that does goes by the widget's focus.
    return caretFocusOverride.value_or(!view_.caretViewTracksFocus() || view_.hasFocus());
}

// The caret covers the cell its character is shown in: the visual column of a right-to-left
// row, twice as wide on a doubled row.
std::optional<GpuCaret> TerminalViewGpuSource::caret()
{
    Terminal& terminal = view_.getTerminal();
    if (terminal.cursorHidden)
        return std::nullopt;
    Buffer& buffer = terminal.displayBuffer();
    // Counted from the base and not from the scroll position, so scrolling leaves the caret on its
    // line: base 100 and y 5 give ring row 105 wherever the view is scrolled to.
    const std::int64_t ringRow = buffer.yBase() + buffer.y();
    // A cursor column equal to the column count is outside too and gives no caret; past this check
    // the line and cell can be indexed.
    if (ringRow < 0 || ringRow >= buffer.lines().count() || buffer.x() < 0 || buffer.x() >= buffer.cols())
        return std::nullopt;
    const BufferLine& line = buffer.lines()[ringRow];
    // Any width but 2 counts as one column, so a cell of width 0 still gets a visible caret.
    const int width = line[buffer.x()].width == 2 ? 2 : 1;
    std::int64_t column = buffer.x();
    // The layout may be missing or shorter than the row, and then the logical column stands. Where
    // its entry for column 0 is 79, a cursor at column 0 is shown at column 79.
    if (const auto layout = TerminalBidi::layout(ringRow, buffer, buffer.cols(), terminal, view_.fontSet().identity,
            view_.bidiHostPolicy());
        layout && column < std::int64_t(layout->logicalToVisualCol.size()))
        column = layout->logicalToVisualCol[std::size_t(column)];
    const int widthScale = line.renderMode() == BufferLine::RenderLineMode::single ? 1 : 2;
    return GpuCaret{column, ringRow, width, widthScale, view_.effectiveCaretColor(), view_.effectiveCaretTextColor(),
        caretHasFocus(), caretShape(terminal.options.cursorStyle), isBlinkStyle(terminal.options.cursorStyle)};
}

bool TerminalViewGpuSource::caretShouldBlink()
{
    const Terminal& terminal = view_.getTerminal();
    // Goes by style, hiding and focus alone, without looking at whether the cursor's position is
    // in range as caret() does.
    return isBlinkStyle(terminal.options.cursorStyle) && !terminal.cursorHidden && caretHasFocus();
}

std::int64_t TerminalViewGpuSource::bidiRevision(std::int64_t ringRow)
{
    Terminal& terminal = view_.getTerminal();
    return TerminalBidi::layoutRevision(ringRow, terminal.displayBuffer(), terminal.options.maximumBidiParagraphRows);
}

std::optional<std::pair<std::int64_t, std::int64_t>> TerminalViewGpuSource::takeDirtyRange()
{
    // Reading the range also clears it, so a range is handed out once; a second call gives nothing
    // until the view marks rows again.
    return std::exchange(view_.metalDirtyRange, std::nullopt);
}

GpuKittyImages TerminalViewGpuSource::kittyImages()
{
    Terminal& terminal = view_.getTerminal();
    // Hands out the address of the terminal's own state, not a copy, so it shows later changes and
    // must not outlive the terminal.
    return GpuKittyImages{&terminal.kittyGraphicsState, terminal.isCurrentBufferAlternate(), view_.getImageScale()};
}

QImage TerminalViewGpuSource::imagePixels(const TerminalImage& image)
{
    const auto* slice = dynamic_cast<const ViewImage*>(&image);
    // Images of another kind give a null picture, which the image texture cache takes as nothing
    // to draw and not as a failure.
    return slice ? view_.imageSlicePixels(*slice) : QImage();
}

// A slice's picture takes a new source when its kitty image is sent again, and may be fitted
// anew; the slices of every placement of one picture at one size are alike.
std::optional<GpuImagePixelsKey> TerminalViewGpuSource::imagePixelsKey(const TerminalImage& image)
{
    const auto* slice = dynamic_cast<const ViewImage*>(&image);
    if (!slice)
        return std::nullopt;
    // The rectangle is part of the key because slices of one source show different parts of it,
    // and each part needs pixels of its own.
    const QRectF picture = slice->pictureOverSlice();
    return GpuImagePixelsKey{slice->source().id(), picture.x(), picture.y(), picture.width(), picture.height(),
        slice->pixelWidth(), slice->pixelHeight()};
}

void TerminalViewGpuSource::paintRow(std::int64_t ringRow, QPainter& painter)
{
    const std::int64_t top = view_.getTerminal().displayBuffer().yDisp();
    const double height = view_.cellDimension().value_or(QSizeF(1, 1)).height();
    const double rowTop = double(ringRow - top) * height;
    painter.save();
    // Moves the row up to the painter's own top. With ring row 12, scroll position 10 and cells 20
    // high, the row lies at 40 in the view and is drawn at 0.
    painter.translate(0, -rowTop);
    // The height falls just short of a full cell so that the area does not touch the next row:
    // from 40 it ends at 59.98, before the row that begins at 60.
    view_.drawTerminalContents(QRectF(0, rowTop, view_.width(), height * 0.999), painter, top);
    painter.restore();
}

} // namespace tervex
