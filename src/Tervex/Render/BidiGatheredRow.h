#pragma once

#include <Tervex/Render/TerminalBidi.h>
#include <Tervex/Screen/BidiPresentationState.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tervex {

class BufferLine;
class Terminal;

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
    std::size_t heldBytes = 0;

    static std::shared_ptr<const BidiGatheredRow> gather(const BufferLine& line, std::int64_t cols,
        const Terminal& terminal);
    static std::shared_ptr<const BidiGatheredRow> make(std::vector<TerminalBidi::Cell> cells,
        std::int64_t usedColumns, bool mayNeedBidi);

    // What each row joins with in the paragraph the rows make, in order.
    static std::vector<TerminalBidi::JoiningContext> joiningContexts(
        const std::vector<std::shared_ptr<const BidiGatheredRow>>& rows);

    bool sameCells(const BidiGatheredRow& other) const;
};

// A row's Arabic forms, one per cell, as its place in its paragraph (the context) gives them.
struct BidiShapedRow {
    TerminalBidi::JoiningContext context;
    std::vector<std::optional<std::u32string>> forms;
    std::size_t heldBytes = 0;

    static std::shared_ptr<const BidiShapedRow> shape(const BidiGatheredRow& row, TerminalBidi::JoiningContext context);
};

} // namespace tervex
