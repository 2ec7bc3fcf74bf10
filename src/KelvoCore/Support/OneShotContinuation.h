#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace kelvo {

// A result latch between a callback on one thread and one coroutine awaiting it on another:
// the first result wins, later ones are dropped, and a result given before anyone waits is
// kept for the waiter. The waiter resumes on its own executor, never under the lock.
template <typename T>
class OneShotContinuation {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

public:
    asio::awaitable<T> value()
    {
        auto initiate = [this](auto handler) {
            std::unique_lock lock(mutex_);
            if (!pending_) {
                waiter_ = std::make_unique<Waiter<decltype(handler)>>(std::move(handler));
                return;
            }
            // Each instance serves one wait, so the kept result can be moved out.
            Result result = std::move(*pending_);
            pending_.reset();
            lock.unlock();
            Waiter<decltype(handler)>(std::move(handler)).complete(std::move(result));
        };
        if constexpr (std::is_void_v<T>) {
            co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, Value)>(
                initiate, asio::use_awaitable);
        } else {
            co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                void(std::exception_ptr, Value)>(initiate,
                asio::use_awaitable);
        }
    }

    template <typename... V>
    void resumeReturning(V&&... value)
    {
        resume(Result{nullptr, Value(std::forward<V>(value)...)});
    }

    void resumeThrowing(std::exception_ptr error) { resume(Result{std::move(error), Value{}}); }

    template <typename E>
    void resumeThrowing(E error)
    {
        resumeThrowing(std::make_exception_ptr(std::move(error)));
    }

    bool hasResult() const
    {
        std::lock_guard lock(mutex_);
        return resolved_;
    }

private:
    struct Result {
        std::exception_ptr error;
        Value value;
    };

    struct WaiterBase {
        virtual ~WaiterBase() = default;
        virtual void complete(Result result) = 0;
    };

    template <typename Handler>
    struct Waiter final : WaiterBase {
        explicit Waiter(Handler h)
            : handler(std::move(h))
        {
        }
        void complete(Result result) override
        {
            auto executor = asio::get_associated_executor(handler);
            asio::post(executor, [h = std::move(handler), r = std::move(result)]() mutable {
                std::move(h)(std::move(r.error), std::move(r.value));
            });
        }
        Handler handler;
    };

    void resume(Result result)
    {
        std::unique_lock lock(mutex_);
        if (resolved_) {
            return;
        }
        resolved_ = true;
        if (!waiter_) {
            pending_ = std::move(result);
            return;
        }
        std::unique_ptr<WaiterBase> waiter = std::move(waiter_);
        lock.unlock();
        waiter->complete(std::move(result));
    }

    mutable std::mutex mutex_;
    bool resolved_ = false;
    std::optional<Result> pending_;
    std::unique_ptr<WaiterBase> waiter_;
};

} // namespace kelvo
