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

    // A new shell once its first prompt is drawn: what is typed before it is echoed above the
    // prompt, which then shares its row with the first line of output.
    std::shared_ptr<KelvoShellSession> openShell()
    {
        auto workspace = workspaceWithShell();
        auto session = workspace->selectedSession();
        if (session) {
            const TestBridgeView& viewer = viewOf(*session);
            EXPECT_TRUE(processEventsUntil([&] { return viewer.rowReading("$") || viewer.rowReading("#"); }));
        }
        return session;
    }

    static TestBridgeView& viewOf(KelvoShellSession& session)
    {
        return static_cast<TestBridgeView&>(*session.terminalBridge()->view());
    }

    // A red row, then more rows than a state carries above the screen: the red row comes only
    // with a page.
    static bool printRedRowBeyondTheState(KelvoShellSession& session)
    {
        session.terminalBridge()->send("printf '\\033[31mred\\033[0m\\n'; seq 1 400; echo printed\n");
        const TestBridgeView& viewer = viewOf(session);
        return processEventsUntil([&] { return viewer.rowReading("printed").has_value(); }) && !viewer.rowReading("red");
    }

    // The user scrolls to the top of the rows drawn, where older ones are asked for.
    static void scrollToTheTop(KelvoShellSession& session)
    {
        viewOf(session).pinnedRow = 0;
        session.terminalBridge()->scrolled();
    }

    std::size_t historyRequestsSent() const
    {
        std::size_t count = 0;
        for (const auto& command : host_->terminalCommands())
            count += command.command_case() == v1::TerminalCommand::kHistoryPage;
        return count;
    }

    std::vector<TestBridgeView*> views_;
    std::vector<std::function<void()>> historyWaits_;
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

// The user sits at the top of the loaded rows, where wheeling asks for nothing more: a request
// that gets no usable answer is asked again without another scroll, and a page sent twice
// comes in once.
TEST_F(HostWorkspaceSemanticTest, AHistoryRequestWithoutAUsableAnswerIsAskedAgainWithoutAScroll)
{
    using Fault = KelvoTestHost::HistoryFault;
    struct Case {
        Fault fault;
        std::size_t requests;
        std::string status; // the host's error event shows
    };
    // The test ends a history request's wait itself.
    historyAnswerWait_ = [this](std::chrono::milliseconds, std::function<void()> expired) {
        historyWaits_.push_back(std::move(expired));
    };
    const Case cases[] = {
        {Fault::unanswered, 2, "running"},
        {Fault::otherRange, 2, "running"},
        {Fault::error, 2, "error"},
        {Fault::twice, 1, "running"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        auto session = openShell();
        ASSERT_TRUE(session);
        const TestBridgeView& viewer = viewOf(*session);
        ASSERT_TRUE(printRedRowBeyondTheState(*session));

        host_->setNextHistoryFault(c.fault);
        const std::size_t asked = historyRequestsSent();
        scrollToTheTop(*session);
        if (c.fault == Fault::unanswered) {
            ASSERT_TRUE(processEventsUntil([&] { return historyRequestsSent() > asked; }));
            historyWaits_.back()();
        }
        EXPECT_TRUE(processEventsUntil([&] { return viewer.rowReading("red").has_value(); }));
        EXPECT_EQ(session->status(), c.status);
        EXPECT_EQ(historyRequestsSent(), asked + c.requests);
    }
}

// A reconnect gives the shell a new attachment, which the request the old one left unanswered
// does not hold back.
TEST_F(HostWorkspaceSemanticTest, AReconnectLeavesNoHistoryRequestWaiting)
{
    auto session = openShell();
    ASSERT_TRUE(session);
    const auto bridge = session->terminalBridge();
    const TestBridgeView& viewer = viewOf(*session);
    ASSERT_TRUE(printRedRowBeyondTheState(*session));
    host_->setNextHistoryFault(KelvoTestHost::HistoryFault::unanswered);
    const std::size_t asked = historyRequestsSent();
    scrollToTheTop(*session);
    ASSERT_TRUE(processEventsUntil([&] { return historyRequestsSent() > asked; }));
    const auto unanswered = bridge->attachment();
    const int drawn = viewer.imports;

    stopServer();
    startServer();
    ASSERT_TRUE(processEventsUntil([&] { return bridge->attachment() != unanswered && viewer.imports > drawn; }));
    ASSERT_FALSE(viewer.rowReading("red"));
    bridge->scrolled();
    EXPECT_TRUE(processEventsUntil([&] { return viewer.rowReading("red").has_value(); }));
    EXPECT_EQ(session->status(), "running");
}

} // namespace
} // namespace kelvo::test
