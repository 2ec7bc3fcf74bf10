/*
 * Drives the tabbed workspace with simulated clicks, keys and events, and checks both its widgets
 * and the callbacks it calls. The fixture holds the tabs, the selection and the flags, and packs
 * them with callbacks into a state for the view. A click on a tab or its close button runs a
 * callback that logs a string, changes the fixture's data and rebuilds the view from a new state.
 * A test that changes a field itself must therefore call rebuild() before it looks at the widgets.
 * The tests at the end cover content ownership, status colours, item defaults and painted pixels.
 */
#include <KelvoUI/Style/KelvoTheme.h>
#include <KelvoUI/Tabs/KelvoTerminalTab.h>
#include <KelvoUI/Tabs/KelvoTerminalTabBar.h>
#include <KelvoUI/Tabs/KelvoTerminalTabStrip.h>
#include <KelvoUI/Tabs/KelvoTerminalWorkspaceView.h>
#include <KelvoUI/Tabs/KelvoTopBarButton.h>
#include <KelvoUI/Terminal/KelvoNativeTerminalView.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kelvo {
namespace {

using Tab = KelvoTerminalTabItem;

// A page's side of the workspace: it owns the tabs and the selection and records every call.
class TabWorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tabs = {{.id = "a", .title = "zsh", .status = "running"},
            {.id = "b", .title = "vim", .status = "busy"},
            {.id = "c", .title = "logs", .status = "exited"}};
        // The size is fixed before the first build because the layout checks depend on it. The
        // view must also be shown, or isVisible() would be false for all its children.
        view.resize(900, 400);
        rebuild();
        view.show();
    }

    KelvoTerminalWorkspaceState state()
    {
        // Takes the fixture's fields as they are at this moment, so later changes reach the view
        // only through another state. The callbacks capture the fixture by pointer and must not be
        // called after it is gone.
        KelvoTerminalWorkspaceState state;
        state.tabs = tabs;
        state.selectedID = selectedID;
        state.canCreate = canCreate;
        state.closeHelp = "关闭 Shell";
        state.showsTabBar = showsTabBar;
        // The rebuild runs inside the callback, so the view receives its next state while it is
        // still handling the click or key that led here.
        state.select = [this](const Tab& tab) {
            calls.push_back("select " + tab.id);
            selectedID = tab.id;
            rebuild();
        };
        state.close = [this](const Tab& tab) {
            calls.push_back("close " + tab.id);
            closeTab(tab.id);
            rebuild();
        };
        state.create = [this] { calls.push_back("create"); };
        // A flag that is off leaves its callback empty. The view reads that as a missing feature:
        // without home or claimInput, for example, the matching button is hidden.
        if (withHome)
            state.home = [this] { calls.push_back("home"); };
        state.isHomeSelected = homeSelected;
        if (withShell)
            state.createShell = [this] { calls.push_back("createShell"); };
        if (withFiles)
            state.createFiles = [this] { calls.push_back("createFiles"); };
        if (withClaim)
            state.claimInput = [this](const Tab& tab) { calls.push_back("claim " + tab.id); };
        state.tabMenu = [this](QMenu& menu, const Tab& tab) {
            menu.addAction("重命名 " + tab.title);
            menu.addAction("关闭");
        };
        return state;
    }

    // The following tab takes the selection of a closed selected tab, else the last, else none.
    void closeTab(const QString& id)
    {
        const auto at = std::find_if(tabs.begin(), tabs.end(), [&](const Tab& tab) { return tab.id == id; });
        ASSERT_NE(at, tabs.end());
        // The position is taken before the erase, which invalidates the iterator. It then points
        // at the tab that moved up into the gap.
        const auto index = at - tabs.begin();
        tabs.erase(at);
        // Closing a tab that is not selected leaves the selection alone.
        if (selectedID != id)
            return;
        // The empty case comes first because size() - 1 would wrap around. Otherwise, closing "a"
        // of a, b, c gives index 0, now "b"; closing "c" of b, c gives index 1, cut to 0, again
        // "b".
        if (tabs.empty())
            selectedID.reset();
        else
            selectedID = tabs[std::min<std::size_t>(index, tabs.size() - 1)].id;
    }

    void rebuild()
    {
        // Processing the pending events lets layout and other posted work finish, so that geometry
        // and visibility are current when a test reads them.
        view.setState(state());
        QApplication::processEvents();
    }

    KelvoTerminalTabBar& bar() { return *view.tabBar(); }
    const std::vector<KelvoTerminalTab*>& shownTabs() { return bar().strip()->tabs(); }
    // Looks the widget up on every call, so an index means the order after the latest rebuild. An
    // index past the end throws.
    KelvoTerminalTab& tab(std::size_t index) { return *shownTabs().at(index); }

    // A null point stands for the centre of the widget. QPoint(0, 0) is null too, so the top-left
    // corner cannot be clicked through this helper.
    void click(QWidget& widget, Qt::MouseButton button = Qt::LeftButton, QPoint at = {})
    {
        QTest::mouseClick(&widget, button, Qt::NoModifier, at.isNull() ? widget.rect().center() : at);
        QApplication::processEvents();
    }

    std::vector<Tab> tabs;
    std::optional<QString> selectedID = "a";
    bool canCreate = true;
    bool showsTabBar = true;
    bool withHome = true;
    bool homeSelected = false;
    bool withShell = false;
    bool withFiles = false;
    bool withClaim = true;
    std::vector<QString> calls;
    // Declared last so that it is destroyed first, while the data its callbacks refer to still
    // exists.
    KelvoTerminalWorkspaceView view;
};

