#include "HostWorkspaceTestSupport.h"

#include "KelvoApp/Terminal/TestBridgeView.h"

#include <string>

namespace kelvo::test {
namespace {

// Shells of the test host served as semantic states.
class HostWorkspaceSemanticTest : public HostWorkspaceTest {
protected:
    HostWorkspaceSemanticTest()
    {
        host_->serveSemanticState(true);
        terminalViews_ = TestBridgeView::factory(views_);
    }

    std::shared_ptr<KelvoShellSession> openShell()
    {
        auto workspace = workspaceWithShell();
        return workspace->selectedSession();
    }

    static TestBridgeView& viewOf(KelvoShellSession& session)
    {
        return static_cast<TestBridgeView&>(*session.terminalBridge()->view());
    }

    std::size_t historyRequestsSent() const
    {
        std::size_t count = 0;
        for (const auto& command : host_->terminalCommands())
            count += command.command_case() == v1::TerminalCommand::kHistoryPage;
        return count;
    }

    std::vector<TestBridgeView*> views_;
};

TEST_F(HostWorkspaceSemanticTest, TheHostsScreenIsDrawnFromItsSemanticState)
{
    auto session = openShell();
    ASSERT_TRUE(session);
    TestBridgeView& viewer = viewOf(*session);
    EXPECT_GE(session->terminalBridge()->attachment()->semanticStateVersion(), 2u);
    session->terminalBridge()->send("echo kelvo-$((6*7))\n");
    EXPECT_TRUE(processEventsUntil([&] { return viewer.rowReading("kelvo-42").has_value(); }));
    EXPECT_EQ(session->status(), "running");
}

TEST_F(HostWorkspaceSemanticTest, TenThousandRowsOfHistoryArePagedInOnScrollWithinTheBoundedWindow)
{
    auto owner = openShell();
    ASSERT_TRUE(owner);
    TestBridgeView& writer = viewOf(*owner);
    owner->terminalBridge()->send("seq 1 10000; echo seq-done\n");
    ASSERT_TRUE(processEventsUntil([&] { return writer.rowReading("seq-done").has_value(); }));

    // A second client attaches to the terminal that already holds the history.
    auto second = workspaceWatchingTheTerminal();
    auto session = second->selectedSession();
    ASSERT_TRUE(session);
    const auto bridge = session->terminalBridge();
    TestBridgeView& viewer = viewOf(*session);
    ASSERT_TRUE(processEventsUntil([&] { return viewer.rowReading("seq-done").has_value(); }));
    const std::int64_t firstWindow = viewer.loadedRows();
    EXPECT_LT(firstWindow, 1000);

    // The user scrolls to the top of what is loaded again and again; each time a page comes in
    // front, until the window is full.
    for (int page = 0; page < 64 && bridge->replica().historyRequest(); ++page) {
        const int before = viewer.imports;
        viewer.pinnedRow = 0;
        bridge->scrolled();
        ASSERT_TRUE(processEventsUntil([&] { return viewer.imports > before; })) << page;
    }
    EXPECT_FALSE(bridge->replica().historyRequest());
    EXPECT_EQ(viewer.loadedRows(), 8192);
    const std::size_t requests = historyRequestsSent();
    EXPECT_GE(requests, static_cast<std::size_t>((8192 - firstWindow) / 256));

    // The window holds consecutive lines of the output, up to the command's last one.
    const std::optional<std::int64_t> last = viewer.rowReading("10000");
    ASSERT_TRUE(last);
    const std::int64_t oldest = 10000 - *last;
    EXPECT_GT(oldest, 1);
    for (std::int64_t row = 0; row <= *last; ++row)
        ASSERT_EQ(viewer.rowText(row), std::to_string(oldest + row)) << row;

    // Full: further scrolling asks for nothing more.
    bridge->scrolled();
    processEventsUntil([] { return false; }, 200);
    EXPECT_EQ(historyRequestsSent(), requests);
}

// Rows paged in and the rows of states name their styles with the same IDs.
TEST_F(HostWorkspaceSemanticTest, ColouredRowsPagedInKeepTheirColoursBesideTheStatesColours)
{
    auto session = openShell();
    ASSERT_TRUE(session);
    const auto bridge = session->terminalBridge();
    TestBridgeView& viewer = viewOf(*session);
    bridge->send("printf '\\033[31mred\\033[0m\\n'; seq 1 400; printf '\\033[32mgreen\\033[0m\\n'\n");
    ASSERT_TRUE(processEventsUntil([&] { return viewer.rowReading("green").has_value() && viewer.rowReading("400"); }));
    ASSERT_FALSE(viewer.rowReading("red"));

    for (int page = 0; page < 4 && !viewer.rowReading("red"); ++page) {
        const int before = viewer.imports;
        viewer.pinnedRow = 0;
        bridge->scrolled();
        ASSERT_TRUE(processEventsUntil([&] { return viewer.imports > before || session->status() != "running"; })) << page;
    }
    EXPECT_EQ(session->status(), "running");
    EXPECT_TRUE(viewer.rowReading("red"));
    EXPECT_TRUE(viewer.rowReading("green"));
}

} // namespace
} // namespace kelvo::test
