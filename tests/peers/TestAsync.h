#pragma once

#include "peers/TestLimits.h"

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

namespace kelvo::test {

// Runs a coroutine to completion on a private io_context and returns its result (or throws
// its error). Bounded in time, so that a hang fails the test, naming the call that waited,
// instead of stalling the suite. The call's place comes from the compiler's builtins, which
// clang 14 has where it lacks std::source_location.
template <typename T>
T runSync(asio::awaitable<T> work, std::chrono::seconds limit = liveWaitLimit, const char* file = __builtin_FILE(),
    int line = __builtin_LINE())
{
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    // One io_context per thread for the whole run: a completion posted from an I/O thread
    // may still be inside asio's wake-up when the coroutine here has already finished, so
    // the context must outlive every call.
    static thread_local asio::io_context io;
    io.restart();
    std::optional<Value> value;
    std::exception_ptr error;
    bool done = false;
    auto body = [&]() -> asio::awaitable<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(work);
                value.emplace();
            } else {
                value.emplace(co_await std::move(work));
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    asio::co_spawn(io, body(), [](std::exception_ptr) {});
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        io.run_one_for(std::chrono::milliseconds(100));
        if (io.stopped()) {
            io.restart();
        }
    }
    if (!done) {
        throw std::runtime_error("coroutine did not finish in " + std::to_string(limit.count()) + " s: the one run at "
            + file + ":" + std::to_string(line));
    }
    if (error) {
        std::rethrow_exception(error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*value);
    }
}

} // namespace kelvo::test
