/*
 * Checks how a terminal attachment behaves when its stream fails or stalls, with an in-memory
 * stream in place of a network. Messages pushed into `incoming` are read on the fixture's own
 * thread and come out as events; commands go the other way through `send()`, which records,
 * refuses or holds them. The test thread blocks on futures meanwhile, so the recorded writes are
 * shared under a mutex. `failFrom` and `gated` have to be set before the command they are meant to
 * affect.
 */
#include "ChunkedTransferTestSupport.h"
#include "TerminalReplicaTestSupport.h"
#include "peers/TestAsync.h"

#include <KelvoCore/Attachment/KelvoTerminalAttachment.h>
#include <KelvoCore/Support/KelvoAsyncQueue.h>
#include <KelvoCore/Support/OneShotContinuation.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kelvo::test {
namespace {

// A framed stream whose reads come from a queue the test fills and whose writes are
// recorded, fail once `failFrom` writes have gone out, or wait at a gate.
class ScriptedFramedStream final : public KelvoFramedStream {
public:
    using KelvoFramedStream::send;

    asio::awaitable<void> send(const v1::WireMessage& message, bool endOfStream) override
    {
        // The flag is cleared on the first pass, so one write is held and the promise is set once;
        // a second `set_value()` would throw.
        if (gated) {
            gateReached.set_value();
            gated = false;
            co_await gate.value();
        }
        // Locked only after the wait, so the mutex is not held while the coroutine is suspended.
        std::lock_guard lock(mutex);
        // A refused write is not recorded, so the count stays put and later writes fail too: with
        // `failFrom` 1 the first write passes and the second onward throw.
        if (sent.size() >= failFrom) {
            throw std::runtime_error("link lost");
        }
        sent.push_back({message.terminal_command(), endOfStream});
    }

    asio::awaitable<v1::WireMessage> receive() override
    {
        ++receives;
        std::optional<v1::WireMessage> message = co_await incoming.pop();
        if (!message) {
            throw std::runtime_error("stream closed");
        }
        co_return std::move(*message);
    }

    struct Sent {
        v1::TerminalCommand command;
        bool endOfStream;
    };

    std::vector<Sent> written()
    {
        std::lock_guard lock(mutex);
        return sent;
    }

    std::mutex mutex;
    std::vector<Sent> sent;
    std::size_t failFrom = SIZE_MAX;
    KelvoAsyncQueue<v1::WireMessage> incoming;
    std::atomic<int> receives{0};
    // The next write waits until the gate opens.
    bool gated = false;
    std::promise<void> gateReached;
    OneShotContinuation<void> gate;
};

class TerminalAttachmentSendChainTest : public ::testing::Test {
protected:
    // The reading loop ends with the stream; then the loop runs out of work.
    void TearDown() override
    {
        stream_->incoming.finish();
        // The guard keeps `run()` from returning, so joining before releasing it would wait for
        // good.
        work_.reset();
        thread_.join();
    }

    std::shared_ptr<KelvoTerminalAttachment> start(asio::any_io_executor executor)
    {
        // Semantic state 2 with paging 1 is what lets history requests through. No attachment ID
        // is set, and `deliverState()` addresses its events by terminal alone.
        KelvoAttachedTerminal attached;
        attached.stream = stream_;
        attached.terminal.id = "terminal";
        attached.leaseID = "lease";
        attached.semanticStateVersion = 2;
        attached.historyPagingVersion = 1;
        return KelvoTerminalAttachment::start(std::move(executor), std::move(attached));
    }

    // Blocks its caller until the io thread has finished the work, so it must not be called on
    // that thread. What the coroutine throws comes out of `get()`.
    template <typename T>
    T run(asio::awaitable<T> work)
    {
        auto future = asio::co_spawn(io_, std::move(work), asio::use_future);
        if (future.wait_for(test::liveWaitLimit) != std::future_status::ready) {
            throw std::runtime_error("operation did not finish in time");
        }
        return future.get();
    }

    template <typename T>
    std::string errorOf(asio::awaitable<T> work)
    {
        try {
            run(std::move(work));
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no error";
    }

    void deliverState(const v2::State& state)
    {
        for (const auto& chunk : chunksOf<v1::TerminalStateChunk>(state.SerializeAsString(), 2)) {
            v1::WireMessage message;
            message.mutable_terminal_event()->set_terminal_id("terminal");
            *message.mutable_terminal_event()->mutable_semantic_state_chunk() = chunk;
            stream_->incoming.push(std::move(message));
        }
    }

    std::shared_ptr<ScriptedFramedStream> stream_ = std::make_shared<ScriptedFramedStream>();
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
    // Declared last because the thread runs as soon as it is constructed: it needs the context,
    // and without the guard `run()` could return before any work arrived.
    std::thread thread_{[this] { io_.run(); }};
};

TEST_F(TerminalAttachmentSendChainTest, AFailedWriteFailsEveryLaterCommandButDetachStillEndsTheEvents)
{
    auto attachment = start(io_.get_executor());
    // The state must be in before the history requests below, or they would fail for lack of it
    // and not for the lost link.
    deliverState(stateOf({}, 2));
    ASSERT_TRUE(run(attachment->events()->pop()));
    stream_->failFrom = 1;

    run(attachment->sendInput("written"));
    EXPECT_EQ(errorOf(attachment->sendInput("lost")), "link lost");
    EXPECT_EQ(errorOf(attachment->resize({24, 80})), "link lost");
    // A failed history send clears the in-flight mark: the next request is tried, not skipped.
    EXPECT_EQ(errorOf(attachment->requestHistory(anchor(10), 5)), "link lost");
    EXPECT_EQ(errorOf(attachment->requestHistory(anchor(10), 5)), "link lost");
    EXPECT_EQ(errorOf(attachment->detach()), "no error");
    EXPECT_EQ(run(attachment->events()->pop()), std::nullopt);

    const auto written = stream_->written();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].command.input(), "written");
    EXPECT_EQ(written[0].command.sequence(), 1u);
}

TEST_F(TerminalAttachmentSendChainTest, AReadFailingWhileDetachIsUnderWayIsNotReported)
{
    auto attachment = start(io_.get_executor());
    stream_->gated = true;
    auto gateReached = stream_->gateReached.get_future();
    auto detaching = asio::co_spawn(io_, attachment->detach(), asio::use_future);
    // Detach is now held inside its write, so the read failure that follows falls between its
    // start and its completion.
    ASSERT_EQ(gateReached.wait_for(liveWaitLimit), std::future_status::ready);

    stream_->incoming.finish(std::make_exception_ptr(std::runtime_error("reset by peer")));
    stream_->gate.resumeReturning();
    ASSERT_EQ(detaching.wait_for(liveWaitLimit), std::future_status::ready);
    EXPECT_EQ(run(attachment->events()->pop()), std::nullopt);

    const auto written = stream_->written();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(written[0].command.detach());
    EXPECT_TRUE(written[0].endOfStream);
}

TEST_F(TerminalAttachmentSendChainTest, ReleasedBeforeItsReadingStartsTheEventsEndNormally)
{
    // Nothing runs this context until `poll()`, so the attachment is released before its reading
    // can begin. `events` is fetched first because it has to outlive the attachment.
    asio::io_context idle;
    auto attachment = start(idle.get_executor());
    const auto events = attachment->events();
    attachment.reset();
    idle.poll();
    EXPECT_EQ(stream_->receives, 0);
    EXPECT_EQ(runSync(events->pop()), std::nullopt);
}

} // namespace
} // namespace kelvo::test
