/*
 * Drives the application's main window through real Qt events and checks what it shows, selects
 * and stores. Tests that need a whole window share a fixture: they put hosts or settings in place
 * first, call open(), act on the sidebar, menus or dialogs, then compare the window with its
 * model. Effects that arrive through the event loop are awaited with processEventsUntil, while
 * effects that must be immediate are checked straight after the call. Toward the end, plain tests
 * cover launching a program, column counting and row texts without a window, and a last one
 * handles a locked keyring in a child process.
 */
#include "KelvoApp/Model/AppModelTestSupport.h"

#include <peers/SecretServiceSession.h>

#include <KelvoCore/Trust/KelvoSecretServiceBackend.h>
#include <KelvoUI/Keys/KelvoKeyManagerSheet.h>
#include <KelvoUI/LocalShell/KelvoLocalProcessTerminalView.h>
#include <KelvoUI/LocalShell/KelvoLocalShellSession.h>
#include <KelvoUI/LocalShell/KelvoLocalShellWorkspace.h>
#include <KelvoUI/LocalShell/KelvoLocalShellWorkspaceView.h>
#include <KelvoUI/Settings/KelvoSettingsView.h>
#include <KelvoUI/Sidebar/KelvoSidebar.h>
#include <KelvoUI/Sidebar/KelvoSidebarRow.h>
#include <KelvoUI/Window/KelvoConnectionsOverview.h>
#include <KelvoUI/Window/KelvoHostPages.h>
#include <KelvoUI/Window/KelvoMainWindow.h>
#include <KelvoUI/Window/KelvoRestart.h>
#include <KelvoUI/Window/KelvoWindowFrame.h>
#include <KelvoUI/Window/KelvoWindowGroup.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace kelvo::test {

namespace {

// Holds at most one window per test and builds it from the keychain, defaults and store that
// AppModelTest provides. Hosts have to be stored before open(), because the opening selection is
// made from what the model finds then.
class MainWindowTest : public AppModelTest {
protected:
    // SHELL is fixed before a test can open a window, since a window without saved hosts starts a
    // local session at once. The value 1 overwrites whatever the developer's environment holds.
    void SetUp() override
    {
        AppModelTest::SetUp();
        ::setenv("SHELL", "/bin/sh", 1);
    }

    // The order matters: the window and the model it owns go first, then the event loop runs until
    // late callbacks are through, and the base fixture is taken down last.
    void TearDown() override
    {
        window.reset();
        // The cancelled host sync, and a pass a change scheduled 250 ms on, end before the
        // test's main queue goes away.
        QElapsedTimer drain;
        drain.start();
        // 400 ms leaves a margin over the 250 ms delay. The loop runs on elapsed time and not
        // until the queue is empty, because a pending timer leaves nothing to see in the queue.
        while (drain.elapsed() < 400)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        AppModelTest::TearDown();
    }

    // Builds the model, hands its ownership to a new window and shows it; the reference stays good
    // until window is reset or replaced. Without an argument the model gets a null key store. On a
    // second call the new window is built before the assignment destroys the old one, so tests
    // that imitate a restart reset window first.
    KelvoMainWindow& open(std::shared_ptr<KelvoSystemKeychainBackend> keyStore = nullptr)
    {
        window = std::make_unique<KelvoMainWindow>(std::make_unique<KelvoAppModel>(
            keychain, defaults, store, kelvoHostWorkspaceFactory(), std::move(keyStore)));
        window->show();
        return *window;
    }

    // Lists the selected flags in a fixed order: local shell, serial, then the host rows as the
    // sidebar returns them. With two hosts and the first one selected this gives {false, false,
    // true, false}, so one comparison also proves that no second row is marked.
    std::vector<bool> marks() const
    {
        std::vector<bool> result
            = {window->sidebar().localShellRow().selected(), window->sidebar().serialRow().selected()};
        for (auto* row : window->sidebar().hostRows())
            result.push_back(row->selected());
        return result;
    }

    // Null until open() is called and again after a reset, so helpers that read it need an open
    // window.
    std::unique_ptr<KelvoMainWindow> window;
};

// Finds a button by its exact, visible text and returns null when there is none. Most callers
// click the result directly, so a changed label stops the test there.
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

