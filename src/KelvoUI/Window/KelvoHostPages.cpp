/*
 * Pairs the factory for host workspaces with the page that displays one, so the kind of workspace
 * built here is the kind makeKelvoHostPage recognises.
 */
#include <KelvoUI/Window/KelvoHostPages.h>

#include <KelvoApp/Hosts/KelvoHostWorkspace.h>
#include <KelvoUI/Style/KelvoEmptyState.h>
#include <KelvoUI/Terminal/KelvoRemoteTerminalView.h>

namespace kelvo {

KelvoWorkspaceFactory kelvoHostWorkspaceFactory()
{
    return KelvoHostWorkspace::factory(KelvoRemoteTerminalView::factory());
}

QWidget* makeKelvoHostPage(const std::shared_ptr<KelvoAppModelWorkspace>& workspace, const KelvoHostProfile& host,
    KelvoHostTabBinding selectedTab, QWidget* parent)
{
    // The cast gives null for another workspace type, which then falls through to a static page
    // with the host's name and an address such as user@host:22.
    if (auto hostWorkspace = std::dynamic_pointer_cast<KelvoHostWorkspace>(workspace))
        return new KelvoHostWorkspaceView(std::move(hostWorkspace), std::move(selectedTab), parent);
    // A workspace of another kind can only be shown, not connected.
    auto* page = new KelvoEmptyState(QStringLiteral("server.rack"), QString::fromStdString(host.name),
        QString::fromStdString(host.username + "@" + host.host + ":" + std::to_string(host.port)), std::nullopt, parent);
    page->setObjectName(QStringLiteral("hostConnectScreen"));
    return page;
}

} // namespace kelvo
