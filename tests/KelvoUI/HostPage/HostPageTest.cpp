/*
 * Drives the host page the way a user would, through its buttons, cards, tabs and menus, and
 * checks both what is shown and what the workspace behind it holds. The fixture stands in for the
 * page's owner: it keeps the selected tab outside the view and passes it in as a pair of get and
 * set callbacks, so remembered_ tells a test which tab the page chose. The helpers connectedPage
 * and createShellFromOverview bring a test to a live page with a running shell. Answers from the
 * host arrive through the event loop, so such steps are awaited with processEventsUntil, while
 * checks placed right after a click demand that the page has already reacted.
 */
#include "KelvoApp/Hosts/HostWorkspaceTestSupport.h"
#include "KelvoCore/SSH/SSHTestServer.h"

#include <KelvoUI/HostPage/KelvoHostConnectScreen.h>
#include <KelvoUI/HostPage/KelvoHostOverview.h>
#include <KelvoUI/HostPage/KelvoHostWorkspaceView.h>
#include <KelvoUI/HostPage/KelvoPageAlert.h>
#include <KelvoUI/Projects/KelvoRemoteDirectoryPicker.h>
#include <KelvoUI/Projects/KelvoRemoteFilesView.h>
#include <KelvoUI/Tabs/KelvoTerminalTab.h>
#include <KelvoUI/Tabs/KelvoTerminalTabBar.h>
#include <KelvoUI/Tabs/KelvoTerminalTabStrip.h>
#include <KelvoUI/Tabs/KelvoTerminalWorkspaceView.h>
#include <KelvoUI/Tabs/KelvoTopBarButton.h>
#include <KelvoUI/Terminal/KelvoNativeTerminalView.h>
#include <KelvoUI/Terminal/KelvoRemoteTerminalView.h>
#include <KelvoUI/Terminal/KelvoTerminalSurface.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <pwd.h>

namespace kelvo::test {

namespace {

// A host page over a workspace of the test host, with the remembered tab held here.
class HostPageTest : public HostWorkspaceTest {
protected:
    // The tests look inside the page for real terminal widgets, such as the surface and the native
    // view that takes typed keys, so the UI's own view factory is set before a test makes its
    // workspace.
    HostPageTest() { terminalViews_ = KelvoRemoteTerminalView::factory(); }

    // Replaces the page held by the fixture, so the returned reference is valid until the next
    // call or the end of the test. The workspace moves into the page; tests reach it afterwards
    // through workspace().
    KelvoHostWorkspaceView& page(std::shared_ptr<KelvoHostWorkspace> workspace)
    {
        page_ = std::make_unique<KelvoHostWorkspaceView>(std::move(workspace),
            KelvoHostTabBinding{[this] { return remembered_; }, [this](const KelvoHostWorkspaceTabID& tab) { remembered_ = tab; }});
        page_->resize(900, 600);
        // The page has to be shown because isVisible() on a child widget is true only when its
        // ancestors are visible too, and several tests check buttons and alerts that way.
        page_->show();
        return *page_;
    }

    // Connects through the connect button and waits for the tabs.
    KelvoHostWorkspaceView& connectedPage()
    {
        auto& shown = page(makeWorkspace());
        shown.connectScreen().connectButton()->click();
        // ASSERT_TRUE can only be used in a function returning void, so a timeout is recorded here
        // as a failure and the caller still gets the page.
        EXPECT_TRUE(processEventsUntil([&] { return shown.currentContent() == &shown.tabWorkspace(); }));
        return shown;
    }

    // Creates a shell from the overview's empty state and waits for its tab to be selected.
    void createShellFromOverview(KelvoHostWorkspaceView& shown)
    {
        // The empty state is looked up in the overview, so this helper needs a page that is
        // connected and lists no shell or project yet. A failed ASSERT leaves the helper only, not
        // the test that called it.
        auto* empty = shown.overview().findChild<QWidget*>(QStringLiteral("overviewEmptyState"));
        ASSERT_TRUE(empty);
        empty->findChild<QPushButton*>()->click();
        // The page writes remembered_ through the tab binding, so a terminal tab in it means that
        // the shell was created and also selected.
        ASSERT_TRUE(processEventsUntil([&] { return remembered_.terminalTab() != nullptr; }));
        // The predicate never holds, so this keeps handling events until its limit of 50 runs out.
        // It gives updates queued by the new selection time to land before the test looks at the
        // page.
        processEventsUntil([] { return false; }, 50);
    }

    // Separators come out as "—", so comparing the list checks the grouping and order of the
    // entries as well as their texts.
    static QStringList menuTexts(QMenu& menu)
    {
        QStringList texts;
        for (QAction* action : menu.actions())
            texts << (action->isSeparator() ? QStringLiteral("—") : action->text());
        return texts;
    }

    // Takes the first action whose text matches exactly and gives null when there is none. Callers
    // trigger the result directly, so the text has to be one the filled menu holds.
    static QAction* menuAction(QMenu& menu, const QString& text)
    {
        for (QAction* action : menu.actions())
            if (action->text() == text)
                return action;
        return nullptr;
    }

