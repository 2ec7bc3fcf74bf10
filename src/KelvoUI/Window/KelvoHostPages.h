#pragma once

#include <KelvoApp/Model/KelvoAppModelWorkspace.h>
#include <KelvoApp/Navigation/KelvoSidebarSelection.h>

#include <QWidget>

#include <functional>
#include <memory>

namespace kelvo {

// How a host page reads and writes the tab the window remembers for its host.
struct KelvoHostTabBinding {
    std::function<KelvoHostWorkspaceTabID()> get;
    std::function<void(const KelvoHostWorkspaceTabID&)> set;
};

// The one place that decides what a saved host gets: the workspace the model keeps for it and
// the page the window shows for that workspace.
KelvoWorkspaceFactory kelvoHostWorkspaceFactory();
QWidget* makeKelvoHostPage(const std::shared_ptr<KelvoAppModelWorkspace>& workspace, const KelvoHostProfile& host,
    KelvoHostTabBinding selectedTab, QWidget* parent);

} // namespace kelvo
