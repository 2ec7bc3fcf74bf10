#include <KelvoCore/Client/KelvoResponseStream.h>

#include <KelvoCore/Client/KelvoClient.h>
#include <KelvoProtocol/KelvoProtocolError.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

namespace kelvo {

struct KelvoResponseStream::State : std::enable_shared_from_this<State> {
    explicit State(asio::strand<asio::any_io_executor> executor)
        : strand(executor)
        , room(executor, asio::steady_timer::time_point::max())
    {
    }

    asio::strand<asio::any_io_executor> strand;
    // The reader waits on it while the buffer is full; the consumer cancels it to wake it.
    asio::steady_timer room;
    std::shared_ptr<KelvoFramedStream> stream;
    std::string requestID;
    KelvoAsyncQueue<v1::Response> responses;
    std::atomic<bool> cancelled{false};
    // Encoded bytes of the responses that wait unread.
    std::atomic<std::size_t> bufferedBytes{0};

    void stop()
    {
        if (cancelled.exchange(true))
            return;
        responses.finish();
        stream->cancel();
        wakeReader();
    }

    bool full(std::size_t size) const
    {
        return responses.size() >= maximumBufferedResponses || bufferedBytes + size > maximumBufferedBytes;
    }

    void wakeReader()
    {
        asio::post(strand, [self = shared_from_this()] { self->room.cancel(); });
    }
};

KelvoResponseStream::KelvoResponseStream(asio::strand<asio::any_io_executor> executor,
    std::shared_ptr<KelvoFramedStream> stream, std::string requestID)
    : state_(std::make_shared<State>(executor))
{
    state_->stream = std::move(stream);
    state_->requestID = std::move(requestID);
    asio::co_spawn(executor, read(state_), asio::detached);
}

KelvoResponseStream::~KelvoResponseStream() { cancel(); }

void KelvoResponseStream::cancel() { state_->stop(); }

asio::awaitable<std::optional<v1::Response>> KelvoResponseStream::next()
{
    std::optional<v1::Response> response = co_await state_->responses.pop();
    if (response) {
        state_->bufferedBytes -= response->ByteSizeLong();
        state_->wakeReader();
    }
    co_return response;
}

asio::awaitable<void> KelvoResponseStream::read(std::shared_ptr<State> state)
{
    std::exception_ptr failure;
    try {
        while (!state->cancelled) {
            v1::Response response = co_await KelvoClient::receiveResponse(*state->stream, state->requestID);
            const std::size_t size = response.ByteSizeLong();
            // A full buffer stops reading, and with it the peer, until the consumer catches up.
            // The check and the wait run on the strand, as does every wake-up, so none is lost.
            while (!state->cancelled && state->full(size) && state->responses.size() > 0) {
                asio::error_code ignored;
                co_await state->room.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
            }
            state->bufferedBytes += size;
            state->responses.push(std::move(response));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure after the consumer stopped is the cancellation's own and ends the stream quietly.
    if (!state->cancelled.exchange(true)) {
        state->responses.finish(failure);
        state->stream->cancel();
    }
}

} // namespace kelvo
