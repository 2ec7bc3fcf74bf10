#pragma once

#include <Tervex/Graphics/KittyPlaceholder.h>
#include <Tervex/Render/BlockElementMapping.h>
#include <Tervex/Render/BoxDrawingRenderer.h>
#include <Tervex/Render/PowerlineRenderer.h>
#include <Tervex/Render/RunAttributes.h>
#include <Tervex/Screen/BufferLine.h>

#include <QString>

#include <optional>
#include <vector>

namespace tervex {

// A stretch of text drawn with one set of attributes.
struct AttributedPiece {
    QString text;
    RunAttributes attributes;
};

// Visually adjacent cells of one width, laid out as one line of text.
struct ViewLineSegment {
    int column = 0; // visual column of the first cell
    int columnWidth = 1; // columns of each cell: cell k starts at column + k * columnWidth
    int characterCount = 0; // pieces appended while building, items and isolated cells included
    std::vector<AttributedPiece> pieces;
    std::vector<int> utf16ToCellOrdinal; // per UTF-16 unit of the text, its cell
    bool utf16IsCellIdentity = true; // every cell took exactly one UTF-16 unit

    // The cell of a UTF-16 offset of the text; offsets outside it give the last cell.
    int cellOrdinal(int utf16Offset) const;
    QString text() const;
};

// One row prepared for drawing: its text in visual order and the cells drawn without a font.
struct ViewLineInfo {
    std::vector<ViewLineSegment> segments;
    std::optional<std::vector<TerminalImagePtr>> images;
    std::vector<BlockElementRenderItem> blockElements;
    std::vector<BoxDrawingRenderItem> boxDrawings;
    std::vector<PowerlineRenderItem> powerlineGlyphs;
    // Cells of kitty Unicode placeholders, in visual order; each is a space in the text.
    std::vector<KittyPlaceholderCell> kittyPlaceholders;
};

// Collects the pieces of one segment.
class ViewLineSegmentBuilder {
public:
    ViewLineSegmentBuilder(int column, int columnWidth)
        : column_(column)
        , columnWidth_(columnWidth)
    {
    }

    int columnWidth() const { return columnWidth_; }
    bool isEmpty() const { return characterCount_ == 0; }
    // One piece; `cellUTF16Lengths` holds the UTF-16 length of each of its cells.
    void append(QString text, const RunAttributes& attributes, const std::vector<int>& cellUTF16Lengths);
    std::optional<ViewLineSegment> buildIfNeeded();

private:
    int column_;
    int columnWidth_;
    int characterCount_ = 0;
    int cellCount_ = 0;
    std::vector<AttributedPiece> pieces_;
    std::vector<int> utf16ToCellOrdinal_;
    bool utf16IsCellIdentity_ = true;
};

} // namespace tervex
