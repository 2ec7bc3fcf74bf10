/*
 * Drives a shell on the test host through a real terminal view: keys typed into the widget go
 * through the session's bridge to the shell, and its output is read back from the view's buffer.
 * Because output arrives asynchronously, the checks poll the buffer while events run. Commands
 * contain arithmetic or a substitution, so the echoed command line cannot be mistaken for the
 * result. The same path is tried with plain and semantic shells, across resizes, across a move
 * between surfaces, and with two workspaces sharing one shell.
 */
#include "KelvoApp/Hosts/HostWorkspaceTestSupport.h"

#include <KelvoUI/Terminal/KelvoNativeTerminalView.h>
#include <KelvoUI/Terminal/KelvoRemoteTerminalView.h>
#include <KelvoUI/Terminal/KelvoTerminalSurface.h>

#include <QTest>

namespace kelvo::test {

namespace {

// A remote shell's bridge bound to a real terminal view, against the test host.
class TerminalBridgeViewTest : public HostWorkspaceTest {
protected:
    // Set in the constructor, before a test body opens a workspace whose bridge needs the view.
    TerminalBridgeViewTest() { terminalViews_ = KelvoRemoteTerminalView::factory(); }

    static KelvoNativeTerminalView& viewOf(KelvoShellSession& session)
    {
        // The static cast holds because the factory above makes the bridge's views.
        return static_cast<KelvoRemoteTerminalView&>(*session.terminalBridge()->view()).terminalView();
    }

    static std::string screen(const KelvoNativeTerminalView& view)
    {
        // Starts at row 0, so scrollback counts too, and text that has scrolled off is still
        // found.
        tervex::Buffer& buffer = view.getTerminal().displayBuffer();
        std::string text;
        for (std::int64_t row = 0; row < buffer.lines().count(); ++row)
            text += buffer.translateBufferLineToString(row, true) + "\n";
        return text;
    }

    static bool waitForScreen(const KelvoNativeTerminalView& view, const std::string& text)
    {
        return processEventsUntil([&] { return screen(view).find(text) != std::string::npos; });
    }