    // Declared before page_ because members are destroyed in reverse order: the page, whose
    // callbacks read and write this tab, goes first.
    KelvoHostWorkspaceTabID remembered_ = KelvoHostWorkspaceTabID::home();
    std::unique_ptr<KelvoHostWorkspaceView> page_;
};

} // namespace

// A failed status gives the same title and usable button as a disconnected one, so the user can
// try again; of the three cases only connecting disables the button.
TEST(HostConnectScreen, TitleAndButtonFollowTheStatus)
{
    struct Case {
        KelvoWorkspaceStatus status;
        QString title;
        bool enabled;
    };
    const std::vector<Case> cases{
        {KelvoWorkspaceStatus::disconnected(), "连接到 Host", true},
        {KelvoWorkspaceStatus::connecting(), "正在建立 QUIC 连接…", false},
        {KelvoWorkspaceStatus::failed("refused"), "连接到 Host", true},
    };
    int connects = 0;
    KelvoHostConnectScreen screen([&] { ++connects; });
    for (const auto& each : cases) {
        // One screen passes through all the cases, so each status must also undo the one before:
        // the failed case shows that the button disabled while connecting is enabled again.
        screen.setStatus(each.status);
        EXPECT_EQ(screen.titleLabel()->text(), each.title);
        EXPECT_EQ(screen.titleLabel()->textFormat(), Qt::PlainText);
        EXPECT_EQ(screen.connectButton()->isEnabled(), each.enabled);
    }
    // The loop left the screen in the failed state. The counter covers the whole test, so a value
    // of 1 after the single click also shows that no status change started a connection by itself.
    screen.setStatus(KelvoWorkspaceStatus::disconnected());
    screen.connectButton()->click();
    EXPECT_EQ(connects, 1);
}

// The two detaching actions leave the shell or project in place and are not destructive; ending a
// shell and deleting a project are. Names go into the message unchanged: an empty one leaves “”
// and " demo " keeps its blanks.
TEST(HostOverviewAction, TitlesMessagesAndButtons)
{
    struct Case {
        KelvoHostOverviewAction action;
        std::string title;
        std::string message;
        std::string button;
        bool destructive;
    };
    // The id appears in none of the expected texts, so a random one will do.
    const KelvoUUID project = KelvoUUID::random();
    const std::vector<Case> cases{
        {KelvoHostOverviewAction::detachTerminal("t1", "zsh"), "分离 Shell？", "将从当前客户端分离“zsh”，远端 Shell 会继续运行。", "分离",
            false},
        {KelvoHostOverviewAction::terminateTerminal("t1", "build"), "结束 Shell？", "将结束远端 Shell“build”，此操作无法撤销。",
            "结束 Shell", true},
        {KelvoHostOverviewAction::detachProject(project, ""), "分离 Files？", "将从标签栏分离“”，仍可从主页重新打开。", "分离", false},
        {KelvoHostOverviewAction::deleteProject(project, " demo "), "删除 Files？", "将关闭并移除 Files 项目“ demo ”。", "删除 Files",
            true},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(each.action.title(), each.title);
        EXPECT_EQ(each.action.message(), each.message);
        EXPECT_EQ(each.action.actionTitle(), each.button);
        EXPECT_EQ(each.action.destructive(), each.destructive);
    }
}

TEST_F(HostPageTest, ConnectingShowsTheTabsAndANewShellOpensItsTerminal)
{
    auto& shown = page(makeWorkspace());
    // The page switches between screens it owns, so the one in front is recognised by comparing
    // addresses. Before any click it must be the connect screen, with no alert for a connection
    // that was never tried.
    EXPECT_EQ(shown.currentContent(), &shown.connectScreen());
    EXPECT_EQ(shown.connectScreen().titleLabel()->text(), "连接到 Host");
    EXPECT_FALSE(shown.noticeAlert());
    EXPECT_EQ(shown.workspace()->status(), KelvoWorkspaceStatus::disconnected());

    shown.connectScreen().connectButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return shown.currentContent() == &shown.tabWorkspace(); }));
    // Home is not part of the unified tabs: the list is empty while home is the selected tab. It
    // has its own button in the bar instead.
    EXPECT_TRUE(shown.unifiedTabs().empty());
    EXPECT_EQ(shown.effectiveSelectedTab(), KelvoHostWorkspaceTabID::home());
    EXPECT_EQ(shown.tabWorkspace().content(), &shown.overview());
    EXPECT_TRUE(shown.tabWorkspace().tabBar()->homeButton()->isVisible());

    createShellFromOverview(shown);
    const auto tabs = shown.unifiedTabs();
    ASSERT_EQ(tabs.size(), 1u);
    EXPECT_EQ(tabs[0].icon, "terminal");
    EXPECT_EQ(tabs[0].status, "interactive");
    // The tab item carries its workspace tab as an id of another form. Turning it back with tabID
    // must give the tab the page stored on selection, or clicks in the bar would lead elsewhere.
    EXPECT_EQ(KelvoHostWorkspaceView::tabID(tabs[0].id), remembered_);
    EXPECT_EQ(shown.tabWorkspace().content()->objectName(), "terminalSurface");
}