TEST_F(TabWorkspaceTest, ClickingATabSelectsItEvenWhenAlreadySelected)
{
    click(tab(1));
    click(tab(1));
    // The second click must be reported although "b" is selected by then.
    EXPECT_EQ(calls, (std::vector<QString>{"select b", "select b"}));
    EXPECT_FALSE(tab(0).isSelected());
    EXPECT_TRUE(tab(1).isSelected());
    EXPECT_FALSE(tab(2).isSelected());

    click(tab(0), Qt::RightButton);
    click(tab(0), Qt::MiddleButton);
    EXPECT_EQ(calls.size(), 2u) << "only a primary click selects";
}

TEST_F(TabWorkspaceTest, ClosingMovesSelectionToTheFollowingThenTheLastThenNone)
{
    // Remembers the widget of "b", which must be the same object at index 0 once "a" is closed.
    KelvoTerminalTab* kept = &tab(1);
    click(*tab(0).closeButton());
    EXPECT_EQ(calls, (std::vector<QString>{"close a"}));
    ASSERT_EQ(shownTabs().size(), 2u);
    EXPECT_EQ(&tab(0), kept) << "a rebuilt tab keeps its widget";
    EXPECT_TRUE(tab(0).isSelected());

    // Selects "c", the last tab, so that closing it has no following tab and falls back to "b".
    click(tab(1));
    click(*tab(1).closeButton());
    ASSERT_EQ(shownTabs().size(), 1u);
    EXPECT_EQ(tab(0).item().id, "b");
    EXPECT_TRUE(tab(0).isSelected());

    click(*tab(0).closeButton());
    EXPECT_TRUE(shownTabs().empty());
    EXPECT_FALSE(selectedID.has_value());
    EXPECT_TRUE(bar().homeButton()->isVisible());
    EXPECT_TRUE(bar().createButton()->isVisible());
    EXPECT_EQ(calls.back(), "close b");
}

TEST_F(TabWorkspaceTest, NoTabIsSelectedWithoutAMatchingID)
{
    // Covers both an absent selection and one that names a tab no longer in the list.
    for (const auto& id : {std::optional<QString>{}, std::optional<QString>{"gone"}}) {
        selectedID = id;
        rebuild();
        for (auto* shown : shownTabs())
            EXPECT_FALSE(shown->isSelected());
    }
}

