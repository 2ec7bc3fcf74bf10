// The bridge's semantic side: the client replica of the host's terminal state, drawn whole into
// the view through the state renderer, and older history paged in as the user scrolls.

#include <KelvoApp/Terminal/KelvoTerminalBridge.h>

#include <KelvoApp/Support/KelvoMainThreadExecutor.h>
#include <KelvoApp/Terminal/KelvoTerminalStateRenderer.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

namespace kelvo {

void KelvoTerminalBridge::handleSemantic(const KelvoTerminalEvent& event)
{
    using Error = KelvoTerminalBridgeError;
    if (const auto* state = std::get_if<KelvoTerminalEvent::SemanticState>(&event.value)) {
        if (!semantic())
            throw Error(Error::Case::semanticDataOnLegacyAttachment);
        // Applied to a copy, so that a refused state leaves the replica as it was.
        KelvoTerminalReplica next = replica_;
        const KelvoSharedState shared(state->state);
        if (next.apply(shared) == KelvoTerminalReplicaApplyResult::stale)
            return;
        replica_ = std::move(next);
        renderReplica();
        setTerminalTitle(shared->title());
        return;
    }
    const auto& page = std::get<KelvoTerminalEvent::HistoryPage>(event.value);
    if (attachment_->historyPagingVersion() < 1)
        throw Error(Error::Case::semanticDataOnLegacyAttachment);
    if (replica_.apply(KelvoSharedHistoryPage(page.page)) != KelvoTerminalHistoryPageApplyResult::stale)
        renderReplica();
}

void KelvoTerminalBridge::semanticAppearanceChanged()
{
    if (!view_ || renderedColorTheme_ == view_->colorTheme())
        return;
    try {
        renderReplica();
    } catch (...) {
        reportDisconnect(std::current_exception());
    }
}

// A headless bridge keeps the replica without drawing it.
void KelvoTerminalBridge::renderReplica()
{
    if (!view_)
        return;
    const std::optional<KelvoTerminalReplicaRenderState> render = KelvoTerminalReplica(replica_).renderState();
    if (!render)
        return;
    view_->applyCurrentAppearance();
    const KelvoTerminalColorTheme theme = view_->colorTheme();
    view_->importState(
        KelvoTerminalStateRenderer::importedState(render->state.get(), render->displayViewportStart, theme.palette()));
    renderedColorTheme_ = theme;
}

void KelvoTerminalBridge::semanticScrolled()
{
    if (!view_)
        return;
    const KelvoTerminalBridgeView::Viewport viewport = view_->importedDisplayViewport();
    replica_.updateDisplayViewport(viewport.row, viewport.followsOutput);
    if (viewport.row > historyRequestThreshold)
        return;
    std::optional<KelvoTerminalReplica::HistoryRequest> request = replica_.historyRequest();
    if (!request)
        return;
    // One request per qualifying scroll; the attachment skips it while one is unanswered.
    asio::co_spawn(KelvoMainThreadExecutor{},
        sendHistoryRequest(weak_from_this(), attachment_, std::move(*request), generation_), asio::detached);
}

asio::awaitable<void> KelvoTerminalBridge::sendHistoryRequest(std::weak_ptr<KelvoTerminalBridge> weak,
    std::shared_ptr<KelvoTerminalAttaching> attachment, KelvoTerminalReplica::HistoryRequest request,
    std::int64_t generation)
{
    std::exception_ptr failure;
    try {
        co_await attachment->requestHistory(std::move(request.before), request.maximumRows);
    } catch (...) {
        failure = std::current_exception();
    }
    auto self = weak.lock();
    if (failure && self && self->generation_ == generation)
        self->reportDisconnect(failure);
}

} // namespace kelvo