TEST_F(HostPageTest, AFailedConnectionShowsItsErrorUntilAcknowledged)
{
    // Stopping the server before the click makes the connection attempt fail.
    stopServer();
    auto& shown = page(makeWorkspace());
    shown.connectScreen().connectButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return shown.noticeAlert() != nullptr; }));
    // The alert lies over the connect screen, which stays in front with its button enabled, so
    // another attempt can follow.
    EXPECT_EQ(shown.currentContent(), &shown.connectScreen());
    EXPECT_TRUE(shown.connectScreen().connectButton()->isEnabled());
    EXPECT_EQ(shown.noticeAlert()->title(), "连接错误");
    // If the workspace held no message, value_or turns that into a failed comparison instead of an
    // exception.
    EXPECT_EQ(shown.noticeAlert()->message().toStdString(), shown.workspace()->errorMessage().value_or("none"));
    shown.noticeAlert()->button("知道了")->click();
    // Acknowledging clears the error in the workspace at once, while the alert itself leaves
    // through the event loop, so only its removal is awaited.
    EXPECT_FALSE(shown.workspace()->errorMessage());
    EXPECT_TRUE(processEventsUntil([&] { return !shown.noticeAlert(); }));
}

TEST_F(HostPageTest, TheNoticeAlertPrefersTheReadOnlyWarningAndClosingClearsBoth)
{
    struct Case {
        std::optional<std::string> error;
        std::optional<std::string> warning;
        QString title;
        QString message;
    };
    // The third case sets both messages: the read-only warning is the one shown, and closing it
    // has to clear the hidden error too, or that would come up as the next alert.
    const std::vector<Case> cases{
        {"<b>lost</b>", std::nullopt, "连接错误", "<b>lost</b>"},
        {std::nullopt, "read only", "只读 Shell", "read only"},
        {"lost", "read only", "只读 Shell", "read only"},
    };
    // No connection is needed, since the messages are set straight on the workspace and the page
    // only has to react to them.
    auto& shown = page(makeWorkspace());
    for (const auto& each : cases) {
        shown.workspace()->setErrorMessage(each.error);
        shown.workspace()->setReadOnlyInputWarning(each.warning);
        ASSERT_TRUE(processEventsUntil([&] { return shown.noticeAlert() && shown.noticeAlert()->isVisible(); }));
        EXPECT_EQ(shown.noticeAlert()->title(), each.title);
        EXPECT_EQ(shown.noticeAlert()->message(), each.message);
        // The messages are data, not markup: with plain text, "<b>lost</b>" appears with its tags
        // instead of as a bold word.
        EXPECT_EQ(shown.noticeAlert()->findChildren<QLabel*>().at(1)->textFormat(), Qt::PlainText);
        // Closes the alert without pressing its button; this must clear the messages just as an
        // acknowledgement does.
        shown.noticeAlert()->reject();
        EXPECT_FALSE(shown.workspace()->errorMessage());
        EXPECT_FALSE(shown.workspace()->readOnlyInputWarning());
        // Waiting until the alert is gone keeps the next case from finding this one still visible
        // and reading its old title.
        ASSERT_TRUE(processEventsUntil([&] { return !shown.noticeAlert(); }));
    }
}

TEST_F(HostPageTest, ShellTabMenuRenamesOnSaveAndSendsNothingOnCancel)
{
    auto& shown = connectedPage();
    createShellFromOverview(shown);
    const auto tab = shown.unifiedTabs().at(0);
    QMenu menu;
    shown.fillTabMenu(menu, tab);
    EXPECT_EQ(menuTexts(menu), (QStringList{"编辑名称", "—", "只分离客户端", "—", "结束远端进程"}));

    menuAction(menu, "编辑名称")->trigger();
    ASSERT_TRUE(shown.renameDialog());
    EXPECT_EQ(shown.renameDialog()->title(), "编辑 Shell 名称");
    // The shell has no custom name yet, so the field is empty and its placeholder tells that the
    // program's title is used.
    EXPECT_EQ(shown.renameField()->text(), "");
    EXPECT_EQ(shown.renameField()->placeholderText(), "留空以使用程序标题");
    // The blanks around the name are cut before it is stored: "  build  " becomes "build" below.
    QTest::keyClicks(shown.renameField(), QStringLiteral("  build  "));
    shown.renameDialog()->button("保存")->click();
    EXPECT_FALSE(shown.renameTarget());
    // The dialog is done as soon as it is saved, but the new name shows in the workspace only
    // later, so it is polled. The empty check guards the index in case the tab list is empty
    // during a poll.
    ASSERT_TRUE(processEventsUntil([&] {
        const auto tabs = shown.workspace()->terminalTabs();
        return !tabs.empty() && tabs[0].customName == "build";
    }));
    processEventsUntil([] { return false; }, 50);
    EXPECT_EQ(shown.unifiedTabs().at(0).title, "build");

    // fillTabMenu is given a fresh menu and a fresh copy of the tab item, because the item taken
    // earlier still describes the tab before the rename.
    QMenu again;
    shown.fillTabMenu(again, shown.unifiedTabs().at(0));
    menuAction(again, "编辑名称")->trigger();
    EXPECT_EQ(shown.renameField()->text(), "build");
    // Alters the field so that a rename sent in spite of the cancel would change the name and be
    // seen.
    QTest::keyClicks(shown.renameField(), QStringLiteral("-never"));
    shown.renameDialog()->button("取消")->click();
    EXPECT_FALSE(shown.renameTarget());
    // Nothing signals that a request was not sent, so the test lets events run for a longer while
    // and then checks that the name is still "build".
    processEventsUntil([] { return false; }, 200);
    EXPECT_EQ(shown.workspace()->terminalTabs().at(0).customName, "build");
}

