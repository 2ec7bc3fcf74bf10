#pragma once

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <utility>

namespace kelvo {

// Runs the blocking function on the given executor and resumes the caller on its own executor
// with the result or the failure. Cancelling the caller does not stop the work.
template <typename Executor, typename Function>
auto runBlocking(Executor executor, Function function) -> asio::awaitable<decltype(function())>
{
    using Result = decltype(function());
    auto initiate = [executor, function = std::move(function)](auto handler) mutable {
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        asio::post(executor, [function = std::move(function), handler = std::move(handler), work = std::move(work)]() mutable {
            std::exception_ptr failure;
            std::optional<Result> result;
            try {
                result.emplace(function());
            } catch (...) {
                failure = std::current_exception();
            }
            auto callerExecutor = work.get_executor();
            asio::post(callerExecutor, [handler = std::move(handler), failure, result = std::move(result)]() mutable {
                std::move(handler)(failure, std::move(result));
            });
        });
    };
    std::optional<Result> result = co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, std::optional<Result>)>(
        std::move(initiate), asio::use_awaitable);
    co_return std::move(*result);
}

} // namespace kelvo
