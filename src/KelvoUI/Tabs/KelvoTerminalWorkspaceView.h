#pragma once

// The tabs folder: the tab bar and content container shared by every page with tabs.

#include <KelvoUI/Tabs/KelvoTerminalWorkspaceState.h>

#include <QPointer>
#include <QWidget>

#include <memory>

class QVBoxLayout;

namespace kelvo {

class KelvoTerminalTabBar;
class KelvoTerminalTabShortcuts;

// The frame of every page that holds tabs: the tab bar and its divider on top, the page's
// content below. It owns no model: the page passes its state again whenever it changes, and
// the workspace reports what the user does only through the state's actions.
class KelvoTerminalWorkspaceView : public QWidget {
    Q_OBJECT

public:
    explicit KelvoTerminalWorkspaceView(QWidget* parent = nullptr);
    ~KelvoTerminalWorkspaceView() override;

    void setState(const KelvoTerminalWorkspaceState& state);
    // The content of the current selection. The workspace only shows it: the content it
    // replaces, and the content it holds when it goes away, is hidden and left without a parent
    // for its owner, so that one terminal view can move between pages.
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }
    void setLeadingInset(double points);

    KelvoTerminalTabBar* tabBar() const { return bar_; }
    QWidget* divider() const { return divider_; }

private:
    void detachContent();

    QVBoxLayout* column_;
    KelvoTerminalTabBar* bar_;
    QWidget* divider_;
    QWidget* contentFrame_;
    QPointer<QWidget> content_;
    std::unique_ptr<KelvoTerminalTabShortcuts> shortcuts_;
};

} // namespace kelvo
