/*
 * Binds the tab keys of one page to the callbacks in its state. The shortcuts are created once;
 * each new state only decides which of them are enabled, as a disabled one lets its key pass
 * through. When a key fires, the handler works out the target from the stored state and passes a
 * copy of the tab to the callback, which may replace that state while it runs.
 */
#include <KelvoUI/Tabs/KelvoTerminalTabShortcuts.h>

#include <QShortcut>
#include <QWidget>

namespace kelvo {

namespace {

// Cannot exceed 9, because numberedKey reaches the digit keys by adding to Qt::Key_0.
constexpr int numberedTabs = 9;

const QList<QKeySequence> createKeys{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T)};
const QList<QKeySequence> closeKeys{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W)};
const QList<QKeySequence> nextKeys{QKeySequence(Qt::CTRL | Qt::Key_PageDown), QKeySequence(Qt::CTRL | Qt::Key_Tab)};
// Shift+Tab arrives as Backtab, with Shift still held.
const QList<QKeySequence> previousKeys{QKeySequence(Qt::CTRL | Qt::Key_PageUp),
    QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab)};

QKeySequence numberedKey(int number)
{
    return QKeySequence(Qt::ALT | static_cast<Qt::Key>(Qt::Key_0 + number));
}

// An action may rebuild the page and with it the state it came from.
template <typename Action, typename... Arguments>
void run(const Action& action, const Arguments&... arguments)
{
    if (const auto callee = action)
        callee(arguments...);
}

} // namespace

QList<QKeySequence> kelvoTerminalTabKeys()
{
    // Built from the tables the shortcuts use, so the keys a terminal gives up match those the
    // page handles.
    QList<QKeySequence> keys = createKeys + closeKeys + nextKeys + previousKeys;
    for (int number = 1; number <= numberedTabs; ++number)
        keys.append(numberedKey(number));
    return keys;
}

// The initializers call add(), which needs page_; that works because page_ is declared before the
// shortcut members. The actions capture this, so the object must live as long as its shortcuts can
// fire.
KelvoTerminalTabShortcuts::KelvoTerminalTabShortcuts(QWidget& page)
    : page_(page)
    , create_(add(createKeys, [this] { create(); }))
    , close_(add(closeKeys, [this] { closeSelected(); }))
    , next_(add(nextKeys, [this] { step(1); }))
    , previous_(add(previousKeys, [this] { step(-1); }))
{
    for (int number = 1; number <= numberedTabs; ++number)
        numbered_.push_back(add({numberedKey(number)}, [this, number] { pick(static_cast<std::size_t>(number - 1)); }));
    enable();
}

QShortcut* KelvoTerminalTabShortcuts::add(const QList<QKeySequence>& keys, std::function<void()> action)
{
    auto* shortcut = new QShortcut(&page_);
    shortcut->setKeys(keys);
    // The page's keys, wherever the focus is inside it; other pages keep theirs.
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    // Holding a key down acts once, so a held close key does not close one tab after another.
    shortcut->setAutoRepeat(false);
    QObject::connect(shortcut, &QShortcut::activated, &page_, std::move(action));
    return shortcut;
}

void KelvoTerminalTabShortcuts::setState(const KelvoTerminalWorkspaceState& state)
{
    state_ = state;
    enable();
}

void KelvoTerminalTabShortcuts::enable()
{
    create_->setEnabled(state_.canCreate && state_.create);
    close_->setEnabled(state_.close && selectedIndex().has_value());
    // Stepping needs two tabs; with a single one the keys stay disabled, on the home view too.
    const bool steps = state_.select && state_.tabs.size() > 1;
    next_->setEnabled(steps);
    previous_->setEnabled(steps);
    for (std::size_t index = 0; index < numbered_.size(); ++index)
        numbered_[index]->setEnabled(state_.select && index < state_.tabs.size());
}

std::optional<std::size_t> KelvoTerminalTabShortcuts::selectedIndex() const
{
    // The home view counts as no selection even if selectedID is still set, so the close key
    // cannot hit a tab that is not on show.
    if (state_.isHomeSelected || !state_.selectedID)
        return std::nullopt;
    for (std::size_t index = 0; index < state_.tabs.size(); ++index) {
        if (state_.tabs[index].id == *state_.selectedID)
            return index;
    }
    // Also reached when selectedID names a tab that is no longer listed.
    return std::nullopt;
}

void KelvoTerminalTabShortcuts::create() const
{
    if (state_.canCreate)
        run(state_.create);
}

void KelvoTerminalTabShortcuts::closeSelected() const
{
    // The item is copied because the close callback may replace state_ and with it the tab list.
    if (const auto index = selectedIndex())
        run(state_.close, KelvoTerminalTabItem(state_.tabs[*index]));
}

// From the home view, or with nothing selected, the first step lands on the first or last tab.
void KelvoTerminalTabShortcuts::step(int offset) const
{
    const auto count = static_cast<int>(state_.tabs.size());
    if (count == 0)
        return;
    const auto selected = selectedIndex();
    const int from = selected ? static_cast<int>(*selected) : (offset > 0 ? -1 : count);
    // C++ keeps the sign in %, so count is added before the second %. With three tabs, stepping
    // back from 0 gives -1, then 2; stepping on from 2 gives 3, then 0. Without a selection, from
    // is -1 or 3, which leads to 0 or 2.
    pick(static_cast<std::size_t>(((from + offset) % count + count) % count));
}

void KelvoTerminalTabShortcuts::pick(std::size_t index) const
{
    if (index < state_.tabs.size())
        run(state_.select, KelvoTerminalTabItem(state_.tabs[index]));
}

} // namespace kelvo