    // Leaving the local shell page and coming back must keep the running session and not add
    // another, so the count is still one.
    shown.select(KelvoSidebarSelection::serial());
    shown.select(KelvoSidebarSelection::localShell());
    EXPECT_EQ(shown.localShellWorkspace().sessions().size(), 1u);
}

// The next start opens the window where the user left it, as large as it was, from what is on
// disk; a kept frame that does not read leaves the default one.
TEST_F(MainWindowTest, AWindowOpensWithTheFrameOfTheOneClosedLast)
{
    // Differs from the default frame in both position and size, so a window that ignored the
    // stored frame could not match by chance.
    const QRect left(QPoint(70, 40), QSize(1400, 880));
    open().setGeometry(left);
    // A window system may apply a new geometry later, so the test waits until the frame has
    // arrived before it closes the window.
    ASSERT_TRUE(processEventsUntil([&] { return window->geometry() == left; }));
    window->close();
    window.reset();
    // A new settings object on the same file takes the place of the one the first window used, as
    // a fresh start would have it.
    defaults = std::make_shared<QSettings>(QString::fromStdString((folder / "settings.ini").string()), QSettings::IniFormat);
    EXPECT_EQ(open().geometry(), left);

    window.reset();
    // The stored frame is replaced with bytes that are no frame, and the next window must come up
    // at 1220 by 780.
    defaults->setValue(windowFrameKey, QByteArray("not a frame"));
    EXPECT_EQ(open().size(), QSize(1220, 780));
}

TEST_F(MainWindowTest, WithSavedHostsOpensOnTheFirstHostWithoutAShell)
{
    const auto lab = host("Lab");
    const auto zoo = host("Zoo");
    storeHosts({lab, zoo});
    auto& shown = open();
    EXPECT_EQ(shown.sidebarSelection(), KelvoSidebarSelection::host(lab.id));
    // The third flag belongs to Lab, the first stored host; the local shell and serial rows before
    // it stay unmarked.
    EXPECT_EQ(marks(), (std::vector<bool>{false, false, true, false}));
    ASSERT_EQ(shown.detailPage()->objectName(), "hostPage");
    // The cast is unchecked and relies on the object name asserted just before it, which ends the
    // test if another page is shown.
    EXPECT_EQ(static_cast<KelvoHostWorkspaceView*>(shown.detailPage())->currentContent()->objectName(),
        "hostConnectScreen");
    // Opening on a host must not start a shell in the background; compare the case without hosts,
    // where one session is already running.
    EXPECT_TRUE(shown.localShellWorkspace().sessions().empty());

    shown.select(KelvoSidebarSelection::localShell());
    // Host and local shell exclude each other: selecting the shell also clears the host in the
    // model, not just the mark in the sidebar.
    EXPECT_FALSE(shown.model().selectedHostID().has_value());
    EXPECT_EQ(marks(), (std::vector<bool>{true, false, false, false}));
    shown.select(std::nullopt);
    EXPECT_EQ(shown.detailPage(), &shown.overview());
    EXPECT_EQ(shown.overview().cards().size(), 2u);
}

// Writing the settings waits for the disk twice: what a start changed goes after its first frame.
TEST_F(MainWindowTest, AStartWritesWhatItChangedAfterTheFirstFrame)
{
    const std::filesystem::path file = folder / "settings.ini";
    // Reads through a temporary QSettings of its own, so the answer does not come from the object
    // the model writes to. A missing file or key gives an empty array, which the wait below takes
    // as not yet written.
    const auto storedState = [&] {
        return QSettings(QString::fromStdString(file.string()), QSettings::IniFormat)
            .value(KelvoAppModel::hostSyncStateKey)
            .toByteArray();
    };
    open();
    // This has to come before anything runs the event loop, because the write is expected once
    // events are processed.
    EXPECT_FALSE(std::filesystem::exists(file));
    ASSERT_TRUE(processEventsUntil([&] { return !storedState().isEmpty(); }));
    // No host was stored, so the first state on disk is a list without entries.
    EXPECT_EQ(storedState(), R"({"entries":[]})");
}

