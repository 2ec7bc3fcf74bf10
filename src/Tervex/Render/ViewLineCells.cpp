/*
 * Finds the cells a piece of a prepared row covers and decides how a cell's text is drawn. The
 * emoji test is shared by the classification and by callers, and the emoji font puts a colour
 * family first.
 */
#include <Tervex/Render/ViewLineCells.h>

#include <Tervex/Screen/UnicodeUtil.h>
#include <Tervex/Screen/UnicodeWidthData.h>

#include <QFontDatabase>

namespace tervex {

// Looks up the cells of the piece's first and last UTF-16 units, so a piece must hold at least one
// unit for the range to be meaningful.
std::pair<int, int> pieceCells(const ViewLineSegment& segment, const AttributedPiece& piece, int firstUnit)
{
    const int lo = segment.cellOrdinal(firstUnit);
    const int hi = segment.cellOrdinal(firstUnit + int(piece.text.size()) - 1);
    return {lo, hi + 1};
}

bool presentsAsEmoji(const QString& drawn)
{
    if (drawn.contains(QChar(0xFE0F)))
        return true;
    const std::u32string scalars = drawn.toStdU32String();
    const std::span<const LH> table = UnicodeWidthData::emojiPresentation();
    return !scalars.empty() && !table.empty()
        && UnicodeUtil::bisearch(std::uint32_t(scalars.front()), table, std::int64_t(table.size()) - 1) == 1;
}

QFont emojiFontFor(const QFont& font)
{
    // Looked up once per process; a family installed later is not noticed.
    static const QString family = [] {
        const QString noto = QStringLiteral("Noto Color Emoji");
        return QFontDatabase::hasFamily(noto) ? noto : QString();
    }();
    if (family.isEmpty())
        return font;
    QFont emoji = font;
    // The font's own families stay behind the emoji family as fallbacks.
    emoji.setFamilies(QStringList{family} + (font.families().isEmpty() ? QStringList{font.family()} : font.families()));
    return emoji;
}

CellTextForm cellTextForm(const QRawFont& face, const QString& drawn)
{
    // The first face that has a glyph would win, and text faces have monochrome emoji.
    if (presentsAsEmoji(drawn))
        return CellTextForm::emoji;
    // Counts scalars, not UTF-16 units: a surrogate pair is one scalar and no cluster.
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
