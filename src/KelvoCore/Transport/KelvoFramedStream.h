#pragma once

#include <asio/awaitable.hpp>

#include "kelvo.pb.h"

namespace kelvo {

// A stream of whole session-protocol messages. Holders keep it as a reference to this
// interface; dropping the last reference closes the stream.
class KelvoFramedStream {
public:
    virtual ~KelvoFramedStream() = default;

    // When `endOfStream` is set, the sending side ends after this frame.
    virtual asio::awaitable<void> send(const v1::WireMessage& message, bool endOfStream) = 0;
    asio::awaitable<void> send(const v1::WireMessage& message) { return send(message, false); }

    // One reader at a time.
    virtual asio::awaitable<v1::WireMessage> receive() = 0;

    virtual void cancel() { }
};

} // namespace kelvo
