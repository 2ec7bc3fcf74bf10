#pragma once

// The tabs folder: the tab bar and content container shared by every page with tabs.

#include <KelvoUI/Tabs/KelvoTerminalWorkspaceState.h>

#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace kelvo {

class KelvoTerminalTabBar;

// The frame of every page that holds tabs: the tab bar and its divider on top, the page's
// content below. It owns no model: the page passes its state again whenever it changes, and
// the workspace reports what the user does only through the state's actions.
class KelvoTerminalWorkspaceView : public QWidget {
    Q_OBJECT

public:
    explicit KelvoTerminalWorkspaceView(QWidget* parent = nullptr);

    void setState(const KelvoTerminalWorkspaceState& state);
    // The content of the current selection. The workspace takes it over; the content it
    // replaces is deleted.
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }
    void setLeadingInset(double points);

    KelvoTerminalTabBar* tabBar() const { return bar_; }
    QWidget* divider() const { return divider_; }

private:
    QVBoxLayout* column_;
    KelvoTerminalTabBar* bar_;
    QWidget* divider_;
    QWidget* contentFrame_;
    QPointer<QWidget> content_;
};

} // namespace kelvo
