#pragma once

#include <KelvoCore/Transport/KelvoFramedStream.h>
#include <KelvoCore/Transport/KelvoQUICStream.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kelvo {

class KelvoFramedQUICStream final : public KelvoFramedStream {
public:
    explicit KelvoFramedQUICStream(std::shared_ptr<KelvoQUICStream> connection);
    ~KelvoFramedQUICStream() override;

    KelvoFramedQUICStream(const KelvoFramedQUICStream&) = delete;
    KelvoFramedQUICStream& operator=(const KelvoFramedQUICStream&) = delete;

    using KelvoFramedStream::send;
    asio::awaitable<void> send(const v1::WireMessage& message, bool endOfStream) override;
    asio::awaitable<v1::WireMessage> receive() override;
    void cancel() override;

    static constexpr std::size_t minimumReadLength = 16'384;

private:
    // Exactly n bytes, valid until the next read; fails with truncatedStream at the end.
    asio::awaitable<std::span<const std::uint8_t>> receiveExactly(std::size_t n);
    std::size_t held() const { return buffered_.size() - readOffset_; }

    std::shared_ptr<KelvoQUICStream> connection_;
    // Bytes from readOffset_ on have not been handed to a caller yet; the consumed front is
    // dropped lazily rather than erased on every frame.
    std::vector<std::uint8_t> buffered_;
    std::size_t readOffset_ = 0;
    bool reachedEnd_ = false;
};

} // namespace kelvo
