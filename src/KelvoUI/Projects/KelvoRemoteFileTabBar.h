#pragma once

#include <KelvoApp/Projects/KelvoRemoteProjectState.h>

#include <QWidget>

#include <functional>
#include <memory>

class QHBoxLayout;
class QMenu;
class QScrollArea;

namespace kelvo {

class KelvoHostWorkspace;

// The read-only file tabs of a project above its viewer: one tab per open file in tab order,
// the selected one highlighted, each with a close button and a menu. Every action is a call
// into the host workspace; the bar follows the project it then publishes, building its tabs
// again only when the open files change.
class KelvoRemoteFileTabBar : public QWidget {
    Q_OBJECT

public:
    KelvoRemoteFileTabBar(std::shared_ptr<KelvoHostWorkspace> workspace, KelvoUUID projectID,
        std::function<KelvoRemoteProjectState()> currentProject, QWidget* parent = nullptr);

    void refresh();

    // For the tests: the tabs' title buttons in order, and the menu of one tab.
    std::vector<QWidget*> tabs() const;
    QMenu* makeMenu(const std::string& path, QWidget* parent);
    bool isSelectedTab(QWidget* tab) const;

private:
    void rebuild(const KelvoRemoteProjectState& project);
    QWidget* makeTab(const KelvoRemoteOpenFileState& file);
    void markSelected(QWidget* tab, bool selected);

    std::shared_ptr<KelvoHostWorkspace> workspace_;
    KelvoUUID projectID_;
    std::function<KelvoRemoteProjectState()> currentProject_;
    QScrollArea* scroller_;
    QHBoxLayout* row_;
    std::optional<std::string> scrolledTo_;
    std::vector<std::string> shownPaths_;
};

} // namespace kelvo