TEST_F(MainWindowTest, ListDeleteFollowsTheModelsSelection)
{
    const auto lab = host("Lab");
    const auto zoo = host("Zoo");
    storeHosts({lab, zoo});
    auto& shown = open();
    // Gives Lab a selection other than home. Without this the later isHome() check would hold even
    // if deleting a host left its navigation state behind.
    shown.hostNavigationState().select(KelvoHostWorkspaceTabID::terminal("t"), lab.id);
    shown.sidebar().hostRows()[0]->setFocus();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    // sendEvent delivers the key to the row before it returns, so the model can be checked on the
    // next line without waiting.
    QApplication::sendEvent(shown.sidebar().hostRows()[0], &press);
    ASSERT_EQ(shown.model().hosts().size(), 1u);
    // With Lab gone the selection moves to the remaining host and is not left on an id that no
    // longer exists.
    EXPECT_EQ(shown.sidebarSelection(), KelvoSidebarSelection::host(zoo.id));
    EXPECT_TRUE(shown.hostNavigationState().selection(lab.id).isHome());

    QKeyEvent again(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    // The rows are fetched again because the first delete changed the list; index 0 is now Zoo.
    // Deleting the last host leaves no selection, and the overview shows its empty state.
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
    // The call returns while the question is still open, so the test can read the box and answer
    // it. The host stays in the model until the confirming button is clicked.
    shown.askToDeleteHost(lab);
    ASSERT_TRUE(shown.deleteConfirmation());
    EXPECT_EQ(shown.deleteConfirmation()->text(), "删除 Lab？");
    buttonNamed(*shown.deleteConfirmation(), "取消")->click();
    EXPECT_EQ(shown.model().hosts().size(), 1u);

    // The question is asked a second time after a cancel, which shows that cancelling leaves the
    // window able to ask again.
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
    // Plain text keeps Qt from guessing at rich text, so an error message containing markup is
    // shown as it is written.
    EXPECT_EQ(shown.errorAlert()->textFormat(), Qt::PlainText);
    // Closing the alert has to clear the message in the model too, since the alert is driven by
    // that message.
    buttonNamed(*shown.errorAlert(), "好")->click();
    EXPECT_FALSE(shown.model().errorMessage().has_value());
}

TEST_F(MainWindowTest, SettingsOpenFromTheSidebarAndCtrlComma)
{
    auto& shown = open();
    // Inside a terminal the key is the terminal's.
    shown.activateWindow();
    // Key shortcuts depend on the active window, so the key is sent after activation has been
    // confirmed.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&shown));
    shown.sidebar().settingsButton().setFocus();
    QTest::keyClick(&shown.sidebar().settingsButton(), Qt::Key_Comma, Qt::ControlModifier);
    ASSERT_TRUE(shown.settings());
    EXPECT_TRUE(shown.settings()->isVisible());
    shown.settings()->doneButton()->click();
    // The accessor turns null once the sheet is gone, and this may take a turn of the event loop
    // after the click.
    ASSERT_TRUE(processEventsUntil([&] { return !shown.settings(); }));

    shown.sidebar().settingsButton().click();
    ASSERT_TRUE(shown.settings());
    EXPECT_EQ(shown.settings()->statusTitle()->text(), QString::fromStdString(shown.model().hostSyncStatus().title()));
}

// The sheet opened before the first sync pass shows where that pass ends.
TEST_F(MainWindowTest, TheSettingsSheetFollowsHostSyncWhileOpen)
{
    auto& shown = open();
    shown.sidebar().settingsButton().click();
    ASSERT_TRUE(shown.settings());
    // The title at opening is kept so that the wait can tell that the sync has moved on. The next
    // wait lets a pass in progress finish, and the sheet is then compared with the model's title
    // at that moment, whatever the outcome was.
    const std::string first = shown.model().hostSyncStatus().title();
    ASSERT_TRUE(processEventsUntil([&] { return shown.model().hostSyncStatus().title() != first; }));
    processEventsUntil([&] { return shown.model().hostSyncStatus().statusCase() != KelvoHostSyncStatus::Case::syncing; });
    EXPECT_EQ(shown.settings()->statusTitle()->text(), QString::fromStdString(shown.model().hostSyncStatus().title()));
}

// A sheet opened with a click in the sidebar gives the keys back to the terminal when it closes,
// by its button or by Escape.
TEST_F(MainWindowTest, ClosedSheetsGiveTheKeysBackToTheTerminal)
{
    auto& shown = open();
    shown.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&shown));
    QWidget* terminal = &shown.localShellWorkspace().sessions()[0]->terminalView();
    terminal->setFocus();
    // The terminal must really hold the focus before a sheet opens, otherwise there would be
    // nothing to give back.
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == terminal; }));

    const auto escape = [](QDialog& sheet) { QTest::keyClick(&sheet, Qt::Key_Escape); };
    // Clicks by label, so the same closer serves both sheets although they are different classes.
    const auto done = [](QDialog& sheet) {
        for (auto* button : sheet.findChildren<QPushButton*>()) {
            if (button->text() == "完成")
                button->click();
        }
    };
    struct Case {
        const char* name;
        QPushButton& opener;
        // A function and not a pointer, because the sheet does not exist when the table is built
        // and is gone again after each case. Every call asks the window for the current one.
        std::function<QDialog*()> sheet;
        std::function<void(QDialog&)> close;
    };
    const std::vector<Case> cases = {
        {"settings by 完成", shown.sidebar().settingsButton(), [&] { return shown.settings().data(); }, done},
        {"settings by Escape", shown.sidebar().settingsButton(), [&] { return shown.settings().data(); }, escape},
        {"keys by 完成", shown.sidebar().keyManagerButton(), [&] { return shown.keyManager().data(); }, done},
        {"keys by Escape", shown.sidebar().keyManagerButton(), [&] { return shown.keyManager().data(); }, escape},
    };
    for (const auto& each : cases) {
        // A simulated mouse press and release is used instead of click(), so the focus change a
        // real click can bring is part of the case.
        QTest::mouseClick(&each.opener, Qt::LeftButton);
        ASSERT_TRUE(each.sheet()) << each.name;
        // Waiting for the sheet to be active makes sure the keys have left the main window, so
        // their return is a real change.
        ASSERT_TRUE(processEventsUntil([&] { return QApplication::activeWindow() == each.sheet(); })) << each.name;
        each.close(*each.sheet());
        ASSERT_TRUE(processEventsUntil([&] { return !each.sheet(); })) << each.name;
        // The result is not checked here; the expectations below fail instead and name the case.
        processEventsUntil([&] { return QApplication::focusWidget() == terminal; });
        EXPECT_EQ(QApplication::focusWidget(), terminal) << each.name;
        // QApplication::focusWidget() is the focus of the whole application, while this is the
        // widget the window itself remembers. Checking both tells a window that lost its focus
        // widget from one that is merely not active.
        EXPECT_EQ(shown.focusWidget(), terminal) << each.name << " left the window's keys with "
                                                 << (shown.focusWidget() ? shown.focusWidget()->metaObject()->className() : "nothing");
    }
}

