#pragma once

#include <Tervex/Graphics/KittyGraphicsState.h>
#include <Tervex/Qt/Drawing/FrameRenderer.h>
#include <Tervex/Render/GlyphSlotFit.h>
#include <Tervex/Render/ViewCellPieces.h>
#include <Tervex/Render/ViewLineInfo.h>
#include <Tervex/Screen/BufferLine.h>

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRawFont>
#include <QSizeF>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QPainter;

namespace tervex {

// What the view shows now, in logical pixels (device pixels at scale 1).
struct GpuFrameGeometry {
    QSizeF cellSize;
    double scale = 1;
    std::int64_t cols = 0;
    std::int64_t rows = 0; // visible rows
    std::int64_t topRow = 0; // ring row shown in the top visible row
    std::int64_t lineCount = 0; // rows held in the ring
};

// Everything a built row depends on besides its line: a change rebuilds every row.
struct GpuAppearance {
    QColor foreground;
    QColor background;
    QFont font;
    double baseline = 0; // from the row's bottom edge up to the baseline
    double underlinePosition = 0;
    double underlineThickness = 1;
    bool fontSmoothing = true;
    bool antiAliasCustomBlockGlyphs = false;
    bool textBlinkVisible = true;
    std::uint64_t revision = 0; // anything else that changes how rows look (colours, selection)
    MetalBufferingMode bufferingMode = MetalBufferingMode::perRowPersistent;

    friend bool operator==(const GpuAppearance&, const GpuAppearance&) = default;
};

struct GpuCaret {
    // What a focused caret looks like; an unfocused one is always a hollow box.
    enum class Shape { block,
        underline,
        bar };

    std::int64_t col = 0; // the visual column the character is shown in
    std::int64_t ringRow = 0;
    int width = 1; // cells
    int widthScale = 1; // 2 on double-width and double-height rows
    QColor color;
    QColor textColor;
    bool focused = true;
    Shape shape = Shape::block;
    bool blinks = false; // a blinking style

    friend bool operator==(const GpuCaret&, const GpuCaret&) = default;
};

// The kitty image store as the placeholder cells read it.
struct GpuKittyImages {
    const KittyGraphicsState* state = nullptr;
    bool alternateBuffer = false; // virtual placements of the other screen are not shown
    double imageScale = 1; // device pixels per point of placement offsets
};

// Names the pixels of an image a line carries: images of one key have the same pixels, so the
// many placements of one picture share a texture.
struct GpuImagePixelsKey {
    std::uint64_t source = 0; // the pixels drawn, never the same for two sources of one process
    double left = 0, top = 0, width = 0, height = 0; // where they lie over the image, in points
    std::int64_t pixelWidth = 0, pixelHeight = 0; // the image's own size

    friend bool operator==(const GpuImagePixelsKey&, const GpuImagePixelsKey&) = default;
};

// The view that a GPU surface draws. All calls come from the GUI thread.
class GpuFrameSource {
public:
    virtual ~GpuFrameSource() = default;

    virtual GpuFrameGeometry geometry() = 0;
    virtual GpuAppearance appearance() = 0;
    // The line at a ring row, shared so that a cached row can tell a recycled object.
    virtual std::shared_ptr<const BufferLine> line(std::int64_t ringRow) = 0;
    virtual ViewLineInfo prepareRow(std::int64_t ringRow) = 0;
    // The row's pieces straight from its cells, as `prepareRow` would hold them; false where only
    // a prepared row describes it.
    virtual bool forEachCellPiece(std::int64_t ringRow, const std::function<void(const ViewCellPiece&)>& visit) = 0;
    virtual GlyphSlotFit glyphSlotFit(const QRawFont& font, quint32 glyph, int columnWidth) = 0;
    // Draws a cluster shaped as a whole, its first glyph at `origin`, as the CPU path does.
    virtual void drawShapedCell(QPainter& painter, const QString& text, const QFont& font, const QColor& colour,
        QPointF origin, int columnWidth)
        = 0;
    virtual std::optional<GpuCaret> caret() = 0;
    // Whether the caret blinks now: a blinking style, shown, and focused as far as it tracks focus.
    virtual bool caretShouldBlink() = 0;
    // Changes whenever the right-to-left layout of the row's paragraph may have changed.
    virtual std::int64_t bidiRevision(std::int64_t ringRow) = 0;
    // The ring rows the view marked for redrawing since the last call, then cleared.
    virtual std::optional<std::pair<std::int64_t, std::int64_t>> takeDirtyRange() = 0;
    virtual GpuKittyImages kittyImages() = 0;
    // The pixels of an image a line carries, at its own size; null for one the view cannot draw.
    virtual QImage imagePixels(const TerminalImage& image) = 0;
    // Names what `imagePixels` gives for the image; none for one the view cannot draw.
    virtual std::optional<GpuImagePixelsKey> imagePixelsKey(const TerminalImage& image) = 0;
    // Paints one visible row with the CPU path, the row's top edge at y = 0: for rows the GPU
    // path draws as an image (double width or height).
    virtual void paintRow(std::int64_t ringRow, QPainter& painter) = 0;
};

} // namespace tervex
