/*
 * Gathers styled pieces of text into one segment while recording, for each UTF-16 unit, the cell
 * it belongs to, so a text offset can later be turned back into a cell.
 */
#include <Tervex/Render/ViewLineInfo.h>

#include <algorithm>

namespace tervex {

int ViewLineSegment::cellOrdinal(int utf16Offset) const
{
    if (utf16ToCellOrdinal.empty())
        return 0;
    if (utf16Offset >= 0 && std::size_t(utf16Offset) < utf16ToCellOrdinal.size())
        return utf16ToCellOrdinal[std::size_t(utf16Offset)];
    // Negative offsets end up here too, not at cell 0.
    return utf16ToCellOrdinal.back();
}

QString ViewLineSegment::text() const
{
    QString joined;
    for (const AttributedPiece& piece : pieces)
        joined += piece.text;
    return joined;
}

void ViewLineSegmentBuilder::append(QString text, const RunAttributes& attributes, const std::vector<int>& cellUTF16Lengths)
{
    // Pieces move by copying their font: room for a row's usual few is made at once.
    if (pieces_.empty())
        pieces_.reserve(16);
    pieces_.push_back({std::move(text), attributes});
    ++characterCount_;
    for (const int length : cellUTF16Lengths) {
        // A length of zero or less counts as one unit, so each cell gets an entry.
        const int units = std::max(1, length);
        if (units == 1) {
            utf16ToCellOrdinal_.push_back(cellCount_);
        } else {
            utf16IsCellIdentity_ = false;
            // Lengths 1, 2, 1 give the map 0, 1, 1, 2.
            utf16ToCellOrdinal_.insert(utf16ToCellOrdinal_.end(), std::size_t(units), cellCount_);
        }
        ++cellCount_;
    }
}

std::optional<ViewLineSegment> ViewLineSegmentBuilder::buildIfNeeded()
{
    if (characterCount_ == 0)
        return std::nullopt;
    // The vectors are moved out but the counts stay, so a builder is good for one segment.
    return ViewLineSegment{column_, columnWidth_, characterCount_, std::move(pieces_), std::move(utf16ToCellOrdinal_),
        utf16IsCellIdentity_};
}

} // namespace tervex