TEST_F(HostPageTest, OverviewTerminateAsksFirstAndClosingTheDialogCarriesNothingOut)
{
    auto& shown = connectedPage();
    createShellFromOverview(shown);
    shown.tabWorkspace().tabBar()->homeButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return shown.tabWorkspace().content() == &shown.overview(); }));
    // The card is looked up again on each use rather than kept as a pointer, since the overview
    // adds and removes cards as its content changes.
    const auto findCard = [&] { return shown.overview().findChild<QWidget*>(QStringLiteral("overviewCard")); };
    ASSERT_TRUE(processEventsUntil([&] { return findCard() != nullptr; }));
    // The title is taken from the page's own cardTitle, so the test does not depend on what the
    // shell calls itself; the dialog has to quote that same title.
    const std::string title = shown.cardTitle(shown.workspace()->remoteTerminals().at(0));

    findCard()->findChild<QToolButton*>(QStringLiteral("结束并删除"))->click();
    // The click only records the action and asks; the shell is not touched until the dialog
    // confirms it.
    ASSERT_TRUE(shown.pendingOverviewAction());
    ASSERT_TRUE(shown.confirmationDialog());
    EXPECT_EQ(shown.confirmationDialog()->title(), "结束 Shell？");
    EXPECT_EQ(shown.confirmationDialog()->message().toStdString(), "将结束远端 Shell“" + title + "”，此操作无法撤销。");
    const auto buttons = shown.confirmationDialog()->buttons();
    // The action's own button comes first and cancel second, and there are no others.
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0]->text(), "结束 Shell");
    EXPECT_EQ(buttons[1]->text(), "取消");
    // Closing the dialog without a choice has to drop the pending action. After the wait the host
    // must still list the shell, which shows that nothing was sent.
    shown.confirmationDialog()->reject();
    EXPECT_FALSE(shown.pendingOverviewAction());
    processEventsUntil([] { return false; }, 200);
    EXPECT_EQ(shown.workspace()->remoteTerminals().size(), 1u);

    // Asks again and confirms this time. The pending action is cleared at once, while the shell
    // leaves the list only after the host has ended it, hence the wait.
    findCard()->findChild<QToolButton*>(QStringLiteral("结束并删除"))->click();
    shown.confirmationDialog()->button("结束 Shell")->click();
    EXPECT_FALSE(shown.pendingOverviewAction());
    ASSERT_TRUE(processEventsUntil([&] { return shown.workspace()->remoteTerminals().empty(); }));
    EXPECT_TRUE(processEventsUntil([&] { return shown.overview().findChild<QWidget*>(QStringLiteral("overviewEmptyState")); }));
}

TEST_F(HostPageTest, ProjectsHaveTabsAndCardsThatDetachReopenAndDelete)
{
    auto& shown = connectedPage();
    // A project needs no choice in the folder sheet here: opening it on the workspace gives an id,
    // and the tab and card below must both stand for that id.
    const KelvoUUID id = shown.workspace()->openRemoteProject("/srv/demo", "demo");
    ASSERT_TRUE(processEventsUntil([&] { return shown.unifiedTabs().size() == 1; }));
    const auto tab = shown.unifiedTabs().at(0);
    EXPECT_EQ(KelvoHostWorkspaceView::tabID(tab.id), KelvoHostWorkspaceTabID::project(id));
    EXPECT_EQ(tab.title, "demo");
    EXPECT_EQ(tab.status, "project");
    EXPECT_EQ(tab.icon, "folder");
    QMenu menu;
    shown.fillTabMenu(menu, tab);
    // Unlike a shell's menu, a project's holds a single entry, with nothing to rename and no
    // remote process to end.
    EXPECT_EQ(menuTexts(menu), QStringList{"关闭项目"});

    const auto findCard = [&] { return shown.overview().findChild<QWidget*>(QStringLiteral("overviewCard")); };
    ASSERT_TRUE(processEventsUntil([&] { return findCard() != nullptr; }));
    EXPECT_EQ(findCard()->findChild<QLabel*>(QStringLiteral("cardFooter"))->text(), "0 个已打开文件");
    findCard()->findChild<QToolButton*>(QStringLiteral("分离连接"))->click();
    EXPECT_EQ(shown.confirmationDialog()->title(), "分离 Files？");
    EXPECT_EQ(shown.confirmationDialog()->message(), "将从标签栏分离“demo”，仍可从主页重新打开。");
    shown.confirmationDialog()->button("分离")->click();
    // Detaching a project takes effect within the click, so no events are handled before the
    // check. Only the tab goes: the workspace still has the project, which is why its card can
    // open it again.
    EXPECT_TRUE(shown.unifiedTabs().empty());
    EXPECT_EQ(shown.workspace()->remoteProjects().size(), 1u);

    ASSERT_TRUE(processEventsUntil([&] { return findCard() != nullptr; }));
    findCard()->findChild<QToolButton*>(QStringLiteral("进入"))->click();
    // Entering the detached project brings back its tab under the same id, and the page's
    // selection and the workspace's selected project have to agree on it.
    EXPECT_EQ(remembered_, KelvoHostWorkspaceTabID::project(id));
    EXPECT_EQ(shown.workspace()->selectedRemoteProjectID(), id);
    EXPECT_EQ(shown.unifiedTabs().size(), 1u);

    shown.tabWorkspace().tabBar()->homeButton()->click();
    // Both conditions are needed: the card can exist while the project's tab is still in front,
    // and the next click is meant for the overview.
    ASSERT_TRUE(processEventsUntil([&] { return findCard() != nullptr && shown.tabWorkspace().content() == &shown.overview(); }));
    findCard()->findChild<QToolButton*>(QStringLiteral("结束并删除"))->click();
    EXPECT_EQ(shown.confirmationDialog()->message(), "将关闭并移除 Files 项目“demo”。");
    shown.confirmationDialog()->button("删除 Files")->click();
    // Deleting removes the project itself along with its tab, in contrast to the detach above,
    // which left one project behind.
    EXPECT_TRUE(shown.workspace()->remoteProjects().empty());
    EXPECT_TRUE(shown.unifiedTabs().empty());
}