TEST_F(TabWorkspaceTest, ClaimButtonFollowsReadOnlyClaimingAndTheAction)
{
    tabs[0].readOnly = true;
    tabs[1].claimingInput = true; // not read-only: shows nothing extra
    tabs[2].readOnly = true;
    tabs[2].claimingInput = true;
    rebuild();

    EXPECT_TRUE(tab(0).claimButton()->isVisible());
    EXPECT_EQ(tab(0).claimButton()->symbol(), "eye");
    EXPECT_TRUE(tab(0).claimButton()->isEnabled());
    EXPECT_EQ(tab(0).claimButton()->toolTip(), "接管编辑权");
    EXPECT_FALSE(tab(1).claimButton()->isVisible());
    EXPECT_EQ(tab(2).claimButton()->symbol(), "hourglass");
    EXPECT_FALSE(tab(2).claimButton()->isEnabled());
    EXPECT_EQ(tab(2).claimButton()->toolTip(), "正在接管编辑权…");

    click(*tab(0).claimButton());
    click(*tab(2).claimButton());
    EXPECT_EQ(calls, (std::vector<QString>{"claim a"})) << "a disabled claim button calls nothing";
    // The point is near the left end of the tab, away from the close button at its right. A tab
    // that is still claiming input can be selected.
    click(tab(2), Qt::LeftButton, {20, 14});
    EXPECT_EQ(calls.back(), "select c");

    // The first tab stays read-only; only the callback goes away, and that is enough to hide the
    // button.
    withClaim = false;
    rebuild();
    EXPECT_FALSE(tab(0).claimButton()->isVisible());
    EXPECT_TRUE(tab(0).closeButton()->isVisible());
    // The room depends on the item alone: a read-only tab reserves 22 more than a plain one, even
    // now that no claim button is shown.
    EXPECT_EQ(KelvoTerminalTab::reservedRoom(tab(0).item()), 40);
    EXPECT_EQ(KelvoTerminalTab::reservedRoom(tab(1).item()), 18);
}

TEST_F(TabWorkspaceTest, HelpTextsAndTitleCutting)
{
    // An empty hover title counts as set and gives an empty tool tip. Only an absent one falls
    // back to the tab's title.
    tabs[0].hoverTitle = "";
    tabs[1].hoverTitle = "vim ~/notes.txt";
    // The long run of letters makes the title wider than its tab, which forces the ellipsis
    // checked below.
    tabs[2].title = "<img src=\"file:///etc/passwd\"> build " + QString(200, 'x');
    rebuild();

    EXPECT_EQ(tab(0).helpText(), "");
    EXPECT_EQ(tab(0).toolTip(), "");
    EXPECT_EQ(tab(1).toolTip(), "vim ~/notes.txt");
    EXPECT_EQ(tab(0).closeButton()->toolTip(), "关闭 Shell");
    // A host's title that looks like markup is shown as typed, not rendered.
    EXPECT_TRUE(tab(2).toolTip().contains("&lt;img")) << tab(2).toolTip().toStdString();

    EXPECT_EQ(tab(0).displayedTitle(), "zsh");
    EXPECT_TRUE(tab(2).displayedTitle().endsWith(QStringLiteral("…")));
    EXPECT_LE(tab(2).width(), bar().strip()->width());
    const QRect close = tab(2).closeButton()->geometry();
    // QRect::right() is x + width - 1, hence the added 1. The button ends 5 pixels before the
    // tab's edge.
    EXPECT_EQ(close.right() + 1, tab(2).width() - 5);
    EXPECT_EQ(close.size(), QSize(22, 28));
}

TEST_F(TabWorkspaceTest, TabsShareTheStripEquallyAndNarrowAsTheyAreAdded)
{
    const int before = tab(0).width();
    EXPECT_EQ(tab(0).width(), tab(1).width());
    EXPECT_EQ(tab(1).width(), tab(2).width());
    // With right() one short of the true edge, the subtraction leaves the gap between two
    // neighbours, 6 pixels.
    EXPECT_EQ(tab(1).x() - tab(0).geometry().right() - 1, 6);

    tabs.push_back({.id = "d", .title = "top", .status = "running"});
    rebuild();
    EXPECT_LT(tab(0).width(), before);
    EXPECT_EQ(tab(0).width(), tab(3).width());

    // Makes 44 tabs, too many for the strip at their minimum width, so they must stop shrinking
    // and overflow.
    for (int i = 0; i < 40; ++i)
        tabs.push_back({.id = QString::number(i), .title = "shell", .status = ""});
    rebuild();
    for (auto* shown : shownTabs())
        EXPECT_GE(shown->width(), shown->minimumContentWidth());
    EXPECT_EQ(bar().width(), view.width()) << "overflowing tabs do not widen the bar";
    EXPECT_GT(shownTabs().back()->geometry().right(), bar().strip()->width()) << "they are cut off at its edge";
    // The strip itself ends before the create button, so tabs cut off at its edge cannot cover
    // that button.
    EXPECT_LT(bar().strip()->geometry().right(), bar().createButton()->x());
}

