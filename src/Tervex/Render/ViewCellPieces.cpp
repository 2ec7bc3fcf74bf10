/*
 * Decides whether a cell's code point is drawn as a custom glyph instead of from a font, and
 * appends a cell's character to a row's UTF-16 text. The two append functions are a general path
 * and a shortcut for one 16-bit scalar, and must agree on when the text presentation selector
 * U+FE0E follows.
 */
#include <Tervex/Render/ViewCellPieces.h>

#include <Tervex/Screen/UnicodeUtil.h>

namespace tervex {

CustomGlyphItem customGlyphItem(std::uint32_t codePoint, int column, int columnWidth, const QColor& foreground,
    bool customBlockGlyphs)
{
    // Asked before the flag is tested, so the renderer itself decides what customBlockGlyphs means
    // for its glyphs.
    if (PowerlineRenderer::shouldRender(codePoint, customBlockGlyphs))
        return PowerlineRenderItem{column, columnWidth, codePoint, foreground};
    if (!customBlockGlyphs)
        return {};
    if (codePoint >= std::uint32_t(BoxDrawingRenderer::lowerBoundary)
        && codePoint <= std::uint32_t(BoxDrawingRenderer::upperBoundary))
        return BoxDrawingRenderItem{column, columnWidth, codePoint, foreground};
    if (codePoint >= std::uint32_t(BlockElementMapping::lowerBoundary)
        && codePoint <= std::uint32_t(BlockElementMapping::upperBoundary)) {
        // A code point in the block without rectangles falls through to the empty item.
        if (const auto rects = BlockElementMapping::rects(codePoint))
            return BlockElementRenderItem{column, columnWidth, codePoint, *rects, foreground};
    }
    return {};
}

void appendCellText(QString& text, std::u32string_view character)
{
    // Remembers where this cell starts, so that the presentation test sees only its text and not
    // the whole row.
    const qsizetype before = text.size();
    for (const char32_t scalar : character) {
        if (scalar < 0xD800 || (scalar >= 0xE000 && scalar < 0x10000)) {
            text += QChar(char16_t(scalar));
        } else if (scalar >= 0x10000 && scalar <= 0x10FFFF) {
            text += QChar(QChar::highSurrogate(scalar));
            text += QChar(QChar::lowSurrogate(scalar));
        } else {
            // What is no scalar goes through QString's own conversion.
            text += QString::fromStdU32String(std::u32string(1, scalar));
        }
    }
    if (character.size() == 1 && character[0] > 0xFF
        && UnicodeUtil::prefersTextPresentation(text.sliced(before).toStdString()))
        text += QChar(0xFE0E);
}

void appendScalarCellText(QString& text, char16_t scalar)
{
    text += QChar(scalar);
    // An emoji that defaults to text style, as the UTF-8 test above finds it.
    const auto inTable = [&](std::span<const LH> table) {
        // bisearch takes the last index, not the size, hence the minus one and the separate test
        // for an empty table.
        return !table.empty() && UnicodeUtil::bisearch(scalar, table, std::int64_t(table.size()) - 1) == 1;
    };
    if (scalar > 0xFF && inTable(UnicodeWidthData::emoji()) && !inTable(UnicodeWidthData::emojiPresentation()))
        text += QChar(0xFE0E);
}

} // namespace tervex
