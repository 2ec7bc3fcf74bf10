/*
 * Tests the terminal attachment end to end against a test host, then its clipboard check on its
 * own. In the fixture tests the client logs in on the first `attach()`, each attachment gets a
 * fresh terminal, and the host side plays both roles: it sends events, well formed or broken, and
 * records the commands that come back. Tests read events in order through `next()` or drain them
 * with `ending()`, and wait with `commandsArrive()` before looking at commands, since these cross
 * the network. Host settings that change the negotiation must be made before the first `attach()`.
 */
#include "ChunkedTransferTestSupport.h"
#include "KelvoCore/Client/ClientTestSupport.h"
#include "TerminalReplicaTestSupport.h"

#include <KelvoCore/Attachment/KelvoTerminalAttachment.h>
#include <KelvoProtocol/KelvoProtocolCapability.h>

#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <functional>

namespace kelvo::test {
namespace {

// Prefix of the errors for messages that break the protocol. Some errors, such as those for a bad
// row count or inconsistent chunks, come without it. The clipboard table at the end strips it by
// its length.
const std::string unexpected = "unexpected Kelvo message: ";

// A live attachment on the test host over loopback QUIC: the host records every terminal
// command and writes what each test queues on the attach stream.
class TerminalAttachmentTest : public ClientTest {
protected:
    using Edit = std::function<void(KelvoAttachedTerminal&)>;

    // Attaches to a fresh terminal of the logged-in client; `edit` changes what the
    // attachment is made from, for capability versions the negotiation would not give.
    std::shared_ptr<KelvoTerminalAttachment> attach(const Edit& edit = {})
    {
        // Login waits until the first attach, so a test can still change what the host negotiates;
        // later calls in the same test reuse the client.
        if (!client_) {
            client_ = login();
        }
        // A workspace is named only if session objects were negotiated; otherwise the terminal is
        // added and attached with an empty workspace ID.
        const std::string workspace = client_->negotiatedProtocol()->capabilities.count(
                                          std::string(KelvoProtocolCapability::sessionObjects))
            ? host_->defaultWorkspaceID()
            : std::string();
        const std::string terminal = host_->addTerminal(workspace, "shell");
        KelvoAttachedTerminal attached = run(client_->attachTerminal(terminal, workspace));
        // Edits change the client's side alone: the host still acts on what was really negotiated,
        // and so can send things the edited attachment must refuse.
        if (edit) {
            edit(attached);
        }
        return KelvoTerminalAttachment::start(io_.get_executor(), std::move(attached));
    }

    void TearDown() override
    {
        // Without this the client would live until the fixture is destroyed, which is after the
        // base teardown has run.
        client_.reset();
        ClientTest::TearDown();
    }

    // The next event, or nothing once the stream has ended normally.
    std::optional<KelvoTerminalEvent> next(KelvoTerminalAttachment& attachment)
    {
        return run(attachment.events()->pop());
    }

    // What the stream ends with after the events that come first: "ended" or the error text.
    std::string ending(KelvoTerminalAttachment& attachment)
    {
        // Drops the events it passes over, so call `next()` first for those a test wants to check.
        try {
            while (next(attachment)) {
            }
        } catch (const std::exception& error) {
            return error.what();
        }
        return "ended";
    }

    // Waits for at least `count` commands, so a surplus does not fail here; tests that need an
    // exact number compare the size or the sequence numbers afterwards.
    bool commandsArrive(std::size_t count)
    {
        return host_->waitFor([&] { return host_->terminalCommands().size() >= count; });
    }

    // Starts from an event already addressed to the current attachment, so `fill` sets only the
    // payload, or overrides the address where a test wants a wrong one.
    v1::TerminalEvent event(const std::function<void(v1::TerminalEvent&)>& fill) const
    {
        v1::TerminalEvent event = host_->terminalEvent();
        fill(event);
        return event;
    }

    void sendOutput(const std::string& bytes)
    {
        host_->sendEvent(event([&](v1::TerminalEvent& e) { e.set_output(bytes); }));
    }

    // A state as the host sends it: encoded, cut into chunks, each in an event of its own.
    void sendState(const v2::State& state, std::uint32_t chunks, char id = 's')
    {
        for (const auto& chunk : chunksOf<v1::TerminalStateChunk>(state.SerializeAsString(), chunks, transferID(id))) {
            host_->sendEvent(event([&](v1::TerminalEvent& e) { *e.mutable_semantic_state_chunk() = chunk; }));
        }
    }

    // Pages travel like states, but in their own chunk type. Pass another `id` to make a repeated
    // page a new transfer.
    void sendPage(const v2::HistoryPage& page, std::uint32_t chunks, char id = 'p')
    {
        for (const auto& chunk : chunksOf<v1::HistoryPageChunk>(page.SerializeAsString(), chunks, transferID(id))) {
            host_->sendEvent(event([&](v1::TerminalEvent& e) { *e.mutable_history_page_chunk() = chunk; }));
        }
    }

