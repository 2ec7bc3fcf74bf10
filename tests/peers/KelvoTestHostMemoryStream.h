#pragma once

#include <KelvoCore/Support/KelvoAsyncQueue.h>
#include <KelvoCore/Transport/KelvoQUICStream.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kelvo::test {

// One end of an in-memory bidirectional stream, for tests that drive the client's reading
// without a network. The ends may run on different threads; a cancel resets both directions,
// as a QUIC stream reset does.
class KelvoTestHostMemoryStream final : public KelvoQUICStream {
public:
    static std::pair<std::shared_ptr<KelvoTestHostMemoryStream>, std::shared_ptr<KelvoTestHostMemoryStream>> pair()
    {
        auto a = std::make_shared<KelvoTestHostMemoryStream>();
        auto b = std::make_shared<KelvoTestHostMemoryStream>();
        a->peer_ = b;
        b->peer_ = a;
        return {a, b};
    }

    ~KelvoTestHostMemoryStream() override { cancel(); }

    asio::awaitable<void> send(std::vector<std::uint8_t> bytes, bool isComplete) override
    {
        auto peer = peer_.lock();
        if (reset_ || resetByPeer_ || !peer || !peer->inbound_.push(KelvoQUICStreamChunk{std::move(bytes), isComplete})) {
            throw std::runtime_error("QUIC stream was reset");
        }
        if (isComplete)
            peer->inbound_.finish();
        co_return;
    }

    asio::awaitable<KelvoQUICStreamChunk> receive(std::size_t maximumLength) override
    {
        if (held_.bytes.empty() && !held_.isComplete) {
            std::optional<KelvoQUICStreamChunk> chunk = co_await inbound_.pop();
            if (!chunk)
                co_return KelvoQUICStreamChunk{{}, true};
            held_ = std::move(*chunk);
        }
        KelvoQUICStreamChunk out;
        const std::size_t n = std::min(maximumLength, held_.bytes.size());
        out.bytes.assign(held_.bytes.begin(), held_.bytes.begin() + static_cast<std::ptrdiff_t>(n));
        held_.bytes.erase(held_.bytes.begin(), held_.bytes.begin() + static_cast<std::ptrdiff_t>(n));
        if (held_.bytes.empty()) {
            out.isComplete = held_.isComplete;
            held_ = {};
        }
        co_return out;
    }

    void cancel() override
    {
        if (reset_.exchange(true))
            return;
        inbound_.finish(std::make_exception_ptr(std::runtime_error("QUIC stream was reset")));
        if (auto peer = peer_.lock())
            peer->resetByPeer();
    }

    bool resetByPeerSeen() const { return resetByPeer_; }
    // Chunks sent by the peer and not taken by a receive yet.
    std::size_t chunksWaiting() const { return inbound_.size(); }

private:
    void resetByPeer()
    {
        resetByPeer_ = true;
        inbound_.finish(std::make_exception_ptr(std::runtime_error("QUIC stream was reset by the peer")));
    }

    std::weak_ptr<KelvoTestHostMemoryStream> peer_;
    KelvoAsyncQueue<KelvoQUICStreamChunk> inbound_;
    KelvoQUICStreamChunk held_;
    std::atomic<bool> reset_{false};
    std::atomic<bool> resetByPeer_{false};
};

} // namespace kelvo::test
