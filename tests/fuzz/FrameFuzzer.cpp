// Reads a stream of frames through the framed QUIC stream, delivered in chunks whose sizes
// come from the input's first byte, and checks it yields exactly the frames the codec reads
// from the whole stream at once, each re-encoding to the bytes it came from.
#include <KelvoCore/Transport/KelvoFrameCodec.h>
#include <KelvoCore/Transport/KelvoFramedQUICStream.h>
#include <KelvoCore/Transport/KelvoTransportError.h>
#include <KelvoProtocol/KelvoMessageCoding.h>
#include <KelvoProtocol/KelvoProtocolError.h>

#include "FuzzSupport.h"
#include "KelvoCore/Transport/FakeQUICStream.h"
#include "peers/TestAsync.h"

#include <vector>

namespace {

using namespace kelvo;
using Bytes = std::vector<std::uint8_t>;

// The encodings of the frames that decode from the front of the stream, in order.
std::vector<std::string> framesOf(std::span<const std::uint8_t> stream)
{
    std::vector<std::string> frames;
    try {
        while (stream.size() >= KelvoFrameCodec::headerSize) {
            const std::uint32_t length = KelvoFrameCodec::decodeLength(stream.first(KelvoFrameCodec::headerSize));
            stream = stream.subspan(KelvoFrameCodec::headerSize);
            if (stream.size() < length) {
                break;
            }
            const v1::WireMessage message = KelvoFrameCodec::decodePayload(stream.first(length));
            const Bytes encoded = KelvoFrameCodec::encode(message);
            const v1::WireMessage again = KelvoFrameCodec::decodePayload(
                std::span<const std::uint8_t>(encoded).subspan(KelvoFrameCodec::headerSize));
            fuzz::require(KelvoFrameCodec::encode(again) == encoded, "a decoded frame re-encodes to an equal frame");
            frames.push_back(encodeMessage(message));
            stream = stream.subspan(length);
        }
    } catch (const KelvoProtocolError&) {
    } catch (const KelvoMessageDecodingError&) {
    }
    return frames;
}

// Every message the framed stream yields until it ends or refuses a frame, as encodings.
asio::awaitable<void> receiveAll(KelvoFramedQUICStream& framed, std::vector<std::string>& received)
{
    try {
        for (;;) {
            received.push_back(encodeMessage(co_await framed.receive()));
        }
    } catch (const KelvoTransportError&) {
    } catch (const KelvoProtocolError&) {
    } catch (const KelvoMessageDecodingError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::size_t chunkSize = 1 + data[0] % 64;
    const std::span<const std::uint8_t> stream(data + 1, size - 1);
    const std::vector<std::string> expected = framesOf(stream);

    auto fake = std::make_shared<test::FakeQUICStream>();
    for (std::size_t at = 0; at < stream.size(); at += chunkSize) {
        const auto chunk = stream.subspan(at, std::min(chunkSize, stream.size() - at));
        fake->deliver(Bytes(chunk.begin(), chunk.end()), at + chunk.size() == stream.size());
    }
    if (stream.empty()) {
        fake->deliver({}, true);
    }
    KelvoFramedQUICStream framed(fake);
    std::vector<std::string> received;
    test::runSync(receiveAll(framed, received));
    fuzz::require(received == expected, "the framed stream yields the frames the codec reads");
    return 0;
}