    std::shared_ptr<KelvoClient> client_;
};

std::vector<std::uint64_t> sequences(const std::vector<v1::TerminalCommand>& commands)
{
    std::vector<std::uint64_t> numbers;
    for (const auto& command : commands) {
        numbers.push_back(command.sequence());
    }
    return numbers;
}

// The second detach and the input after it complete without an error and write nothing, which is
// why the sequence stops at 3.
TEST_F(TerminalAttachmentTest, CommandsAreNumberedInOrderAndDetachEndsTheStream)
{
    auto attachment = attach();
    EXPECT_FALSE(attachment->readOnly());
    EXPECT_EQ(attachment->resumeToken(), "resume-" + attachment->terminal().id);
    EXPECT_EQ(attachment->history(), "$ echo hello\r\nhello\r\n");
    ASSERT_TRUE(attachment->snapshot());
    EXPECT_EQ(attachment->semanticStateVersion(), 2u);
    EXPECT_FALSE(attachment->attachmentID().empty());

    run(attachment->sendInput("ls\r"));
    run(attachment->resize({30, 100, 800, 600}));
    run(attachment->detach());
    run(attachment->detach());
    run(attachment->sendInput("after"));
    EXPECT_EQ(next(*attachment), std::nullopt);

    // The commands are read once the host has seen the client end its side, so nothing can still
    // be on its way when the list is compared.
    ASSERT_TRUE(host_->waitFor([&] { return host_->attachmentEndedByClient(); }));
    const auto commands = host_->terminalCommands();
    ASSERT_EQ(sequences(commands), (std::vector<std::uint64_t>{1, 2, 3}));
    for (const auto& command : commands) {
        EXPECT_EQ(command.terminal_id(), attachment->terminal().id);
        EXPECT_EQ(command.attachment_id(), attachment->attachmentID());
        EXPECT_EQ(command.lease_id(), "lease-" + std::to_string(attachment->terminal().displayID));
    }
    EXPECT_EQ(commands[0].input(), "ls\r");
    EXPECT_EQ(commands[1].resize().rows(), 30u);
    EXPECT_EQ(commands[1].resize().cols(), 100u);
    EXPECT_EQ(commands[1].resize().pixel_width(), 800u);
    EXPECT_EQ(commands[1].resize().pixel_height(), 600u);
    EXPECT_TRUE(commands[2].detach());
}

TEST_F(TerminalAttachmentTest, CommandsIssuedTogetherAreWrittenInTheOrderTheyArrived)
{
    host_->setEchoInput(true);
    auto attachment = attach();
    constexpr int count = 40;
    // None awaited before the last is issued; the last completes after all before it.
    auto burst = [](std::shared_ptr<KelvoTerminalAttachment> target) -> asio::awaitable<void> {
        const auto executor = co_await asio::this_coro::executor;
        for (int i = 0; i < count; ++i) {
            asio::co_spawn(executor, target->sendInput(std::to_string(i)), asio::detached);
        }
        // Awaiting this one is enough to know the whole burst is out, as it is queued behind the
        // 40 inputs before it.
        co_await target->sendInput("last");
    };
    run(burst(attachment));
    ASSERT_TRUE(commandsArrive(count + 1));
    const auto commands = host_->terminalCommands();
    // Sequence numbers start at 1 while the inputs count from 0, so input "0" carries sequence 1
    // and input "39" carries 40.
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(commands[i].sequence(), static_cast<std::uint64_t>(i + 1));
        EXPECT_EQ(commands[i].input(), std::to_string(i));
    }
    EXPECT_EQ(commands[count].input(), "last");
    // The echoes show the same order on the way back, from the host through the event stream.
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(next(*attachment), KelvoTerminalEvent::output(std::to_string(i)));
    }
    EXPECT_EQ(next(*attachment), KelvoTerminalEvent::output("last"));
}

TEST_F(TerminalAttachmentTest, InputLargerThanAFrameGoesOutAsConsecutiveCommands)
{
    auto attachment = attach();
    // One byte more than 4 MiB (4 x 1,048,576 = 4,194,304). The test expects it as five commands,
    // and the empty input after it as the sixth.
    std::string paste(4'194'305, '\0');
    for (std::size_t i = 0; i < paste.size(); ++i) {
        // A repeating alphabet makes a lost or misplaced piece show up when the parts are joined
        // again; a run of one letter would hide a swap.
        paste[i] = static_cast<char>('a' + i % 26);
    }
    run(attachment->sendInput(paste));
    run(attachment->sendInput(""));
    ASSERT_TRUE(commandsArrive(6));
    const auto commands = host_->terminalCommands();
    ASSERT_EQ(sequences(commands), (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6}));
    std::string received;
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_LE(commands[i].input().size(), KelvoTerminalAttachment::maximumInputBytesPerCommand);
        received += commands[i].input();
    }
    EXPECT_EQ(received, paste);
    // Empty input is still a command of its own. The case has to be checked, because an unset
    // input would read as an empty string too.
    EXPECT_EQ(commands[5].command_case(), v1::TerminalCommand::kInput);
    EXPECT_TRUE(commands[5].input().empty());
}

