#pragma once

#include <KelvoUI/Tabs/KelvoTerminalTabItem.h>

#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QMenu;

namespace kelvo {

// Everything a page passes to its tab workspace each time it rebuilds it. An empty optional
// action removes the control that would call it.
struct KelvoTerminalWorkspaceState {
    using TabAction = std::function<void(const KelvoTerminalTabItem&)>;
    using Action = std::function<void()>;

    std::vector<KelvoTerminalTabItem> tabs;
    std::optional<QString> selectedID;
    bool canCreate = false;
    QString closeHelp;
    bool showsTabBar = true;
    TabAction select;
    TabAction close;
    Action create;
    Action home;
    bool isHomeSelected = false;
    Action createShell;
    Action createFiles;
    TabAction claimInput;
    // Fills the context menu of one tab.
    std::function<void(QMenu&, const KelvoTerminalTabItem&)> tabMenu;
};

} // namespace kelvo
