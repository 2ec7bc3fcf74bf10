/*
 * Keeps a widget for each tab item and routes the widgets' signals to the page's callbacks.
 * setState reuses widgets whose ids recur, creates the others, retires what is left and lays out
 * the row; a resize repeats just the layout. A signal handler looks its tab's id up in the current
 * state and does nothing if it is gone. Callbacks may set a new state from inside a tab's own
 * signal, so they run on copies.
 */
#include <KelvoUI/Tabs/KelvoTerminalTabStrip.h>

#include <KelvoUI/Style/KelvoTheme.h>
#include <KelvoUI/Tabs/KelvoTerminalTab.h>

#include <QMenu>

#include <algorithm>
#include <map>

namespace kelvo {

namespace {

constexpr int tabSpacing = 6;
constexpr int paddingWithoutHome = 12;

} // namespace

KelvoTerminalTabStrip::KelvoTerminalTabStrip(QWidget* parent)
    : QWidget(parent)
{
    setFixedHeight(int(KelvoTheme::macOSTopBarControlSize));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void KelvoTerminalTabStrip::setState(const KelvoTerminalWorkspaceState& state)
{
    state_ = state;
    std::map<QString, KelvoTerminalTab*> previous;
    for (auto* tab : tabs_)
        previous.emplace(tab->item().id, tab);

    std::vector<KelvoTerminalTab*> tabs;
    for (const auto& item : state_.tabs) {
        auto found = previous.find(item.id);
        KelvoTerminalTab* tab = nullptr;
        if (found != previous.end()) {
            tab = found->second;
            // Taking matched tabs out leaves in the map those whose items have disappeared.
            previous.erase(found);
        } else {
            tab = makeTab();
        }
        // An empty selectedID equals no id, so then no tab is drawn as selected.
        tab->setItem(item, state_.selectedID == item.id, state_.closeHelp, bool(state_.claimInput));
        tabs.push_back(tab);
    }
    // A tab may be removed from inside its own click; it goes once that click has returned.
    for (auto& [id, tab] : previous) {
        // Hidden at once, because the deletion waits for the event loop and the old tab would
        // otherwise stay visible over the new row.
        tab->hide();
        tab->deleteLater();
    }
    tabs_ = std::move(tabs);
    layoutTabs();
}

int KelvoTerminalTabStrip::leadingPadding() const
{
    // Matches the bar's margin, which includes these 12 pixels itself when there is a home button.
    return state_.home ? 0 : paddingWithoutHome;
}

QSize KelvoTerminalTabStrip::sizeHint() const
{
    // The zero width, used as the minimum too, keeps a long row of tabs from forcing the window
    // wider; the strip takes what the bar's layout gives it.
    return {0, int(KelvoTheme::macOSTopBarControlSize)};
}

QSize KelvoTerminalTabStrip::minimumSizeHint() const
{
    return sizeHint();
}

void KelvoTerminalTabStrip::resizeEvent(QResizeEvent*)
{
    layoutTabs();
}

KelvoTerminalTab* KelvoTerminalTabStrip::makeTab()
{
    auto* tab = new KelvoTerminalTab(this);
    // Actions look the tab up by id when they fire, so they always see its current item.
    auto id = [tab] { return tab->item().id; };
    connect(tab, &KelvoTerminalTab::selectRequested, this, [this, id] { call(state_.select, id()); });
    connect(tab, &KelvoTerminalTab::closeRequested, this, [this, id] { call(state_.close, id()); });
    connect(tab, &KelvoTerminalTab::claimRequested, this, [this, id] { call(state_.claimInput, id()); });
    connect(tab, &KelvoTerminalTab::menuRequested, this,
        [this, id](const QPoint& position) { showMenu(id(), position); });
    // A child added to a parent that is already visible stays hidden until shown explicitly.
    tab->show();
    return tab;
}

const KelvoTerminalTabItem* KelvoTerminalTabStrip::itemWithID(const QString& id) const
{
    const auto found = std::find_if(state_.tabs.begin(), state_.tabs.end(),
        [&](const KelvoTerminalTabItem& item) { return item.id == id; });
    // The pointer leads into state_.tabs and is valid only until the next setState.
    return found == state_.tabs.end() ? nullptr : &*found;
}

void KelvoTerminalTabStrip::call(const KelvoTerminalWorkspaceState::TabAction& action, const QString& id) const
{
    const auto* item = itemWithID(id);
    if (!action || !item)
        return;
    // The action may rebuild the strip; it gets its own copies of the item and of itself.
    const auto callee = action;
    const KelvoTerminalTabItem copy = *item;
    callee(copy);
}

void KelvoTerminalTabStrip::showMenu(const QString& id, const QPoint& globalPosition)
{
    const auto* item = itemWithID(id);
    if (!state_.tabMenu || !item)
        return;
    auto* menu = new QMenu(this);
    // popup() returns at once, so the menu has to outlive this call and deletes itself on closing.
    // An empty menu is not opened and so would not close, hence the explicit delete below.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    state_.tabMenu(*menu, *item);
    if (menu->isEmpty()) {
        delete menu;
        return;
    }
    menu->popup(globalPosition);
}

void KelvoTerminalTabStrip::layoutTabs()
{
    // Also keeps the division by count below from dividing by zero.
    if (tabs_.empty())
        return;
    const int count = int(tabs_.size());
    const int room = width() - leadingPadding() - tabSpacing * (count - 1);
    // With a home button, three tabs in 600 pixels share 600 - 12 = 588, or 196 each, at 0, 202
    // and 404. Without one the padding leaves 576, or 192 each, at 12, 210 and 408. Both rows end
    // at 600.
    const int share = std::max(room / count, 0);
    int x = leadingPadding();
    for (auto* tab : tabs_) {
        // A tab whose minimum exceeds the share pushes the later ones to the right, possibly past
        // the strip's edge.
        const int tabWidth = std::max(share, tab->minimumContentWidth());
        tab->setGeometry(x, 0, tabWidth, height());
        x += tabWidth + tabSpacing;
    }
}

} // namespace kelvo
