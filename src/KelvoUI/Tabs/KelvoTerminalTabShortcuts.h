#pragma once

#include <KelvoUI/Tabs/KelvoTerminalWorkspaceState.h>

#include <QKeySequence>
#include <QList>

#include <optional>
#include <vector>

class QShortcut;
class QWidget;

namespace kelvo {

// The desktop's tab keys on one page of tabs, the terminal in it focused or not: Ctrl+Shift+T
// opens a tab, Ctrl+Shift+W closes the selected one, Ctrl+PgDn / Ctrl+Tab and Ctrl+PgUp /
// Ctrl+Shift+Tab step through the tabs, Alt+1..9 pick one. A key with nothing to act on is
// disabled, so that it reaches the terminal as typed.
class KelvoTerminalTabShortcuts {
public:
    explicit KelvoTerminalTabShortcuts(QWidget& page);

    void setState(const KelvoTerminalWorkspaceState& state);

private:
    QShortcut* add(const QList<QKeySequence>& keys, std::function<void()> action);
    void create() const;
    void closeSelected() const;
    void step(int offset) const;
    void pick(std::size_t index) const;
    std::optional<std::size_t> selectedIndex() const;
    void enable();

    QWidget& page_;
    KelvoTerminalWorkspaceState state_;
    QShortcut* create_;
    QShortcut* close_;
    QShortcut* next_;
    QShortcut* previous_;
    std::vector<QShortcut*> numbered_;
};

// The keys every terminal leaves to its page for the tab keys above.
QList<QKeySequence> kelvoTerminalTabKeys();

} // namespace kelvo