// The shell opened again is a new session under the same id; its terminal must replace the old one's.
TEST_F(HostPageTest, AShellDetachedAndOpenedAgainShowsTheNewSessionsTerminal)
{
    auto& shown = connectedPage();
    createShellFromOverview(shown);
    QMenu menu;
    shown.fillTabMenu(menu, shown.unifiedTabs().at(0));
    // Ends this client's session only; the shell runs on at the host, so the overview still has a
    // card for it.
    menuAction(menu, "只分离客户端")->trigger();
    ASSERT_TRUE(processEventsUntil([&] { return shown.unifiedTabs().empty(); }));
    shown.tabWorkspace().tabBar()->homeButton()->click();
    const auto findCard = [&] { return shown.overview().findChild<QWidget*>(QStringLiteral("overviewCard")); };
    ASSERT_TRUE(processEventsUntil([&] { return findCard() != nullptr; }));

    findCard()->findChild<QToolButton*>(QStringLiteral("进入"))->click();
    // The selected session is awaited along with the tab because the tab can be chosen before the
    // session exists, and the lines below dereference that session.
    ASSERT_TRUE(processEventsUntil([&] { return remembered_.terminalTab() != nullptr && shown.workspace()->selectedSession(); }));
    processEventsUntil([] { return false; }, 50);
    auto* surface = qobject_cast<KelvoTerminalSurface*>(shown.tabWorkspace().content());
    ASSERT_TRUE(surface);
    // The tab id is the same for both sessions, so it cannot tell them apart. Comparing bridges
    // does: a surface left over from before the detach would still hold the old session's bridge.
    EXPECT_EQ(surface->bridge().get(), shown.workspace()->selectedSession()->terminalBridge().get());
}

// The host restarts without the shells it ran. Once the page is connected again, the shell it no
// longer lists keeps its tab, ended, as a failed recovery does; a click on the tab shows its
// terminal with the reason, never the pane of a shell still opening, while the overview lists
// what the host lists; a new shell takes the bar's selection.
TEST_F(HostPageTest, AShellTheRestartedHostNoLongerListsShowsEndedAndTheNewOneOpens)
{
    auto& shown = connectedPage();
    createShellFromOverview(shown);
    // Holding the session here keeps it alive and lets the same object be watched through the
    // restart, whatever is selected later.
    auto gone = shown.workspace()->selectedSession();
    ASSERT_TRUE(gone);
    // Output is watched before the server stops, so that the message about the failed recovery is
    // not missed.
    auto output = watchOutput(*gone);
    shown.tabWorkspace().tabBar()->homeButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return shown.tabWorkspace().content() == &shown.overview(); }));

    stopServer();
    // The new host serves the same folder but knows none of the earlier shells. It must accept the
    // client's key before it starts, since the page reconnects on its own, without another click.
    host_ = std::make_unique<KelvoTestHost>(folder_ / "files");
    host_->runShells({"/bin/sh"});
    host_->allowKey(key_.publicKey);
    startServer();
    ASSERT_TRUE(processEventsUntil([&] {
        // Both have to hold together: the page is connected again while the old session has ended.
        // Either one alone also occurs partway through the recovery.
        return gone->status() == "disconnected" && shown.workspace()->status().statusCase() == KelvoWorkspaceStatus::Case::connected;
    })) << gone->status();
    EXPECT_TRUE(waitForText(output, "无法恢复 Terminal：terminal is no longer active on the server"));
    // The ended shell is gone from what the host lists, and so from the overview, though its tab
    // stays in the bar below.
    EXPECT_TRUE(shown.workspace()->remoteTerminals().empty());
    EXPECT_TRUE(processEventsUntil([&] { return !shown.overview().findChild<QWidget*>(QStringLiteral("overviewCard")); }));

    auto* strip = shown.tabWorkspace().findChild<KelvoTerminalTabStrip*>();
    ASSERT_TRUE(strip);
    ASSERT_TRUE(processEventsUntil([&] { return strip->tabs().size() == 1u && strip->tabs().at(0)->item().status == "disconnected"; }));
    // Emits the signal of the tab itself, which is what the strip answers to when a tab is
    // selected.
    emit strip->tabs().at(0)->selectRequested();
    ASSERT_TRUE(processEventsUntil([&] { return qobject_cast<KelvoTerminalSurface*>(shown.tabWorkspace().content()); }))
        << "the ended shell's tab shows " << shown.tabWorkspace().content()->objectName().toStdString();
    // The surface has to show the ended session's own bridge, as that is where the reason was
    // written.
    EXPECT_EQ(qobject_cast<KelvoTerminalSurface*>(shown.tabWorkspace().content())->bridge(), gone->terminalBridge());

    runOnMainThread(shown.workspace()->newShell());
    // The ended session is still counted, so the new shell makes two and is the last in the list.
    ASSERT_EQ(shown.workspace()->sessions().size(), 2u);
    ASSERT_TRUE(processEventsUntil([&] { return remembered_ == KelvoHostWorkspaceTabID::terminal(shown.workspace()->sessions().back()->id())
                                         || shown.workspace()->selectedSessionID() == shown.workspace()->sessions().back()->id(); }));
    auto fresh = shown.workspace()->selectedSession();
    ASSERT_TRUE(fresh);
    auto freshOutput = watchOutput(*fresh);
    // The shell works out the sum, so "back-42" can only be output of the running shell; the
    // echoed command line reads "back-$((6*7))" and does not match.
    fresh->terminalBridge()->send("echo back-$((6*7))\n");
    EXPECT_TRUE(waitForText(freshOutput, "back-42"));
}

