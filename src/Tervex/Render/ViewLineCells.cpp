#include <Tervex/Render/ViewLineCells.h>

namespace tervex {

std::pair<int, int> pieceCells(const ViewLineSegment& segment, const AttributedPiece& piece, int firstUnit)
{
    const int lo = segment.cellOrdinal(firstUnit);
    const int hi = segment.cellOrdinal(firstUnit + int(piece.text.size()) - 1);
    return {lo, hi + 1};
}

CellTextForm cellTextForm(const QRawFont& face, const QString& drawn)
{
    const std::u32string scalars = drawn.toStdU32String();
    if (scalars.size() > 1)
        return CellTextForm::cluster;
    for (const char32_t scalar : scalars) {
        if (!face.supportsCharacter(uint(scalar)))
            return CellTextForm::missingFromFace;
    }
    return CellTextForm::faceGlyphs;
}

} // namespace tervex
