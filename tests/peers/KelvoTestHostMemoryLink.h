#pragma once

#include <KelvoCore/KelvoAsyncQueue.h>
#include <KelvoCore/KelvoClientTransport.h>
#include <KelvoCore/KelvoFramedQUICStream.h>
#include <KelvoCore/KelvoQUICStream.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace kelvo::test {

// One end of an in-memory bidirectional stream. The ends may run on different threads; a
// cancel resets both directions, as a QUIC stream reset does.
class KelvoTestHostMemoryStream final : public KelvoQUICStream {
 public:
  // Two connected ends.
  static std::pair<std::shared_ptr<KelvoTestHostMemoryStream>, std::shared_ptr<KelvoTestHostMemoryStream>> pair() {
    auto a = std::make_shared<KelvoTestHostMemoryStream>();
    auto b = std::make_shared<KelvoTestHostMemoryStream>();
    a->peer_ = b;
    b->peer_ = a;
    return {a, b};
  }

  ~KelvoTestHostMemoryStream() override { cancel(); }

  asio::awaitable<void> send(std::vector<std::uint8_t> bytes, bool isComplete) override {
    auto peer = peer_.lock();
    if (reset_ || resetByPeer_ || !peer || !peer->inbound_.push(KelvoQUICStreamChunk{std::move(bytes), isComplete})) {
      throw std::runtime_error("QUIC stream was reset");
    }
    if (isComplete) peer->inbound_.finish();
    co_return;
  }

  // After the end was delivered, a further receive waits for the stream to be reset: nothing
  // more will ever arrive, but the reader learns when the stream goes away.
  asio::awaitable<KelvoQUICStreamChunk> receive(std::size_t maximumLength) override {
    if (endDelivered_) {
      co_await closed_.pop();
      throw std::runtime_error("QUIC stream was reset");
    }
    if (held_.bytes.empty() && !held_.isComplete) {
      std::optional<KelvoQUICStreamChunk> chunk = co_await inbound_.pop();
      if (!chunk) {
        endDelivered_ = true;
        co_return KelvoQUICStreamChunk{{}, true};
      }
      held_ = std::move(*chunk);
    }
    KelvoQUICStreamChunk out;
    const std::size_t n = std::min(maximumLength, held_.bytes.size());
    out.bytes.assign(held_.bytes.begin(), held_.bytes.begin() + static_cast<std::ptrdiff_t>(n));
    held_.bytes.erase(held_.bytes.begin(), held_.bytes.begin() + static_cast<std::ptrdiff_t>(n));
    if (held_.bytes.empty()) {
      out.isComplete = held_.isComplete;
      endDelivered_ = held_.isComplete;
      held_ = {};
    }
    co_return out;
  }

  void cancel() override {
    if (reset_.exchange(true)) return;
    inbound_.finish(std::make_exception_ptr(std::runtime_error("QUIC stream was reset")));
    closed_.finish();
    if (auto peer = peer_.lock()) peer->resetByPeer();
  }

  bool wasReset() const { return reset_; }
  bool resetByPeerSeen() const { return resetByPeer_; }

 private:
  void resetByPeer() {
    resetByPeer_ = true;
    inbound_.finish(std::make_exception_ptr(std::runtime_error("QUIC stream was reset by the peer")));
    closed_.finish();
  }

  std::weak_ptr<KelvoTestHostMemoryStream> peer_;
  KelvoAsyncQueue<KelvoQUICStreamChunk> inbound_;
  KelvoAsyncQueue<bool> closed_;
  KelvoQUICStreamChunk held_;
  bool endDelivered_ = false;
  std::atomic<bool> reset_{false};
  std::atomic<bool> resetByPeer_{false};
};

// A client transport whose streams lead straight to a server callback, for the protocol
// tests that need no network.
class KelvoTestHostMemoryTransport final : public KelvoClientTransport {
 public:
  using Accept = std::function<void(std::shared_ptr<KelvoQUICStream>)>;
  explicit KelvoTestHostMemoryTransport(Accept accept) : accept_(std::move(accept)) {}

  asio::awaitable<std::shared_ptr<KelvoFramedStream>> openStream() override {
    auto [client, server] = KelvoTestHostMemoryStream::pair();
    accept_(server);
    co_return std::make_shared<KelvoFramedQUICStream>(client);
  }

 private:
  Accept accept_;
};

}  // namespace kelvo::test
