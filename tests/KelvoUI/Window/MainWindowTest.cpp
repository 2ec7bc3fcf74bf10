#include "KelvoApp/Model/AppModelTestSupport.h"

#include <KelvoUI/LocalShell/KelvoLocalShellSession.h>
#include <KelvoUI/LocalShell/KelvoLocalShellWorkspace.h>
#include <KelvoUI/LocalShell/KelvoLocalShellWorkspaceView.h>
#include <KelvoUI/Settings/KelvoSettingsView.h>
#include <KelvoUI/Sidebar/KelvoSidebar.h>
#include <KelvoUI/Sidebar/KelvoSidebarRow.h>
#include <KelvoUI/Window/KelvoConnectionsOverview.h>
#include <KelvoUI/Window/KelvoHostPages.h>
#include <KelvoUI/Window/KelvoMainWindow.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace kelvo::test {

namespace {

class MainWindowTest : public AppModelTest {
protected:
    void SetUp() override
    {
        AppModelTest::SetUp();
        ::setenv("SHELL", "/bin/sh", 1);
    }

    void TearDown() override
    {
        window.reset();
        // The cancelled host sync, and a pass a change scheduled 250 ms on, end before the
        // test's main queue goes away.
        QElapsedTimer drain;
        drain.start();
        while (drain.elapsed() < 400)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        AppModelTest::TearDown();
    }

    KelvoMainWindow& open()
    {
        window = std::make_unique<KelvoMainWindow>(
            std::make_unique<KelvoAppModel>(keychain, defaults, store, kelvoHostWorkspaceFactory()));
        window->show();
        return *window;
    }

    std::vector<bool> marks() const
    {
        std::vector<bool> result
            = {window->sidebar().localShellRow().selected(), window->sidebar().serialRow().selected()};
        for (auto* row : window->sidebar().hostRows())
            result.push_back(row->selected());
        return result;
    }