// The restart is reached from the sidebar's application menu and by Ctrl+Shift+R; it asks first,
// then starts the new instance and only then quits, or says why it could not and keeps running.
TEST_F(MainWindowTest, RestartFromTheMenuOrItsKeyAsksThenLaunchesBeforeQuitting)
{
    // One way through the restart: how it is asked for, which button answers, what the launch
    // reports and which steps must follow in order. A launchFailure without a value means that the
    // launch succeeded.
    struct Case {
        const char* name;
        bool byMenu;
        const char* answer;
        std::optional<QString> launchFailure;
        std::vector<std::string> expectedSteps;
    };
    // In the last row the launch returns "No such file", so the steps end at "launch": quitting
    // then would leave the user with no client at all.
    const std::vector<Case> cases = {
        {"menu, confirmed", true, "重新启动", std::nullopt, {"launch", "quit"}},
        {"menu, cancelled", true, "取消", std::nullopt, {}},
        {"key, confirmed", false, "重新启动", std::nullopt, {"launch", "quit"}},
        {"key, launch fails", false, "重新启动", QStringLiteral("No such file"), {"launch"}},
    };
    auto& shown = open();
    shown.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&shown));
    QStringList entries;
    // Text, shortcut and order are compared together as one list; the order matters further down,
    // where entries are triggered by index.
    for (QAction* action : shown.applicationMenu().actions())
        entries << (action->isSeparator() ? QStringLiteral("—") : action->text() + " " + action->shortcut().toString());
    EXPECT_EQ(entries, (QStringList{"新建窗口 Ctrl+Shift+N", "Reload Kelvo Shell Ctrl+Shift+R", "—", "退出 Kelvo Shell Ctrl+Shift+Q"}));

    for (const auto& each : cases) {
        std::vector<std::string> steps;
        // Recording functions replace the real launch and quit, so the test process neither starts
        // a client nor ends. They refer to the steps of this pass, so they have to be set again
        // for each case.
        shown.setRestartSteps({
            .launchNewInstance = [&] { steps.push_back("launch"); return each.launchFailure; },
            .quit = [&] { steps.push_back("quit"); },
        });
        if (each.byMenu) {
            QTest::mouseClick(&shown.sidebar().applicationMenuButton(), Qt::LeftButton);
            ASSERT_TRUE(processEventsUntil([&] { return shown.applicationMenu().isVisible(); })) << each.name;
            // Index 1 is the restart entry, after the one for a new window. Triggering the action
            // directly does not go through the menu's own click handling, so the menu is closed by
            // hand.
            shown.applicationMenu().actions().at(1)->trigger();
            shown.applicationMenu().close();
        } else {
            QWidget* terminal = &shown.localShellWorkspace().sessions()[0]->terminalView();
            terminal->setFocus();
            // The key goes to the terminal on purpose: the restart shortcut has to work even while
            // a terminal holds the focus.
            QTest::keyClick(terminal, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
        }
        ASSERT_TRUE(shown.restartConfirmation()) << each.name;
        EXPECT_EQ(shown.restartConfirmation()->text(), "重新启动 Kelvo Shell？");
        EXPECT_EQ(shown.restartConfirmation()->informativeText(), "当前客户端将退出，并立即启动新的客户端。");
        EXPECT_TRUE(steps.empty()) << each.name << ": nothing starts before the answer";
        buttonNamed(*shown.restartConfirmation(), each.answer)->click();
        ASSERT_TRUE(processEventsUntil([&] { return !shown.restartConfirmation(); })) << each.name;
        // A cancelled restart has no step to wait for, so one round of events gives a wrong step
        // the chance to show up. Otherwise the wait ends at the expected count, and the comparison
        // after it catches a wrong order or a step too many.
        if (each.expectedSteps.empty())
            QCoreApplication::processEvents();
        else
            ASSERT_TRUE(processEventsUntil([&] { return steps.size() >= each.expectedSteps.size(); })) << each.name;
        EXPECT_EQ(steps, each.expectedSteps) << each.name;
        // A failed launch must tell the user the reason it was given. The message is closed before
        // the next case, which starts from a window without open dialogs.
        if (each.launchFailure) {
            ASSERT_TRUE(shown.restartFailure()) << each.name;
            EXPECT_EQ(shown.restartFailure()->text(), "无法重新启动 Kelvo Shell");
            EXPECT_EQ(shown.restartFailure()->informativeText(), *each.launchFailure);
            shown.restartFailure()->close();
            ASSERT_TRUE(processEventsUntil([&] { return !shown.restartFailure(); }));
        } else {
            EXPECT_FALSE(shown.restartFailure()) << each.name;
        }
        EXPECT_TRUE(shown.isVisible()) << each.name;
    }
}

