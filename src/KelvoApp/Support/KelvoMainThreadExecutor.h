#pragma once

// The application's support folder: the main-thread executor, background work, logging and small
// text rules.

#include <asio/execution.hpp>
#include <asio/execution_context.hpp>

#include <functional>
#include <memory>
#include <utility>

namespace kelvo {

// An Asio executor that runs work on the main thread through the engine's main queue (the Qt
// event loop, installed by the application at start), so that a coroutine spawned on it
// resumes there after every wait. Work is always posted, never run inline.
class KelvoMainThreadExecutor {
public:
    // Timers and other I/O objects made on this executor keep their services here.
    asio::execution_context& query(asio::execution::context_t) const noexcept;

    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept
    {
        return asio::execution::blocking.never;
    }

    KelvoMainThreadExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

    template <typename Function>
    void execute(Function function) const
    {
        // Asio's handlers may be move-only; the posted call only needs to be copyable.
        auto work = std::make_shared<Function>(std::move(function));
        post([work] { (*work)(); });
    }

    friend bool operator==(const KelvoMainThreadExecutor&, const KelvoMainThreadExecutor&) noexcept { return true; }

private:
    static void post(std::function<void()> work);
};

} // namespace kelvo
