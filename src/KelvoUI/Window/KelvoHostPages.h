#pragma once

#include <KelvoApp/Model/KelvoAppModelWorkspace.h>
#include <KelvoApp/Navigation/KelvoSidebarSelection.h>
#include <KelvoUI/HostPage/KelvoHostWorkspaceView.h>

#include <QWidget>

#include <functional>
#include <memory>

namespace kelvo {

// The one place that decides what a saved host gets: the workspace the model keeps for it and
// the page the window shows for that workspace.
KelvoWorkspaceFactory kelvoHostWorkspaceFactory();
QWidget* makeKelvoHostPage(const std::shared_ptr<KelvoAppModelWorkspace>& workspace, const KelvoHostProfile& host,
    KelvoHostTabBinding selectedTab, QWidget* parent);

} // namespace kelvo
