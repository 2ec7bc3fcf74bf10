/*
 * Runs one terminal link in two directions that share state on a single strand. Each public
 * operation hops to the strand, where enqueue numbers its command and drain writes the queue to
 * the stream in order. Meanwhile receiveTask reads one message at a time, handle checks it and
 * pushes events, and reading pauses until the event queue has room. A history request joins the
 * two sides: it goes out as a command and ends through a page, an error event, a failed write or a
 * timeout. Detaching sets detached_, which stops new commands and further events from the host.
 */
#include <KelvoCore/Attachment/KelvoTerminalAttachment.h>

#include <KelvoCore/Support/OneShotContinuation.h>
#include <KelvoCore/Trust/KelvoSSHWire.h>
#include <KelvoProtocol/KelvoEnvelope.h>
#include <KelvoProtocol/KelvoProtocolError.h>
#include <KelvoProtocol/KelvoTerminalStateV2Validator.h>
#include <Tervex/Support/UTF8.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <deque>
#include <exception>
#include <string_view>
#include <utility>

namespace kelvo {

// Commands waiting to be written, in sequence order, and whether a writer is draining them.
// The writer holds the chain and the stream but not the attachment, so a write in progress
// finishes even when its caller goes away.
struct KelvoTerminalAttachment::SendChain {
    // One queued command. drain resumes done with the outcome of the write, so whoever queued the
    // command can wait for it.
    struct Pending {
        v1::WireMessage message;
        bool endOfStream = false;
        std::shared_ptr<OneShotContinuation<void>> done;
    };

    explicit SendChain(std::shared_ptr<KelvoFramedStream> s)
        : stream(std::move(s))
    {
    }

