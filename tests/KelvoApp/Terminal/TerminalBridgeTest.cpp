/*
 * Puts the bridge between a scripted attachment and a view that logs each call, then checks what
 * passes in both directions. Events pushed on the attachment's stream come out as log entries,
 * statuses or errors, while input and sizes given to the bridge end up in the attachment's sent
 * and sizes. Delivery in either direction runs on the event loop, so a test calls settle() before
 * it looks at the result. What the bridge writes while it is made, while its attachment is
 * replaced or for a system message is in the log at once and is checked without settling.
 */
#include "KelvoApp/UITestEnvironment.h"

#include <KelvoApp/Terminal/KelvoTerminalBridge.h>

#include <gtest/gtest.h>

namespace kelvo {

namespace {

// An attachment whose events the test pushes and whose sends and resizes it records.
class ScriptedAttachment final : public KelvoTerminalAttaching {
public:
    // As the product's attachments do, its end finishes its events, which ends the bridge's loop.
    ~ScriptedAttachment() override { stream->finish(); }

    const KelvoTerminalSummary& terminal() const override { return summary; }
    const std::string& history() const override { return historyText; }
    const std::optional<KelvoTerminalSnapshot>& snapshot() const override { return snapshotValue; }
    bool readOnly() const override { return readOnlyValue; }
    // Hands out the history string, because the accessor must return a reference to a string that
    // outlives the call. A test that sets historyText changes the resume token with it.
    const std::string& resumeToken() const override { return historyText; }
    std::shared_ptr<KelvoTerminalEventStream> events() const override { return stream; }
    // An awaitable starts suspended, so the bytes are recorded when the coroutine is awaited and
    // not at the call itself. Taking them by value keeps them alive in the coroutine frame until
    // then.
    asio::awaitable<void> sendInput(std::string bytes) override
    {
        sent.push_back(std::move(bytes));
        co_return;
    }
    asio::awaitable<void> resize(KelvoTerminalSize size) override
    {
        sizes.push_back(size);
        co_return;
    }
    asio::awaitable<void> detach() override { co_return; }

    KelvoTerminalSummary summary;
    std::string historyText;
    std::optional<KelvoTerminalSnapshot> snapshotValue;
    bool readOnlyValue = false;
    // Shared ownership lets whoever took events() still read the end that the destructor puts on
    // the stream after the attachment is gone.
    std::shared_ptr<KelvoTerminalEventStream> stream = std::make_shared<KelvoTerminalEventStream>();
    std::vector<std::string> sent;
    std::vector<KelvoTerminalSize> sizes;
};

// Writes what the bridge does to its view into one log, in order.
class RecordingView final : public KelvoTerminalBridgeView {
public:
    explicit RecordingView(std::vector<std::string>& log)
        : log_(log)
    {
    }
    QWidget* widget() override { return nullptr; }
    // One call makes one log entry, so the expected logs also fix how the output is split into
    // calls, not just its bytes.
    void feed(std::string_view bytes) override { log_.emplace_back(bytes); }
    void resizeTerminal(std::int64_t columns, std::int64_t rows) override
    {
        log_.push_back("resize " + std::to_string(columns) + "x" + std::to_string(rows));
    }
    void setAcceptsUserInput(bool accepts) override { log_.push_back(accepts ? "writable" : "read-only"); }
    void applyCurrentAppearance() override { }
    void importState(const tervex::TerminalStateImport&) override { }
    Viewport importedDisplayViewport() const override { return {}; }

private:
    // Refers to the log of the test, which must outlive the view. The tests declare the log before
    // the bridge, so it is destroyed after it.
    std::vector<std::string>& log_;
};

struct Reports {
    std::vector<std::string> statuses;
    std::vector<std::string> errors;
    int refusals = 0;
};

std::shared_ptr<KelvoTerminalBridge> makeBridge(std::shared_ptr<ScriptedAttachment> attachment, Reports& reports,
    std::vector<std::string>& log)
{
    // The lambdas capture by reference and run long after this function returns, so the caller's
    // reports must outlive the bridge. The three callbacks in the middle that take a text or a
    // flag are ignored or empty; statuses, refusals and errors are kept.
    KelvoTerminalBridge::Callbacks callbacks{[&](const std::string& status) { reports.statuses.push_back(status); },
        [](const std::string&) {}, [](bool) {}, [](bool) {}, [&] { ++reports.refusals; },
        [&](std::exception_ptr error) {
            // An exception_ptr has no message of its own to read, so it is rethrown and caught
            // here to get at what().
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& failure) {
                reports.errors.push_back(failure.what());
            }
        }};
    return KelvoTerminalBridge::make(std::move(attachment), std::move(callbacks),
        [&](KelvoTerminalBridge&, std::int64_t, std::int64_t) { return std::make_unique<RecordingView>(log); });
}

void settle()
{
    // The condition is never true, so the loop runs until its limit of 30 is used up. Tests that
    // expect nothing to happen need this, as they have no event to wait for.
    test::processEventsUntil([] { return false; }, 30);
}

} // namespace