TEST_F(TabWorkspaceTest, BarGeometryKeepsTheFirstControlAfterTheInset)
{
    EXPECT_EQ(bar().height(), 36);
    EXPECT_EQ(bar().homeButton()->geometry(), QRect(12, 4, 28, 28));
    // The home button covers 12 to 40, and a gap of 6 puts the first tab at 46.
    EXPECT_EQ(bar().strip()->mapTo(&bar(), tab(0).pos()).x(), 46);
    EXPECT_EQ(bar().createButton()->geometry().right() + 1, bar().width() - 12);

    view.setLeadingInset(104);
    QApplication::processEvents();
    // The inset is added to the bar's own margin: 104 + 12 = 116.
    EXPECT_EQ(bar().homeButton()->x(), 116);

    // Without the home callback its button is hidden even when home is marked as selected. The
    // strip then supplies the margin of 12 itself, so the first tab starts where the button did.
    withHome = false;
    homeSelected = true;
    rebuild();
    view.setLeadingInset(0);
    QApplication::processEvents();
    EXPECT_FALSE(bar().homeButton()->isVisible());
    EXPECT_EQ(bar().strip()->leadingPadding(), 12);
    EXPECT_EQ(bar().strip()->mapTo(&bar(), tab(0).pos()).x(), 12);
}

TEST_F(TabWorkspaceTest, HomeButtonCallsHomeAndShowsItsSelection)
{
    EXPECT_EQ(bar().homeButton()->toolTip(), "返回连接全览");
    EXPECT_FALSE(bar().homeButton()->showsHighlight());
    click(*bar().homeButton());
    EXPECT_EQ(calls, (std::vector<QString>{"home"}));
    // The home callback here only logs, so the test sets the flag itself. The highlight comes from
    // the state.
    homeSelected = true;
    rebuild();
    EXPECT_TRUE(bar().homeButton()->showsHighlight());
}

TEST_F(TabWorkspaceTest, CreateControlIsAMenuOnlyWithBothWaysToCreate)
{
    struct Case {
        bool shell;
        bool files;
        bool menu;
    };
    // With just one of the two callbacks set, a click still calls the general create, not
    // createShell or createFiles.
    for (const auto& c : {Case{false, false, false}, Case{true, false, false}, Case{false, true, false},
             Case{true, true, true}}) {
        calls.clear();
        withShell = c.shell;
        withFiles = c.files;
        rebuild();
        auto* create = bar().createButton();
        // Fatal, because the menu is dereferenced below when one is expected.
        ASSERT_EQ(create->menu() != nullptr, c.menu);
        if (c.menu) {
            const auto actions = create->menu()->actions();
            ASSERT_EQ(actions.size(), 2);
            EXPECT_EQ(actions[0]->text(), "新建 Shell");
            EXPECT_EQ(actions[1]->text(), "打开远程文件夹");
            // A click opens the menu (closed again here once it shows) and never calls create.
            bool shown = false;
            // Connected before the click because the menu may run its own event loop. The zero
            // timer then closes it from inside that loop, and the click can return.
            QObject::connect(create->menu(), &QMenu::aboutToShow, create, [&] {
                shown = true;
                QTimer::singleShot(0, create->menu(), &QMenu::close);
            });
            click(*create);
            EXPECT_TRUE(shown);
            EXPECT_TRUE(calls.empty());
            actions[0]->trigger();
            actions[1]->trigger();
            EXPECT_EQ(calls, (std::vector<QString>{"createShell", "createFiles"}));
        } else {
            click(*create);
            EXPECT_EQ(calls, (std::vector<QString>{"create"})) << c.shell << c.files;
        }
    }
}