    std::shared_ptr<KelvoFramedStream> stream;
    std::deque<Pending> pending;
    // Set by enqueue before it spawns drain and cleared by drain once the queue is empty, so at
    // most one writer runs on a chain.
    bool writing = false;
    // The first failed write; every later command fails with it unwritten.
    std::exception_ptr failure;
};

namespace {

// A timer of its own for each wait; it holds only itself and `expired` until it fires.
KelvoWaitStarter steadyWaits(asio::any_io_executor executor)
{
    // The handler captures the timer, which keeps it alive until it fires. Nothing here cancels a
    // wait, so expired may still run after the awaited answer has come.
    return [executor](std::chrono::milliseconds timeout, std::function<void()> expired) {
        auto timer = std::make_shared<asio::steady_timer>(executor, timeout);
        timer->async_wait([timer, expired = std::move(expired)](std::error_code error) {
            if (!error) {
                expired();
            }
        });
    };
}

} // namespace

std::shared_ptr<KelvoTerminalAttachment> KelvoTerminalAttachment::start(asio::any_io_executor executor,
    KelvoAttachedTerminal attached)
{
    // The shared_ptr must own the attachment before receiveTask is spawned, since the task gets
    // only a weak reference made from it. The constructor is private, which rules out make_shared.
    std::shared_ptr<KelvoTerminalAttachment> attachment(
        new KelvoTerminalAttachment(std::move(executor), std::move(attached)));
    asio::co_spawn(attachment->strand_, receiveTask(attachment, attachment->stream_), asio::detached);
    return attachment;
}

// Members initialise in the order the class declares them. steadyWaits therefore copies executor
// before strand_ moves it away, and stream_ is set before sendChain_ takes its copy. Reordering
// the declarations would break this.
KelvoTerminalAttachment::KelvoTerminalAttachment(asio::any_io_executor executor, KelvoAttachedTerminal attached)
    : terminal_(std::move(attached.terminal))
    , history_(std::move(attached.history))
    , snapshot_(std::move(attached.snapshot))
    , readOnly_(attached.readOnly)
    , resumeToken_(std::move(attached.resumeToken))
    , semanticStateVersion_(attached.semanticStateVersion)
    , historyPagingVersion_(attached.historyPagingVersion)
    , clipboardWriteVersion_(attached.clipboardWriteVersion)
    , sessionObjectsVersion_(attached.sessionObjectsVersion)
    , attachmentID_(std::move(attached.attachmentID))
    , events_(makeTerminalEventStream())
    , stream_(std::move(attached.stream))
    , leaseID_(std::move(attached.leaseID))
    , historyAnswerWait_(attached.historyAnswerWait ? std::move(attached.historyAnswerWait) : steadyWaits(executor))
    , strand_(asio::make_strand(std::move(executor)))
    , sendChain_(std::make_shared<SendChain>(stream_))
    , writable_(!attached.readOnly)
{
}

KelvoTerminalAttachment::~KelvoTerminalAttachment()
{
    events_->finish();
    // After a detach the stream is left alone, because drain may still be writing the detach
    // command on it; cancelling would cut that write off.
    if (!detached_) {
        stream_->cancel();
    }
}

// Runs work on the strand while self keeps the attachment alive until it completes. An asio
// awaitable does not start until it is awaited, so self is taken only then and the caller must
// hold the attachment up to that point. The strand is given up at every suspension, so another
// operation can run while this one waits for its write.
template <typename T>
asio::awaitable<T> KelvoTerminalAttachment::onStrand(asio::awaitable<T> work)
{
    auto self = shared_from_this();
    co_return co_await asio::co_spawn(strand_, std::move(work), asio::use_awaitable);
}

// ---- Commands ---------------------------------------------------------------------------------

asio::awaitable<void> KelvoTerminalAttachment::sendInput(std::string bytes)
{
    return onStrand(sendInputHere(std::move(bytes)));
}

asio::awaitable<void> KelvoTerminalAttachment::resize(KelvoTerminalSize size)
{
    return onStrand(resizeHere(size));
}

asio::awaitable<void> KelvoTerminalAttachment::requestHistory(terminal::v2::Anchor before, std::uint32_t maximumRows)
{
    return onStrand(requestHistoryHere(std::move(before), maximumRows));
}

asio::awaitable<void> KelvoTerminalAttachment::detach()
{
    return onStrand(detachHere());
}

asio::awaitable<void> KelvoTerminalAttachment::sendInputHere(std::string bytes)
{
    // Checked on the strand with no suspension before the commands are queued, so a lease change
    // or detach cannot slip in between.
    if (!writable_ || detached_) {
        co_return;
    }
    // A paste larger than one frame holds goes out as consecutive commands; the program reads
    // one byte stream either way, and no later command can come between them.
    std::string_view rest(bytes);
    std::shared_ptr<OneShotContinuation<void>> last;
    // The body runs at least once, so empty input still sends one command. An input of 2,500,000
    // bytes becomes pieces of 1,048,576, 1,048,576 and 402,848 bytes.
    do {
        const std::string_view piece = rest.substr(0, maximumInputBytesPerCommand);
        rest.remove_prefix(piece.size());
        v1::TerminalCommand input = command(true);
        input.set_input(std::string(piece));
        last = enqueue(std::move(input), false);
    } while (!rest.empty());
    // Waiting for the last piece is enough: a failed write stays in the chain and fails every
    // later command, so a lost earlier piece surfaces here too.
    co_await last->value();
}

asio::awaitable<void> KelvoTerminalAttachment::resizeHere(KelvoTerminalSize size)
{
    if (!writable_ || detached_ || size.rows == 0 || size.columns == 0) {
        co_return;
    }
    // Pixel sides are given together or not at all: 0 by 0 and 800 by 600 pass, 800 by 0 does not.
    if ((size.pixelWidth == 0) != (size.pixelHeight == 0)) {
        co_return;
    }
    if (size.pixelWidth > maximumPixelSide || size.pixelHeight > maximumPixelSide) {
        co_return;
    }
    v1::TerminalCommand change = command(true);
    v1::Resize& resize = *change.mutable_resize();
    resize.set_rows(size.rows);
    resize.set_cols(size.columns);
    resize.set_pixel_width(size.pixelWidth);
    resize.set_pixel_height(size.pixelHeight);
    co_await send(std::move(change));
}

asio::awaitable<void> KelvoTerminalAttachment::requestHistoryHere(terminal::v2::Anchor before,
    std::uint32_t maximumRows)
{
    // One request at a time: while one is waiting, a further call returns without an error and
    // without queueing.
    if (detached_ || semanticStateVersion_ < 2 || historyPagingVersion_ == 0 || historyRequest_.waiting()) {
        co_return;
    }
    // Carries no lease ID, and writable_ is not consulted, so a read-only attachment can page
    // through history too.
    v1::TerminalCommand request = command(false);
    terminal::v2::HistoryPageRequest& page = *request.mutable_history_page();
    page.set_epoch(currentHistoryEpoch());
    *page.mutable_before() = std::move(before);
    page.set_maximum_rows(maximumRows);
    // Validation comes before start, so a refused request throws without leaving historyRequest_
    // waiting or a timer running.
    KelvoTerminalStateV2Validator::validate(page);

    // Timed from here: a write held back by the host's flow control is no answer either.
    const std::uint64_t number = historyRequest_.start(page);
    startHistoryAnswerWait(number);
    std::exception_ptr failure;
    try {
        co_await send(std::move(request));
    } catch (...) {
        failure = std::current_exception();
    }
    // No page can answer a command that failed to go out, so the request ends here and the caller
    // gets the exception. The number ties the call to this request, since its timeout may have
    // ended it and let another begin during the write.
    if (failure) {
        historyRequest_.end(number);
        std::rethrow_exception(failure);
    }
}

// The wait may expire on any thread, so the callback only posts to the strand, where
// historyRequest_ may be touched. It holds the attachment weakly, so a pending wait does not
// extend its life, and has its own copy of the strand for the case that the attachment has gone.
void KelvoTerminalAttachment::startHistoryAnswerWait(std::uint64_t number)
{
    historyAnswerWait_(historyAnswerTimeout, [weak = weak_from_this(), strand = strand_, number] {
        asio::post(strand, [weak, number] {
            if (auto self = weak.lock()) {
                self->giveUpHistoryRequest(number);
            }
        });
    });
}

// An answered request leaves its timer running, so this can be called for one that is already
// over. The event is pushed only when end reports that it ended the numbered request.
void KelvoTerminalAttachment::giveUpHistoryRequest(std::uint64_t number)
{
    if (!detached_ && historyRequest_.end(number)) {
        events_->push(KelvoTerminalEvent::historyUnanswered());
    }
}

asio::awaitable<void> KelvoTerminalAttachment::detachHere()
{
    // A second detach returns at once; it does not wait for the first one's command to be written.
    if (detached_) {
        co_return;
    }
    // Set before the first suspension. While the detach command waits behind earlier writes, new
    // input, resizes and history requests already see the flag, so nothing is queued after the end
    // of stream.
    detached_ = true;
    v1::TerminalCommand detach = command(true);
    detach.set_detach(true);
    try {
        co_await send(std::move(detach), true);
    } catch (...) {
        // The attachment ends all the same; a lost stream has detached it already.
    }
    events_->finish();
}

// Fills in the fields the commands share. The sequence number is left out because enqueue assigns
// it at the moment of queueing.
v1::TerminalCommand KelvoTerminalAttachment::command(bool withLease) const
{
    v1::TerminalCommand command;
    command.set_terminal_id(terminal_.id);
    if (withLease) {
        command.set_lease_id(leaseID_);
    }
    command.set_attachment_id(attachmentID_);
    return command;
}

// Resumes once drain has dealt with the command, and throws if its write, or an earlier one on the
// chain, failed.
asio::awaitable<void> KelvoTerminalAttachment::send(v1::TerminalCommand command, bool endOfStream)
{
    const std::shared_ptr<OneShotContinuation<void>> done = enqueue(std::move(command), endOfStream);
    co_await done->value();
}

// Numbers and queues the command without suspending, so sequence order, write order and the
// order in which callers reached the attachment are one and the same.
std::shared_ptr<OneShotContinuation<void>> KelvoTerminalAttachment::enqueue(v1::TerminalCommand command,
    bool endOfStream)
{
    command.set_sequence(sequence_++);
    SendChain::Pending pending;
    *pending.message.mutable_terminal_command() = std::move(command);
    pending.endOfStream = endOfStream;
    pending.done = std::make_shared<OneShotContinuation<void>>();
    std::shared_ptr<OneShotContinuation<void>> done = pending.done;
    sendChain_->pending.push_back(std::move(pending));
    // A running drain reaches the new entry by itself. A second writer could start a write on the
    // stream while another is still in progress.
    if (!sendChain_->writing) {
        sendChain_->writing = true;
        asio::co_spawn(strand_, drain(sendChain_), asio::detached);
    }
    return done;
}

// Writes one command at a time and reports each outcome. After a failure the loop goes on, so that
// nobody waits forever: if commands 4, 5 and 6 are queued and 4 fails, 5 and 6 receive the same
// exception without being written.
asio::awaitable<void> KelvoTerminalAttachment::drain(std::shared_ptr<SendChain> chain)
{
    while (!chain->pending.empty()) {
        SendChain::Pending next = std::move(chain->pending.front());
        chain->pending.pop_front();
        if (!chain->failure) {
            try {
                co_await chain->stream->send(next.message, next.endOfStream);
            } catch (...) {
                chain->failure = std::current_exception();
            }
        }
        if (chain->failure) {
            next.done->resumeThrowing(chain->failure);
        } else {
            next.done->resumeReturning();
        }
    }
    // No suspension separates the last empty check from this line, so on the strand no command can
    // be queued in between and be left without a writer.
    chain->writing = false;
}

// A page request names the epoch of the state most recently published by stateChunks_. Before the
// first one there is none to name, so this throws and nothing is sent.
std::string KelvoTerminalAttachment::currentHistoryEpoch() const
{
    const std::optional<std::string>& epoch = stateChunks_.lastPublishedEpoch();
    if (!epoch) {
        throw KelvoProtocolError::unexpectedMessage("history requested before initial semantic state");
    }
    return *epoch;
}

// ---- Events -----------------------------------------------------------------------------------

// Holds the attachment only while it handles a message, so that dropping the attachment
// without a detach ends the stream (and the server's lease) at once.
asio::awaitable<void> KelvoTerminalAttachment::receiveTask(std::weak_ptr<KelvoTerminalAttachment> weak,
    std::shared_ptr<KelvoFramedStream> stream)
{
    if (weak.expired()) {
        co_return;
    }
    std::exception_ptr failure;
    try {
        for (;;) {
            // Only the weak reference is held across this wait. If the attachment goes away
            // meanwhile, the lock below fails and the message is dropped.
            const v1::WireMessage message = co_await stream->receive();
            std::shared_ptr<KelvoTerminalAttachment> self = weak.lock();
            if (!self || self->detached_ || self->handle(message) == Next::stop) {
                co_return;
            }
            std::shared_ptr<KelvoTerminalEventStream> events = self->events_;
            // Released before waiting for room; otherwise a consumer that has stopped reading
            // would keep the attachment alive through this task.
            self.reset();
            co_await roomForEvents(std::move(events));
        }
    } catch (...) {
        // Failed reads and the protocol errors thrown by handle both end up here, so either one
        // ends the event stream with its cause.
        failure = std::current_exception();
    }
    // After detach, a failing read is the stream going away as asked.
    std::shared_ptr<KelvoTerminalAttachment> self = weak.lock();
    if (self && !self->detached_) {
        self->events_->finish(failure);
    }
}

// Returns at once while there is room; otherwise when the consumer has made some, on the
// attachment's strand.
asio::awaitable<void> KelvoTerminalAttachment::roomForEvents(std::shared_ptr<KelvoTerminalEventStream> events)
{
    // Asked between messages, not before each push: handle may push two events for one message
    // without waiting.
    if (events->hasRoom()) {
        co_return;
    }
    auto room = std::make_shared<OneShotContinuation<void>>();
    events->whenRoom([room] { room->resumeReturning(); });
    co_await room->value();
}

// One whole message, without suspending.
KelvoTerminalAttachment::Next KelvoTerminalAttachment::handle(const v1::WireMessage& message)
{
    const v1::TerminalEvent& event = KelvoEnvelope::expectTerminalEvent(message);
    if (event.terminal_id() != terminal_.id)
        throw KelvoProtocolError::unexpectedMessage("expected TerminalEvent");
    // The attachment ID is compared only when session objects were negotiated; with version 0 an
    // event is accepted whatever ID it carries.
    if (sessionObjectsVersion_ >= 1 && event.attachment_id() != attachmentID_) {
        throw KelvoProtocolError::unexpectedMessage("TerminalEvent targets a different Attachment");
    }
    switch (event.event_case()) {
    case v1::TerminalEvent::EVENT_NOT_SET:
        // Protobuf also reports this case when the sender set an event kind this build does not
        // know, so such messages are skipped and reading continues.
        break;
    case v1::TerminalEvent::kOutput:
        events_->push(KelvoTerminalEvent::output(event.output()));
        break;
    case v1::TerminalEvent::kExited:
        events_->push(KelvoTerminalEvent::exited(event.exited()));
        // The exit event is queued before the stream ends, so the consumer sees it last. detached_
        // stays false, so the destructor still cancels the stream.
        events_->finish();
        return Next::stop;
    case v1::TerminalEvent::kError:
        events_->push(KelvoTerminalEvent::error(event.error()));
        // A host may refuse a history request so; no page would end its wait then.
        if (historyRequest_.end()) {
            events_->push(KelvoTerminalEvent::historyUnanswered());
        }
        break;
    case v1::TerminalEvent::kInteractive:
        events_->push(KelvoTerminalEvent::interactive(event.interactive()));
        break;
    case v1::TerminalEvent::kSnapshot:
        events_->push(KelvoTerminalEvent::snapshot(terminalSnapshotFromLegacy(event.snapshot())));
        break;
    case v1::TerminalEvent::kLeaseChanged:
        // Changes what sendInput and resize may do from now on; commands already queued are still
        // written.
        writable_ = !event.lease_changed().read_only();
        events_->push(KelvoTerminalEvent::leaseChanged(event.lease_changed().read_only()));
        break;
    case v1::TerminalEvent::kSemanticStateChunk:
        if (semanticStateVersion_ < 2) {
            throw KelvoProtocolError::unexpectedMessage(
                "received semantic terminal state without negotiated capability");
        }
        // Gives a state only when the chunk completes one; until then nothing is pushed.
        if (std::optional<KelvoSharedState> state = stateChunks_.append(event.semantic_state_chunk())) {
            // The assembler handed over the only reference: moved out, not copied.
            events_->push(KelvoTerminalEvent::semanticState(std::move(state->mutate())));
        }
        break;
    case v1::TerminalEvent::kClipboardWrite:
        events_->push(clipboardEvent(event.clipboard_write(), semanticStateVersion_, clipboardWriteVersion_));
        break;
    case v1::TerminalEvent::kHistoryPageChunk:
        if (semanticStateVersion_ < 2 || historyPagingVersion_ == 0) {
            throw KelvoProtocolError::unexpectedMessage("received terminal history page without negotiated capability");
        }
        if (std::optional<KelvoSharedHistoryPage> page = historyPageChunks_.append(event.history_page_chunk())) {
            answerHistoryRequest(std::move(*page));
        }
        break;
    }
    return Next::read;
}

void KelvoTerminalAttachment::answerHistoryRequest(KelvoSharedHistoryPage page)
{
    // Compares the page with the request in flight. A page that comes after its request timed out,
    // with no newer one waiting, counts as unasked: the consumer has already been told there was
    // no answer.
    switch (historyRequest_.answer(*page)) {
    case KelvoTerminalHistoryRequestInFlight::Answer::fits:
        // The assembler handed over the only reference: moved out, not copied.
        events_->push(KelvoTerminalEvent::historyPage(std::move(page.mutate())));
        break;
    case KelvoTerminalHistoryRequestInFlight::Answer::misfits:
        events_->push(KelvoTerminalEvent::historyUnanswered());
        break;
    case KelvoTerminalHistoryRequestInFlight::Answer::unasked:
        break;
    }
}

// Takes the versions as arguments and touches no attachment state, so it can be called without an
// attachment or its strand.
KelvoTerminalEvent KelvoTerminalAttachment::clipboardEvent(const v1::ClipboardWrite& write,
    std::uint32_t semanticStateVersion,
    std::uint32_t clipboardWriteVersion)
{
    if (semanticStateVersion < 2 || clipboardWriteVersion == 0) {
        throw KelvoProtocolError::unexpectedMessage("received clipboard host effect without negotiated capability");
    }
    // Counts bytes, not characters: 262,144 pass and 262,145 are refused.
    if (write.contents().size() > maximumClipboardBytes) {
        throw KelvoProtocolError::unexpectedMessage("received oversized clipboard host effect");
    }
    if (write.clear() && !write.contents().empty()) {
        throw KelvoProtocolError::unexpectedMessage("clipboard clear contained data");
    }
    if (!write.clear() && !tervex::utf8::isValid(write.contents())) {
        throw KelvoProtocolError::unexpectedMessage("clipboard host effect is not UTF-8");
    }
    KelvoClipboardSelection selection;
    switch (write.selection()) {
    case v1::CLIPBOARD_SELECTION_CLIPBOARD:
        selection = KelvoClipboardSelection::clipboard;
        break;
    case v1::CLIPBOARD_SELECTION_PRIMARY:
        selection = KelvoClipboardSelection::primary;
        break;
    // Protobuf enum fields can hold numbers without a name here, so anything but the two known
    // selections is refused. This also means selection is set whenever the code below is reached.
    default:
        throw KelvoProtocolError::unexpectedMessage("invalid clipboard selection");
    }
    // Absent contents mean clear the selection. A write of empty text without the clear flag gives
    // a present, empty string, so the two stay distinct.
    std::optional<std::string> contents;
    if (!write.clear()) {
        contents = write.contents();
    }
    return KelvoTerminalEvent::clipboardWrite(selection, std::move(contents));
}

} // namespace kelvo