TEST(TerminalBridge, ASnapshotResetsResizesAndRestoresBothScreensInOrder)
{
    auto attachment = std::make_shared<ScriptedAttachment>();
    // Zero rows and columns are given on purpose: the bridge raises both to 1, hence "resize 1x1"
    // below.
    attachment->snapshotValue = KelvoTerminalSnapshot{0, 0, "alt", true, "normal"};
    Reports reports;
    std::vector<std::string> log;
    auto bridge = makeBridge(attachment, reports, log);
    // ESC c resets the terminal, and ESC [?1049h switches to the alternate screen. The normal text
    // must be written before that switch, or it would land on the wrong screen. The literal is
    // split because "\x1bc" would be read as one longer hex escape.
    EXPECT_EQ(log, (std::vector<std::string>{"writable", "\x1b"
                                                         "c",
                       "resize 1x1", "normal", "\x1b[?1049h", "alt"}));
}

TEST(TerminalBridge, AReplacementResetsFirstAndDropsWhatTheOldAttachmentStillDoes)
{
    auto first = std::make_shared<ScriptedAttachment>();
    Reports reports;
    std::vector<std::string> log;
    auto bridge = makeBridge(first, reports, log);
    // With no snapshot and no history there is nothing to restore, so a first attachment causes no
    // reset.
    EXPECT_EQ(log, std::vector<std::string>{"writable"});

    auto second = std::make_shared<ScriptedAttachment>();
    second->historyText = "history";
    log.clear();
    // Nothing has run the event loop yet, so these bytes are still waiting when the attachment is
    // replaced. They are dropped, and neither attachment receives them.
    bridge->send("queued");
    bridge->replaceAttachment(second);
    EXPECT_EQ(log, (std::vector<std::string>{"writable", "\x1b"
                                                         "c",
                       "history"}));
    // Output and a failure from the replaced attachment must change neither the log nor the
    // errors, even though its stream is still alive here.
    first->stream->push(KelvoTerminalEvent::output("late"));
    first->stream->finish(std::make_exception_ptr(std::runtime_error("old failure")));
    settle();
    EXPECT_TRUE(first->sent.empty());
    EXPECT_TRUE(second->sent.empty());
    EXPECT_EQ(log.back(), "history");
    EXPECT_TRUE(reports.errors.empty());
}

TEST(TerminalBridge, AnEndAfterExitIsQuietAndAnyOtherEndIsReportedOnce)
{
    auto exiting = std::make_shared<ScriptedAttachment>();
    Reports exited;
    std::vector<std::string> log;
    auto one = makeBridge(exiting, exited, log);
    // The exit is reported before the stream finishes, so the end that follows adds neither a
    // second status nor an error.
    exiting->stream->push(KelvoTerminalEvent{KelvoTerminalEvent::Exited{3}});
    exiting->stream->finish();
    settle();
    EXPECT_EQ(exited.statuses, std::vector<std::string>{"exited"});
    EXPECT_EQ(log.back(), "\r\n\x1b[90m[Kelvo: process exited 3]\x1b[0m\r\n");

    auto ending = std::make_shared<ScriptedAttachment>();
    Reports ended;
    auto two = makeBridge(ending, ended, log);
    // The same clean finish without an exit before it counts as a lost connection: one
    // "reconnecting" status and one error. Comparing whole vectors also catches a second report.
    ending->stream->finish();
    settle();
    EXPECT_EQ(ended.statuses, std::vector<std::string>{"reconnecting"});
    EXPECT_EQ(ended.errors, std::vector<std::string>{"terminal attachment ended before the remote process exited"});
}