    std::unique_ptr<KelvoMainWindow> window;
};

QAbstractButton* buttonNamed(QMessageBox& box, const QString& text)
{
    for (auto* button : box.buttons()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

} // namespace

TEST_F(MainWindowTest, WithoutSavedHostsOpensOnTheLocalShellWithOneSession)
{
    auto& shown = open();
    EXPECT_EQ(shown.minimumSize(), QSize(980, 620));
    EXPECT_EQ(shown.size(), QSize(1220, 780));
    EXPECT_EQ(shown.sidebarSelection(), KelvoSidebarSelection::localShell());
    EXPECT_EQ(shown.detailPage(), &shown.localShellPage());
    ASSERT_EQ(shown.localShellWorkspace().sessions().size(), 1u);
    EXPECT_EQ(shown.localShellWorkspace().sessions()[0]->title(), "Local 1");
    EXPECT_EQ(shown.localShellWorkspace().sessions()[0]->status(), "running");
    EXPECT_EQ(marks(), (std::vector<bool>{true, false}));

    shown.select(KelvoSidebarSelection::serial());
    shown.select(KelvoSidebarSelection::localShell());
    EXPECT_EQ(shown.localShellWorkspace().sessions().size(), 1u);
}

TEST_F(MainWindowTest, WithSavedHostsOpensOnTheFirstHostWithoutAShell)
{
    const auto lab = host("Lab");
    const auto zoo = host("Zoo");
    storeHosts({lab, zoo});
    auto& shown = open();
    EXPECT_EQ(shown.sidebarSelection(), KelvoSidebarSelection::host(lab.id));
    EXPECT_EQ(marks(), (std::vector<bool>{false, false, true, false}));
    ASSERT_EQ(shown.detailPage()->objectName(), "hostPage");
    EXPECT_EQ(static_cast<KelvoHostWorkspaceView*>(shown.detailPage())->currentContent()->objectName(),
        "hostConnectScreen");
    EXPECT_TRUE(shown.localShellWorkspace().sessions().empty());

    shown.select(KelvoSidebarSelection::localShell());
    EXPECT_FALSE(shown.model().selectedHostID().has_value());
    EXPECT_EQ(marks(), (std::vector<bool>{true, false, false, false}));
    shown.select(std::nullopt);
    EXPECT_EQ(shown.detailPage(), &shown.overview());
    EXPECT_EQ(shown.overview().cards().size(), 2u);
}

TEST_F(MainWindowTest, ListDeleteFollowsTheModelsSelection)
{
    const auto lab = host("Lab");
    const auto zoo = host("Zoo");
    storeHosts({lab, zoo});
    auto& shown = open();
    shown.hostNavigationState().select(KelvoHostWorkspaceTabID::terminal("t"), lab.id);
    shown.sidebar().hostRows()[0]->setFocus();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(shown.sidebar().hostRows()[0], &press);
    ASSERT_EQ(shown.model().hosts().size(), 1u);
    EXPECT_EQ(shown.sidebarSelection(), KelvoSidebarSelection::host(zoo.id));
    EXPECT_TRUE(shown.hostNavigationState().selection(lab.id).isHome());

    QKeyEvent again(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(shown.sidebar().hostRows()[0], &again);
    EXPECT_TRUE(shown.model().hosts().empty());
    EXPECT_FALSE(shown.sidebarSelection().has_value());
    EXPECT_EQ(shown.detailPage(), &shown.overview());
    EXPECT_TRUE(shown.overview().showsEmptyState());
}

TEST_F(MainWindowTest, DeletingThroughTheMenuAsksFirst)
{
    const auto lab = host("Lab");
    storeHosts({lab});
    auto& shown = open();
    shown.askToDeleteHost(lab);
    ASSERT_TRUE(shown.deleteConfirmation());
    EXPECT_EQ(shown.deleteConfirmation()->text(), "删除 Lab？");
    buttonNamed(*shown.deleteConfirmation(), "取消")->click();
    EXPECT_EQ(shown.model().hosts().size(), 1u);

    shown.askToDeleteHost(lab);
    buttonNamed(*shown.deleteConfirmation(), "删除 Host")->click();
    EXPECT_TRUE(shown.model().hosts().empty());
}

TEST_F(MainWindowTest, ErrorAlertShowsTheModelsTextUntilOk)
{
    auto& shown = open();
    shown.model().setErrorMessage("无法保存");
    ASSERT_TRUE(shown.errorAlert());
    EXPECT_EQ(shown.errorAlert()->windowTitle(), "Kelvo");
    EXPECT_EQ(shown.errorAlert()->text(), "无法保存");
    EXPECT_EQ(shown.errorAlert()->textFormat(), Qt::PlainText);
    buttonNamed(*shown.errorAlert(), "好")->click();
    EXPECT_FALSE(shown.model().errorMessage().has_value());
}

TEST_F(MainWindowTest, SettingsOpenFromTheSidebarAndCtrlComma)
{
    auto& shown = open();
    // Inside a terminal the key is the terminal's.
    shown.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&shown));
    shown.sidebar().settingsButton().setFocus();
    QTest::keyClick(&shown.sidebar().settingsButton(), Qt::Key_Comma, Qt::ControlModifier);
    ASSERT_TRUE(shown.settings());
    EXPECT_TRUE(shown.settings()->isVisible());
    shown.settings()->doneButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return !shown.settings(); }));

    shown.sidebar().settingsButton().click();
    ASSERT_TRUE(shown.settings());
    EXPECT_EQ(shown.settings()->statusTitle()->text(), QString::fromStdString(shown.model().hostSyncStatus().title()));
}

// Replaced rows are deleted later; until then they must not stay on screen beside the new ones.
TEST_F(MainWindowTest, ReplacedHostRowsLeaveTheScreenAtOnce)
{
    const auto lab = host("Lab");
    storeHosts({lab});
    auto& shown = open();
    shown.sidebar().setContent({lab}, KelvoSidebarSelection::localShell());
    const auto current = shown.sidebar().hostRows();
    ASSERT_EQ(current.size(), 1u);
    for (auto* row : shown.sidebar().findChildren<KelvoSidebarRow*>()) {
        if (row != current[0] && row != &shown.sidebar().localShellRow() && row != &shown.sidebar().serialRow())
            EXPECT_FALSE(row->isVisible());
    }
}

TEST(ConnectionsOverview, FitsColumnsOfAtLeast240Points)
{
    EXPECT_EQ(KelvoConnectionsOverview::columnCount(500), 2);
    EXPECT_EQ(KelvoConnectionsOverview::columnCount(493), 1);
    EXPECT_EQ(KelvoConnectionsOverview::columnCount(748), 3);
}

TEST(SidebarRow, ShowsTheHostsInitialAndAddress)
{
    EXPECT_EQ(KelvoSidebarRow::hostInitial("alpha"), "A");
    EXPECT_EQ(KelvoSidebarRow::hostInitial("ßeta"), "SS");
    EXPECT_EQ(KelvoSidebarRow::hostInitial(QString::fromUtf8("e\xCC\x81x")), QString::fromUtf8("E\xCC\x81"));
    EXPECT_EQ(KelvoSidebarRow::hostInitial(""), "");
    KelvoHostProfile profile;
    profile.host = "fe80::1";
    profile.port = 65535;
    EXPECT_EQ(KelvoSidebarRow::connectionText(profile), "@fe80::1:65535");
}

} // namespace kelvo::test
