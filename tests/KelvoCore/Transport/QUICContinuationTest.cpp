/*
 * Tests a one-shot hand-over of a result from callback-style code to a waiting coroutine. One side
 * calls resumeReturning or resumeThrowing, the other awaits value(), and either may come first.
 * The cases cover an early answer, repeated answers and an answer from another thread.
 */
#include "peers/TestAsync.h"

#include <KelvoCore/Support/OneShotContinuation.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace kelvo {
namespace {

using test::runSync;

TEST(QUICContinuationTest, ResultGivenBeforeTheWaitIsKept)
{
    OneShotContinuation<int> continuation;
    continuation.resumeReturning(7);
    EXPECT_EQ(runSync(continuation.value()), 7);
}

TEST(QUICContinuationTest, FirstResultWins)
{
    OneShotContinuation<int> success;
    success.resumeReturning(1);
    // Later answers, whether errors or values, are dropped without an exception of their own. The
    // void variant below checks the reverse order, where the error comes first.
    success.resumeThrowing(std::runtime_error("late failure"));
    success.resumeReturning(2);
    EXPECT_EQ(runSync(success.value()), 1);

    OneShotContinuation<void> failure;
    failure.resumeThrowing(std::runtime_error("first"));
    failure.resumeReturning();
    EXPECT_THROW(runSync(failure.value()), std::runtime_error);
}

TEST(QUICContinuationTest, WaiterResumesOnItsOwnThreadWhenAnotherThreadAnswers)
{
    OneShotContinuation<std::thread::id> continuation;
    std::thread answering;
    const std::thread::id waiter = std::this_thread::get_id();
    const auto [resumedOn, answeredOn] = runSync([&]() -> asio::awaitable<std::pair<std::thread::id, std::thread::id>> {
        // The thread passes its own id as the result, so the test learns both who answered and,
        // from get_id() after the co_await, where the coroutine went on.
        answering = std::thread([&] { continuation.resumeReturning(std::this_thread::get_id()); });
        const std::thread::id answerer = co_await continuation.value();
        co_return std::pair{std::this_thread::get_id(), answerer};
    }());
    // The thread object outlives the coroutine and must be joined here, as destroying a joinable
    // std::thread ends the process.
    answering.join();
    EXPECT_EQ(resumedOn, waiter);
    EXPECT_NE(answeredOn, waiter);
}

} // namespace
} // namespace kelvo