TEST_F(TabWorkspaceTest, CreateIsDisabledAndUnhighlightedWithoutCanCreate)
{
    // The pointer is used across the rebuilds below, so this test also relies on the bar keeping
    // the same button.
    auto* create = bar().createButton();
    // A synthetic enter event sets the hover state without depending on the real pointer position.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(create, &enter);
    EXPECT_TRUE(create->showsHighlight());

    canCreate = false;
    rebuild();
    EXPECT_FALSE(create->isEnabled());
    // The button still counts as hovered but must not look so while disabled.
    EXPECT_FALSE(create->showsHighlight());
    click(*create);
    EXPECT_TRUE(calls.empty());

    canCreate = true;
    rebuild();
    EXPECT_TRUE(create->showsHighlight()) << "the hover flag survives the change of canCreate";
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(create, &leave);
    EXPECT_FALSE(create->showsHighlight());
}

TEST_F(TabWorkspaceTest, ContextMenuComesFromTheTabMenuBuilder)
{
    // Sent straight to the tab, with the same spot given in local and global coordinates, as a
    // real right click would carry.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), tab(1).mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(&tab(1), &event);
    // The open menu is a descendant of the strip, which is how the test reaches it without a
    // callback.
    auto* menu = bar().strip()->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), "重命名 vim");
    menu->close();
    EXPECT_TRUE(calls.empty());
}

TEST_F(TabWorkspaceTest, WithoutTheBarTheContentFillsTheWholeArea)
{
    auto* content = new QLabel("home");
    view.setContent(content);
    QApplication::processEvents();
    // The bar takes 36 pixels and the divider 1, so the content starts at 37.
    EXPECT_EQ(content->mapTo(&view, QPoint(0, 0)).y(), 37);
    EXPECT_EQ(content->height(), view.height() - 37);

    showsTabBar = false;
    rebuild();
    EXPECT_FALSE(bar().isVisible());
    EXPECT_FALSE(view.divider()->isVisible());
    EXPECT_EQ(content->geometry(), QRect(QPoint(0, 0), view.size()));

    // A QPointer becomes null when its object is deleted, which lets the test see whether the
    // replaced content survived.
    QPointer<QLabel> replaced = content;
    auto* next = new QLabel("tab");
    view.setContent(next);
    // Carries out any pending deleteLater() now; otherwise a delayed deletion would go unnoticed
    // by the next check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(replaced.isNull());
    EXPECT_EQ(replaced->parent(), nullptr);
    EXPECT_FALSE(replaced->isVisible());
    // The replaced widget has no parent any more, so the test has to delete it. The current one is
    // first taken out of the view and then deleted.
    delete replaced;
    view.setContent(nullptr);
    delete next;
}

