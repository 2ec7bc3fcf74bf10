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
        // In place: a refused state fails validation before the replica changes.
        const KelvoSharedState shared(state->state);
        if (replica_.apply(shared) == KelvoTerminalReplicaApplyResult::stale)
            return;
        // What the user reads does not change; the view keeps it until they scroll.
        if (replica_.displayReachesScreen())
            drawReplica();
        else
            drawOwed_ = true;
        setTerminalTitle(shared->title());
        return;
    }
    const auto& page = std::get<KelvoTerminalEvent::HistoryPage>(event.value);
    if (attachment_->historyPagingVersion() < 1)
        throw Error(Error::Case::semanticDataOnLegacyAttachment);
    historyAsked_ = false;
    if (replica_.apply(KelvoSharedHistoryPage(page.page)) == KelvoTerminalHistoryPageApplyResult::stale)
        return;
    historyRetries_ = 0;
    drawReplica();
}

// The view may sit at the top of the loaded rows, where wheeling moves nothing and so asks for
// nothing: the bridge asks again itself, a few times in a row.
void KelvoTerminalBridge::historyUnanswered()
{
    historyAsked_ = false;
    if (!view_ || !semantic() || historyRetries_ >= maximumHistoryRetries)
        return;
    ++historyRetries_;
    askForHistory(view_->importedDisplayViewport().row);
}

void KelvoTerminalBridge::drawReplica()
{
    if (!view_)
        return;
    tervex::Scheduler* frames = view_->frameScheduler();
    if (frames && frameOpen_) {
        drawPending_ = true;
        return;
    }
    renderReplica();
    if (!frames)
        return;
    frameOpen_ = true;
    frames->scheduleAfter(frameInterval, [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->frameEnded();
    });
}

void KelvoTerminalBridge::frameEnded()
{
    frameOpen_ = false;
    if (!std::exchange(drawPending_, false))
        return;
    try {
        drawReplica();
    } catch (...) {
        reportDisconnect(std::current_exception());
    }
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
    std::optional<KelvoTerminalReplicaWindow> window = replica_.renderWindow();
    if (!window)
        return;
    view_->applyCurrentAppearance();
    const KelvoTerminalColorTheme theme = view_->colorTheme();
    view_->importState(KelvoTerminalStateRenderer::importedState(*window, theme.palette()));
    drawnWindow_ = std::move(window);
    renderedColorTheme_ = theme;
}

void KelvoTerminalBridge::semanticScrolled()
{
    if (!view_)
        return;
    const KelvoTerminalBridgeView::Viewport viewport = view_->importedDisplayViewport();
    // The view shows the window last drawn; the replica may have taken newer states since.
    if (!drawnWindow_ || viewport.row < 0 || viewport.row >= static_cast<std::int64_t>(drawnWindow_->rows.size()))
        return;
    const terminal::v2::Anchor& top = drawnWindow_->rows[static_cast<std::size_t>(viewport.row)]->start();
    if (const std::optional<std::int64_t> row = replica_.loadedRowIndex(top))
        replica_.updateDisplayViewport(*row, viewport.followsOutput);
    if (std::exchange(drawOwed_, false)) {
        try {
            drawReplica();
        } catch (...) {
            reportDisconnect(std::current_exception());
        }
    }
    historyRetries_ = 0;
    askForHistory(viewport.row);
}

// One request per qualifying scroll, none while the last one's page or give-up is on its way.
void KelvoTerminalBridge::askForHistory(std::int64_t displayedRow)
{
    if (historyAsked_ || displayedRow > historyRequestThreshold)
        return;
    std::optional<KelvoTerminalReplica::HistoryRequest> request = replica_.historyRequest();
    if (!request)
        return;
    historyAsked_ = true;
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