// Typed keys on one's own shell opened again read-only warn, and one click on the eye takes
// the input over, after which typing reaches the shell.
TEST_F(HostPageTest, AReattachedShellWarnsOnTypingAndOneClickOnTheEyeTakesItsInputOver)
{
    auto& shown = connectedPage();
    createShellFromOverview(shown);
    QMenu menu;
    shown.fillTabMenu(menu, shown.unifiedTabs().at(0));
    menuAction(menu, "只分离客户端")->trigger();
    ASSERT_TRUE(processEventsUntil([&] { return shown.unifiedTabs().empty(); }));
    shown.tabWorkspace().tabBar()->homeButton()->click();
    const auto findCard = [&] { return shown.overview().findChild<QWidget*>(QStringLiteral("overviewCard")); };
    ASSERT_TRUE(processEventsUntil([&] { return findCard() != nullptr; }));
    findCard()->findChild<QToolButton*>(QStringLiteral("进入"))->click();
    ASSERT_TRUE(processEventsUntil([&] { return shown.workspace()->selectedSession() != nullptr; }));
    auto session = shown.workspace()->selectedSession();
    // A shell that goes on running at the host opens read-only after a detach, even for the client
    // that started it. The rest of the test rests on this.
    ASSERT_TRUE(session->readOnly());
    processEventsUntil([] { return false; }, 50);

    auto* view = shown.tabWorkspace().content()->findChild<KelvoNativeTerminalView*>();
    ASSERT_TRUE(view);
    // A single refused key is enough to raise the warning.
    QTest::keyClicks(view, "x");
    ASSERT_TRUE(processEventsUntil([&] { return shown.noticeAlert() && shown.noticeAlert()->isVisible(); }));
    EXPECT_EQ(shown.noticeAlert()->title(), "只读 Shell");
    shown.noticeAlert()->button("知道了")->click();
    ASSERT_TRUE(processEventsUntil([&] { return !shown.noticeAlert(); }));

    auto* strip = shown.tabWorkspace().findChild<KelvoTerminalTabStrip*>();
    ASSERT_TRUE(strip);
    ASSERT_EQ(strip->tabs().size(), 1u);
    // The claim button is the eye in the tab; it shows only while the input is not ours to use.
    auto* eye = strip->tabs().at(0)->claimButton();
    ASSERT_TRUE(eye->isVisible());
    QTest::mouseClick(eye, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return !shown.workspace()->selectedSession()->readOnly(); }));
    // Taking over must leave nothing to acknowledge: no alert, no error and no remaining warning.
    EXPECT_FALSE(shown.noticeAlert());
    EXPECT_FALSE(shown.workspace()->errorMessage());
    EXPECT_FALSE(shown.workspace()->readOnlyInputWarning());
    processEventsUntil([] { return false; }, 50);
    EXPECT_FALSE(eye->isVisible());

    auto output = watchOutput(*shown.workspace()->selectedSession());
    // The view is fetched again from the current content instead of reusing the pointer from
    // before the takeover.
    view = shown.tabWorkspace().content()->findChild<KelvoNativeTerminalView*>();
    ASSERT_TRUE(view);
    // The final carriage return submits the line. The shell turns the sum into 42, so the awaited
    // text cannot be the mere echo of the typed keys.
    QTest::keyClicks(view, "echo taken-$((6*7))\r");
    EXPECT_TRUE(waitForText(output, "taken-42"));
}

