#include <KelvoCore/Client/KelvoAnswerDeadline.h>
#include <KelvoCore/Transport/KelvoTransportError.h>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>

namespace kelvo {
namespace {

// The exchange runs on an executor of its own that ends before running it, as when the
// application's loop goes away under a request: neither the exchange nor the deadline ever
// answers, and the caller must still hear that the exchange is over and let go of what it holds.
TEST(AnswerDeadlineTest, ExchangeDroppedUnrunEndsTheCallersWaitAsCancelled)
{
    asio::io_context caller;
    auto exchangeLoop = std::make_unique<asio::io_context>();
    // Only the exchange's own handlers may hold the strand when its loop goes, as a strand must
    // not outlive its loop.
    std::optional strand(asio::make_strand(asio::any_io_executor(exchangeLoop->get_executor())));
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> heldByTheCaller = held;
    std::optional<std::exception_ptr> ended;
    asio::co_spawn(
        caller,
        [&strand, held = std::move(held)]() -> asio::awaitable<int> {
            co_return co_await KelvoAnswerDeadline::within(*strand, "request", std::chrono::hours(1),
                [](std::shared_ptr<KelvoAnswerDeadline>) -> asio::awaitable<int> { co_return 1; });
        },
        [&ended](std::exception_ptr error, int) { ended = error; });
    caller.poll();
    ASSERT_FALSE(ended) << "the exchange answered before its loop ran";

    strand.reset();
    exchangeLoop.reset();
    caller.poll();
    ASSERT_TRUE(ended) << "the caller still waits for an exchange that was dropped";
    ASSERT_TRUE(*ended);
    try {
        std::rethrow_exception(*ended);
    } catch (const KelvoTransportError& error) {
        EXPECT_EQ(error.errorCase(), KelvoTransportError::Case::cancelled);
    } catch (const std::exception& error) {
        ADD_FAILURE() << "ended with " << error.what();
    }
    EXPECT_TRUE(heldByTheCaller.expired());
}

} // namespace
} // namespace kelvo