TEST_F(TerminalAttachmentTest, LeaseChangesGateInputAndResizeButNotTheAttachTimeFlag)
{
    client_ = login();
    const std::string workspace = host_->defaultWorkspaceID();
    const std::string terminal = host_->addTerminal(workspace, "shell");
    // This has to happen between adding the terminal and attaching to it, which is why the test
    // does not use `attach()`.
    host_->addAttachment(workspace, terminal); // another controller holds the lease
    auto attachment = KelvoTerminalAttachment::start(io_.get_executor(), run(client_->attachTerminal(terminal, workspace)));
    ASSERT_TRUE(attachment->readOnly());

    // Both complete without an error but write nothing and use up no number: "typed" below still
    // gets sequence 1.
    run(attachment->sendInput("ignored"));
    run(attachment->resize({24, 80}));
    host_->sendEvent(event([](v1::TerminalEvent& e) {
        e.mutable_lease_changed()->set_read_only(false);
        e.mutable_lease_changed()->set_reason("takeover");
    }));
    // Reading the event first makes sure the attachment has taken in the new lease state before
    // the next input is tried.
    EXPECT_EQ(next(*attachment), KelvoTerminalEvent::leaseChanged(false));
    run(attachment->sendInput("typed"));
    host_->sendEvent(event([](v1::TerminalEvent& e) { e.mutable_lease_changed()->set_read_only(true); }));
    EXPECT_EQ(next(*attachment), KelvoTerminalEvent::leaseChanged(true));
    run(attachment->sendInput("ignored again"));
    run(attachment->resize({24, 80}));
    // Detach is not held back by the lease: it goes out although the attachment is read-only
    // again.
    run(attachment->detach());

    ASSERT_TRUE(host_->waitFor([&] { return host_->attachmentEndedByClient(); }));
    const auto commands = host_->terminalCommands();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].input(), "typed");
    EXPECT_EQ(commands[0].sequence(), 1u);
    EXPECT_TRUE(commands[1].detach());
    EXPECT_TRUE(attachment->readOnly());
}