// Ctrl+Shift+N and the application menu's entry open another window, with a model and pages of
// its own; a closed window goes and the others stay.
TEST_F(MainWindowTest, NewWindowFromItsKeyOrTheMenuOpensAWindowOfItsOwn)
{
    // The group gets a factory and calls it for each window. The windows share the fixture's
    // keychain, defaults and store, but every call makes a new model. The fixture's own window
    // stays null in this test.
    KelvoWindowGroup group([this] {
        return std::make_unique<KelvoMainWindow>(
            std::make_unique<KelvoAppModel>(keychain, defaults, store, kelvoHostWorkspaceFactory(), nullptr));
    });
    KelvoMainWindow& first = group.openWindow();
    first.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&first));
    // The session supplies the terminal that receives the key, so the test waits until there is
    // one before taking index 0.
    ASSERT_TRUE(processEventsUntil([&] { return !first.localShellWorkspace().sessions().empty(); }));
    QWidget* terminal = &first.localShellWorkspace().sessions()[0]->terminalView();
    terminal->setFocus();
    QTest::keyClick(terminal, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(group.windows().size(), 2u);
    first.applicationMenu().actions().at(0)->trigger();
    // A copy of the list, taken while all three windows are open. It does not shrink when one
    // closes, so the entry for the closed window must not be used after that.
    const std::vector<KelvoMainWindow*> windows = group.windows();
    ASSERT_EQ(windows.size(), 3u);
    for (KelvoMainWindow* window : windows) {
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->minimumSize(), QSize(980, 620));
        EXPECT_EQ(window->size(), QSize(1220, 780));
    }
    // Compares addresses, as two windows showing equal content could still be sharing one model or
    // workspace.
    EXPECT_NE(&windows[1]->model(), &windows[0]->model());
    EXPECT_NE(&windows[2]->localShellWorkspace(), &windows[1]->localShellWorkspace());
    // Closes the middle window, neither the first nor the newest, and the group must drop to two
    // while the first stays visible.
    windows[1]->close();
    // A closed window is deleted later, as Qt's test wait delivers it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return group.windows().size() == 2; }, liveWaitMilliseconds));
    EXPECT_TRUE(first.isVisible());
}

