#pragma once

#include <KelvoCore/Support/OneShotContinuation.h>
#include <KelvoCore/Transport/KelvoFramedStream.h>
#include <KelvoCore/Transport/KelvoTransportError.h>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace kelvo {

// The stream of one exchange with the host, cancelled when the exchange runs out of time.
class KelvoAnswerDeadline {
public:
    // Cancels at once if the time has run out already.
    void watch(std::shared_ptr<KelvoFramedStream> stream)
    {
        stream_ = std::move(stream);
        if (expired_) {
            stream_->cancel();
        }
    }

    // Runs `exchange(deadline)` on `strand`; when `limit` passes first, fails with
    // KelvoTransportError::noAnswer and cancels the watched stream, which ends the exchange's
    // pending step; what the exchange ends with then is dropped. `exchange` is kept until the
    // exchange ends, so what it captures lives as long, also past the caller's wait. Not a
    // coroutine itself: the exchange starts at once.
    template <typename Exchange>
    static auto within(const asio::strand<asio::any_io_executor>& strand, const std::string& what,
        std::chrono::milliseconds limit, Exchange&& exchange)
    {
        auto held = std::make_shared<std::decay_t<Exchange>>(std::forward<Exchange>(exchange));
        using Awaitable = decltype((*held)(std::shared_ptr<KelvoAnswerDeadline>()));
        using T = typename Awaitable::value_type;
        auto deadline = std::make_shared<KelvoAnswerDeadline>();
        auto outcome = std::make_shared<OneShotContinuation<T>>();
        auto settle = std::make_shared<Settle<T>>(outcome);
        auto timer = std::make_shared<asio::steady_timer>(strand, limit);
        // Both handlers run on the strand, so the first to run decides.
        timer->async_wait([deadline, outcome, settle, what, limit](std::error_code error) {
            if (error || outcome->hasResult()) {
                return;
            }
            outcome->resumeThrowing(KelvoTransportError::noAnswer(what, limit));
            deadline->expire();
        });
        asio::co_spawn(strand, (*held)(deadline), [outcome, settle, timer, held](std::exception_ptr error, auto... value) {
            if (error) {
                outcome->resumeThrowing(error);
            } else {
                outcome->resumeReturning(std::move(value)...);
            }
            timer->cancel();
        });
        return awaitOutcome(std::move(outcome));
    }

private:
    // Held by both handlers. Should both be dropped unrun, as when the strand's loop ends under
    // the exchange, the caller hears that it was cancelled instead of waiting for ever with all
    // it holds; once either has run this changes nothing.
    template <typename T>
    struct Settle {
        std::shared_ptr<OneShotContinuation<T>> outcome;
        ~Settle() { outcome->resumeThrowing(KelvoTransportError::cancelled()); }
    };

    template <typename T>
    static asio::awaitable<T> awaitOutcome(std::shared_ptr<OneShotContinuation<T>> outcome)
    {
        co_return co_await outcome->value();
    }

    void expire()
    {
        expired_ = true;
        if (stream_) {
            stream_->cancel();
        }
    }

    std::shared_ptr<KelvoFramedStream> stream_;
    bool expired_ = false;
};

} // namespace kelvo
