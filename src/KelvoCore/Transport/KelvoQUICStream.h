#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <asio/awaitable.hpp>

namespace kelvo {

struct KelvoQUICStreamChunk {
    std::vector<std::uint8_t> bytes;
    // The peer ended its sending side and everything before the end was delivered.
    bool isComplete = false;
};

// One bidirectional QUIC stream as the framed stream uses it. The multiplexer provides the
// real one; tests drive the framing with a scripted fake.
class KelvoQUICStream {
public:
    virtual ~KelvoQUICStream() = default;

    // Completes once the bytes are in packets on the wire (not on acknowledgement), so that
    // one-command-at-a-time writers pay no extra round trip. `isComplete` ends the sending side.
    virtual asio::awaitable<void> send(std::vector<std::uint8_t> bytes, bool isComplete) = 0;
    // Between 1 and `maximumLength` bytes in stream order, or none when the stream ends.
    virtual asio::awaitable<KelvoQUICStreamChunk> receive(std::size_t maximumLength) = 0;
    // Ends both directions at once; pending operations fail with the transport's error.
    virtual void cancel() = 0;
};

} // namespace kelvo
