#include <KelvoCore/Attachment/KelvoTerminalReplica.h>
#include <KelvoProtocol/KelvoTerminalStateV2ValidationError.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "KelvoCore/Attachment/TerminalReplicaTestSupport.h"

namespace kelvo::test {
namespace {

using StateResult = KelvoTerminalReplicaApplyResult;

std::vector<std::uint32_t> renderedStyleIDs(const KelvoTerminalReplica& replica)
{
    std::vector<std::uint32_t> ids;
    const auto rendered = replica.renderState();
    for (const v2::Style& s : rendered->state->styles()) {
        ids.push_back(s.id());
    }
    return ids;
}

std::vector<std::uint64_t> renderedHyperlinkIDs(const KelvoTerminalReplica& replica)
{
    std::vector<std::uint64_t> ids;
    const auto rendered = replica.renderState();
    for (const v2::Hyperlink& h : rendered->state->hyperlinks()) {
        ids.push_back(h.id());
    }
    return ids;
}

TEST(TerminalReplicaStateTest, EmptyReplicaRendersNothing)
{
    const KelvoTerminalReplica replica;
    EXPECT_FALSE(replica.state());
    EXPECT_FALSE(replica.renderState());
    EXPECT_FALSE(replica.historyRequest());
}

// More history is announced exactly when the included rows start after the oldest row the
// server still holds.
TEST(TerminalReplicaStateTest, FirstStateLoadsItsRowsAndFollowsOutput)
{
    for (const std::uint64_t oldest : {1u, 10u}) {
        SCOPED_TRACE(oldest);
        KelvoTerminalReplica replica;
        EXPECT_EQ(apply(replica, stateOf({.first = 10, .history = 3, .oldest = oldest}, 5)), StateResult::applied);
        EXPECT_EQ(renderedLines(replica), lineRange(10, 14));
        EXPECT_EQ(replica.renderState()->displayViewportStart, 3);
        const auto request = replica.historyRequest();
        EXPECT_EQ(request.has_value(), oldest != 10);
        if (request) {
            EXPECT_EQ(request->before.logical_line_id(), 10u);
            EXPECT_EQ(request->maximumRows, 256u);
        }
    }
}

struct OrderCase {
    const char* name;
    std::string epoch;
    std::uint64_t generation;
    StateResult result;
    std::vector<std::uint64_t> lines;
};

// The held state covers lines 10 to 13 at generation 5, with the user reading line 10; the
// next one lines 12 to 15.
TEST(TerminalReplicaStateTest, NextStateIsStaleMergedOrReset)
{
    const std::string otherEpoch = "ffffffffffffffff";
    const OrderCase cases[] = {
        {"same generation", epoch(), 5, StateResult::stale, lineRange(10, 13)},
        {"lower generation", epoch(), 4, StateResult::stale, lineRange(10, 13)},
        {"higher generation", epoch(), 6, StateResult::applied, lineRange(10, 15)},
        {"other epoch, lower generation", otherEpoch, 3, StateResult::applied, lineRange(12, 15)},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        KelvoTerminalReplica replica;
        apply(replica, stateOf({.first = 10, .history = 2}, 5));
        replica.updateDisplayViewport(0, false);
        v2::State next = stateOf({.first = 12, .history = 2}, c.generation);
        next.set_epoch(c.epoch);
        EXPECT_EQ(apply(replica, next), c.result);
        EXPECT_EQ(renderedLines(replica), c.lines);
        EXPECT_EQ((*replica.state())->generation(), c.result == StateResult::stale ? 5 : c.generation);
    }
}

// While the display follows output the window is the newest state's rows; what scrolled out
// is asked for again as history and comes back in front.
TEST(TerminalReplicaStateTest, RowsThatScrollOutAreDroppedWhileFollowingAndPagedBackIn)
{
    KelvoTerminalReplica replica;
    std::uint64_t first = 100'000;
    for (std::uint64_t generation = 2; generation < 7; ++generation, first += 2000) {
        apply(replica, stateOf({.first = first, .history = 1998}, generation));
    }
    EXPECT_EQ(renderedLines(replica), lineRange(108'000, 109'999));
    const auto request = replica.historyRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->before.logical_line_id(), 108'000u);
    EXPECT_EQ(apply(replica, pageOf(1, 107'744, 256)), KelvoTerminalHistoryPageApplyResult::applied);
    EXPECT_EQ(renderedLines(replica), lineRange(107'744, 109'999));
}

// While the user reads older rows, those that scroll out stay, up to 8192 rows; then the
// oldest go, and a display on them moves to the oldest row left.
TEST(TerminalReplicaStateTest, RowsThatScrollOutStayWhileTheUserReadsUpToTheWindowLimit)
{
    KelvoTerminalReplica replica;
    apply(replica, stateOf({.first = 10, .history = 98}, 2));
    replica.updateDisplayViewport(5, false);
    std::uint64_t first = 110;
    std::uint64_t generation = 3;
    for (; generation < 6; ++generation, first += 2000) {
        apply(replica, stateOf({.first = first, .history = 1998}, generation));
    }
    EXPECT_EQ(renderedLines(replica), lineRange(10, 6109));
    EXPECT_EQ(replica.renderState()->displayViewportStart, 5);

    for (; generation < 8; ++generation, first += 2000) {
        apply(replica, stateOf({.first = first, .history = 1998}, generation));
    }
    EXPECT_EQ(renderedLines(replica), lineRange(10'110 - 8192, 10'109));
    EXPECT_EQ(replica.renderState()->displayViewportStart, 0);
    EXPECT_FALSE(replica.historyRequest());

    // Back at the bottom, the next state leaves only its own rows.
    replica.updateDisplayViewport(8190, true);
    apply(replica, stateOf({.first = first, .history = 8}, generation));
    EXPECT_EQ(renderedLines(replica), lineRange(first, first + 9));
}

// Style 2 and hyperlink 2 are used by line 10 alone, which the user reads, style 3 by the
// alternate screen alone.
TEST(TerminalReplicaStateTest, MergeDropsTableEntriesNoRowRefersTo)
{
    v2::State first = stateOf({.first = 10, .history = 2}, 5);
    *first.add_styles() = style(2);
    *first.add_hyperlinks() = hyperlink(2);
    first.mutable_primary()->mutable_included_rows(0)->mutable_cells(0)->set_style_id(2);
    first.mutable_primary()->mutable_included_rows(0)->mutable_cells(0)->set_hyperlink_id(2);
    KelvoTerminalReplica replica;
    apply(replica, first);
    replica.updateDisplayViewport(0, false);

    v2::State keepsLine10 = stateOf({.first = 11, .history = 1}, 6);
    *keepsLine10.add_styles() = style(3);
    keepsLine10.mutable_alternate()->mutable_included_rows(0)->mutable_cells(0)->set_style_id(3);
    apply(replica, keepsLine10);
    EXPECT_EQ(renderedStyleIDs(replica), (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(renderedHyperlinkIDs(replica), (std::vector<std::uint64_t>{1, 2}));

    // Line 10 leaves the available range; nothing refers to style 3 or hyperlink 2 any more.
    apply(replica, stateOf({.first = 11, .history = 1, .oldest = 11}, 7));
    EXPECT_EQ(renderedLines(replica), lineRange(11, 13));
    EXPECT_EQ(renderedStyleIDs(replica), (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(renderedHyperlinkIDs(replica), (std::vector<std::uint64_t>{1}));
}

// Lines 10 to 17, viewport from index 6; the user scrolled to line 12 or follows output.
TEST(TerminalReplicaStateTest, ColumnChangeResetsTheWindowButKeepsTheUsersPosition)
{
    for (const bool scrolledAway : {true, false}) {
        SCOPED_TRACE(scrolledAway);
        KelvoTerminalReplica replica;
        apply(replica, stateOf({.first = 10, .history = 6}, 5));
        apply(replica, pageOf(3, 5, 5));
        replica.updateDisplayViewport(7, !scrolledAway);
        EXPECT_EQ(apply(replica, stateOf({.first = 10, .history = 6}, 6, 40)), StateResult::applied);
        EXPECT_EQ(renderedLines(replica), lineRange(10, 17));
        EXPECT_EQ(replica.renderState()->displayViewportStart, scrolledAway ? 2 : 6);
        // The reset forgot the page's request identifier too.
        EXPECT_EQ(apply(replica, pageOf(1, 5, 5)), KelvoTerminalHistoryPageApplyResult::reset);
    }
}

TEST(TerminalReplicaStateTest, InvalidStateChangesNothing)
{
    KelvoTerminalReplica replica;
    const KelvoSharedState held(stateOf({.first = 10, .history = 2}, 5));
    replica.apply(held);
    v2::State invalid = stateOf({.first = 12, .history = 2}, 6);
    invalid.mutable_primary()->set_viewport_start(3);
    try {
        apply(replica, invalid);
        FAIL() << "accepted an invalid state";
    } catch (const KelvoTerminalStateV2ValidationError& error) {
        EXPECT_STREQ(error.what(), "terminal viewport is not fully included");
    }
    EXPECT_TRUE(replica.state()->sharesStorageWith(held));
    EXPECT_EQ(renderedLines(replica), lineRange(10, 13));
}

// A copy of the replica, and every rendered state, is a snapshot: later changes to the
// replica leave it as it was.
TEST(TerminalReplicaStateTest, CopiesAndRenderedStatesAreSnapshots)
{
    KelvoTerminalReplica replica;
    const KelvoSharedState first(stateOf({.first = 10, .history = 2}, 5));
    replica.apply(first);
    const KelvoTerminalReplica snapshot = replica;
    const auto rendered = replica.renderState();

    apply(replica, stateOf({.first = 12, .history = 2}, 6));
    apply(replica, pageOf(1, 7, 5));
    EXPECT_EQ(renderedLines(replica), lineRange(7, 15));
    EXPECT_EQ(renderedLines(snapshot), lineRange(10, 13));
    EXPECT_TRUE(snapshot.state()->sharesStorageWith(first));
    EXPECT_EQ(rendered->state->primary().included_rows_size(), 4);
}

} // namespace
} // namespace kelvo::test
