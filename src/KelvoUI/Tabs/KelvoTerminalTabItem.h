#pragma once

#include <QString>

#include <optional>

namespace kelvo {

// One tab as the tab bar shows it. Pages give their own tab identities as text; ids within one
// list are unique and keep a tab's identity across rebuilds.
struct KelvoTerminalTabItem {
    QString id;
    QString title;
    QString status;
    std::optional<QString> icon = std::nullopt;
    bool readOnly = false;
    bool claimingInput = false;
    std::optional<QString> hoverTitle = std::nullopt;

    bool operator==(const KelvoTerminalTabItem&) const = default;
};

} // namespace kelvo