TEST_F(TerminalAttachmentTest, ResizesOutsideTheLimitsAreDroppedQuietly)
{
    auto attachment = attach();
    // Fields are rows, columns, pixel width and pixel height. Rows and columns may not be zero,
    // the pixel sizes must be both zero or both set, and neither may exceed 65,535.
    const KelvoTerminalSize dropped[] = {
        {0, 80},
        {24, 0},
        {24, 80, 0, 10},
        {24, 80, 10, 0},
        {24, 80, 65'536, 10},
        {24, 80, 10, 65'536},
    };
    for (const auto& size : dropped) {
        run(attachment->resize(size));
    }
    // The two shapes that pass: both pixel sizes at the upper limit, and both left at zero.
    run(attachment->resize({24, 80, 65'535, 65'535}));
    run(attachment->resize({24, 80}));
    ASSERT_TRUE(commandsArrive(2));
    const auto commands = host_->terminalCommands();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].resize().pixel_width(), 65'535u);
    EXPECT_EQ(commands[0].resize().pixel_height(), 65'535u);
    EXPECT_EQ(commands[1].resize().pixel_width(), 0u);
    // Sequence 2 for the second accepted size shows that the six dropped ones took no numbers.
    EXPECT_EQ(commands[1].sequence(), 2u);
}

// The road of semantic state: chunked states and pages from the host, through the
// attachment, into a replica that asks for the history it lacks.
TEST_F(TerminalAttachmentTest, ChunkedStatesAndPagesFeedTheReplicaThroughHistoryRequests)
{
    auto attachment = attach();
    // Refused on the client's side before anything is written; the first real request below still
    // has sequence 1.
    EXPECT_EQ(errorOf(attachment->requestHistory(anchor(10), 5)),
        unexpected + "history requested before initial semantic state");

    const v2::State state = stateOf({.first = 100, .history = 3, .oldest = 20}, 2);
    sendState(state, 4);
    std::optional<KelvoTerminalEvent> delivered = next(*attachment);
    ASSERT_TRUE(delivered);
    ASSERT_EQ(*delivered, KelvoTerminalEvent::semanticState(state));

    KelvoTerminalReplica replica;
    // The replica works out the request itself; the test only carries it to the attachment and the
    // answer back.
    ASSERT_EQ(replica.apply(KelvoSharedState(std::get<KelvoTerminalEvent::SemanticState>(delivered->value).state)),
        KelvoTerminalReplicaApplyResult::applied);
    const auto request = replica.historyRequest();
    ASSERT_TRUE(request);

    // The two calls pin the range from both ends: 0 and 513 rows are refused, so at most 512 can
    // be asked for at once.
    EXPECT_EQ(errorOf(attachment->requestHistory(request->before, 0)),
        "history request row count is out of range");
    EXPECT_EQ(errorOf(attachment->requestHistory(request->before, 513)),
        "history request row count is out of range");
    run(attachment->requestHistory(request->before, request->maximumRows));
    run(attachment->requestHistory(request->before, request->maximumRows)); // in flight: nothing
    ASSERT_TRUE(commandsArrive(1));

    const v1::TerminalCommand asked = host_->terminalCommands().back();
    EXPECT_EQ(asked.sequence(), 1u);
    // Unlike input, resize and detach, a history request carries no lease.
    EXPECT_TRUE(asked.lease_id().empty());
    EXPECT_EQ(asked.attachment_id(), attachment->attachmentID());
    EXPECT_EQ(asked.history_page().epoch(), state.epoch());
    EXPECT_EQ(asked.history_page().before().logical_line_id(), 100u);
    EXPECT_EQ(asked.history_page().maximum_rows(), request->maximumRows);

    const v2::HistoryPage page = pageOf(1, 20, 80, 20);
    sendPage(page, 3);
    delivered = next(*attachment);
    ASSERT_TRUE(delivered);
    ASSERT_EQ(*delivered, KelvoTerminalEvent::historyPage(page));
    EXPECT_EQ(replica.apply(KelvoSharedHistoryPage(std::get<KelvoTerminalEvent::HistoryPage>(delivered->value).page)),
        KelvoTerminalHistoryPageApplyResult::applied);
    EXPECT_EQ(renderedLines(replica), lineRange(20, 104));
    EXPECT_FALSE(replica.historyRequest());

    // Answered: the next request goes out.
    run(attachment->requestHistory(anchor(20), 10));
    ASSERT_TRUE(commandsArrive(2));
    EXPECT_EQ(host_->terminalCommands().size(), 2u);
    // Sequence 2 confirms that the repeated request made while the first was in flight was never
    // written.
    EXPECT_EQ(host_->terminalCommands().back().sequence(), 2u);
}

// A request that gets no usable answer is given up at once or when its time runs out, and the
// next one goes out; a page that fits goes on, and one nobody asked for is dropped.
TEST_F(TerminalAttachmentTest, AHistoryRequestWithoutAUsableAnswerIsGivenUpAndTheNextGoesOut)
{
    // Takes the page by value, so only the returned copy has the other epoch.
    const auto withEpoch = [](v2::HistoryPage page, char fill) {
        page.set_epoch(std::string(16, fill));
        return page;
    };
    // Collects the expiry callbacks instead of running a timer, so a test decides when, and how
    // often, the time runs out. The attachments' wait hooks refer to this vector, so it must
    // outlive them.
    std::vector<std::function<void()>> waits;
    struct Case {
        const char* name;
        std::function<void()> answer;
        std::vector<KelvoTerminalEvent> events;
    };
    const KelvoTerminalEvent unanswered = KelvoTerminalEvent::historyUnanswered();
    const Case cases[] = {
        {"no page in time", [&] { waits.at(0)(); }, {unanswered}},
        {"rows at and after the anchor", [&] { sendPage(pageOf(1, 90, 20), 1); }, {unanswered}},
        {"more rows than asked", [&] { sendPage(pageOf(1, 40, 60), 2); }, {unanswered}},
        {"another epoch", [&] { sendPage(withEpoch(pageOf(1, 60, 40), 'z'), 1); }, {unanswered}},
        {"an error", [&] { host_->sendEvent(event([](v1::TerminalEvent& e) { e.set_error("no history"); })); },
            {KelvoTerminalEvent::error("no history"), unanswered}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the callbacks of the previous case, so that `waits.at(0)` is the wait of this
        // case's first request.
        waits.clear();
        auto attachment = attach([&](KelvoAttachedTerminal& a) {
            // Stands in for the real timer, and checks on the way that the attachment asks for its
            // documented timeout.
            a.historyAnswerWait = [&](std::chrono::milliseconds timeout, std::function<void()> expired) {
                EXPECT_EQ(timeout, KelvoTerminalAttachment::historyAnswerTimeout);
                waits.push_back(std::move(expired));
            };
        });
        // Needed before any request: without a state `requestHistory()` throws.
        sendState(stateOf({.first = 100, .history = 3, .oldest = 20}, 2), 1);
        ASSERT_TRUE(next(*attachment));
        run(attachment->requestHistory(anchor(100), 50));
        ASSERT_TRUE(commandsArrive(1));
        c.answer();
        for (const KelvoTerminalEvent& expected : c.events)
            EXPECT_EQ(next(*attachment), expected);

        // Given up: the next request goes out, and the page that fits it goes on, once.
        run(attachment->requestHistory(anchor(100), 50));
        ASSERT_TRUE(commandsArrive(2));
        EXPECT_TRUE(host_->terminalCommands().at(1).has_history_page());
        const v2::HistoryPage page = pageOf(2, 50, 50, 20);
        sendPage(page, 1);
        EXPECT_EQ(next(*attachment), KelvoTerminalEvent::historyPage(page));
        // The same page as a new transfer, with no request open any more, has to vanish without an
        // event and without ending the stream.
        sendPage(page, 1, 'q');
        // Late expiries must do nothing: the second request has been answered, and the first was
        // given up, in the timeout case through this very callback.
        for (const auto& wait : waits)
            wait();
        sendOutput("after");
        // The output is the very next event, which proves that neither the extra page nor the late
        // expiries produced one.
        EXPECT_EQ(next(*attachment), KelvoTerminalEvent::output("after"));
    }
}

TEST_F(TerminalAttachmentTest, HistoryRequestsNeedSemanticStateTwoAndPaging)
{
    // Either setting alone is enough to turn history requests off.
    const Edit withoutPaging[] = {
        [](KelvoAttachedTerminal& a) { a.semanticStateVersion = 1; },
        [](KelvoAttachedTerminal& a) { a.historyPagingVersion = 0; },
    };
    for (const auto& edit : withoutPaging) {
        auto attachment = attach(edit);
        // Not even the missing state is reported: the request cannot apply.
        run(attachment->requestHistory(anchor(10), 5));
        // Input sent after the request serves as a marker: once it has arrived as the only
        // command, the request is known to have written nothing.
        run(attachment->sendInput("marker"));
        ASSERT_TRUE(commandsArrive(1));
        const auto commands = host_->terminalCommands();
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0].input(), "marker");
    }
}

TEST_F(TerminalAttachmentTest, EventsArriveInOrderAndExitEndsTheStream)
{
    // The host sends nine messages and seven events are expected: the one without a case is
    // skipped, and the output after the exit is not delivered.
    auto attachment = attach();
    sendOutput("hello");
    host_->sendEvent(host_->terminalEvent()); // no case: skipped
    host_->sendEvent(event([](v1::TerminalEvent& e) { e.set_error("disk full"); }));
    host_->sendEvent(event([](v1::TerminalEvent& e) { e.set_interactive(false); }));
    host_->sendEvent(event([](v1::TerminalEvent& e) {
        auto& snapshot = *e.mutable_snapshot();
        snapshot.set_rows(2);
        snapshot.set_cols(3);
        snapshot.set_contents("abc");
    }));
    host_->sendEvent(event([](v1::TerminalEvent& e) {
        e.mutable_clipboard_write()->set_selection(v1::CLIPBOARD_SELECTION_PRIMARY);
        e.mutable_clipboard_write()->set_contents("copied ✓");
    }));
    // A clear is told apart from a write by having no contents at all, hence `std::nullopt` in the
    // expected event and not an empty string.
    host_->sendEvent(event([](v1::TerminalEvent& e) {
        e.mutable_clipboard_write()->set_selection(v1::CLIPBOARD_SELECTION_CLIPBOARD);
        e.mutable_clipboard_write()->set_clear(true);
    }));
    host_->sendEvent(event([](v1::TerminalEvent& e) { e.set_exited(3); }));
    sendOutput("never read");

    const std::vector<KelvoTerminalEvent> expected = {
        KelvoTerminalEvent::output("hello"),
        KelvoTerminalEvent::error("disk full"),
        KelvoTerminalEvent::interactive(false),
        KelvoTerminalEvent::snapshot({2, 3, "abc", false}),
        KelvoTerminalEvent::clipboardWrite(KelvoClipboardSelection::primary, "copied ✓"),
        KelvoTerminalEvent::clipboardWrite(KelvoClipboardSelection::clipboard, std::nullopt),
        KelvoTerminalEvent::exited(3),
    };
    for (const auto& want : expected) {
        EXPECT_EQ(next(*attachment), want);
    }
    // The exit is itself delivered as the last event; after it the stream ends normally although
    // the host sent more.
    EXPECT_EQ(next(*attachment), std::nullopt);

    // Exited is not detached: commands still go out.
    run(attachment->sendInput("still"));
    ASSERT_TRUE(commandsArrive(1));
    EXPECT_EQ(host_->terminalCommands()[0].input(), "still");
}

// A view slower than the network: the stream holds no more than its bound while the rest
// waits in the host's flow control, and every byte arrives in order.
TEST_F(TerminalAttachmentTest, ASlowConsumerHoldsTheHostBackAndLosesNothing)
{
    auto attachment = attach();
    std::string sent;
    for (int i = 0; i < 1000; ++i) {
        // 1000 pieces of 16 KiB make 16,384,000 bytes, all handed to the host before the first
        // event is read. The changing letter lets the final comparison notice pieces out of order.
        const std::string chunk(16 * 1024, static_cast<char>('a' + i % 26));
        sent += chunk;
        sendOutput(chunk);
    }
    struct Seen {
        std::string bytes;
        std::size_t mostHeld = 0;
    };
    // A coroutine, so that its pauses do not block the io thread that also has to keep receiving.
    // Its inputs are parameters because those are kept in the coroutine's own frame.
    auto consume = [](std::shared_ptr<KelvoTerminalEventStream> events, std::size_t total) -> asio::awaitable<Seen> {
        Seen seen;
        asio::steady_timer pause(co_await asio::this_coro::executor);
        for (int pops = 0; seen.bytes.size() < total; ++pops) {
            // Sampled before each pop, when the queue is at its fullest from the reader's point of
            // view.
            seen.mostHeld = std::max(seen.mostHeld, events->size());
            std::optional<KelvoTerminalEvent> event = co_await events->pop();
            // An early end leaves the loop, so the test fails on the size below and does not wait
            // for bytes that never come.
            if (!event) {
                break;
            }
            seen.bytes += std::get<KelvoTerminalEvent::Output>(event->value).bytes;
            // Pausing 5 ms after each of the first 100 events gives the sender at least half a
            // second to run ahead; the rest is read at full speed to keep the test short.
            if (pops < 100) {
                pause.expires_after(std::chrono::milliseconds(5));
                co_await pause.async_wait(asio::use_awaitable);
            }
        }
        co_return seen;
    };
    const Seen seen = run(consume(attachment->events(), sent.size()));
    EXPECT_LE(seen.mostHeld, maximumQueuedTerminalEvents);
    EXPECT_EQ(seen.bytes.size(), sent.size());
    // Compared inside `EXPECT_TRUE`, so a mismatch does not print both 16 MB strings.
    EXPECT_TRUE(seen.bytes == sent);
}

TEST_F(TerminalAttachmentTest, EventsForAnotherTerminalOrAttachmentEndTheStream)
{
    struct Case {
        std::function<v1::WireMessage(const v1::TerminalEvent&)> message;
        std::string ending;
    };
    // Builds an event that is right in everything but the one change: the output is set last, so
    // only the address can be the reason for refusing it.
    const auto asEvent = [](std::function<void(v1::TerminalEvent&)> change) {
        return [change](const v1::TerminalEvent& addressed) {
            v1::WireMessage message;
            *message.mutable_terminal_event() = addressed;
            change(*message.mutable_terminal_event());
            message.mutable_terminal_event()->set_output("x");
            return message;
        };
    };
    // A message that is no event and an event for another terminal end with the same text. A wrong
    // attachment ID has its own, and a missing one counts as wrong.
    const Case cases[] = {
        {[](const v1::TerminalEvent&) { return v1::WireMessage(); }, unexpected + "expected TerminalEvent"},
        {[](const v1::TerminalEvent&) {
             v1::WireMessage message;
             message.mutable_terminal_command()->set_input("echo");
             return message;
         },
            unexpected + "expected TerminalEvent"},
        {asEvent([](v1::TerminalEvent& e) { e.set_terminal_id("other"); }), unexpected + "expected TerminalEvent"},
        {asEvent([](v1::TerminalEvent& e) { e.set_attachment_id("other"); }),
            unexpected + "TerminalEvent targets a different Attachment"},
        {asEvent([](v1::TerminalEvent& e) { e.clear_attachment_id(); }),
            unexpected + "TerminalEvent targets a different Attachment"},
    };
    for (const auto& c : cases) {
        auto attachment = attach();
        sendOutput("before");
        host_->sendOnAttachment(c.message(host_->terminalEvent()));
        // What came before the bad message is still delivered; only then does the stream fail.
        EXPECT_EQ(next(*attachment), KelvoTerminalEvent::output("before"));
        EXPECT_EQ(ending(*attachment), c.ending);
    }
}

TEST_F(TerminalAttachmentTest, WithoutSessionObjectsTheAttachmentIdentifierIsNotLookedAt)
{
    // Set before `attach()`, because the first attach logs in and settles the versions.
    host_->setLegacyServer(true);
    auto attachment = attach();
    EXPECT_EQ(attachment->sessionObjectsVersion(), 0u);
    EXPECT_TRUE(attachment->attachmentID().empty());
    // The same kind of mismatch ends the stream when session objects are in use; here the event
    // passes.
    host_->sendEvent(event([](v1::TerminalEvent& e) {
        e.set_attachment_id("anything");
        e.set_output("accepted");
    }));
    EXPECT_EQ(next(*attachment), KelvoTerminalEvent::output("accepted"));
}

TEST_F(TerminalAttachmentTest, ChunksAndClipboardWritesNeedTheirCapabilities)
{
    const v2::State state = stateOf({}, 2);
    const v2::HistoryPage page = pageOf(1, 1, 3);
    struct Case {
        Edit edit;
        std::function<void()> send;
        std::string ending;
    };
    // The pages go out with neither a state nor a request before them, and the clipboard write has
    // a valid selection, so the missing capability is the one error expected.
    const auto sendsState = [&]() { sendState(state, 1); };
    const auto sendsPage = [&]() { sendPage(page, 1); };
    const auto sendsClipboard = [&]() {
        host_->sendEvent(event([](v1::TerminalEvent& e) {
            e.mutable_clipboard_write()->set_selection(v1::CLIPBOARD_SELECTION_CLIPBOARD);
        }));
    };
    const std::string noState = unexpected + "received semantic terminal state without negotiated capability";
    const std::string noPage = unexpected + "received terminal history page without negotiated capability";
    const std::string noClipboard = unexpected + "received clipboard host effect without negotiated capability";
    // Semantic state 1 shuts out all three kinds. With version 2 left in place, pages and
    // clipboard writes also depend on versions of their own.
    const Case cases[] = {
        {[](KelvoAttachedTerminal& a) { a.semanticStateVersion = 1; }, sendsState, noState},
        {[](KelvoAttachedTerminal& a) { a.semanticStateVersion = 1; }, sendsPage, noPage},
        {[](KelvoAttachedTerminal& a) { a.historyPagingVersion = 0; }, sendsPage, noPage},
        {[](KelvoAttachedTerminal& a) { a.semanticStateVersion = 1; }, sendsClipboard, noClipboard},
        {[](KelvoAttachedTerminal& a) { a.clipboardWriteVersion = 0; }, sendsClipboard, noClipboard},
    };
    for (const auto& c : cases) {
        auto attachment = attach(c.edit);
        c.send();
        EXPECT_EQ(ending(*attachment), c.ending);
    }
}

TEST_F(TerminalAttachmentTest, ServerWithoutHistoryPagingGivesAnAttachmentThatNeverAsks)
{
    host_->setServerHello([](v1::ServerHello& hello) {
        auto& selected = *hello.mutable_capabilities();
        // Runs from the back so that a deletion does not shift the entries still to be visited.
        for (int i = selected.size() - 1; i >= 0; --i) {
            if (selected[i].name() == KelvoProtocolCapability::historyPaging) {
                selected.DeleteSubrange(i, 1);
            }
        }
    });
    auto attachment = attach();
    EXPECT_EQ(attachment->historyPagingVersion(), 0u);
    sendState(stateOf({}, 2), 2);
    ASSERT_TRUE(next(*attachment));
    // A state has arrived, so the missing capability alone keeps this request from being written;
    // it raises no error.
    run(attachment->requestHistory(anchor(10), 5));
    sendPage(pageOf(1, 1, 3), 1);
    EXPECT_EQ(ending(*attachment), unexpected + "received terminal history page without negotiated capability");
    EXPECT_TRUE(host_->terminalCommands().empty());
}

// What a broken or hostile host may send: each ends the stream with a clear error after
// everything that came before it was delivered.
TEST_F(TerminalAttachmentTest, BrokenStreamsEndTheEventsWithTheirError)
{
    // Frame lengths are four bytes, highest first: 100 becomes 00 00 00 64, and 4,194,305 becomes
    // 00 40 00 01.
    const auto frameHeader = [](std::uint32_t length) {
        return std::vector<std::uint8_t>{static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    };
    struct Case {
        std::function<void()> send;
        std::string ending;
    };
    // The flag passed with raw bytes says whether the host also ends its stream. Ending inside a
    // header, inside a body, or between frames without an exit event are all errors. The oversized
    // frame is refused on its header alone, as no body follows.
    const Case cases[] = {
        {[&]() {
             // The length matches the six bytes that follow, so the frame is read whole and the
             // failure comes from decoding it.
             auto garbage = frameHeader(6);
             garbage.insert(garbage.end(), {0xff, 0xff, 0xff, 0xff, 0xff, 0xff});
             host_->sendRawOnAttachment(garbage, false);
         },
            "invalid encoding of kelvo.v1.WireMessage"},
        {[&]() { host_->sendRawOnAttachment(frameHeader(100), true); },
            "QUIC stream ended with 0 bytes available; expected 100"},
        {[&]() { host_->sendRawOnAttachment({0, 0}, true); },
            "QUIC stream ended with 2 bytes available; expected 4"},
        {[&]() { host_->sendRawOnAttachment({}, true); },
            "QUIC stream ended with 0 bytes available; expected 4"},
        {[&]() { host_->sendRawOnAttachment(frameHeader(4'194'305), false); },
            "Kelvo frame is too large: 4194305 bytes"},
        {[&]() {
             auto chunks = chunksOf<v1::TerminalStateChunk>(stateOf({}, 2).SerializeAsString(), 3);
             // The second chunk now claims index 2, so the receiver sees 0 and then 2. That gap is
             // enough to fail, and the third chunk is not sent.
             chunks[1].set_chunk_index(2);
             for (int i = 0; i < 2; ++i) {
                 host_->sendEvent(event([&](v1::TerminalEvent& e) { *e.mutable_semantic_state_chunk() = chunks[i]; }));
             }
         },
            "semantic state chunks are inconsistent"},
        {[&]() {
             host_->sendEvent(event([](v1::TerminalEvent& e) {
                 e.mutable_clipboard_write()->set_selection(v1::CLIPBOARD_SELECTION_CLIPBOARD);
                 // One byte over 256 KiB (262,144).
                 e.mutable_clipboard_write()->set_contents(std::string(262'145, 'a'));
             }));
         },
            unexpected + "received oversized clipboard host effect"},
    };
    for (const auto& c : cases) {
        // Each case needs a new attachment, since the one before it has ended with its error.
        auto attachment = attach();
        sendOutput("kept");
        c.send();
        EXPECT_EQ(next(*attachment), KelvoTerminalEvent::output("kept"));
        EXPECT_EQ(ending(*attachment), c.ending);
    }
}

TEST_F(TerminalAttachmentTest, ResetByTheHostEndsTheEventsAndLaterCommandsFail)
{
    auto attachment = attach();
    host_->resetAttachment();
    // The text of a reset is left open; what matters is that it does not look like a normal end.
    EXPECT_NE(ending(*attachment), "ended");
    // The client learns of the reset with the stop of its sending side; both come together.
    const std::string first = errorOf(attachment->sendInput("a"));
    EXPECT_NE(first, "no error");
    // The failure sticks: later commands fail with the error of the first, while detach still
    // completes quietly.
    EXPECT_EQ(errorOf(attachment->sendInput("b")), first);
    EXPECT_EQ(errorOf(attachment->detach()), "no error");
}

TEST_F(TerminalAttachmentTest, AFailingReadAfterDetachIsNotReported)
{
    auto attachment = attach();
    sendOutput("one");
    EXPECT_EQ(next(*attachment), KelvoTerminalEvent::output("one"));
    run(attachment->detach());
    // As a frame length these bytes mean 4,294,967,295, which would be an error before the detach.
    // After it the events simply end.
    host_->sendRawOnAttachment({0xff, 0xff, 0xff, 0xff}, false);
    EXPECT_EQ(ending(*attachment), "ended");
}

// ---- The clipboard check, case by case ---------------------------------------------------------

TEST(TerminalAttachmentClipboardTest, HostClipboardWritesAreCheckedInOrder)
{
    // One clipboard write with the two negotiated versions it is checked against. `selection` is a
    // plain number so that values outside the enum can be tried.
    struct Case {
        std::uint32_t semantic;
        std::uint32_t clipboard;
        int selection;
        std::string contents;
        bool clear;
        std::string outcome; // the refusal's text after the prefix, or "ok"
    };
    // The largest contents accepted, and one byte more.
    const std::string full(262'144, 'a');
    const std::string over(262'145, 'a');
    // Semantic state must be at least 2 and the clipboard version at least 1; higher ones pass.
    // Rows that break two rules fix the order: oversized contents with a clear report the size,
    // and a stray byte with a clear reports the contained data, not the encoding.
    const Case cases[] = {
        {2, 1, 1, full, false, "ok"},
        {2, 1, 2, "", false, "ok"},
        {3, 2, 1, "é", false, "ok"},
        {2, 1, 1, "", true, "ok"},
        {1, 1, 1, "a", false, "received clipboard host effect without negotiated capability"},
        {2, 0, 1, "a", false, "received clipboard host effect without negotiated capability"},
        {2, 1, 1, over, false, "received oversized clipboard host effect"},
        {2, 1, 1, over, true, "received oversized clipboard host effect"},
        {2, 1, 1, "\xff", true, "clipboard clear contained data"},
        {2, 1, 1, "a", true, "clipboard clear contained data"},
        {2, 1, 1, "\xff", false, "clipboard host effect is not UTF-8"},
        {2, 1, 1, "\xed\xa0\x80", false, "clipboard host effect is not UTF-8"}, // a surrogate
        {2, 1, 0, "a", false, "invalid clipboard selection"},
        {2, 1, 7, "a", false, "invalid clipboard selection"},
        {2, 1, 0, "", true, "invalid clipboard selection"},
    };
    for (const auto& c : cases) {
        v1::ClipboardWrite write;
        write.set_selection(static_cast<v1::ClipboardSelection>(c.selection));
        write.set_contents(c.contents);
        write.set_clear(c.clear);
        std::string outcome = "ok";
        try {
            const KelvoTerminalEvent event = KelvoTerminalAttachment::clipboardEvent(write, c.semantic, c.clipboard);
            const auto selection = c.selection == 2 ? KelvoClipboardSelection::primary : KelvoClipboardSelection::clipboard;
            // Empty contents without a clear stay an empty string, which is a different event from
            // a clear.
            const auto contents = c.clear ? std::nullopt : std::optional<std::string>(c.contents);
            EXPECT_EQ(event, KelvoTerminalEvent::clipboardWrite(selection, contents));
        } catch (const std::exception& error) {
            outcome = error.what();
            // Cuts by length without comparing, so an error with another prefix would show up as a
            // garbled outcome and fail below.
            outcome.erase(0, unexpected.size());
        }
        // Prints the size and not the contents, which can be more than 256 KiB long.
        EXPECT_EQ(outcome, c.outcome) << "selection " << c.selection << ", " << c.contents.size() << " bytes";
    }
}

} // namespace
} // namespace kelvo::test
