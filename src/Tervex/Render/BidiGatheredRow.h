#pragma once

#include <Tervex/Render/TerminalBidi.h>
#include <Tervex/Screen/BidiPresentationState.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tervex {

class BufferLine;
class Terminal;

struct BidiShapedRow;

// What a row's layout is made from besides the row's cells: its cells' levels as its paragraph
// resolved them, the paragraph's base direction, the mirroring setting, the width and the forms.
struct BidiRowLayoutSource {
    std::vector<std::uint8_t> levels;
    BidiDirection base = BidiDirection::leftToRight;
    bool boxMirroring = false;
    std::int64_t cols = 0;
    std::shared_ptr<const BidiShapedRow> shaped;

    friend bool operator==(const BidiRowLayoutSource&, const BidiRowLayoutSource&) = default;
};

// One row's cells as its paragraph reads them, with what the paragraph needs of them. Made once
// per row object and generation and shared by every paragraph the row is part of, so that a
// paragraph that grows or changes in one row gathers only that row again.
struct BidiGatheredRow {
    std::vector<TerminalBidi::Cell> cells; // each with `row` 0: the paragraph knows where the row lies
    std::int64_t usedColumns = 0;
    std::u16string probe; // the typesetter's unit of each cell
    std::uint64_t contentHash = 0; // of the cells' columns, widths and texts
    bool mayNeedBidi = false;
    std::optional<BidiDirection> strongDirection; // what the row's first deciding scalar says
    // The joining types of the first and the last cell that are not transparent.
    std::optional<TerminalBidi::Joining> firstJoining;
    std::optional<TerminalBidi::Joining> lastJoining;
    bool mayTakeContextualForms = false;
    std::size_t heldBytes = 0; // with room for one layout `cols` wide

    static std::shared_ptr<const BidiGatheredRow> gather(const BufferLine& line, std::int64_t cols,
        const Terminal& terminal);
    static std::shared_ptr<const BidiGatheredRow> make(std::vector<TerminalBidi::Cell> cells,
        std::int64_t usedColumns, bool mayNeedBidi, std::int64_t cols);

    // What each row joins with in the paragraph the rows make, in order.
    static std::vector<TerminalBidi::JoiningContext> joiningContexts(
        const std::vector<std::shared_ptr<const BidiGatheredRow>>& rows);

    bool sameCells(const BidiGatheredRow& other) const;

    // The layout last made of the row, when it was made from the same source: the paragraphs a
    // row is part of lay it out alike as long as its levels stay as they were.
    std::shared_ptr<const BidiRowLayout> layoutMadeFrom(const BidiRowLayoutSource& source) const;
    void keepLayout(BidiRowLayoutSource source, std::shared_ptr<const BidiRowLayout> layout) const;

private:
    mutable std::mutex layoutLock_;
    mutable BidiRowLayoutSource layoutSource_;
    mutable std::shared_ptr<const BidiRowLayout> layout_;
};

// A row's Arabic forms, one per cell, as its place in its paragraph (the context) gives them.
struct BidiShapedRow {
    TerminalBidi::JoiningContext context;
    std::vector<std::optional<std::u32string>> forms;
    std::size_t heldBytes = 0;

    static std::shared_ptr<const BidiShapedRow> shape(const BidiGatheredRow& row, TerminalBidi::JoiningContext context);
};

} // namespace tervex
