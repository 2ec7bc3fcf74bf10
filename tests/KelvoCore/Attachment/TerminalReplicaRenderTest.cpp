/*
 * Checks the state that a replica renders: the held state with its primary rows replaced by the
 * whole loaded window, and the row at which the user's display starts. The tests load a window, in
 * some cases scroll with updateDisplayViewport(), apply a further state or page, and then read
 * renderState(). A scrolled display is tied to a line and not to an index, so its start can change
 * when rows in front of it go.
 */
#include <KelvoCore/Attachment/KelvoTerminalReplica.h>
#include <KelvoProtocol/KelvoTerminalStateV2ValidationError.h>

#include <gtest/gtest.h>

#include "KelvoCore/Attachment/TerminalReplicaTestSupport.h"

namespace kelvo::test {
namespace {

// The paged replica's window is lines 90 to 107 and the server's viewport starts at index 16.
TEST(TerminalReplicaRenderTest, RenderedStateIsTheHeldOneOverTheWholeWindow)
{
    const KelvoTerminalReplica replica = pagedReplica();
    const auto rendered = replica.renderState();
    ASSERT_TRUE(rendered);
    const v2::State& held = **replica.state();
    const v2::Screen& primary = rendered->state->primary();
    EXPECT_EQ(renderedLines(replica), lineRange(90, 107));
    EXPECT_EQ(primary.viewport_start(), 16u);
    EXPECT_EQ(primary.included_start().logical_line_id(), 90u);
    EXPECT_EQ(primary.included_end().logical_line_id(), 107u);
    EXPECT_EQ(rendered->displayViewportStart, 16);

    // Everything but the window and the tables is the held state's.
    v2::State expected = held;
    *expected.mutable_primary()->mutable_included_rows() = primary.included_rows();
    // Ten paged rows stand in front of the held ones, so the held start of 6 becomes 16.
    expected.mutable_primary()->set_viewport_start(16);
    *expected.mutable_primary()->mutable_included_start() = primary.included_start();
    *expected.mutable_primary()->mutable_included_end() = primary.included_end();
    EXPECT_TRUE(*rendered->state == expected);
}

TEST(TerminalReplicaRenderTest, TablesAreSortedByID)
{
    v2::State state = stateOf({.first = 100, .history = 6}, 6);
    // Removes the styles that stateOf() put in, so that the table holds just the three IDs added
    // out of order below.
    state.clear_styles();
    for (const std::uint32_t id : {9u, 1u, 4u}) {
        *state.add_styles() = style(id);
    }
    KelvoTerminalReplica replica;
    apply(replica, state);
    const auto rendered = replica.renderState();
    const auto& styles = rendered->state->styles();
    ASSERT_EQ(styles.size(), 3);
    EXPECT_EQ(styles[0].id(), 1u);
    EXPECT_EQ(styles[1].id(), 4u);
    EXPECT_EQ(styles[2].id(), 9u);
}

// The display start for a display scrolled to `row` (or following output), after `then`.
struct DisplayCase {
    const char* name;
    // Index into the loaded window, which runs from 0 to 17 in pagedReplica(), and not a line
    // number.
    std::int64_t row;
    bool follows;
    std::function<void(KelvoTerminalReplica&)> then;
    std::int64_t displayStart;
};

TEST(TerminalReplicaRenderTest, DisplayStartTable)
{
    const auto nothing = [](KelvoTerminalReplica&) {};
    const DisplayCase cases[] = {
        {"following output", 3, true, nothing, 16},
        {"scrolled to line 93", 3, false, nothing, 3},
        {"stays on its line as output arrives", 3, false,
            [](KelvoTerminalReplica& r) { apply(r, stateOf({.first = 102, .history = 6}, 7)); }, 3},
        {"falls back to the oldest row when its line is trimmed", 3, false,
            [](KelvoTerminalReplica& r) { apply(r, pageOf(6, 0, 0, 95)); }, 0},
        // Lines 90 to 105 remain, with two rows below the viewport: the bottom is index 14.
        {"anchor after every loaded row gives the bottom", 17, false,
            [](KelvoTerminalReplica& r) {
                apply(r, stateOf({.first = 100, .history = 2, .afterViewport = 2, .newest = 200}, 7));
            },
            14},
        {"row equal to the loaded count changes nothing", 18, false, nothing, 16},
        {"negative row changes nothing", -1, false, nothing, 16},
    };
    for (const DisplayCase& c : cases) {
        SCOPED_TRACE(c.name);
        KelvoTerminalReplica replica = pagedReplica();
        replica.updateDisplayViewport(c.row, c.follows);
        c.then(replica);
        EXPECT_EQ(replica.renderState()->displayViewportStart, c.displayStart);
    }
}

TEST(TerminalReplicaRenderTest, OutOfRangeRowKeepsTheFlag)
{
    KelvoTerminalReplica replica = pagedReplica();
    replica.updateDisplayViewport(0, false);
    // Index 18 is one past the last row, so the whole call is ignored, its follow flag included.
    // Had the flag been taken, the display would start at 16.
    replica.updateDisplayViewport(18, true);
    EXPECT_EQ(replica.renderState()->displayViewportStart, 0);
}

// A page whose available range ends inside the held state leaves its rows in the window, so
// the viewport renders whole.
TEST(TerminalReplicaRenderTest, TrimmedWindow)
{
    KelvoTerminalReplica fewer = pagedReplica();
    apply(fewer, pageOf(6, 0, 0, 106, 106));
    EXPECT_EQ(renderedLines(fewer), lineRange(100, 107));
    // The display still follows output; its start drops from 16 to 6 because the ten paged rows in
    // front are gone.
    EXPECT_EQ(fewer.renderState()->displayViewportStart, 6);

    KelvoTerminalReplica none = pagedReplica();
    apply(none, pageOf(6, 0, 0, 500, 600));
    EXPECT_EQ(renderedLines(none), lineRange(100, 107));
}

} // namespace
} // namespace kelvo::test
