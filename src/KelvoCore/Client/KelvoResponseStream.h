#pragma once

#include <KelvoCore/Support/KelvoAsyncQueue.h>
#include <KelvoCore/Transport/KelvoFramedStream.h>

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "kelvo.pb.h"

namespace kelvo {

// The responses of one streaming request, in order, until the consumer stops or the stream
// fails. A server that closes its side ends it with the transport's truncated-stream error.
//
// What a peer can make the client hold is bounded: while `maximumBufferedResponses` responses
// or `maximumBufferedBytes` bytes wait unread, reading pauses, so a slow consumer holds back
// the peer instead of losing the stream. One response larger than the byte bound is still
// taken once the buffer is empty.
class KelvoResponseStream {
public:
    static constexpr std::size_t maximumBufferedResponses = 1024;
    static constexpr std::size_t maximumBufferedBytes = 16 * 1024 * 1024;

    // Starts the reader on `executor` (the client's strand).
    KelvoResponseStream(asio::strand<asio::any_io_executor> executor, std::shared_ptr<KelvoFramedStream> stream,
        std::string requestID);
    // Dropping the stream stops it.
    ~KelvoResponseStream();

    KelvoResponseStream(const KelvoResponseStream&) = delete;
    KelvoResponseStream& operator=(const KelvoResponseStream&) = delete;

    // The next response; nothing once the stream has finished normally or after its error was
    // thrown once.
    asio::awaitable<std::optional<v1::Response>> next();

    // The consumer stops: the reader and the QUIC stream are cancelled; nothing more arrives.
    void cancel();

private:
    struct State;
    static asio::awaitable<void> read(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
};

} // namespace kelvo
