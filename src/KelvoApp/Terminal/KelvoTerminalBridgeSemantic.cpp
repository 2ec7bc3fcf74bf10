// The bridge's semantic side: the client replica of the host's terminal state, drawn whole into
// the view through the state renderer, and older history paged in as the user scrolls.

#include <KelvoApp/Terminal/KelvoTerminalBridge.h>

#include <KelvoApp/Support/KelvoMainThreadExecutor.h>
#include <KelvoApp/Terminal/KelvoTerminalPreferences.h>
#include <KelvoApp/Terminal/KelvoTerminalStateRenderer.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

namespace kelvo {

void KelvoTerminalBridge::setStateView(StateView view)
{
    stateView_ = std::move(view);
    if (!stateView_.colorTheme)
        stateView_.colorTheme = [] { return KelvoTerminalPreferences::shared().colorTheme(); };
    if (semantic() && stateView_.importState) {
        try {
            renderReplica();
        } catch (...) {
            reportDisconnect(std::current_exception());
        }
    }
}

void KelvoTerminalBridge::applyCurrentAppearance()
{
    if (!semantic() || !stateView_.importState || renderedColorTheme_ == stateView_.colorTheme())
        return;
    try {
        renderReplica();
    } catch (...) {
        reportDisconnect(std::current_exception());
    }
}

void KelvoTerminalBridge::applySemantic(KelvoTerminalEvent& event)
{
    using Error = KelvoTerminalBridgeError;
    if (auto* state = std::get_if<KelvoTerminalEvent::SemanticState>(&event.value)) {
        if (!semantic())
            throw Error(Error::Case::semanticDataOnLegacyAttachment);
        // Applied to a copy, so that a refused state leaves the replica as it was.
        KelvoTerminalReplica next = replica_;
        const KelvoSharedState shared(std::move(state->state));
        if (next.apply(shared) == KelvoTerminalReplicaApplyResult::stale)
            return;
        replica_ = std::move(next);
        renderReplica();
        setTerminalTitle(shared->title());
        return;
    }
    auto& page = std::get<KelvoTerminalEvent::HistoryPage>(event.value);
    if (attachment_->historyPagingVersion() == 0)
        throw Error(Error::Case::semanticDataOnLegacyAttachment);
    if (replica_.apply(KelvoSharedHistoryPage(std::move(page.page))) != KelvoTerminalHistoryPageApplyResult::stale)
        renderReplica();
}

// Drawn only once a view is set; until then the replica waits.
void KelvoTerminalBridge::renderReplica()
{
    if (!stateView_.importState)
        return;
    const std::optional<KelvoTerminalReplicaRenderState> render = KelvoTerminalReplica(replica_).renderState();
    if (!render)
        return;
    const KelvoTerminalColorTheme theme = stateView_.colorTheme();
    stateView_.importState(
        KelvoTerminalStateRenderer::importedState(render->state.get(), render->displayViewportStart, theme.palette()));
    renderedColorTheme_ = theme;
}

void KelvoTerminalBridge::scrolled(std::int64_t topRow, bool followsOutput)
{
    if (!semantic())
        return;
    replica_.updateDisplayViewport(topRow, followsOutput);
    if (topRow > historyRequestThreshold)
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
