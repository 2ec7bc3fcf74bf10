#pragma once

// States and pages of one row per logical line, placed where a replica test needs them.

#include <KelvoCore/Attachment/KelvoTerminalReplica.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "KelvoProtocol/TerminalStateV2Builder.h"

namespace kelvo::test {

// Rows starting at (firstLine + i, 0), each ending with a hard break.
inline void addLines(google::protobuf::RepeatedPtrField<v2::Row>& rows, std::uint64_t firstLine, int count,
    std::uint64_t version, std::uint32_t styleID = 1, std::uint64_t hyperlinkID = 0)
{
    for (int i = 0; i < count; ++i) {
        v2::Row& row = *rows.Add();
        *row.mutable_start() = anchor(firstLine + static_cast<std::uint64_t>(i));
        row.set_row_version(version);
        *row.add_cells() = cell(0, "x", 1, styleID, hyperlinkID);
    }
}

struct Lines {
    std::uint64_t first = 10;
    int history = 0; // rows above the viewport
    int afterViewport = 0; // rows below it
    std::uint64_t oldest = 1;
    std::uint64_t newest = 0; // 0: the last included row
};

// A two-row screen whose primary rows are `lines`; generation at least 2.
inline v2::State stateOf(Lines lines, std::uint64_t generation, std::uint32_t cols = 80)
{
    v2::State state = validState({.rows = 2, .cols = cols});
    state.set_generation(generation);
    v2::Screen& primary = *state.mutable_primary();
    primary.clear_included_rows();
    addLines(*primary.mutable_included_rows(), lines.first, lines.history + 2 + lines.afterViewport, generation);
    primary.set_viewport_start(static_cast<std::uint32_t>(lines.history));
    const auto& rows = primary.included_rows();
    *primary.mutable_included_start() = rows[0].start();
    *primary.mutable_included_end() = rows[rows.size() - 1].start();
    *primary.mutable_oldest_available() = anchor(lines.oldest);
    *primary.mutable_newest_available() = lines.newest ? anchor(lines.newest) : primary.included_end();
    *primary.mutable_cursor() = cursor(primary, 3, 1, generation);
    *primary.mutable_saved_cursor() = cursor(primary, 0, 0, generation);
    v2::Screen& alternate = *state.mutable_alternate();
    alternate.Clear();
    fillScreen(alternate, 0, 500, 2, cols, generation);
    return state;
}

// A page of `count` lines from `firstLine` on, available history from `oldest` on.
inline v2::HistoryPage pageOf(std::uint64_t requestID, std::uint64_t firstLine, int count, std::uint64_t oldest = 1,
    std::uint64_t newest = 1'000'000)
{
    v2::HistoryPage page;
    page.set_request_id(requestID);
    page.set_epoch(epoch());
    page.set_generation(5);
    page.set_cols(80);
    *page.mutable_oldest_available() = anchor(oldest);
    *page.mutable_newest_available() = anchor(newest);
    if (count == 0) {
        return page;
    }
    addLines(*page.mutable_included_rows(), firstLine, count, 1);
    *page.mutable_included_start() = anchor(firstLine);
    *page.mutable_included_end() = anchor(firstLine + static_cast<std::uint64_t>(count) - 1);
    *page.add_styles() = style(1);
    page.set_more_before(oldest < firstLine);
    return page;
}

inline KelvoTerminalReplicaApplyResult apply(KelvoTerminalReplica& replica, v2::State state)
{
    return replica.apply(KelvoSharedState(std::move(state)));
}

inline KelvoTerminalHistoryPageApplyResult apply(KelvoTerminalReplica& replica, v2::HistoryPage page)
{
    return replica.apply(KelvoSharedHistoryPage(std::move(page)));
}

// Lines 100 to 107 with the viewport from 106, and below them page lines 90 to 99.
inline KelvoTerminalReplica pagedReplica()
{
    KelvoTerminalReplica replica;
    apply(replica, stateOf({.first = 100, .history = 6}, 6));
    EXPECT_EQ(apply(replica, pageOf(5, 90, 10)), KelvoTerminalHistoryPageApplyResult::applied);
    return replica;
}

// The logical lines of the rendered window, oldest first.
inline std::vector<std::uint64_t> renderedLines(const KelvoTerminalReplica& replica)
{
    std::vector<std::uint64_t> lines;
    if (const auto rendered = replica.renderState()) {
        for (const v2::Row& row : rendered->state->primary().included_rows()) {
            lines.push_back(row.start().logical_line_id());
        }
    }
    return lines;
}

inline std::vector<std::uint64_t> lineRange(std::uint64_t first, std::uint64_t last)
{
    std::vector<std::uint64_t> lines;
    for (std::uint64_t line = first; line <= last; ++line) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace kelvo::test
