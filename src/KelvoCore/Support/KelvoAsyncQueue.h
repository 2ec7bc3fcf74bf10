#pragma once

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kelvo {

// A queue between producers on any thread and one consumer coroutine: values in order, then
// either a normal end (pop gives nothing) or an error delivered once. The consumer resumes on
// its own executor, never under the lock.
//
// A bounded queue never refuses a value for want of room; a producer that must not outrun the
// consumer asks hasRoom() before it produces more and, while there is none, waits for
// whenRoom(). Values count by number and by the weight the queue was given.
template <typename T>
class KelvoAsyncQueue {
public:
    using Weight = std::function<std::size_t(const T&)>;

    KelvoAsyncQueue() = default;
    KelvoAsyncQueue(std::size_t maximumCount, std::size_t maximumWeight, Weight weight)
        : maximumCount_(maximumCount)
        , maximumWeight_(maximumWeight)
        , weight_(std::move(weight))
    {
    }

    // False when the queue is already finished; the value is dropped.
    bool push(T value)
    {
        std::unique_lock lock(mutex_);
        if (finished_)
            return false;
        if (waiter_) {
            auto waiter = std::move(waiter_);
            lock.unlock();
            waiter->complete(nullptr, std::optional<T>(std::move(value)));
            return true;
        }
        heldWeight_ += weightOf(value);
        values_.push_back(std::move(value));
        return true;
    }

    // Room for another value; a finished queue always has room, since nothing waits on it.
    bool hasRoom() const
    {
        std::lock_guard lock(mutex_);
        return roomLocked();
    }

    // `callback` runs once, on the thread that makes room (a pop, or the end of the queue),
    // or at once when there is room already. A later call replaces an earlier one.
    void whenRoom(std::function<void()> callback)
    {
        std::unique_lock lock(mutex_);
        if (!roomLocked()) {
            roomWaiter_ = std::move(callback);
            return;
        }
        lock.unlock();
        callback();
    }

    // Ends the queue after the values it holds; the first call decides how it ends.
    void finish(std::exception_ptr error = nullptr)
    {
        std::unique_lock lock(mutex_);
        if (finished_)
            return;
        finished_ = true;
        error_ = std::move(error);
        auto room = std::exchange(roomWaiter_, nullptr);
        if (waiter_ && values_.empty()) {
            auto waiter = std::move(waiter_);
            auto delivered = std::exchange(error_, nullptr);
            lock.unlock();
            waiter->complete(std::move(delivered), std::nullopt);
        } else {
            lock.unlock();
        }
        if (room)
            room();
    }

    // The next value; nothing once finished normally or after the error was delivered.
    asio::awaitable<std::optional<T>> pop()
    {
        auto initiate = [this](auto handler) {
            std::unique_lock lock(mutex_);
            auto waiter = std::make_unique<Waiter<decltype(handler)>>(std::move(handler));
            if (!values_.empty()) {
                std::optional<T> value(std::move(values_.front()));
                values_.pop_front();
                heldWeight_ -= weightOf(*value);
                std::function<void()> room;
                if (roomWaiter_ && roomLocked())
                    room = std::exchange(roomWaiter_, nullptr);
                lock.unlock();
                waiter->complete(nullptr, std::move(value));
                if (room)
                    room();
            } else if (finished_) {
                auto delivered = std::exchange(error_, nullptr);
                lock.unlock();
                waiter->complete(std::move(delivered), std::nullopt);
            } else {
                waiter_ = std::move(waiter);
            }
        };
        return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, std::optional<T>)>(
            std::move(initiate), asio::use_awaitable);
    }

    std::size_t size() const
    {
        std::lock_guard lock(mutex_);
        return values_.size();
    }

private:
    std::size_t weightOf(const T& value) const { return weight_ ? weight_(value) : 0; }
    bool roomLocked() const
    {
        return finished_ || (values_.size() < maximumCount_ && heldWeight_ < maximumWeight_);
    }

    struct WaiterBase {
        virtual ~WaiterBase() = default;
        virtual void complete(std::exception_ptr error, std::optional<T> value) = 0;
    };

    template <typename Handler>
    struct Waiter final : WaiterBase {
        explicit Waiter(Handler h)
            : handler(std::move(h))
        {
        }
        void complete(std::exception_ptr error, std::optional<T> value) override
        {
            auto executor = asio::get_associated_executor(handler);
            asio::post(executor, [h = std::move(handler), error = std::move(error), value = std::move(value)]() mutable {
                std::move(h)(std::move(error), std::move(value));
            });
        }
        Handler handler;
    };

    const std::size_t maximumCount_ = std::numeric_limits<std::size_t>::max();
    const std::size_t maximumWeight_ = std::numeric_limits<std::size_t>::max();
    const Weight weight_;
    mutable std::mutex mutex_;
    std::deque<T> values_;
    std::size_t heldWeight_ = 0;
    std::function<void()> roomWaiter_;
    bool finished_ = false;
    std::exception_ptr error_;
    std::unique_ptr<WaiterBase> waiter_;
};

} // namespace kelvo