    static void type(QWidget& view, const QString& line)
    {
        // Return is sent apart from the text, as it is what makes the shell run the line.
        QTest::keyClicks(&view, line);
        QTest::keyClick(&view, Qt::Key_Return);
    }
};

// The same, with the host serving its shells as semantic states.
class SemanticTerminalBridgeViewTest : public TerminalBridgeViewTest {
protected:
    // Switched on before workspaceWithShell() runs, so the shell is served this way from its first
    // attachment.
    SemanticTerminalBridgeViewTest() { host_->serveSemanticState(true); }
};

} // namespace

TEST_F(SemanticTerminalBridgeViewTest, ASemanticShellIsDrawnInTheViewAndFollowsItsResizes)
{
    auto workspace = workspaceWithShell();
    auto session = workspace->selectedSession();
    ASSERT_TRUE(session);
    // Shows that the semantic path is really in use; otherwise the test could pass on plain
    // output.
    ASSERT_GE(session->terminalBridge()->attachment()->semanticStateVersion(), 2u);
    KelvoTerminalSurface surface(session->terminalBridge());
    surface.resize(720, 360);
    surface.show();
    KelvoNativeTerminalView& view = viewOf(*session);
    type(view, QStringLiteral("echo typed-$((6*7))"));
    EXPECT_TRUE(waitForScreen(view, "typed-42")) << screen(view);

    // Each resize reaches the host's pty and its screen, and the states that follow are drawn.
    for (const QSize size : {QSize(560, 300), QSize(800, 420)}) {
        surface.resize(size);
        // Read right after the resize, so the grid must already follow the surface here.
        const std::int64_t rows = view.getTerminal().rows;
        const std::int64_t cols = view.getTerminal().cols;
        // stty size prints rows first, then columns.
        const std::string expected = "size " + std::to_string(rows) + " " + std::to_string(cols);
        type(view, QStringLiteral("echo size $(stty size)"));
        EXPECT_TRUE(waitForScreen(view, expected)) << screen(view);
        // The states drawn since then must not have put the view back to an older width.
        EXPECT_EQ(view.getTerminal().cols, cols);
    }
}

TEST_F(TerminalBridgeViewTest, TypedKeysReachTheShellAndItsOutputIsDrawnInTheView)
{
    auto workspace = workspaceWithShell();
    auto session = workspace->selectedSession();
    ASSERT_TRUE(session);
    KelvoTerminalSurface surface(session->terminalBridge());
    surface.resize(720, 360);
    surface.show();
    KelvoNativeTerminalView& view = viewOf(*session);
    ASSERT_EQ(view.parentWidget(), &surface);
    // The surface gives its whole area to the view, at first and after the resize below.
    EXPECT_EQ(view.geometry(), surface.rect());

    type(view, QStringLiteral("echo typed-$((6*7))"));
    EXPECT_TRUE(waitForScreen(view, "typed-42"));

    // The pty follows the view's grid.
    surface.resize(560, 300);
    EXPECT_EQ(view.geometry(), surface.rect());
    const auto& terminal = view.getTerminal();
    // The expected size comes from the view's grid, not fixed numbers, so the font in use does not
    // matter.
    const std::string expected = "size " + std::to_string(terminal.rows) + " " + std::to_string(terminal.cols);
    type(view, QStringLiteral("echo size $(stty size)"));
    EXPECT_TRUE(waitForScreen(view, expected)) << screen(view);
}

TEST_F(TerminalBridgeViewTest, TheViewMovesBetweenSurfacesAndKeepsItsContent)
{
    auto workspace = workspaceWithShell();
    auto session = workspace->selectedSession();
    ASSERT_TRUE(session);
    KelvoNativeTerminalView& view = viewOf(*session);
    {
        // The inner scope destroys this surface while the session and its view live on.
        KelvoTerminalSurface first(session->terminalBridge());
        first.resize(600, 300);
        first.show();
        type(view, QStringLiteral("echo kept-$((2*21))"));
        ASSERT_TRUE(waitForScreen(view, "kept-42"));
    }
    // The surface let go of the view instead of deleting it as a child widget.
    EXPECT_EQ(view.parentWidget(), nullptr);
    KelvoTerminalSurface second(session->terminalBridge());
    second.resize(600, 300);
    second.show();
    EXPECT_EQ(view.parentWidget(), &second);
    // No waiting here: the buffer moved with the view, so the text is there at once.
    EXPECT_NE(screen(view).find("kept-42"), std::string::npos);
}

TEST_F(TerminalBridgeViewTest, AReadOnlyViewWarnsOnTypingAndTypesAfterTakingOver)
{
    auto first = workspaceWithShell();
    auto owner = first->selectedSession();
    ASSERT_TRUE(owner);
    KelvoNativeTerminalView& ownerView = viewOf(*owner);

    auto second = workspaceWatchingTheTerminal();
    auto viewer = second->selectedSession();
    ASSERT_TRUE(viewer);
    KelvoNativeTerminalView& viewerView = viewOf(*viewer);
    EXPECT_FALSE(viewerView.acceptsUserInput());

    // No Return is sent; the keystrokes alone must raise the warning.
    QTest::keyClicks(&viewerView, QStringLiteral("echo refused"));
    EXPECT_TRUE(second->readOnlyInputWarning().has_value());

    runOnMainThread(second->claimInput(viewer));
    EXPECT_TRUE(viewerView.acceptsUserInput());
    // The claim is made in the second workspace, and the first one hears of it through the host,
    // hence the wait.
    EXPECT_TRUE(processEventsUntil([&] { return !ownerView.acceptsUserInput(); }));
    type(viewerView, QStringLiteral("echo taken-$((2+2))"));
    EXPECT_TRUE(waitForScreen(viewerView, "taken-4"));
    // Both views follow one shell, so the former owner sees the new owner's output.
    EXPECT_TRUE(waitForScreen(ownerView, "taken-4"));
    // Checked after taken-4 arrived, by which time refused keys that had leaked through would have
    // been echoed.
    EXPECT_EQ(screen(ownerView).find("refused"), std::string::npos);
}

} // namespace kelvo::test
