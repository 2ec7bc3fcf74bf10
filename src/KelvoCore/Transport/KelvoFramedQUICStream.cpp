/*
 * Carries whole messages over a QUIC stream. send() encodes one frame and passes it on. receive()
 * reads the header and then the payload, both through receiveExactly(), which cuts exact lengths
 * out of the chunks the stream returns. Bytes that arrive beyond one frame stay in buffered_ for
 * the next call.
 */
#include <KelvoCore/Transport/KelvoFramedQUICStream.h>

#include <KelvoCore/Transport/KelvoFrameCodec.h>
#include <KelvoCore/Transport/KelvoTrace.h>
#include <KelvoCore/Transport/KelvoTransportError.h>

#include <algorithm>
#include <string>
#include <utility>

namespace kelvo {

KelvoFramedQUICStream::KelvoFramedQUICStream(std::shared_ptr<KelvoQUICStream> connection)
    : connection_(std::move(connection))
{
}

KelvoFramedQUICStream::~KelvoFramedQUICStream() { connection_->cancel(); }

void KelvoFramedQUICStream::cancel() { connection_->cancel(); }

asio::awaitable<void> KelvoFramedQUICStream::send(const v1::WireMessage& message, bool endOfStream)
{
    std::vector<std::uint8_t> frame = KelvoFrameCodec::encode(message);
    kelvoTrace("sending Kelvo frame: " + std::to_string(frame.size()) + " bytes, fin=" + (endOfStream ? "true" : "false"));
    co_await connection_->send(std::move(frame), endOfStream);
}

asio::awaitable<v1::WireMessage> KelvoFramedQUICStream::receive()
{
    kelvoTrace("waiting for Kelvo frame");
    const std::uint32_t length = KelvoFrameCodec::decodeLength(co_await receiveExactly(KelvoFrameCodec::headerSize));
    co_return KelvoFrameCodec::decodePayload(co_await receiveExactly(length));
}

asio::awaitable<std::span<const std::uint8_t>> KelvoFramedQUICStream::receiveExactly(std::size_t n)
{
    // Compacts only when more must be read, and this is where a span returned earlier becomes
    // invalid. With 10 bytes held and 4 taken, the offset moves to 4 and 6 remain without a copy.
    if (held() < n && readOffset_ > 0) {
        buffered_.erase(buffered_.begin(), buffered_.begin() + static_cast<std::ptrdiff_t>(readOffset_));
        readOffset_ = 0;
    }
    while (held() < n && !reachedEnd_) {
        // Asks for at least minimumReadLength, so that several small frames can share one read.
        KelvoQUICStreamChunk chunk = co_await connection_->receive(std::max(minimumReadLength, n - held()));
        if (buffered_.empty()) {
            buffered_ = std::move(chunk.bytes);
        } else {
            buffered_.insert(buffered_.end(), chunk.bytes.begin(), chunk.bytes.end());
        }
        reachedEnd_ = chunk.isComplete;
    }
    // Also reached when the stream ends between two frames: the header read then fails with 0 of 4
    // bytes.
    if (held() < n) {
        throw KelvoTransportError::truncatedStream(n, held());
    }
    std::span<const std::uint8_t> bytes(buffered_.data() + readOffset_, n);
    readOffset_ += n;
    co_return bytes;
}

} // namespace kelvo