// The read-only notice neither blocks the page nor takes the keys: typed keys keep going to the
// terminal (each refused and warned about), and the first click on the eye takes the input over,
// after which the notice is gone and typing reaches the shell.
TEST_F(HostPageTest, WhileTheReadOnlyNoticeShowsTheKeysStayWithTheTerminalAndTheEyeTakesOverAtOnce)
{
    auto& shown = connectedPage();
    shown.activateWindow();
    // Qt reports a focus widget only for an active window, so the focus checks below would mean
    // nothing without this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&shown));
    createShellFromOverview(shown);
    QMenu menu;
    shown.fillTabMenu(menu, shown.unifiedTabs().at(0));
    menuAction(menu, "只分离客户端")->trigger();
    ASSERT_TRUE(processEventsUntil([&] { return shown.unifiedTabs().empty(); }));
    shown.tabWorkspace().tabBar()->homeButton()->click();
    const auto findCard = [&] { return shown.overview().findChild<QWidget*>(QStringLiteral("overviewCard")); };
    ASSERT_TRUE(processEventsUntil([&] { return findCard() != nullptr; }));
    findCard()->findChild<QToolButton*>(QStringLiteral("进入"))->click();
    ASSERT_TRUE(processEventsUntil([&] { return shown.workspace()->selectedSession() != nullptr; }));
    ASSERT_TRUE(shown.workspace()->selectedSession()->readOnly());
    processEventsUntil([] { return false; }, 50);

    auto* view = shown.tabWorkspace().content()->findChild<KelvoNativeTerminalView*>();
    ASSERT_TRUE(view);
    view->setFocus();
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == view; }));
    // An arrow key types no character, yet it is input for the shell and must be refused with the
    // same warning as a letter.
    QTest::keyClick(view, Qt::Key_Up);
    ASSERT_TRUE(processEventsUntil([&] { return shown.noticeAlert() && shown.noticeAlert()->isVisible(); }));
    EXPECT_EQ(shown.noticeAlert()->title(), "只读 Shell");
    // No active modal widget means that the page behind the notice still takes clicks, which the
    // eye needs further down.
    EXPECT_FALSE(QApplication::activeModalWidget()) << "the notice blocks the page";
    // Lets any late change of focus happen first, so that the two checks after it would notice the
    // notice taking the keys or the window's activation.
    processEventsUntil([] { return false; }, 50);
    EXPECT_EQ(QApplication::focusWidget(), view) << "the notice took the keys";
    EXPECT_EQ(QApplication::activeWindow(), shown.window());

    auto* strip = shown.tabWorkspace().findChild<KelvoTerminalTabStrip*>();
    ASSERT_TRUE(strip);
    ASSERT_EQ(strip->tabs().size(), 1u);
    // The notice is still open at this point and is not acknowledged first; the click has to reach
    // the eye past it.
    QTest::mouseClick(strip->tabs().at(0)->claimButton(), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return !shown.workspace()->selectedSession()->readOnly(); }));
    // Nobody presses the notice's button: it has to leave by itself once the input is ours and the
    // warning is cleared.
    ASSERT_TRUE(processEventsUntil([&] { return !shown.noticeAlert(); }));
    EXPECT_FALSE(shown.workspace()->readOnlyInputWarning());

    auto output = watchOutput(*shown.workspace()->selectedSession());
    view = shown.tabWorkspace().content()->findChild<KelvoNativeTerminalView*>();
    ASSERT_TRUE(view);
    QTest::keyClicks(view, "echo first-click-$((6*7))\r");
    EXPECT_TRUE(waitForText(output, "first-click-42"));
}

// The tab and the card follow what the shell's session publishes, such as the prompt titles
// the shell sets as it changes folders.
TEST_F(HostPageTest, TabAndCardFollowTheSessionsTitle)
{
    auto& shown = connectedPage();
    createShellFromOverview(shown);
    auto session = shown.workspace()->selectedSession();
    ASSERT_TRUE(session);
    auto* strip = shown.tabWorkspace().findChild<KelvoTerminalTabStrip*>();
    ASSERT_TRUE(strip);
    // Reads the strip's tab anew on each poll and gives a default item while there is none, so
    // waiting never indexes an empty list.
    const auto shownTab = [&]() -> KelvoTerminalTabItem {
        return strip->tabs().empty() ? KelvoTerminalTabItem{} : strip->tabs().at(0)->item();
    };

    // The doubled backslashes leave \033 and \007 for the shell's printf, which writes the escape
    // sequence that sets a terminal's title. Of "kelvo@box:/srv/logs" the tab shows just the
    // folder, "/srv/logs".
    session->terminalBridge()->send("printf '\\033]0;kelvo@box:/srv/logs\\007'\n");
    ASSERT_TRUE(processEventsUntil([&] { return shownTab().title == "/srv/logs"; })) << shownTab().title.toStdString();
    EXPECT_EQ(shownTab().status, "interactive");

    shown.tabWorkspace().tabBar()->homeButton()->click();
    // Gives an empty text while the card or label is missing, so it can be polled while the
    // overview is still being built.
    const auto cardText = [&](const char* name) {
        auto* card = shown.overview().findChild<QWidget*>(QStringLiteral("overviewCard"));
        auto* label = card ? card->findChild<QLabel*>(QString::fromLatin1(name)) : nullptr;
        return label ? label->text() : QString();
    };
    ASSERT_TRUE(processEventsUntil([&] { return cardText("cardTitle") == "/srv/logs"; }));
    // The card puts into words the status that the tab holds as "interactive": the shell waits for
    // input.
    EXPECT_EQ(cardText("cardState"), "等待输入");
    // While the overview is shown, the next prompt title renames both.
    session->terminalBridge()->send("cd /tmp; printf '\\033]0;kelvo@box:/tmp\\007'\n");
    ASSERT_TRUE(processEventsUntil([&] { return cardText("cardTitle") == "/tmp"; }));
    // Checked without another wait: once the card has the new title the tab must have it too,
    // although its terminal is not in front.
    EXPECT_EQ(shownTab().title, "/tmp");
}