// The application's own launch starts a real program apart from this one, and names why a
// missing one did not start.
TEST(Restart, StartsTheProgramDetachedOrSaysWhyNot)
{
    // The process id in the name keeps test runs going on at the same time from seeing each
    // other's file. A leftover from an earlier run is removed first, since it would satisfy the
    // wait.
    const auto marker = std::filesystem::temp_directory_path() / ("kelvo-restart-" + std::to_string(getpid()));
    std::filesystem::remove(marker);
    // With sh -c the first argument after the script becomes $0, so the path reaches the shell as
    // an argument and needs no quoting inside the script text.
    EXPECT_EQ(startDetachedProgram("/bin/sh", {"-c", "echo started > \"$0\"", QString::fromStdString(marker.string())}),
        std::nullopt);
    // The shell creates the file before echo writes to it, so existence alone would be too early.
    // The existence check also comes first because file_size throws for a missing file.
    EXPECT_TRUE(processEventsUntil([&] { return std::filesystem::exists(marker) && std::filesystem::file_size(marker) > 0; }));
    std::filesystem::remove(marker);

    const auto failure = startDetachedProgram("/nonexistent/kelvo-shell", {});
    ASSERT_TRUE(failure);
    EXPECT_FALSE(failure->isEmpty());
}

// Replaced rows are deleted later; until then they must not stay on screen beside the new ones.
TEST_F(MainWindowTest, ReplacedHostRowsLeaveTheScreenAtOnce)
{
    const auto lab = host("Lab");
    storeHosts({lab});
    auto& shown = open();
    // Sets the content again with the same host, which makes the sidebar build its rows anew while
    // the old ones still wait for deletion.
    shown.sidebar().setContent({lab}, KelvoSidebarSelection::localShell());
    const auto current = shown.sidebar().hostRows();
    ASSERT_EQ(current.size(), 1u);
    // findChildren also returns rows that are replaced but not yet deleted. Leaving out the
    // current host row and the two fixed rows leaves just those, and they must be hidden without
    // any event having been processed here.
    for (auto* row : shown.sidebar().findChildren<KelvoSidebarRow*>()) {
        if (row != current[0] && row != &shown.sidebar().localShellRow() && row != &shown.sidebar().serialRow()) {
            EXPECT_FALSE(row->isVisible());
        }
    }
}

