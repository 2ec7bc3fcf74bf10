#pragma once

#include <Tervex/Render/ViewLineInfo.h>

#include <QFont>
#include <QRawFont>

#include <utility>

namespace tervex {

// Walks of a prepared row shared by every drawing path, so that all of them put the same
// backgrounds and the same text into the same cells.

// The cells [first, end) a piece covers, from the first UTF-16 unit of the piece.
std::pair<int, int> pieceCells(const ViewLineSegment& segment, const AttributedPiece& piece, int firstUnit);

// The visual column where cell `ordinal` of a segment starts.
inline int cellColumn(const ViewLineSegment& segment, int ordinal)
{
    return segment.column + segment.columnWidth * ordinal;
}

// Calls `visit(segment, piece, firstUnit)` for every piece of the row in visual order.
template <typename Visit>
void forEachPiece(const ViewLineInfo& info, Visit&& visit)
{
    for (const ViewLineSegment& segment : info.segments) {
        int unit = 0;
        for (const AttributedPiece& piece : segment.pieces) {
            visit(segment, piece, unit);
            unit += int(piece.text.size());
        }
    }
}

// Calls `visit(column, columns, colour)` for every piece whose background (a selection's first)
// differs from `defaultBackground`: the row clears to the default and paints only these.
template <typename Visit>
void forEachBackground(const ViewLineInfo& info, const QColor& defaultBackground, Visit&& visit)
{
    forEachPiece(info, [&](const ViewLineSegment& segment, const AttributedPiece& piece, int firstUnit) {
        const QColor& background = piece.attributes.selectionBackgroundColor.value_or(piece.attributes.backgroundColor);
        const auto [lo, hi] = pieceCells(segment, piece, firstUnit);
        if (background.isValid() && background != defaultBackground && hi > lo)
            visit(cellColumn(segment, lo), (hi - lo) * segment.columnWidth, background);
    });
}

// Calls `visit(column, cellText)` for each cell of a piece with its UTF-16 units; a lone space
// draws nothing and is passed over.
template <typename Visit>
void forEachCellText(const ViewLineSegment& segment, const AttributedPiece& piece, int firstUnit, Visit&& visit)
{
    const QString& text = piece.text;
    for (int start = 0; start < text.size();) {
        const int cell = segment.cellOrdinal(firstUnit + start);
        int end = start + 1;
        while (end < text.size() && segment.cellOrdinal(firstUnit + end) == cell)
            ++end;
        const QString cellText = text.mid(start, end - start);
        start = end;
        if (cellText != QStringLiteral(" "))
            visit(cellColumn(segment, cell), cellText);
    }
}

// How a cell's text is drawn: glyph by glyph from the face, or shaped as a whole.
enum class CellTextForm {
    faceGlyphs,
    cluster, // more than one scalar: combining marks, emoji sequences
    missingFromFace, // one scalar the face lacks, drawn from a fallback face
    emoji, // shown in emoji presentation, drawn from the colour emoji face
};

// The form of `drawn`, a cell's text without its text presentation selector.
CellTextForm cellTextForm(const QRawFont& face, const QString& drawn);

// Text shown as a colour emoji: a scalar whose default presentation is emoji, or a sequence
// with the emoji presentation selector U+FE0F.
bool presentsAsEmoji(const QString& drawn);

// `font` with the installed colour emoji family ahead of its own; `font` itself where none is
// installed.
QFont emojiFontFor(const QFont& font);

// A cell's text as drawn: a text presentation selector asks for what the face draws anyway.
inline QString withoutTextPresentation(const QString& cellText) { return QString(cellText).remove(QChar(0xFE0E)); }

} // namespace tervex
