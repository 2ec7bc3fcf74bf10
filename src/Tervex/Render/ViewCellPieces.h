#pragma once

#include <Tervex/Render/BlockElementMapping.h>
#include <Tervex/Render/BoxDrawingRenderer.h>
#include <Tervex/Render/PowerlineRenderer.h>
#include <Tervex/Render/RunAttributes.h>
#include <Tervex/Screen/BufferLine.h>

#include <QString>

#include <string_view>
#include <variant>

namespace tervex {

class Terminal;

// A glyph drawn without a font: none, or the item that draws it.
using CustomGlyphItem = std::variant<std::monostate, BoxDrawingRenderItem, BlockElementRenderItem, PowerlineRenderItem>;

// The item for a cell showing `codePoint`, in `foreground`; none unless the view draws such glyphs itself.
CustomGlyphItem customGlyphItem(std::uint32_t codePoint, int column, int columnWidth, const QColor& foreground,
    bool customBlockGlyphs);

// A cell's character as a prepared row holds it: in UTF-16, with a text presentation selector
// after a single scalar above Latin-1 that asks for one.
void appendCellText(QString& text, std::u32string_view character);
// The same for a character of one scalar below the surrogates, without converting it.
void appendScalarCellText(QString& text, char16_t scalar);

// Cells of a row that a prepared row would hold as one piece: of one width and one set of
// attributes, or a single cell drawn without a font. Read straight from the line, whose visual
// columns are its logical ones.
struct ViewCellPiece {
    const BufferLine* line = nullptr;
    const Terminal* terminal = nullptr; // whose clusters the cells name
    int column = 0; // of the first cell
    int columnWidth = 1; // columns of each cell: cell k is at column + k * columnWidth
    int cellCount = 0;
    const RunAttributes* attributes = nullptr; // valid during the visit
    int attributesTaken = 0; // the row's attribute changes so far: pieces that agree share attributes
    CustomGlyphItem item; // set for a single cell drawn without a font, which holds a space
};

} // namespace tervex
