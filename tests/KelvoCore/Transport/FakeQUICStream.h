/*
 * Replaces the network under the framing code in tests. A test queues chunks with deliver(), the
 * code under test takes them through receive(), and the public fields then show what it asked for
 * and sent. Reading past the script throws instead of waiting, so one read too many fails a test
 * at once.
 */
#pragma once

#include <KelvoCore/Transport/KelvoQUICStream.h>

#include <deque>
#include <exception>
#include <vector>

namespace kelvo::test {

// A scripted QUIC stream: hands out its chunks in order (each cut to the maximum asked) and
// records every send and every requested maximum.
class FakeQUICStream final : public KelvoQUICStream {
public:
    struct Sent {
        std::vector<std::uint8_t> bytes;
        bool isComplete;
    };

    void deliver(std::vector<std::uint8_t> bytes, bool isComplete = false)
    {
        chunks.push_back({std::move(bytes), isComplete});
    }

    asio::awaitable<void> send(std::vector<std::uint8_t> bytes, bool isComplete) override
    {
        // Thrown before anything is recorded, so a failed send leaves `sent` untouched.
        if (sendError) {
            std::rethrow_exception(sendError);
        }
        sent.push_back({std::move(bytes), isComplete});
        co_return;
    }

    asio::awaitable<KelvoQUICStreamChunk> receive(std::size_t maximumLength) override
    {
        // Recorded before the check for an empty script, so a read that fails is counted too.
        requestedMaximums.push_back(maximumLength);
        if (chunks.empty()) {
            throw std::runtime_error("fake stream has no more chunks scripted");
        }
        KelvoQUICStreamChunk& front = chunks.front();
        if (front.bytes.size() > maximumLength) {
            // The end flag stays with the remainder. A final chunk of 10 bytes read 4 at a time
            // comes out as 4, 4 and 2 bytes, and only the last is marked complete.
            KelvoQUICStreamChunk part{{front.bytes.begin(), front.bytes.begin() + maximumLength}, false};
            front.bytes.erase(front.bytes.begin(), front.bytes.begin() + maximumLength);
            co_return part;
        }
        // `front` refers into the deque, so the chunk must be moved out before pop_front destroys
        // it.
        KelvoQUICStreamChunk whole = std::move(front);
        chunks.pop_front();
        co_return whole;
    }

    void cancel() override { ++cancelCount; }

    std::deque<KelvoQUICStreamChunk> chunks;
    std::vector<Sent> sent;
    std::vector<std::size_t> requestedMaximums;
    std::exception_ptr sendError;
    int cancelCount = 0;
};

} // namespace kelvo::test
