#include <KelvoApp/Terminal/KelvoTerminalBridge.h>

#include <KelvoApp/Support/KelvoMainThreadExecutor.h>
#include <KelvoApp/Terminal/KelvoTerminalHostPolicy.h>
#include <KelvoCore/Support/KelvoUnicode.h>

#include <QDesktopServices>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <limits>

namespace kelvo {
namespace {

const char* errorText(KelvoTerminalBridgeError::Case errorCase)
{
    switch (errorCase) {
    case KelvoTerminalBridgeError::Case::attachmentEnded: return "terminal attachment ended before the remote process exited";
    case KelvoTerminalBridgeError::Case::legacyDataOnSemanticAttachment:
        return "semantic terminal attachment received legacy parser data";
    case KelvoTerminalBridgeError::Case::semanticDataOnLegacyAttachment:
        return "legacy terminal attachment received semantic state";
    }
    return "";
}

} // namespace

KelvoTerminalBridgeError::KelvoTerminalBridgeError(Case errorCase)
    : std::runtime_error(errorText(errorCase))
    , case_(errorCase)
{
}

std::shared_ptr<KelvoTerminalBridge> KelvoTerminalBridge::make(std::shared_ptr<KelvoTerminalAttaching> attachment,
    Callbacks callbacks, const KelvoTerminalBridgeViewFactory& makeView)
{
    std::shared_ptr<KelvoTerminalBridge> bridge(new KelvoTerminalBridge(attachment, std::move(callbacks)));
    if (makeView) {
        const auto& snapshot = attachment->snapshot();
        const std::int64_t rows = snapshot ? snapshot->rows : attachment->terminal().rows;
        const std::int64_t columns = snapshot ? snapshot->columns : attachment->terminal().columns;
        bridge->view_ = makeView(*bridge, std::max<std::int64_t>(columns, 1), std::max<std::int64_t>(rows, 1));
    }
    bridge->startReceiving(std::move(attachment), false);
    return bridge;
}

KelvoTerminalBridge::KelvoTerminalBridge(std::shared_ptr<KelvoTerminalAttaching> attachment, Callbacks callbacks)
    : attachment_(std::move(attachment))
    , callbacks_(std::move(callbacks))
{
}

// The receive loop holds the bridge only while it handles an event; a newer generation or a
// released bridge ends it at its next event.
KelvoTerminalBridge::~KelvoTerminalBridge()
{
    endHeldOutputWait();
}

void KelvoTerminalBridge::setTerminal(Terminal terminal)
{
    terminal_ = std::move(terminal);
    if (terminal_ && !pendingOutput_.empty())
        terminal_(std::exchange(pendingOutput_, {}));
}

void KelvoTerminalBridge::applyCurrentAppearance()
{
    if (view_)
        view_->applyCurrentAppearance();
    if (semantic())
        semanticAppearanceChanged();
}

void KelvoTerminalBridge::replaceAttachment(std::shared_ptr<KelvoTerminalAttaching> attachment)
{
    startReceiving(std::move(attachment), true);
}

void KelvoTerminalBridge::stopReceiving()
{
    ++generation_;
    endHeldOutputWait();
    setAcceptsUserInput(false);
    input_.clear();
    replyBytes_ = 0;
}

void KelvoTerminalBridge::startReceiving(std::shared_ptr<KelvoTerminalAttaching> attachment, bool resetTerminal)
{
    attachment_ = std::move(attachment);
    setAcceptsUserInput(!attachment_->readOnly());
    ++generation_;
    endHeldOutputWait();
    disconnectReported_ = false;
    if (semantic()) {
        // The view keeps what it shows until the first state of this attachment is drawn.
        replica_ = {};
        historyRetries_ = 0;
        historyAsked_ = false;
        drawnWindow_.reset();
        drawPending_ = false;
        renderedColorTheme_.reset();
    } else {
        if (const auto& snapshot = attachment_->snapshot()) {
            applySnapshot(*snapshot);
        } else {
            if (resetTerminal)
                feed("\x1b"
                     "c");
            feed(attachment_->history());
        }
    }
    // The loop holds the events, never the attachment: the attachment's end, when the bridge and
    // its other owners let it go, finishes the events and so ends the loop.
    asio::co_spawn(KelvoMainThreadExecutor{}, receive(weak_from_this(), attachment_->events(), generation_),
        asio::detached);
}

asio::awaitable<void> KelvoTerminalBridge::receive(std::weak_ptr<KelvoTerminalBridge> weak,
    std::shared_ptr<KelvoTerminalEventStream> events, std::int64_t generation)
{
    bool exited = false;
    for (;;) {
        std::shared_ptr<OneShotContinuation<void>> wait;
        if (auto self = weak.lock())
            wait = self->heldOutputWait();
        if (wait)
            co_await wait->value();
        std::optional<KelvoTerminalEvent> event;
        std::exception_ptr failure;
        try {
            event = co_await events->pop();
        } catch (...) {
            failure = std::current_exception();
        }
        std::shared_ptr<KelvoTerminalBridge> self = weak.lock();
        if (!self || self->generation_ != generation)
            co_return;
        if (failure) {
            self->reportDisconnect(failure);
            co_return;
        }
        if (!event) {
            if (!exited)
                self->reportDisconnect(std::make_exception_ptr(KelvoTerminalBridgeError(KelvoTerminalBridgeError::Case::attachmentEnded)));
            co_return;
        }
        try {
            exited = !self->handle(*event) || exited;
        } catch (...) {
            self->reportDisconnect(std::current_exception());
            co_return;
        }
    }
}

std::shared_ptr<OneShotContinuation<void>> KelvoTerminalBridge::heldOutputWait()
{
    if (!view_ || view_->heldOutputBytes() < heldOutputLimit)
        return nullptr;
    heldOutputWait_ = std::make_shared<OneShotContinuation<void>>();
    return heldOutputWait_;
}

void KelvoTerminalBridge::heldOutputTaken()
{
    endHeldOutputWait();
}

// Also ends the wait of a loop whose generation or bridge is gone: it then stops at its next event.
void KelvoTerminalBridge::endHeldOutputWait()
{
    if (auto wait = std::exchange(heldOutputWait_, nullptr))
        wait->resumeReturning();
}

bool KelvoTerminalBridge::handle(const KelvoTerminalEvent& event)
{
    using Error = KelvoTerminalBridgeError;
    if (const auto* output = std::get_if<KelvoTerminalEvent::Output>(&event.value)) {
        if (semantic())
            throw Error(Error::Case::legacyDataOnSemanticAttachment);
        feed(output->bytes);
    } else if (const auto* exited = std::get_if<KelvoTerminalEvent::Exited>(&event.value)) {
        if (!semantic())
            systemLine("process exited " + std::to_string(exited->code), "90");
        callbacks_.statusChanged("exited");
        return false;
    } else if (const auto* error = std::get_if<KelvoTerminalEvent::Error>(&event.value)) {
        if (semantic())
            callbacks_.statusChanged("error");
        else
            systemLine(error->message, "31");
    } else if (const auto* interactive = std::get_if<KelvoTerminalEvent::Interactive>(&event.value)) {
        callbacks_.interactiveChanged(interactive->interactive);
    } else if (const auto* snapshot = std::get_if<KelvoTerminalEvent::Snapshot>(&event.value)) {
        if (semantic())
            throw Error(Error::Case::legacyDataOnSemanticAttachment);
        applySnapshot(snapshot->snapshot);
    } else if (std::holds_alternative<KelvoTerminalEvent::SemanticState>(event.value) || std::holds_alternative<KelvoTerminalEvent::HistoryPage>(event.value)) {
        handleSemantic(event);
    } else if (std::holds_alternative<KelvoTerminalEvent::HistoryUnanswered>(event.value)) {
        historyUnanswered();
    } else if (const auto* lease = std::get_if<KelvoTerminalEvent::LeaseChanged>(&event.value)) {
        setAcceptsUserInput(!lease->readOnly);
        callbacks_.leaseChanged(lease->readOnly);
    } else if (const auto* clipboard = std::get_if<KelvoTerminalEvent::ClipboardWrite>(&event.value)) {
        std::optional<std::vector<std::uint8_t>> contents;
        if (clipboard->contents)
            contents.emplace(clipboard->contents->begin(), clipboard->contents->end());
        KelvoTerminalHostPolicy::writeClipboard(clipboard->selection, contents);
    }
    return true;
}

void KelvoTerminalBridge::applySnapshot(const KelvoTerminalSnapshot& snapshot)
{
    feed("\x1b"
         "c");
    if (view_)
        view_->resizeTerminal(std::max<std::int64_t>(snapshot.columns, 1), std::max<std::int64_t>(snapshot.rows, 1));
    if (snapshot.alternateScreen) {
        feed(snapshot.normalContents);
        feed("\x1b[?1049h");
    }
    feed(snapshot.contents);
}

void KelvoTerminalBridge::setAcceptsUserInput(bool accepts)
{
    acceptsUserInput_ = accepts;
    if (view_)
        view_->setAcceptsUserInput(accepts);
}

void KelvoTerminalBridge::send(std::string bytes)
{
    if (!acceptsUserInput_) {
        inputRefused();
        return;
    }
    queueInput(std::move(bytes));
}

void KelvoTerminalBridge::sendFromView(std::string bytes)
{
    if (acceptsUserInput_ && !bytes.empty())
        queueInput(std::move(bytes));
}

void KelvoTerminalBridge::sendReplyFromView(std::string bytes)
{
    if (!acceptsUserInput_ || bytes.empty())
        return;
    // One reply of any size is taken when none waits.
    if (replyBytes_ > 0 && replyBytes_ + bytes.size() > replyQueueLimit)
        return;
    replyBytes_ += bytes.size();
    if (!input_.empty() && input_.back().reply && input_.back().generation == generation_)
        input_.back().bytes += bytes;
    else
        input_.push_back({std::move(bytes), generation_, true});
    startSendingInput();
}

void KelvoTerminalBridge::queueInput(std::string bytes)
{
    input_.push_back({std::move(bytes), generation_});
    startSendingInput();
}

void KelvoTerminalBridge::startSendingInput()
{
    if (!sendingInput_) {
        sendingInput_ = true;
        asio::co_spawn(KelvoMainThreadExecutor{}, drainInput(weak_from_this()), asio::detached);
    }
}

// One sender at a time, so input reaches the attachment in call order; input queued for an
// attachment that has since been replaced is dropped.
asio::awaitable<void> KelvoTerminalBridge::drainInput(std::weak_ptr<KelvoTerminalBridge> weak)
{
    for (;;) {
        std::shared_ptr<KelvoTerminalBridge> self = weak.lock();
        if (!self)
            co_return;
        if (self->input_.empty()) {
            self->sendingInput_ = false;
            co_return;
        }
        PendingInput next = std::move(self->input_.front());
        self->input_.pop_front();
        if (next.reply)
            self->replyBytes_ -= next.bytes.size();
        if (next.generation != self->generation_)
            continue;
        std::shared_ptr<KelvoTerminalAttaching> attachment = self->attachment_;
        self.reset();
        std::exception_ptr failure;
        try {
            co_await attachment->sendInput(std::move(next.bytes));
        } catch (...) {
            failure = std::current_exception();
        }
        self = weak.lock();
        if (failure && self && self->generation_ == next.generation)
            self->reportDisconnect(failure);
    }
}

void KelvoTerminalBridge::sizeChanged(std::int64_t columns, std::int64_t rows, std::int64_t cellWidth,
    std::int64_t cellHeight)
{
    if (columns <= 0 || rows <= 0)
        return;
    KelvoTerminalSize size{static_cast<std::uint32_t>(std::min<std::int64_t>(rows, std::numeric_limits<std::uint32_t>::max())),
        static_cast<std::uint32_t>(std::min<std::int64_t>(columns, std::numeric_limits<std::uint32_t>::max())), 0, 0};
    const auto fits = [](std::int64_t cell, std::int64_t count) {
        return cell >= 1 && count <= 65'535 / cell;
    };
    if (fits(cellWidth, columns) && fits(cellHeight, rows)) {
        size.pixelWidth = static_cast<std::uint32_t>(cellWidth * columns);
        size.pixelHeight = static_cast<std::uint32_t>(cellHeight * rows);
    }
    asio::co_spawn(KelvoMainThreadExecutor{}, sendResize(weak_from_this(), attachment_, size, generation_), asio::detached);
}

// Not ordered against input or other resizes.
asio::awaitable<void> KelvoTerminalBridge::sendResize(std::weak_ptr<KelvoTerminalBridge> weak,
    std::shared_ptr<KelvoTerminalAttaching> attachment, KelvoTerminalSize size, std::int64_t generation)
{
    std::exception_ptr failure;
    try {
        co_await attachment->resize(size);
    } catch (...) {
        failure = std::current_exception();
    }
    auto self = weak.lock();
    if (failure && self && self->generation_ == generation)
        self->reportDisconnect(failure);
}

void KelvoTerminalBridge::inputRefused()
{
    if (callbacks_.readOnlyInputAttempted)
        callbacks_.readOnlyInputAttempted();
}

void KelvoTerminalBridge::setTerminalTitle(const std::string& title)
{
    const std::string text = KelvoUnicode::trimmingWhitespaceAndNewlines(title);
    if (!text.empty())
        callbacks_.titleChanged(text);
}

void KelvoTerminalBridge::scrolled()
{
    if (semantic())
        semanticScrolled();
}

void KelvoTerminalBridge::openLink(const std::string& link)
{
    if (const auto url = KelvoTerminalHostPolicy::linkURL(link))
        QDesktopServices::openUrl(*url);
}

void KelvoTerminalBridge::showSystemMessage(const std::string& message, bool isError)
{
    if (semantic())
        return;
    systemLine(message, isError ? "31" : "90");
}

void KelvoTerminalBridge::systemLine(const std::string& text, const char* colour)
{
    feed("\r\n\x1b[" + std::string(colour) + "m[Kelvo: " + text + "]\x1b[0m\r\n");
}

void KelvoTerminalBridge::feed(std::string_view bytes)
{
    if (bytes.empty())
        return;
    if (view_)
        view_->feed(bytes);
    if (terminal_)
        terminal_(bytes);
    if (view_ || terminal_)
        return;
    pendingOutput_.append(bytes);
    if (pendingOutput_.size() > pendingOutputLimit)
        pendingOutput_.erase(0, pendingOutput_.size() - pendingOutputLimit);
}

void KelvoTerminalBridge::reportDisconnect(std::exception_ptr error)
{
    if (disconnectReported_)
        return;
    disconnectReported_ = true;
    callbacks_.statusChanged("reconnecting");
    callbacks_.disconnected(error);
}

} // namespace kelvo