// The desktop's tab keys act on the page while its terminal has the focus; a key with nothing to
// act on, and the keys a shell needs, reach the terminal (a read-only one reports each).
TEST_F(TabWorkspaceTest, TabKeysActFromInsideATerminal)
{
    auto* terminal = new KelvoNativeTerminalView;
    // Being read-only makes the terminal report each key that gets through to it, which is what
    // the counter below measures.
    terminal->setReadOnly(true);
    int reachedTerminal = 0;
    terminal->readOnlyInputAttempted = [&] { ++reachedTerminal; };
    view.setContent(terminal);
    // Keyboard focus needs an active window, and without focus in the terminal the key cases would
    // prove nothing.
    QApplication::setActiveWindow(&view);
    terminal->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(terminal->hasFocus());

    const auto Ctrl = Qt::ControlModifier;
    const auto Shift = Qt::ShiftModifier;
    // The order matters, as each case starts from the selection the one before left: a, b, c, a,
    // c, b, a, c. The steps wrap at both ends. Closing "c" comes last because it removes a tab.
    const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::vector<QString> calls;
        int reached;
    } cases[] = {
        {"Ctrl+PgDn", Qt::Key_PageDown, Ctrl, {"select b"}, 0},
        {"Ctrl+Tab", Qt::Key_Tab, Ctrl, {"select c"}, 0},
        {"Ctrl+Tab from the last", Qt::Key_Tab, Ctrl, {"select a"}, 0},
        {"Ctrl+PgUp from the first", Qt::Key_PageUp, Ctrl, {"select c"}, 0},
        {"Ctrl+Shift+Tab", Qt::Key_Backtab, Ctrl | Shift, {"select b"}, 0},
        {"Alt+1", Qt::Key_1, Qt::AltModifier, {"select a"}, 0},
        {"Alt+3", Qt::Key_3, Qt::AltModifier, {"select c"}, 0},
        {"Alt+4 without a fourth tab", Qt::Key_4, Qt::AltModifier, {}, 1},
        {"Ctrl+Shift+T", Qt::Key_T, Ctrl | Shift, {"create"}, 0},
        {"Ctrl+T", Qt::Key_T, Ctrl, {}, 1},
        {"Ctrl+W", Qt::Key_W, Ctrl, {}, 1},
        {"Ctrl+Shift+W", Qt::Key_W, Ctrl | Shift, {"close c"}, 0},
    };
    for (const auto& c : cases) {
        calls.clear();
        reachedTerminal = 0;
        // Keys go to the terminal, not to the workspace, so the workspace has to catch its own
        // before the terminal handles them.
        QTest::keyClick(terminal, c.key, c.modifiers);
        QApplication::processEvents();
        EXPECT_EQ(calls, c.calls) << c.name;
        EXPECT_EQ(reachedTerminal, c.reached) << c.name;
    }

    // Two tabs, "a" and "b", are left. With creation off and no selection, neither of the next two
    // keys has anything to act on.
    canCreate = false;
    selectedID.reset();
    rebuild();
    calls.clear();
    QTest::keyClick(terminal, Qt::Key_T, Ctrl | Shift);
    QTest::keyClick(terminal, Qt::Key_W, Ctrl | Shift);
    EXPECT_TRUE(calls.empty()) << "nothing to create, nothing selected to close";
    QTest::keyClick(terminal, Qt::Key_PageDown, Ctrl);
    EXPECT_EQ(calls, (std::vector<QString>{"select a"})) << "with none selected, the first step lands on the first";
    // The terminal is taken out of the view before it is deleted, so the view does not keep a
    // deleted widget as its content.
    view.setContent(nullptr);
    delete terminal;
}

// A local shell that ended shows how, after its title: "exited " and the raw wait status.
TEST_F(TabWorkspaceTest, AnEndedShellsTabShowsItsExitStatus)
{
    // Cuts 30 pixels off the left, where the status mark is, and 40 off the right, where the
    // buttons are. A mark that changes colour therefore cannot count as a drawn status.
    const auto titleArea = [&] {
        const QImage image = tab(0).grab().toImage().convertToFormat(QImage::Format_RGB32);
        return image.copy(QRect(30, 0, image.width() - 30 - 40, image.height()));
    };
    // Grabbed before the status changes, as the picture to compare with.
    const QImage running = titleArea();
    EXPECT_EQ(tab(0).endedStatus(), "");
    EXPECT_EQ(tab(0).toolTip(), "zsh");

    tabs[0].status = "exited 256";
    rebuild();
    // The number is shown as it came, not decoded: on Linux a wait status of 256 means exit code
    // 1.
    EXPECT_EQ(tab(0).endedStatus(), "exited 256");
    EXPECT_EQ(tab(0).toolTip(), "zsh — exited 256");
    EXPECT_EQ(tab(0).displayedTitle(), "zsh");
    // A bare "exited" without a number counts as an end too.
    EXPECT_EQ(tab(2).endedStatus(), "exited");
    EXPECT_EQ(tab(1).endedStatus(), "") << "busy is no end";
    const QImage ended = titleArea();
    // Each differing pixel adds 1. The tab keeps its width across the rebuild, so both pictures
    // have the same size.
    int changed = 0;
    for (int y = 0; y < ended.height(); ++y)
        for (int x = 0; x < ended.width(); ++x)
            changed += ended.pixel(x, y) != running.pixel(x, y);
    EXPECT_GT(changed, 40) << "the status is drawn beside the title";
}

