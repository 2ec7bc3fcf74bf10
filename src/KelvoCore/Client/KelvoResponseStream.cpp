#include <KelvoCore/Client/KelvoResponseStream.h>

#include <KelvoCore/Client/KelvoClient.h>
#include <KelvoProtocol/KelvoProtocolError.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

namespace kelvo {

struct KelvoResponseStream::State {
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
    }
};

KelvoResponseStream::KelvoResponseStream(asio::strand<asio::any_io_executor> executor,
    std::shared_ptr<KelvoFramedStream> stream, std::string requestID)
    : state_(std::make_shared<State>())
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
    if (response)
        state_->bufferedBytes -= response->ByteSizeLong();
    co_return response;
}

asio::awaitable<void> KelvoResponseStream::read(std::shared_ptr<State> state)
{
    std::exception_ptr failure;
    try {
        while (!state->cancelled) {
            v1::Response response = co_await KelvoClient::receiveResponse(*state->stream, state->requestID);
            const std::size_t size = response.ByteSizeLong();
            if (state->responses.size() >= maximumBufferedResponses || state->bufferedBytes + size > maximumBufferedBytes) {
                throw KelvoProtocolError::unexpectedMessage("streaming responses exceed the client's buffer of " + std::to_string(maximumBufferedResponses) + " responses or " + std::to_string(maximumBufferedBytes) + " bytes");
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
