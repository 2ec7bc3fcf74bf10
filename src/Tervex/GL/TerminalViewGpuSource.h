#pragma once

#include <Tervex/GL/GpuFrameSource.h>

#include <optional>

namespace tervex {

class TerminalView;

// What the GPU surface reads of a terminal view: its geometry, colours and fonts, its prepared
// rows and its caret, the same data the view paints itself from.
class TerminalViewGpuSource final : public GpuFrameSource {
public:
    explicit TerminalViewGpuSource(TerminalView& view)
        : view_(view)
    {
    }

    GpuFrameGeometry geometry() override;
    GpuAppearance appearance() override;
    std::shared_ptr<const BufferLine> line(std::int64_t ringRow) override;
    ViewLineInfo prepareRow(std::int64_t ringRow) override;
    bool forEachCellPiece(std::int64_t ringRow, const std::function<void(const ViewCellPiece&)>& visit) override;
    GlyphSlotFit glyphSlotFit(const QRawFont& font, quint32 glyph, int columnWidth) override;
    void drawShapedCell(QPainter& painter, const QString& text, const QFont& font, const QColor& colour, QPointF origin,
        int columnWidth) override;
    std::optional<GpuCaret> caret() override;
    bool caretShouldBlink() override;
    std::int64_t bidiRevision(std::int64_t ringRow) override;
    std::optional<std::pair<std::int64_t, std::int64_t>> takeDirtyRange() override;
    GpuKittyImages kittyImages() override;
    void paintRow(std::int64_t ringRow, QPainter& painter) override;
    QImage imagePixels(const TerminalImage& image) override;
    std::optional<GpuImagePixelsKey> imagePixelsKey(const TerminalImage& image) override;

    // Unset, the caret follows the view's focus where it tracks focus.
    std::optional<bool> caretFocusOverride;

private:
    bool caretHasFocus() const;

    TerminalView& view_;
};

} // namespace tervex
