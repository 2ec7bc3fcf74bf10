#pragma once

#include <KelvoUI/Tabs/KelvoTerminalWorkspaceState.h>

#include <QWidget>

#include <vector>

namespace kelvo {

class KelvoTerminalTab;

// The row of tabs: they share the strip's width in equal parts, never narrower than their own
// content; what does not fit is cut off at the strip's edge. Tabs are matched by id across
// rebuilds, so a tab keeps its widget while its title or flags change.
class KelvoTerminalTabStrip : public QWidget {
    Q_OBJECT

public:
    explicit KelvoTerminalTabStrip(QWidget* parent = nullptr);

    void setState(const KelvoTerminalWorkspaceState& state);
    const std::vector<KelvoTerminalTab*>& tabs() const { return tabs_; }
    int leadingPadding() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    KelvoTerminalTab* makeTab();
    const KelvoTerminalTabItem* itemWithID(const QString& id) const;
    void call(const KelvoTerminalWorkspaceState::TabAction& action, const QString& id) const;
    void showMenu(const QString& id, const QPoint& globalPosition);
    void layoutTabs();

    KelvoTerminalWorkspaceState state_;
    std::vector<KelvoTerminalTab*> tabs_;
};

} // namespace kelvo