TEST(TabWorkspaceContent, OutlivesTheWorkspaceThatShowedIt)
{
    // The test owns the content throughout. A Qt parent deletes its children, so the first
    // workspace must let go of the label when it is destroyed, or the label would be deleted
    // twice.
    auto content = std::make_unique<QLabel>("terminal");
    {
        KelvoTerminalWorkspaceView first;
        first.setContent(content.get());
        EXPECT_EQ(content->parentWidget()->window(), &first);
    }
    KelvoTerminalWorkspaceView second;
    second.setContent(content.get());
    second.show();
    EXPECT_TRUE(content->isVisible());
    EXPECT_EQ(content->window(), &second);
    second.setContent(nullptr);
}

TEST(TerminalTabStatusColor, ComparesWholeTextsExactly)
{
    // The caller's fallback colour, returned for any text that is not an exact match. Case and a
    // trailing space both count, and "exited" has no colour of its own.
    const QColor secondary(Qt::gray);
    struct Case {
        const char* status;
        QColor color;
    };
    for (const auto& c : {Case{"running", KelvoTheme::success()}, Case{"interactive", KelvoTheme::success()},
             Case{"busy", KelvoTheme::warning()}, Case{"reconnecting", KelvoTheme::warning()},
             Case{"Running", secondary}, Case{"running ", secondary}, Case{"", secondary},
             Case{"exited", secondary}})
        EXPECT_EQ(KelvoTerminalTab::statusColor(c.status, secondary), c.color) << c.status;
}

TEST(TerminalTabItem, DefaultsOfAPlainTab)
{
    const KelvoTerminalTabItem item{.id = "t", .title = "zsh", .status = "running"};
    EXPECT_FALSE(item.icon.has_value());
    EXPECT_FALSE(item.readOnly);
    EXPECT_FALSE(item.claimingInput);
    // Absent is not the same as empty here: an absent hover title lets the tool tip use the title.
    EXPECT_FALSE(item.hoverTitle.has_value());
}

TEST_F(TabWorkspaceTest, SelectedTabIsDrawnWithTheHighlightAndStatusDots)
{
    tabs[2].icon = "no.such.symbol";
    rebuild();
    const QImage image = bar().grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The picture is of the whole bar, so a point given within a tab is first mapped to the bar's
    // coordinates.
    const auto pixelIn = [&](KelvoTerminalTab& shown, QPoint at) {
        return QColor(image.pixel(shown.mapTo(&bar(), at)));
    };
    const QColor background = KelvoTheme::tabBar();
    // A spot of the tab's face away from its mark, title and buttons.
    const QPoint face(tab(0).width() - 60, 5);
    const QColor selected = pixelIn(tab(0), face);
    const QColor unselected = pixelIn(tab(1), face);
    EXPECT_EQ(unselected.rgb(), background.rgb());
    EXPECT_GT(selected.red(), background.red() + 20);
    // The highlight is white at 11 percent over the bar colour: a red value of 30, for example,
    // would become 30 + 225 * 0.11, about 55.
    EXPECT_NEAR(selected.red(), background.red() + (255 - background.red()) * 0.11, 3);
    EXPECT_EQ(pixelIn(tab(0), QPoint(0, 14)).rgb(), background.rgb()) << "the highlight is inset";

    // A point inside the status dot: 12 pixels of margin, then 3 into the dot, at half the height
    // of 28.
    const QPoint dot(12 + 3, 14);
    EXPECT_NEAR(pixelIn(tab(1), dot).green(), KelvoTheme::warning().green(), 3);
    EXPECT_NEAR(pixelIn(tab(0), dot).green(), KelvoTheme::success().green(), 20);
    // A set icon takes the place of the dot even when its name is unknown, so plain background is
    // left there.
    EXPECT_EQ(pixelIn(tab(2), dot).rgb(), background.rgb()) << "an unknown symbol shows an empty mark";
}

} // namespace
} // namespace kelvo
