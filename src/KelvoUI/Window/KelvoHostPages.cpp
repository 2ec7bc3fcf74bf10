#include <KelvoUI/Window/KelvoHostPages.h>

#include <KelvoUI/Style/KelvoEmptyState.h>
#include <KelvoUI/Style/KelvoTheme.h>

namespace kelvo {

namespace {

// Stands in for a host's live workspace until connecting is offered: never connected.
class KelvoUnconnectedHostWorkspace : public KelvoAppModelWorkspace {
public:
    KelvoWorkspaceStatus status() const override { return KelvoWorkspaceStatus::disconnected(); }
    asio::awaitable<void> disconnect() override { co_return; }
};

} // namespace

KelvoWorkspaceFactory kelvoHostWorkspaceFactory()
{
    return [](const KelvoHostProfile&, const KelvoKeychain&, const std::shared_ptr<QSettings>&, KelvoIdentityUnlocked) {
        return std::make_shared<KelvoUnconnectedHostWorkspace>();
    };
}

QWidget* makeKelvoHostPage(const std::shared_ptr<KelvoAppModelWorkspace>&, const KelvoHostProfile& host,
    KelvoHostTabBinding, QWidget* parent)
{
    auto* page = new KelvoEmptyState(QStringLiteral("server.rack"), QString::fromStdString(host.name),
        QString::fromStdString(host.username + "@" + host.host + ":" + std::to_string(host.port)), std::nullopt, parent);
    page->setObjectName(QStringLiteral("hostConnectScreen"));
    return page;
}

} // namespace kelvo