TEST(TerminalBridge, ResizesCarryPixelSizesOnlyWhenTheyFit)
{
    struct Case {
        std::int64_t columns, rows, cellWidth, cellHeight;
        std::optional<KelvoTerminalSize> sent;
    };
    // The sizes hold rows, columns, pixel width and pixel height. For 80x24 with 8x16 cells that
    // is 80 * 8 = 640 and 24 * 16 = 384. At 8000 columns of 9 the width is 72000, more than 16
    // bits hold, so both pixel values become 0 though the height of 32 would fit. A count of zero
    // or less sends nothing.
    const std::vector<Case> cases{
        {80, 24, 8, 16, KelvoTerminalSize{24, 80, 640, 384}},
        {8000, 2, 9, 16, KelvoTerminalSize{2, 8000, 0, 0}},
        {80, 24, 0, 16, KelvoTerminalSize{24, 80, 0, 0}},
        {0, 24, 8, 16, std::nullopt},
        {80, -1, 8, 16, std::nullopt},
    };
    for (const auto& each : cases) {
        auto attachment = std::make_shared<ScriptedAttachment>();
        Reports reports;
        std::vector<std::string> log;
        auto bridge = makeBridge(attachment, reports, log);
        bridge->sizeChanged(each.columns, each.rows, each.cellWidth, each.cellHeight);
        settle();
        if (each.sent)
            EXPECT_EQ(attachment->sizes, std::vector<KelvoTerminalSize>{*each.sent}) << each.columns;
        else
            EXPECT_TRUE(attachment->sizes.empty()) << each.columns;
    }
}

TEST(TerminalBridge, ReadOnlyRefusesTypingWithAWarningAndDropsTheTerminalsRepliesQuietly)
{
    auto attachment = std::make_shared<ScriptedAttachment>();
    attachment->readOnlyValue = true;
    Reports reports;
    std::vector<std::string> log;
    auto bridge = makeBridge(attachment, reports, log);
    EXPECT_EQ(log.front(), "read-only");
    bridge->send("typed");
    // This is the form of a terminal's answer to a device attributes query, which nobody typed, so
    // the refusal count stays at the one from send().
    bridge->sendFromView("\x1b[?1;2c");
    settle();
    EXPECT_EQ(reports.refusals, 1);
    EXPECT_TRUE(attachment->sent.empty());

    // The flag means read-only, so false makes the view writable again, and input from both paths
    // then arrives in the order of the calls.
    attachment->stream->push(KelvoTerminalEvent{KelvoTerminalEvent::LeaseChanged{false}});
    settle();
    EXPECT_EQ(log.back(), "writable");
    bridge->sendFromView("one");
    bridge->send("two");
    settle();
    EXPECT_EQ(attachment->sent, (std::vector<std::string>{"one", "two"}));
}

// A flood of replies waiting to be sent is joined and bounded; what does not fit is dropped,
// and typed input before and after it is kept, in order.
TEST(TerminalBridge, RepliesWaitingToBeSentAreJoinedAndBounded)
{
    auto attachment = std::make_shared<ScriptedAttachment>();
    Reports reports;
    std::vector<std::string> log;
    auto bridge = makeBridge(attachment, reports, log);
    const std::string reply = "\x1b[24;1R";
    bridge->sendFromView("a");
    // Each reply is 7 bytes, so the flood comes to 140,000 bytes, all queued before the event loop
    // gets to send any.
    for (int i = 0; i < 20'000; ++i)
        bridge->sendReplyFromView(reply);
    EXPECT_LE(bridge->queuedReplyBytes(), KelvoTerminalBridge::replyQueueLimit);
    // Typed input does not count against the reply limit, so Ctrl-C gets through even when the
    // replies have filled their queue.
    bridge->sendFromView("\x03");
    settle();

    // Replies are kept or dropped whole, so the division rounds down. If the limit were 100, 14
    // replies of 7 bytes would stay, 98 bytes in all.
    const std::size_t kept = KelvoTerminalBridge::replyQueueLimit / reply.size();
    std::string replies;
    for (std::size_t i = 0; i < kept; ++i)
        replies += reply;
    EXPECT_EQ(attachment->sent, (std::vector<std::string>{"a", replies, "\x03"}));
    EXPECT_EQ(bridge->queuedReplyBytes(), 0u);

    // Once sent, replies are taken again.
    bridge->sendReplyFromView(reply);
    settle();
    EXPECT_EQ(attachment->sent.back(), reply);
}

TEST(TerminalBridge, SystemMessagesAreOneColouredLine)
{
    auto attachment = std::make_shared<ScriptedAttachment>();
    Reports reports;
    std::vector<std::string> log;
    auto bridge = makeBridge(attachment, reports, log);
    // The second argument picks the colour, 31 for red instead of 90 for grey. The leading line
    // break keeps the message apart from a half-written line, and the reset at the end keeps the
    // colour from running into later output.
    bridge->showSystemMessage("连接已中断");
    bridge->showSystemMessage("lost", true);
    EXPECT_EQ(log.at(log.size() - 2), "\r\n\x1b[90m[Kelvo: 连接已中断]\x1b[0m\r\n");
    EXPECT_EQ(log.back(), "\r\n\x1b[31m[Kelvo: lost]\x1b[0m\r\n");
}

} // namespace kelvo