TEST(ConnectionsOverview, FitsColumnsOfAtLeast240Points)
{
    // The widths match columns of 240 with a gap of 14. Three columns need 3 * 240 + 2 * 14 = 748
    // and fit exactly; two need 2 * 240 + 14 = 494, so 500 holds two and 493 is one short.
    EXPECT_EQ(KelvoConnectionsOverview::columnCount(500), 2);
    EXPECT_EQ(KelvoConnectionsOverview::columnCount(493), 1);
    EXPECT_EQ(KelvoConnectionsOverview::columnCount(748), 3);
}

TEST(SidebarRow, ShowsTheHostsInitialAndAddress)
{
    EXPECT_EQ(KelvoSidebarRow::hostInitial("alpha"), "A");
    // Upper case can be longer than the original: ß becomes SS, so an initial is not limited to
    // one character.
    EXPECT_EQ(KelvoSidebarRow::hostInitial("ßeta"), "SS");
    // The letter e and the combining accent after it form one visible character, so both are kept
    // and the x is dropped. Cutting after the first code unit would lose the accent.
    EXPECT_EQ(KelvoSidebarRow::hostInitial(QString::fromUtf8("e\xCC\x81x")), QString::fromUtf8("E\xCC\x81"));
    EXPECT_EQ(KelvoSidebarRow::hostInitial(""), "");
    KelvoHostProfile profile;
    profile.host = "fe80::1";
    profile.port = 65535;
    // No user is set, so nothing stands before the @. The IPv6 address appears without brackets,
    // and the port is the highest one possible.
    EXPECT_EQ(KelvoSidebarRow::connectionText(profile), "@fe80::1:65535");
}

// Runs in a child process of its own, since it locks the private keyring. The session has no
// prompter, so the keyring's own unlock prompt ends dismissed there.
TEST_F(MainWindowTest, ALockedKeyringsAlertOffersItsUnlock)
{
    // In this style the child starts the test program afresh and runs up to the statement, instead
    // of going on from a fork of a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The key is created before the collection is locked, and the window opens after that, so the
    // model meets the lock at its start. The parent sees just the exit code, which is why the
    // outcome of all checks is folded into 0 or 1.
    EXPECT_EXIT(
        {
            auto& session = SecretServiceSession::shared();
            auto keyStore = std::make_shared<KelvoSystemKeychainBackend>(
                std::make_shared<KelvoSecretServiceBackend>(), folder / "identities", false);
            keychain = KelvoKeychain(keyStore, std::make_shared<KelvoScriptedOwnerAuthenticator>());
            keychain.create("k");
            QStringList failures;
            auto expect = [&](bool condition, const char* what) {
                // Failed checks are collected and not fatal, so one run prints them all to stderr
                // before the child exits.
                if (!condition)
                    failures << what;
            };
            auto offer = [&]() -> QAbstractButton* {
                // Looks the button up anew on each call, because the alert closes and comes back
                // during the test. Null means either no alert or an alert without the offer.
                return window->errorAlert() ? buttonNamed(*window->errorAlert(), "解锁密钥环") : nullptr;
            };
            session.run("gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
                        "--method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\"");

            auto& shown = open(keyStore);
            expect(shown.model().keyringLocked(), "the lock is known");
            expect(offer() != nullptr, "the alert offers the unlock");
            if (offer())
                offer()->click();
            expect(processEventsUntil([&] { return !window->errorAlert(); }), "the alert closes for the prompt");
            expect(processEventsUntil([&] { return offer() != nullptr && shown.model().errorMessage(); }),
                "a declined prompt shows the alert and the offer again");
            expect(shown.model().keyringLocked(), "still locked");

            // In place of the prompt: a daemon started unlocked takes over the keyring.
            const int unlocked = session.run("sh -c 'printf test-password | gnome-keyring-daemon --replace --unlock "
                                             "--daemonize --components=secrets >/dev/null 2>&1' && sleep 1")
                                     .first;
            expect(unlocked == 0, "the test unlocks the keyring");
            shown.model().reloadKeys();
            expect(!shown.model().keyringLocked(), "the reload sees the unlock");
            expect(offer() == nullptr, "the offer is gone");
            for (const QString& failure : failures)
                fprintf(stderr, "failed: %s\n", qPrintable(failure));
            window.reset();
            std::filesystem::remove_all(folder);
            session.end();
            exitTestChild(failures.isEmpty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace kelvo::test
