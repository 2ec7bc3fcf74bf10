#pragma once

#include <KelvoUI/Tabs/KelvoTerminalWorkspaceState.h>

#include <QWidget>

class QHBoxLayout;
class QMenu;

namespace kelvo {

class KelvoTerminalTabStrip;
class KelvoTopBarButton;

// The top row of a tab workspace: the optional home button, the tab strip and the create
// control, which is a menu of two ways to open something new or a plain button.
class KelvoTerminalTabBar : public QWidget {
    Q_OBJECT

public:
    explicit KelvoTerminalTabBar(QWidget* parent = nullptr);

    void setState(const KelvoTerminalWorkspaceState& state);
    // Room kept clear before the first control, for window buttons drawn over the bar.
    void setLeadingInset(double points);
    double leadingInset() const { return leadingInset_; }

    KelvoTopBarButton* homeButton() const { return home_; }
    KelvoTopBarButton* createButton() const { return create_; }
    KelvoTerminalTabStrip* strip() const { return strip_; }

    static bool showsCreateMenu(const KelvoTerminalWorkspaceState& state);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateMargins();
    void createClicked() const;

    KelvoTerminalWorkspaceState state_;
    double leadingInset_ = 0;
    QHBoxLayout* row_;
    KelvoTopBarButton* home_;
    KelvoTerminalTabStrip* strip_;
    KelvoTopBarButton* create_;
    QMenu* createMenu_;
};

} // namespace kelvo
