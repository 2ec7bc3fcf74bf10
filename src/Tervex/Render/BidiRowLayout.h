#pragma once

#include <Tervex/Screen/BidiPresentationState.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tervex {

// One entry of a row in visual order.
struct BidiCell {
    std::int64_t logicalCol = 0; // first logical column of the cell drawn here
    std::int64_t width = 1;
    // Drawn instead of the cell's own text: a shaped Arabic form, a lam-alef ligature, the space
    // that takes the ligature's alef's place, or a mirrored glyph.
    std::optional<std::u32string> display;

    friend bool operator==(const BidiCell&, const BidiCell&) = default;
};

// The visual layout of one row. Both maps hold exactly `cols` entries; the columns of a wide
// cell stay in left-to-right order on screen, and an entry that no cell covers stays 0.
struct BidiRowLayout {
    std::vector<BidiCell> visualCells; // from the left screen edge to the right
    std::vector<std::int64_t> logicalToVisualCol;
    std::vector<std::int64_t> visualToLogicalCol; // wide cells map both columns to their first
    BidiDirection baseDirection = BidiDirection::leftToRight;
    // The paragraph revision for an implicit paragraph, the row's generation for the explicit
    // right-to-left layout.
    std::int64_t paragraphRevision = 0;

    friend bool operator==(const BidiRowLayout&, const BidiRowLayout&) = default;
};

} // namespace tervex