// An SSH host whose server dies: the alert says the connection was lost and the dead shell's
// card and tab say it has ended instead of waiting for input.
TEST_F(HostPageTest, ADeadSSHServersShellIsShownEndedWithTheLostConnection)
{
    SSHTestServer sshd;
    sshd.authorize(key_.publicKey);
    sshd.start();
    // The profile has to be changed before connectedPage, which makes the workspace and connects.
    // The port is known only from the started server.
    profile_.connectionProtocol = KelvoHostProtocol::ssh;
    profile_.port = sshd.port();
    // Logs in under the account the tests run as, looked up by its effective user id.
    profile_.username = ::getpwuid(::geteuid())->pw_name;
    auto& shown = connectedPage();
    createShellFromOverview(shown);
    ASSERT_EQ(shown.unifiedTabs().size(), 1u);

    // Drops the live connections from the server's side, so the page learns of it without any
    // action of its own.
    sshd.killConnections();
    ASSERT_TRUE(processEventsUntil([&] { return shown.noticeAlert() && shown.noticeAlert()->isVisible(); }));
    EXPECT_EQ(shown.noticeAlert()->message(), "SSH 连接已被远端关闭");
    shown.noticeAlert()->button("知道了")->click();
    // The tab of the dead shell stays in the bar and changes its status; it no longer claims to be
    // interactive.
    EXPECT_EQ(shown.unifiedTabs().at(0).status, "disconnected");

    shown.tabWorkspace().tabBar()->homeButton()->click();
    const auto cardState = [&] {
        auto* card = shown.overview().findChild<QWidget*>(QStringLiteral("overviewCard"));
        auto* label = card ? card->findChild<QLabel*>(QStringLiteral("cardState")) : nullptr;
        return label ? label->text() : QString();
    };
    // An empty text means that there is no card yet, so this waits for the card first and leaves
    // its wording to the check below.
    ASSERT_TRUE(processEventsUntil([&] { return !cardState().isEmpty(); }));
    EXPECT_EQ(cardState(), "已断开");
}

TEST_F(HostPageTest, TheFolderSheetOpensAProjectWhoseFilesShowInItsTab)
{
    auto& shown = connectedPage();
    QPushButton* openFolder = nullptr;
    // The overview has several push buttons, so the one for opening a folder is picked by its
    // text.
    for (auto* button : shown.overview().findChildren<QPushButton*>())
        if (button->text() == "打开远程文件夹")
            openFolder = button;
    ASSERT_TRUE(openFolder);
    openFolder->click();
    ASSERT_TRUE(shown.folderSheet());
    auto* picker = shown.folderSheet()->findChild<KelvoRemoteDirectoryPicker*>();
    ASSERT_TRUE(picker);
    picker->cancelButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return !shown.folderSheet(); }));
    // Cancelling closes the sheet and leaves no project behind.
    EXPECT_TRUE(shown.workspace()->remoteProjects().empty());

    // The second entry of the create menu opens the same sheet as the button in the overview.
    shown.tabWorkspace().tabBar()->createButton()->menu()->actions().at(1)->trigger();
    ASSERT_TRUE(shown.folderSheet());
    picker = shown.folderSheet()->findChild<KelvoRemoteDirectoryPicker*>();
    // The folder is described by hand and entered through the picker's model, so the test need not
    // find /tmp in a listing first.
    KelvoRemoteFile folder;
    folder.path = "/tmp";
    folder.nameBytes = "tmp";
    folder.kind = KelvoRemoteFileKind::directory;
    picker->model()->enter(folder);
    picker->confirmButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return !shown.folderSheet(); }));
    ASSERT_EQ(shown.workspace()->remoteProjects().size(), 1u);
    // The id is kept to prove at the end that the same project came back and not a second one for
    // the same path.
    const KelvoUUID id = shown.workspace()->remoteProjects()[0].id;
    EXPECT_EQ(remembered_, KelvoHostWorkspaceTabID::project(id));
    // The files view is made only once the project's tab is in front, and it must belong to this
    // project and be the content shown.
    ASSERT_TRUE(processEventsUntil([&] { return shown.filesView() != nullptr; }));
    EXPECT_EQ(shown.filesView()->projectID(), id);
    EXPECT_EQ(shown.tabWorkspace().content(), shown.filesView());

    // Detached, then chosen again in the sheet: its tab comes back.
    shown.tabWorkspace().tabBar()->homeButton()->click();
    const auto findCard = [&] { return shown.overview().findChild<QWidget*>(QStringLiteral("overviewCard")); };
    ASSERT_TRUE(processEventsUntil([&] { return findCard() != nullptr; }));
    findCard()->findChild<QToolButton*>(QStringLiteral("分离连接"))->click();
    shown.confirmationDialog()->button("分离")->click();
    ASSERT_TRUE(shown.unifiedTabs().empty());
    shown.tabWorkspace().tabBar()->createButton()->menu()->actions().at(1)->trigger();
    ASSERT_TRUE(shown.folderSheet());
    picker = shown.folderSheet()->findChild<KelvoRemoteDirectoryPicker*>();
    // The same path is chosen once more while its project is still in the workspace, only
    // detached.
    picker->model()->enter(folder);
    picker->confirmButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return !shown.folderSheet(); }));
    // Still one project: choosing a known folder reuses it, and the tab that returns carries the
    // id from the first time.
    EXPECT_EQ(shown.workspace()->remoteProjects().size(), 1u);
    ASSERT_TRUE(processEventsUntil([&] { return shown.unifiedTabs().size() == 1; }));
    EXPECT_EQ(KelvoHostWorkspaceView::tabID(shown.unifiedTabs().at(0).id), KelvoHostWorkspaceTabID::project(id));
}

} // namespace kelvo::test
