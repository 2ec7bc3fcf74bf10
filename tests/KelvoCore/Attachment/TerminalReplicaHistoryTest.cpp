#include <KelvoCore/Attachment/KelvoTerminalReplica.h>
#include <KelvoProtocol/KelvoTerminalStateV2ValidationError.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "KelvoCore/Attachment/TerminalReplicaTestSupport.h"

namespace kelvo::test {
namespace {

using Result = KelvoTerminalHistoryPageApplyResult;

// The outcome of applying a page as text: the result, or the refusal's message.
std::string outcome(KelvoTerminalReplica& replica, v2::HistoryPage page)
{
    try {
        switch (apply(replica, std::move(page))) {
        case Result::applied: return "applied";
        case Result::stale: return "stale";
        case Result::reset: return "reset";
        }
    } catch (const KelvoTerminalStateV2ValidationError& error) {
        // The message is copied into the returned string, so it outlives the exception.
        return error.what();
    }
    // Reached only if apply() returns a value that the switch does not name.
    return "?";
}

// The page is a function rather than a value, so that each row of the table can build and alter
// its own. The lines are the whole window expected afterwards, which for a refused or stale page
// is the window from before.
struct PageCase {
    const char* name;
    std::function<v2::HistoryPage()> page;
    std::string outcome;
    std::vector<std::uint64_t> lines;
};

TEST(TerminalReplicaHistoryTest, PageTable)
{
    const auto all = lineRange(90, 107);
    const auto stateOnly = lineRange(100, 107);
    const auto withPage = [](auto change) {
        return [change] {
            v2::HistoryPage page = pageOf(6, 80, 10);
            change(page);
            return page;
        };
    };
    const PageCase cases[] = {
        {"older page", [] { return pageOf(6, 80, 10); }, "applied", lineRange(80, 107)},
        {"same request identifier", [] { return pageOf(5, 80, 10); }, "stale", all},
        {"older request identifier", [] { return pageOf(4, 80, 10); }, "stale", all},
        {"reset required", [] {
             v2::HistoryPage page = pageOf(6, 0, 0);
             page.set_reset_required(true);
             return page;
         },
            "reset", stateOnly},
        {"other epoch", withPage([](v2::HistoryPage& p) { p.set_epoch("ffffffffffffffff"); }), "reset", stateOnly},
        {"other columns", withPage([](v2::HistoryPage& p) { p.set_cols(40); p.mutable_included_rows(0)->clear_cells(); }), "reset", stateOnly},
        {"no rows", [] { return pageOf(6, 0, 0); }, "applied", all},
        {"no rows, narrower range", [] { return pageOf(6, 0, 0, 95, 107); }, "applied", lineRange(95, 107)},
        {"ends on the first loaded row", [] { return pageOf(6, 81, 10); }, "history page does not precede the loaded range", all},
        {"ends after it", [] { return pageOf(6, 95, 10); }, "history page does not precede the loaded range", all},
        {"restates a style alike", withPage([](v2::HistoryPage&) {}), "applied", lineRange(80, 107)},
        {"changes a style", withPage([](v2::HistoryPage& p) { p.mutable_styles(0)->set_italic(true); }), "history style ID changed within epoch", all},
        {"changes a hyperlink", withPage([](v2::HistoryPage& p) {
             *p.add_hyperlinks() = hyperlink(1, "https://example.org/");
             p.mutable_included_rows(0)->mutable_cells(0)->set_hyperlink_id(1);
         }),
            "history hyperlink ID changed within epoch", all},
        {"invalid page", withPage([](v2::HistoryPage& p) { p.set_request_id(0); }), "history page request ID is zero", all},
    };
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new replica for each case keeps the recorded request ID at 5; with a shared one, the
        // second page with ID 6 would be stale.
        KelvoTerminalReplica replica = pagedReplica();
        EXPECT_EQ(outcome(replica, c.page()), c.outcome);
        EXPECT_EQ(renderedLines(replica), c.lines);
    }
}

// The rendered window holds the held state's rows, its viewport and cursor row among them.
void expectLiveScreenWhole(const KelvoTerminalReplica& replica)
{
    const v2::State& held = **replica.state();
    const auto rendered = replica.renderState();
    ASSERT_TRUE(rendered);
    const v2::Screen& primary = rendered->state->primary();
    const auto& heldRows = held.primary().included_rows();
    // Keeps the offset below from being negative. A failed ASSERT leaves only this helper, and the
    // calling test goes on.
    ASSERT_GE(primary.included_rows_size(), heldRows.size());
    const int offset = primary.included_rows_size() - heldRows.size();
    for (int i = 0; i < heldRows.size(); ++i) {
        EXPECT_TRUE(primary.included_rows(offset + i) == heldRows[i]) << "row " << i;
    }
    EXPECT_EQ(primary.viewport_start(), static_cast<std::uint32_t>(offset) + held.primary().viewport_start());
    EXPECT_LE(primary.viewport_start() + held.rows(), static_cast<std::uint32_t>(primary.included_rows_size()));
}

// A page's available range trims rows older than the held state, never the live screen.
TEST(TerminalReplicaHistoryTest, PageRangeKeepsTheHeldStateRows)
{
    struct RangeCase {
        std::uint64_t oldest;
        std::uint64_t newest;
        std::vector<std::uint64_t> lines;
    };
    for (const RangeCase& c : {RangeCase{90, 106, lineRange(90, 107)}, RangeCase{106, 106, lineRange(100, 107)},
             RangeCase{90, 105, lineRange(90, 107)}, RangeCase{500, 600, lineRange(100, 107)}}) {
        SCOPED_TRACE(testing::Message() << c.oldest << ".." << c.newest);
        KelvoTerminalReplica replica = pagedReplica();
        EXPECT_EQ(outcome(replica, pageOf(6, 0, 0, c.oldest, c.newest)), "applied");
        EXPECT_EQ(renderedLines(replica), c.lines);
        expectLiveScreenWhole(replica);
    }
}

// Rows newer than the live screen are never taken as history, even when the page's range
// leaves no older row loaded.
TEST(TerminalReplicaHistoryTest, PageAfterTheLiveScreenIsRefused)
{
    KelvoTerminalReplica replica = pagedReplica();
    EXPECT_EQ(outcome(replica, pageOf(6, 500, 10, 500, 600)), "history page does not precede the loaded range");
    // This page starts on the first loaded row, 100, and its ID 7 is above the one before, so it
    // is refused for its position and not as stale.
    EXPECT_EQ(outcome(replica, pageOf(7, 100, 8, 1, 600)), "history page does not precede the loaded range");
    EXPECT_EQ(renderedLines(replica), lineRange(100, 107));
    expectLiveScreenWhole(replica);
}

// Available history only shrinks within an epoch, so the held state's oldest line holds: page
// rows before it are not loaded, and no more history is asked for.
TEST(TerminalReplicaHistoryTest, PageWithAnOlderOldestLineStopsAtTheStates)
{
    KelvoTerminalReplica replica;
    apply(replica, stateOf({.first = 100, .history = 6, .oldest = 85}, 6));
    EXPECT_EQ(outcome(replica, pageOf(5, 80, 20, 1)), "applied");
    EXPECT_EQ(renderedLines(replica), lineRange(85, 107));
    EXPECT_FALSE(replica.historyRequest());
    // The render state owns what it shows: it is held while its screen is read.
    const auto rendered = replica.renderState();
    ASSERT_TRUE(rendered);
    const v2::Screen& primary = rendered->state->primary();
    EXPECT_EQ(primary.oldest_available().logical_line_id(), 85u);
    EXPECT_EQ(primary.included_start().logical_line_id(), 85u);

    // A page starting at the state's oldest line has nothing before it either.
    KelvoTerminalReplica exact;
    apply(exact, stateOf({.first = 100, .history = 6, .oldest = 90}, 6));
    EXPECT_EQ(outcome(exact, pageOf(5, 90, 10, 1)), "applied");
    EXPECT_EQ(renderedLines(exact), lineRange(90, 107));
    EXPECT_FALSE(exact.historyRequest());

    // All page rows before it: the window stays as it was.
    KelvoTerminalReplica none;
    apply(none, stateOf({.first = 100, .history = 6, .oldest = 95}, 6));
    EXPECT_EQ(outcome(none, pageOf(5, 80, 10, 1)), "applied");
    EXPECT_EQ(renderedLines(none), lineRange(100, 107));
    expectLiveScreenWhole(none);
}

TEST(TerminalReplicaHistoryTest, PageWithoutStateIsStale)
{
    KelvoTerminalReplica replica;
    EXPECT_EQ(outcome(replica, pageOf(1, 5, 5)), "stale");
    EXPECT_FALSE(replica.renderState());
}

// After a reset the recorded request identifier is 0 again, so any later page is new.
TEST(TerminalReplicaHistoryTest, ResetForgetsTheRequestIdentifierAndTheDisplayPosition)
{
    KelvoTerminalReplica replica = pagedReplica();
    replica.updateDisplayViewport(3, false);
    v2::HistoryPage reset = pageOf(9, 0, 0);
    reset.set_reset_required(true);
    // ID 9 is above the recorded 5; a lower one would make the page stale before its reset flag
    // had an effect.
    EXPECT_EQ(outcome(replica, reset), "reset");
    EXPECT_EQ(replica.renderState()->displayViewportStart, 6);
    EXPECT_EQ(outcome(replica, pageOf(1, 90, 10)), "applied");
    EXPECT_EQ(renderedLines(replica), lineRange(90, 107));
}

TEST(TerminalReplicaHistoryTest, EmptyPageEndsTheRequests)
{
    KelvoTerminalReplica replica = pagedReplica();
    ASSERT_TRUE(replica.historyRequest());
    EXPECT_EQ(outcome(replica, pageOf(6, 0, 0)), "applied");
    EXPECT_FALSE(replica.historyRequest());
}

// The window grows through states while the user reads its oldest row, up to the limit.
KelvoTerminalReplica replicaWithRows(int total)
{
    KelvoTerminalReplica replica;
    std::uint64_t first = 100'000;
    std::uint64_t generation = 2;
    for (int loaded = 0; loaded < total; ++generation) {
        // stateOf() adds two viewport rows to the history, hence block - 2 below. A last block of
        // one row would make the history negative, so a total such as 2001 cannot be used.
        const int block = std::min(2000, total - loaded);
        apply(replica, stateOf({.first = first, .history = block - 2}, generation));
        // Must follow each state: a display that follows output would let the next state drop the
        // rows loaded so far.
        replica.updateDisplayViewport(0, false);
        first += static_cast<std::uint64_t>(block);
        loaded += block;
    }
    EXPECT_EQ(replica.renderState()->state->primary().included_rows_size(), std::min(total, 8192));
    return replica;
}

TEST(TerminalReplicaHistoryTest, PagingFillsTheWindowUpTo8192Rows)
{
    KelvoTerminalReplica full = replicaWithRows(8000);
    // 8000 + 193 is one row over the limit, and the page is refused whole instead of being cut to
    // fit.
    EXPECT_EQ(outcome(full, pageOf(1, 100'000 - 193, 193)), "loaded history window is full");
    // The page was taken as new even though it did not fit.
    EXPECT_EQ(outcome(full, pageOf(1, 100'000 - 192, 192)), "stale");
    EXPECT_EQ(outcome(full, pageOf(2, 100'000 - 192, 192)), "applied");
    EXPECT_EQ(full.renderState()->state->primary().included_rows_size(), 8192);
    // Lines before the window are still available, but there is no room left for them.
    EXPECT_FALSE(full.historyRequest());
}

TEST(TerminalReplicaHistoryTest, RequestAsksForWhatTheWindowHasRoomFor)
{
    struct Case {
        int rows;
        std::optional<std::uint32_t> maximumRows;
    };
    // A request asks for at most 256 rows, or for the room left if that is less: 8192 - 7936 is
    // exactly 256, 8192 - 8100 is 92. With 9000 rows the window has been cut to 8192, so nothing
    // is asked for.
    for (const Case c : {Case{4, 256}, Case{7936, 256}, Case{8100, 92}, Case{8191, 1}, Case{8192, std::nullopt},
             Case{9000, std::nullopt}}) {
        SCOPED_TRACE(c.rows);
        const KelvoTerminalReplica replica = replicaWithRows(c.rows);
        const auto request = replica.historyRequest();
        ASSERT_EQ(request.has_value(), c.maximumRows.has_value());
        if (request) {
            EXPECT_EQ(request->maximumRows, *c.maximumRows);
            EXPECT_EQ(request->before.logical_line_id(), 100'000u);
        }
    }
}

} // namespace
} // namespace kelvo::test
